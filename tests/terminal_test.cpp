#include <gtest/gtest.h>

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

struct StyleCase {
    int attr;
    bool colour;
    TermStyle want;
};

TEST(TerminalStyle, AttributesAsColoursAndRoles) {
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
    const auto lines = enlarge_request(200, 20);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Please enlarge the terminal to at least 80 x 25 characters; it is now 200 x 20.");
}

TEST(TerminalSize, RequestWrapsToANarrowTerminal) {
    for (int cols : {1, 7, 20, 40, 79}) {
        const auto lines = enlarge_request(cols, 10);
        std::string joined;
        for (const auto& l : lines) {
            EXPECT_LE(l.size(), static_cast<std::size_t>(cols)) << cols;
            EXPECT_FALSE(l.empty());
            joined += l;
        }
        EXPECT_NE(joined.find("80"), std::string::npos);
        EXPECT_NE(joined.find(std::to_string(cols)), std::string::npos);
    }
    EXPECT_EQ(enlarge_request(40, 10),
              (std::vector<std::string>{"Please enlarge the terminal to at least", "80 x 25 characters; it is now 40 x 10."}));
}

TEST(TerminalEscDelay, FromTheEnvironment) {
    const struct {
        const char* env;
        int ms;
    } cases[] = {{nullptr, 25}, {"", 25}, {"100", 100}, {"0", 0}, {"-5", 25}, {"12ms", 25}, {"99999", 10000}};
    for (const auto& c : cases) EXPECT_EQ(esc_delay_ms(c.env), c.ms) << (c.env ? c.env : "unset");
}

TEST(TerminalRestore, HarmlessWithoutATerminal) {
    terminal_restore();
    terminal_restore();
    set_break_hook(nullptr);
}

}  // namespace
}  // namespace korvu
