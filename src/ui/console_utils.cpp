#include "ui/console_utils.h"

#include <cerrno>
#include <cstdlib>

#include "core/numtext.h"
#include "core/text.h"
#include "console/console.h"
#include "core/cp437.h"
#include "dos/dos.h"
#include "console/keys.h"

namespace korvu::inline KORVU_NS {

bool EXT_KEY = false;
bool ALT_KEY = false;
const std::string NO_MESSAGE(1, '\0');
const std::string ENTER_ARROW = "\x11\xC4\xD9";
const std::string SIX_BELLS(6, '\a');

void SET_ATTR(std::uint8_t role) {
    switch (role) {
    case ROLE_NORMAL: con().set_attr(ATTR_NORMAL); break;
    case ROLE_HIGHLIGHT: con().set_attr(ATTR_HIGHLIGHT); break;
    case ROLE_BLINK: con().set_attr(ATTR_BLINK); break;
    default: break;
    }
}

void SET_CURSOR(std::uint8_t shape) {
    const int offset = con().video_mode() == 7 ? 6 : 0;
    if (shape == CURSOR_HIDDEN) con().set_cursor_lines(0x20, 0x20);
    else if (shape == CURSOR_NORMAL) con().set_cursor_lines(offset + 6, offset + 7);
}

void FLUSH_KEYS() { con().flush_keys(); }

static char upcase(int k) {
    if (k >= 'a' && k <= 'z') k -= 32;
    return static_cast<char>(k);
}

char GET_KEY() {
    FLUSH_KEYS();
    return upcase(con().read_key());
}

PcKey read_pc_key() {
    const char k = GET_KEY();
    if (k != 0) return {static_cast<unsigned char>(k), false};
    return {con().read_key(), true};
}

char GET_ANSWER() {
    const PcKey k = read_pc_key();
    return k.extended ? '\0' : static_cast<char>(k.code);
}

char GET_KEY_EXT() {
    ALT_KEY = false;
    const PcKey k = read_pc_key();
    EXT_KEY = k.extended;
    if (k.extended && k.code >= SC_ALT_FIRST && k.code <= SC_ALT_LAST) ALT_KEY = true;
    return static_cast<char>(k.code);
}

void PRESS_ANYKEY() {
    FLUSH_KEYS();
    MESSAGE_LINE("Press ANYKEY to Continue");
    con().wait_key();
    FLUSH_KEYS();
    MESSAGE_LINE(NO_MESSAGE);
}

bool BEEP(int n) {
    con().write('\a');
    con().delay(n * 100);
    return false;
}

void MESSAGE_LINE(std::string_view text) {
    const std::string t = cut(text, 76);
    Console& c = con();
    const int x1 = c.win_left(), y1 = c.win_top(), x2 = c.win_right(), y2 = c.win_bottom();
    const int cx = c.wherex(), cy = c.wherey();
    c.window(1, 25, 80, 25);
    if (t == NO_MESSAGE) {
        c.clrscr();
    } else {
        SET_ATTR(ROLE_HIGHLIGHT);
        c.write(" " + t + " ");
        SET_ATTR(ROLE_NORMAL);
        // 1 + length + 1 + (77 - length) = 79 cells: column 80 is never written, so the
        // one-row window never scrolls.
        c.write(std::string(static_cast<std::size_t>(77 - static_cast<int>(t.size())), ' '));
    }
    c.window(x1, y1, x2, y2);
    c.gotoxy(cx, cy);
}

void DRAW_BOX(int x1, int y1, int x2, int y2, int flush) {
    Console& c = con();
    const int wx = c.win_left() - 1, wy = c.win_top() - 1;
    auto put_row = [&](int y, char l, char r) {
        c.gotoxy(x1, y);
        c.write(l);
        for (int x = x1 + 1; x <= x2 - 1; ++x) c.write('\xCD');
        c.gotoxy(x2, y);
        c.write(r);
    };
    put_row(y1, '\xC9', '\xBB');
    for (int y = y1 + 1; y <= y2 - 1; ++y) {
        c.gotoxy(x1, y);
        c.write('\xBA');
        c.gotoxy(x2, y);
        c.write('\xBA');
    }
    put_row(y2, '\xC8', '\xBC');
    c.window(wx + x1 + 2, wy + y1 + 1, wx + x2 - 2 + flush, wy + y2 - 1);
}

bool parse_int16(std::string_view s, std::int16_t& out) {
    long v;
    if (!parse_long(s, v) || v < -32768 || v > 32767) return false;
    out = static_cast<std::int16_t>(v);
    return true;
}

bool parse_long(std::string_view s, long& out) {
    if (s.empty() || s.size() > 30) return false;
    std::string t(s);
    std::size_t i = 0;
    if (t[0] == '+' || t[0] == '-') i = 1;
    if (i >= t.size()) return false;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return false;
    errno = 0;
    long v = std::strtol(t.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out = v;
    return true;
}

void READ_INT(std::int16_t& value, bool& changed) {
    const std::int16_t old = value;
    const std::string line = con().read_line(30);
    std::int16_t v;
    if (!parse_int16(line, v)) {
        value = old;  // not a number, or beyond 16 bits: no change
        return;
    }
    value = v;
    if (v != old) changed = true;
}

std::string UPPER_CASE(std::string_view s) {
    std::string r = cut(s, 80);
    for (char& ch : r)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    return r;
}

std::string BASE_NAME(std::string_view s) {
    const std::string t = cut(s, 80);
    return t.substr(0, t.find('.'));
}

std::string FILE_EXT(std::string_view s) {
    const std::string t = cut(s, 80);
    const auto p = t.find('.');
    if (p == std::string::npos) return "";
    return t.substr(p, 4);
}

bool IN_RANGE(int v, int lo, int hi) { return lo <= v && v <= hi; }
bool ALL_EQUAL3(int a, int b, int c) { return a == b && b == c; }
bool ALL_EQUAL4(int a, int b, int c, int d) { return a == b && b == c && c == d; }

std::string DATE_TEXT() {
    static const char* MONTHS[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const DosDate d = dos_today();
    return int_text(d.day, 2) + " " + MONTHS[d.month - 1] + " " + int_text(d.year, 4);
}

void WRITE(std::string_view s) { con().write(s); }
void WRITELN(std::string_view s) { con().writeln(s); }

}  // namespace korvu
