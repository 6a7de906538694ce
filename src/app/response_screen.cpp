// The single-frequency response command: one table row per typed frequency.
#include "app/response_screen.h"

#include <charconv>
#include <cmath>
#include <string>

#include "analysis/response.h"
#include "circuit/nodes.h"
#include "core/build.h"
#include "core/numtext.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "ui/console_utils.h"

namespace korvu {

namespace {

constexpr std::size_t LINE_CAP = 35;

bool IS_DIGIT(char c) { return c >= '0' && c <= '9'; }

// Skips a run of digits; true when there was at least one.
bool DIGITS(std::string_view s, std::size_t& i) {
    const std::size_t from = i;
    while (i < s.size() && IS_DIGIT(s[i])) ++i;
    return i > from;
}

void WRITE_ROW() {
    if (ALT_KEY) {
        WRITE(" GAIN     " + sci_text(to_ld(GAIN)) + " dB     PHASE    " + sci_text(to_ld(PHASE)) +
              CP(" °") + "\r\n");
        WRITELN(" Zin      " + sci_text(to_ld(ZIN)) + CP(" Ω      Zout     ") + sci_text(to_ld(ZOUT)) +
                CP(" Ω"));
    } else {
        WRITELN(real_text(to_ld(FREQ), 18, 3) + real_text(to_ld(GAIN), 13, 3) +
                real_text(to_ld(PHASE), 12, 0) + real_text(to_ld(ZIN), 21, 1) +
                real_text(to_ld(ZOUT), 15, 2));
    }
}

}  // namespace

bool TEXT_TO_REAL(std::string_view s, WorkReal& out) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    const bool negative = i < s.size() && s[i] == '-';
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t number = i;
    if (!DIGITS(s, i)) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!DIGITS(s, i)) return false;
    }
    bool tiny_exponent = false;
    if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        tiny_exponent = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!DIGITS(s, i)) return false;
    }
    if (i != s.size()) return false;

    long double v = 0.0L;
    const auto r = std::from_chars(s.data() + number, s.data() + s.size(), v);
    // Out of range with a negative exponent can only be too small (35 characters cannot
    // make it too large): that is zero. Too large for the working type fails.
    if (r.ec == std::errc::result_out_of_range && tiny_exponent) v = 0.0L;
    else if (r.ec != std::errc() || !std::isfinite(v)) return false;
    if (negative) v = -v;
    std::uint8_t stored[REAL6_SIZE];
    if (BUILD_IS_REAL && !real6_encode(v, stored)) return false;  // beyond the 6-byte real
    out = WorkReal(v);
    return true;
}

void RESPONSE_SCREEN() {
    if (CHECK_NODES()) return;
    if (CHECK_CIRCUIT()) return;
    if (!ALT_KEY)
        WRITELN(std::string(6, ' ') + "FREQUENCY(Hz)" + std::string(6, ' ') + "GAIN(dB)" +
                std::string(5, ' ') + CP("PHASE(°)") + std::string(12, ' ') + CP("Zin(Ω)") +
                std::string(8, ' ') + CP("Zout(Ω)"));
    Console& c = con();
    for (;;) {
        MESSAGE_LINE(" " + ENTER_ARROW + " to return to Main Menu");
        WRITE("Type Frequency (Hz) = ");
        FLUSH_KEYS();
        const std::string line = c.read_line(LINE_CAP);
        WorkReal f{};
        const bool converted = TEXT_TO_REAL(line, f);
        FREQ = converted ? f : WorkReal{};
        if (!converted) return;
        if (FREQ < WorkReal{}) continue;  // ignored without a message
        MESSAGE_LINE(NO_MESSAGE);
        RESPONSE();
        // The row takes the place of the line above: the prompt, or the last line that
        // RESPONSE wrote itself.
        c.gotoxy(1, c.wherey() > 1 ? c.wherey() - 1 : 1);
        c.delline();
        WRITE_ROW();
    }
}

}  // namespace korvu
