// Journeys through the real program in a real terminal: a private tmux server per test, the
// program started in a fresh working folder, the screen and the files polled, never a fixed
// wait. The program's pauses pass at once and are logged (KORVU_TEST_PAUSE_LOG), so a
// journey waits for no pause and can check each one's length; with
// KORVU_JOURNEYS_AT_REAL_SPEED=1 in the environment the journeys sit through them instead.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvu::inline KORVU_NS::test {

// The standard output of a shell command.
std::string run(const std::string& cmd);
bool have_tmux();
// Whether the journeys wait the pauses out as a user does.
bool at_real_speed();

class Journey : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program in an 80 x 25 pane, in a UTF-8 locale with NO_COLOR unset. env is
    // put before the program as arguments of env(1) ("TERM=linux", "-u TERM"); redirect
    // after it ("> out.txt"). Afterwards the pane's shell writes exit.txt (EXIT=status) and
    // stty.txt, then copies what is typed or pasted into after.txt until Ctrl-D.
    void start(const std::string& env = "", const std::string& redirect = "");
    // The program ended (or killed) and started again in a new server, as the next run of a
    // user would: the files of the last run's end are gone, the working folder stays.
    void restart(const std::string& env = "");
    // start(), then on to the menu as go_to_menu() goes.
    void to_menu(const std::string& file = "HPFILTER.DAT");
    // From the start-up screen (after its 2000 ms pause) through the chooser (Enter opens
    // the file highlighted) to the menu.
    void go_to_menu(const std::string& file = "HPFILTER.DAT");
    // From the menu: Q, any key, and the program ends with status 0.
    void quit();

    // What start() runs, and how. Set before start().
    std::string folder;              // the current folder; the working folder when empty
    std::string program;             // the program and its arguments; the build's binary when empty
    std::string shell_lines;         // run by the pane's shell first ("export KORVU_LPT1=...")
    std::string program_limits;      // run in the program's own shell only ("ulimit -f 0")

    std::string tmux() const { return "tmux -L " + session; }
    // Keys by tmux name ("x", "Enter", "M-h", "C-c"), or text typed as it stands. The
    // program drops keys typed ahead of a prompt: wait for the prompt before the next key.
    void keys(const std::string& k);
    void type(const std::string& text);
    // One key, then until the program shows it took it: the screen's text, its attributes or
    // the cursor change. For keys whose effect has no words of its own to wait for.
    bool key(const std::string& k, int seconds = 15);
    // Bytes sent to the program in one write, as a terminal sends them.
    void send_bytes(const std::string& bytes);
    // Pasted as a terminal pastes (bracketed when the program asked for it; LF sent as CR).
    void paste(const std::string& text);
    void resize(int cols, int rows);
    // The pane's text, or with its attributes as escape sequences.
    std::string screen(bool escapes = false);
    // Every byte the pane's programs have sent to the terminal since the start: what was
    // shown, if only for a moment.
    std::string drawn();
    // A tmux format of the pane, such as #{alternate_on}.
    std::string pane(const std::string& format);
    // The line the cursor stands on.
    std::string cursor_line();
    // The cursor's place, then the pane with its attributes.
    std::string look();

    bool wait_until(const std::function<bool()>& ok, int seconds = 15);
    bool wait_for(const std::string& text, int seconds = 15);
    // Until the cursor stands on a line holding text: the program is at that prompt.
    bool wait_prompt(const std::string& text, int seconds = 15);
    // Until the main menu is drawn with its own message line: the program reads its keys.
    bool wait_menu(int seconds = 15);
    // Until the file exists and is not empty, holds text, or has at least size bytes.
    bool wait_file(const std::filesystem::path& p, int seconds = 15);
    bool wait_file_has(const std::filesystem::path& p, const std::string& text, int seconds = 15);
    bool wait_size(const std::filesystem::path& p, std::size_t size, int seconds = 15);
    // Until a replacement of the file is under way or done: a hidden new file stands beside
    // it, or it no longer holds original.
    bool wait_replacing(const std::filesystem::path& p, const std::string& original, int seconds = 15);
    // The program's process id, once it has started.
    int program_pid();
    // The exit line the pane's shell wrote ("EXIT=0").
    std::string exit_line();
    // After the program ended: the shell's terminal is in its own modes again, off the
    // alternate screen, and a paste reaches it without the paste marks.
    void expect_terminal_restored();

    // The pauses of this run so far, in milliseconds, in order (empty at real speed).
    std::vector<int> pauses();
    // Until the run has paused as often as want has entries, then the lengths are want's
    // (at real speed: nothing is checked).
    void expect_pauses(const std::vector<int>& want);

    std::string session;
    std::filesystem::path work;
};

}  // namespace korvu::test
