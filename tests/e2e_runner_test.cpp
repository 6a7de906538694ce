// Journeys to the outside programs in the real program, in a real terminal (tmux on a
// private socket): Alt-E hands the terminal to the editor named by VISUAL and takes it back,
// Alt-M pages the host's memory report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "journey.h"
#include "support.h"

namespace fs = std::filesystem;
using korvu::test::read_file;
using korvu::test::write_file;

namespace {

// An editor with arguments: it logs its words, the terminal's modes and a Ctrl-C it gets,
// shows the file it edits, and appends the line typed to it.
const char* const EDITOR_SCRIPT = R"(#!/bin/sh
log="$(dirname "$0")/editor.log"
for a in "$@"; do printf '[%s]\n' "$a"; done > "$log"
stty -a >> "$log"
[ -t 0 ] && [ -t 1 ] && echo "on the terminal" >> "$log"
trap 'echo interrupted >> "$log"' INT
for last; do :; done
printf 'EDITING %s\n' "$last"
answer=
while [ -z "$answer" ]; do read answer || true; done
printf '%s\r\n' "$answer" >> "$last"
)";

class RunnerJourney : public korvu::test::Journey {
protected:
    void SetUp() override {
        Journey::SetUp();
        if (IsSkipped()) return;
        write_file(work / "fake editor.sh", EDITOR_SCRIPT);
        fs::permissions(work / "fake editor.sh", fs::perms::owner_all);
    }
    void to_menu_with_editor(const std::string& visual) {
        shell_lines = "export VISUAL=\"" + visual + "\"";
        to_menu();
    }
};

TEST_F(RunnerJourney, AltEHandsTheTerminalToTheEditorAndTakesItBack) {
    to_menu_with_editor("'" + (work / "fake editor.sh").string() + "' --mode 'two words'");
    const std::string before = read_file(work / "KORVU.DEF");
    keys("M-e");
    ASSERT_TRUE(wait_for("EDITING KORVU.DEF")) << screen();
    // The editor has the whole terminal: curses has left the alternate screen meanwhile.
    EXPECT_EQ(screen().find("Using : HPFILTER.DAT"), std::string::npos) << screen();
    EXPECT_EQ(pane("#{alternate_on}"), "0");
    const fs::path log = work / "editor.log";
    ASSERT_TRUE(wait_file_has(log, "on the terminal")) << read_file(log);
    const std::string seen = read_file(log);
    EXPECT_EQ(seen.rfind("[--mode]\n[two words]\n[KORVU.DEF]\n", 0), 0u) << seen;
    EXPECT_NE(seen.find(" icanon"), std::string::npos) << seen;  // the terminal's own modes
    EXPECT_NE(seen.find(" echo "), std::string::npos) << seen;

    // Ctrl-C belongs to the editor while it runs.
    keys("C-c");
    ASSERT_TRUE(wait_file_has(log, "interrupted")) << read_file(log);
    keys("'MAXIMUM = 7' Enter");
    ASSERT_TRUE(wait_menu()) << screen();
    const std::string back = screen();
    EXPECT_EQ(pane("#{alternate_on}"), "1");
    EXPECT_NE(back.find("Ver 3.20/"), std::string::npos) << back;  // the title line, drawn again
    EXPECT_NE(back.find("╔═"), std::string::npos) << back;
    EXPECT_NE(back.find("Quit"), std::string::npos) << back;
    EXPECT_EQ(back.find("EDITING"), std::string::npos) << back;
    EXPECT_EQ(read_file(work / "KORVU.DEF"), before + "MAXIMUM = 7\r\n");

    // The keys are the program's again, in its own modes.
    keys("r");
    ASSERT_TRUE(wait_for("Type Frequency (Hz) =")) << screen();
    keys("Enter");
    quit();
    expect_terminal_restored();
}

TEST_F(RunnerJourney, AltEWithoutAnEditorIsDosError2) {
    to_menu_with_editor("no-such-editor --wait");
    keys("M-e");
    ASSERT_TRUE(wait_for("DOSERROR #2")) << screen();
    EXPECT_NE(screen().find("Press ANYKEY to Continue"), std::string::npos) << screen();
    keys("x");
    ASSERT_TRUE(wait_menu()) << screen();
    EXPECT_EQ(screen().find("DOSERROR"), std::string::npos) << screen();
    quit();
}

TEST_F(RunnerJourney, AltMPagesTheMemoryReportUnderTheTitleLine) {
    to_menu();
    keys("M-m");
    ASSERT_TRUE(wait_for("-- More --")) << screen();
    std::string s = screen();
    EXPECT_NE(s.find("Memory of this host:"), std::string::npos) << s;
    EXPECT_NE(s.find("MemTotal"), std::string::npos) << s;
    EXPECT_NE(s.find("Ver 3.20/"), std::string::npos) << s;
    int pages = 0;
    while (screen().find("Press ANYKEY to Continue") == std::string::npos && pages < 20) {
        ASSERT_NE(screen().find("-- More --"), std::string::npos) << screen();
        ASSERT_TRUE(key("Space")) << screen();
        ASSERT_TRUE(wait_until([&] {
            const std::string now = screen();
            return now.find("-- More --") != std::string::npos || now.find("Press ANYKEY to Continue") != std::string::npos;
        })) << screen();
        ++pages;
    }
    EXPECT_GE(pages, 1);
    s = screen();
    EXPECT_NE(s.find("Memory Summary:"), std::string::npos) << s;
    EXPECT_NE(s.find("Largest executable program size"), std::string::npos) << s;
    EXPECT_EQ(s.find("-- More --"), std::string::npos) << s;
    keys("x");
    ASSERT_TRUE(wait_menu()) << screen();
    EXPECT_EQ(screen().find("Memory Summary:"), std::string::npos) << screen();
    quit();
}

}  // namespace
