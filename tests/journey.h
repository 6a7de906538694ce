// Journeys through the real program in a real terminal: a private tmux server per test, the
// program started in a fresh working folder, the screen polled rather than waited on.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace korvu::inline KORVU_NS::test {

// The standard output of a shell command.
std::string run(const std::string& cmd);
bool have_tmux();

class Journey : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the program in an 80 x 25 pane, in a UTF-8 locale with NO_COLOR unset. env is
    // put before the program as arguments of env(1) ("TERM=linux", "-u TERM"); redirect
    // after it ("> out.txt"). Afterwards the pane's shell writes exit.txt (EXIT=status) and
    // stty.txt, then copies what is typed or pasted into after.txt until Ctrl-D.
    void start(const std::string& env = "", const std::string& redirect = "");
    // Start-up screen, then the chooser (Enter opens HPFILTER.DAT), then the menu.
    void to_menu();

    std::string tmux() const { return "tmux -L " + session; }
    // Keys by tmux name ("x", "Enter", "M-h", "C-c"), or text typed as it stands.
    void keys(const std::string& k);
    void type(const std::string& text);
    // Bytes sent to the program in one write, as a terminal sends them.
    void send_bytes(const std::string& bytes);
    // Pasted as a terminal pastes (bracketed when the program asked for it; LF sent as CR).
    void paste(const std::string& text);
    void resize(int cols, int rows);
    // The pane's text, or with its attributes as escape sequences.
    std::string screen(bool escapes = false);
    // A tmux format of the pane, such as #{alternate_on}.
    std::string pane(const std::string& format);

    bool wait_until(const std::function<bool()>& ok, int seconds = 15);
    bool wait_for(const std::string& text, int seconds = 15);
    bool wait_file(const std::filesystem::path& p, int seconds = 15);
    // The program's process id, once it has started.
    int program_pid();
    // The exit line the pane's shell wrote ("EXIT=0").
    std::string exit_line();
    // After the program ended: the shell's terminal is in its own modes again, off the
    // alternate screen, and a paste reaches it without the paste marks.
    void expect_terminal_restored();

    std::string session;
    std::filesystem::path work;
};

}  // namespace korvu::test
