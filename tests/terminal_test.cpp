/*
 * Checks how the console's terminal layer turns attribute bytes into styles, words its request for
 * a larger window, reads the escape delay and restores the terminal. The first three are tables of
 * inputs and expected results. The restore test puts a pseudo-terminal in place of the process's
 * own standard input and output, so it must put them back before anything else is printed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/terminal.h"

namespace korvu::inline KORVU_NS {
namespace {

TermStyle style(int fg, int bg, bool bold, bool blink, bool reverse) {
    TermStyle s;
    s.fg = fg;
    s.bg = bg;
    s.bold = bold;
    s.blink = blink;
    s.reverse = reverse;
    return s;
}

// attr is an int so that a failure prints it as a number; it is narrowed to a byte for the call.
struct StyleCase {
    int attr;
    bool colour;
    TermStyle want;
};

// The low three bits are the foreground, bit 3 is bold, bits 4 to 6 the background and bit 7
// blink. Without colour both colours are -1 and the difference is carried by bold and reverse: a
// background other than black gives reverse, and blinking text is bold too, as 0x87 shows.
TEST(TerminalStyle, AttributesAsColoursAndRoles) {
    // Terminal order, where red is 1 and blue 4; the attribute byte has these two bits the other
    // way round. In 0x1E the foreground 6 (binary 110) becomes 3, yellow, and the background 1
    // becomes 4, blue.
    enum { BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE };
    const StyleCase cases[] = {
        {0x07, true, style(WHITE, BLACK, false, false, false)},   // normal
        {0x70, true, style(BLACK, WHITE, false, false, false)},   // highlight
        {0x87, true, style(WHITE, BLACK, false, true, false)},    // blinking
        {0x1E, true, style(YELLOW, BLUE, true, false, false)},    // yellow on blue
        {0x4F, true, style(WHITE, RED, true, false, false)},
        {0x32, true, style(GREEN, CYAN, false, false, false)},
        {0x65, true, style(MAGENTA, YELLOW, false, false, false)},  // brown background
        {0xF1, true, style(BLUE, WHITE, false, true, false)},
        {0x07, false, style(-1, -1, false, false, false)},
        {0x70, false, style(-1, -1, false, false, true)},
        {0x87, false, style(-1, -1, true, true, false)},
        {0x0F, false, style(-1, -1, true, false, false)},
        {0x1F, false, style(-1, -1, true, false, true)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(term_style(static_cast<std::uint8_t>(c.attr), c.colour), c.want)
            << "attr " << c.attr << (c.colour ? " colour" : " mono");
}

TEST(TerminalSize, RequestNamesBothSizes) {
    // Wide enough but five rows short: one failing dimension is enough to ask, and the whole
    // sentence fits on one line.
    const auto lines = enlarge_request(200, 20);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Please enlarge the terminal to at least 80 x 25 characters; it is now 200 x 20.");
}

TEST(TerminalSize, RequestWrapsToANarrowTerminal) {
    for (int cols : {1, 7, 20, 40, 79}) {
        const auto lines = enlarge_request(cols, 10);
        // The lines are joined without blanks so that a number broken across lines, as at width 1,
        // is found whole again.
        std::string joined;
        for (const auto& l : lines) {
            EXPECT_LE(l.size(), static_cast<std::size_t>(cols)) << cols;
            EXPECT_FALSE(l.empty());
            joined += l;
        }
        EXPECT_NE(joined.find("80"), std::string::npos);
        EXPECT_NE(joined.find(std::to_string(cols)), std::string::npos);
    }
    // The first line has 39 characters, and " 80" would take it past 40; the blank at the break is
    // dropped.
    EXPECT_EQ(enlarge_request(40, 10),
              (std::vector<std::string>{"Please enlarge the terminal to at least", "80 x 25 characters; it is now 40 x 10."}));
}

TEST(TerminalEscDelay, FromTheEnvironment) {
    const struct {
        const char* env;
        // Unset, empty, negative and partly numeric texts give the default of 25, 0 is accepted,
        // and large values are cut to 10000.
        int ms;
    } cases[] = {{nullptr, 25}, {"", 25}, {"100", 100}, {"0", 0}, {"-5", 25}, {"12ms", 25}, {"99999", 10000}};
    for (const auto& c : cases) EXPECT_EQ(esc_delay_ms(c.env), c.ms) << (c.env ? c.env : "unset");
}

// The hook is a plain function without an argument, so it can only report through a global.
bool g_hook_ran = false;
void note_hook() { g_hook_ran = true; }

// With no backend made, there is nothing to give back: a restore, however often, sends no
// byte to the terminal, leaves its modes as they are and runs no break hook.
TEST(TerminalRestore, HarmlessWithoutATerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int pty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    termios modes{};
    ASSERT_EQ(::tcgetattr(pty, &modes), 0);
    // Modes unlike a new terminal's make a restore to defaults visible.
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // as a program in the middle of its run
    modes.c_cc[VMIN] = 1;
    ASSERT_EQ(::tcsetattr(pty, TCSANOW, &modes), 0);
    // Read back, because tcsetattr succeeds even if only some of the changes took effect.
    ASSERT_EQ(::tcgetattr(pty, &modes), 0);

    // Output still buffered would otherwise go to the pseudo-terminal and count as bytes sent.
    std::fflush(stdout);
    const int saved_in = ::dup(STDIN_FILENO), saved_out = ::dup(STDOUT_FILENO);
    ::dup2(pty, STDIN_FILENO);
    ::dup2(pty, STDOUT_FILENO);
    // No assertion stands between the redirection and its undoing: an early return would leave the
    // streams on the pseudo-terminal.
    set_break_hook(note_hook);
    terminal_restore();
    terminal_restore();
    set_break_hook(nullptr);
    ::dup2(saved_in, STDIN_FILENO);
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_in);
    ::close(saved_out);

    termios after{};
    ASSERT_EQ(::tcgetattr(pty, &after), 0);
    EXPECT_EQ(after.c_lflag, modes.c_lflag);
    EXPECT_EQ(after.c_iflag, modes.c_iflag);
    EXPECT_EQ(after.c_oflag, modes.c_oflag);
    EXPECT_EQ(std::memcmp(after.c_cc, modes.c_cc, sizeof modes.c_cc), 0);
    // Whatever is written to the terminal side becomes readable at the master, so a poll that
    // returns 0 at once means nothing was sent.
    pollfd sent{master, POLLIN, 0};
    EXPECT_EQ(::poll(&sent, 1, 0), 0) << "bytes were sent to the terminal";
    EXPECT_FALSE(g_hook_ran);
    ::close(pty);
    ::close(master);
}

}  // namespace
}  // namespace korvu
