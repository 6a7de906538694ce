#include "graph/dot_matrix.h"

#include <string_view>

#include "graph/grid.h"
#include "ui/console_utils.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

std::int16_t LAST_9PIN_CODE = -1;
std::int16_t LAST_24PIN_CODE = -1;
Pins24 PINS24_VARIANT = Pins24::E24;

namespace {

constexpr char ESC = 27, NUL = 0, FS = 28, DC2 = 18;

// 9 pins: the attribute byte (top eight pins, columns 0 to 11), then 11 column bytes with
// the top pin in the most significant bit.
constexpr char ATTR_9PIN = static_cast<char>(139);
constexpr int COLUMNS_9PIN = 11;
constexpr std::uint8_t COLON_9PIN = 102;  // two dots of two pins each
// A graph character marks columns 4 and 6 only, two dots side by side.
constexpr int DOT_COLUMN_1 = 3, DOT_COLUMN_2 = 5;
// The downloaded 9-pin characters start with a colon; ELX then loads the four single
// quarters and redefines "?" on demand, EFX loads every combination.
constexpr char FIRST_9PIN = ':';
constexpr char LAST_ELX = '>';
constexpr char REDEFINED_9PIN = '?';
// ";" shows the lowest mark, then one character a mark upwards: ";" to ">" for the four
// quarters, ";" to "B" for the eight eighths.
constexpr char FIRST_SINGLE_MARK = ';';

// 24 pins: three attribute bytes (no space left, 12 columns, no space right), then 12
// columns of 3 bytes; a graph character uses columns 5, 6 and 7.
constexpr std::uint8_t COLUMNS_24PIN = 12;
constexpr int BLANK_BEFORE = 4, BLANK_AFTER = 5;
constexpr char REDEFINED_24PIN = 'C';
constexpr char FIRST_TWO_MARKS = 'D';    // "D" to "_": the values of TWO_MARKS in order
constexpr std::uint8_t TWO_MARKS[] = {3,  5,  6,  9,  10, 12, 17,  18,  20,  24,  33,  34,  36,  40,
                                      48, 65, 66, 68, 72, 80, 96, 129, 130, 132, 136, 144, 160, 192};

// Draft, 10 pitch, proportional off, no script, then the ROM characters copied into the
// download area, so that every character not redefined prints as usual.
std::string nine_pin_setup() {
    return std::string{ESC, 'x', NUL, ESC, 'P', ESC, 'p', NUL, ESC, 'T', ESC, ':', NUL, NUL, NUL};
}

// ESC & NUL and the first and last character of the range defined.
std::string define_9pin(char first, char last) { return std::string{ESC, '&', NUL, first, last}; }

std::string nine_pin_char(std::uint8_t pattern) {
    std::string s(1 + COLUMNS_9PIN, NUL);
    s[0] = ATTR_9PIN;
    s[1 + DOT_COLUMN_1] = s[1 + DOT_COLUMN_2] = static_cast<char>(pattern);
    return s;
}

// The pins of a quarter code: each marked quarter two pins high, the top quarter (8) on
// the top pins.
std::uint8_t quarter_pattern(int code) {
    return static_cast<std::uint8_t>(3 * (code & 1) + 12 * ((code >> 1) & 1) + 48 * ((code >> 2) & 1) +
                                     192 * ((code >> 3) & 1));
}

int marks(int v) {
    int n = 0;
    for (; v; v &= v - 1) ++n;
    return n;
}

// The character of a value with one mark.
char single_mark_char(int v) {
    int i = 0;
    while ((1 << i) != v) ++i;
    return static_cast<char>(FIRST_SINGLE_MARK + i);
}

void bad_code(std::string_view routine) { WRITELN(" ERROR in " + std::string(routine) + SIX_BELLS); }

struct Commands24 {
    std::string define, copy_rom, pitch;
};

const Commands24& commands_24pin() {
    static const Commands24 E24{{ESC, '&', NUL}, {ESC, ':', NUL, NUL, NUL}, {ESC, 'P'}};
    static const Commands24 IBM{{ESC, '=', NUL}, {ESC, FS, ':', NUL, NUL, NUL}, {DC2}};
    return PINS24_VARIANT == Pins24::IBM ? IBM : E24;
}

void put_column(std::string& out, const std::array<std::uint8_t, 3>& col) {
    for (std::uint8_t b : col) out += static_cast<char>(b);
}

// The define command for ch alone, the attribute bytes and the blank columns before the marks.
void start_24pin_char(std::string& out, char ch) {
    out += commands_24pin().define;
    out += std::string{ch, ch, NUL, static_cast<char>(COLUMNS_24PIN), NUL};
    out += std::string(3 * BLANK_BEFORE, NUL);
}

char two_marks_char(std::uint8_t v) {
    int i = 0;
    while (TWO_MARKS[i] != v) ++i;
    return static_cast<char>(FIRST_TWO_MARKS + i);
}

}  // namespace

void REDEFINE_CHARS_ELX(std::string& out, int code) {
    if (code == DOWNLOAD_9PIN) {
        out += nine_pin_setup();
        out += define_9pin(FIRST_9PIN, LAST_ELX);
        out += nine_pin_char(COLON_9PIN);
        for (int q : {1, 2, 4, 8}) out += nine_pin_char(quarter_pattern(q));
        LAST_9PIN_CODE = -1;
    } else if (code == 0) {
        out += ' ';
    } else if (code > 0 && code <= 15) {
        if (marks(code) == 1) {
            out += single_mark_char(code);
            return;
        }
        if (code != LAST_9PIN_CODE) {
            out += define_9pin(REDEFINED_9PIN, REDEFINED_9PIN);
            out += nine_pin_char(quarter_pattern(code));
            LAST_9PIN_CODE = static_cast<std::int16_t>(code);
        }
        out += REDEFINED_9PIN;
    } else {
        bad_code("REDEFINE_CHARS_ELX");
    }
}

void REDEFINE_CHARS_EFX(std::string& out, int code) {
    if (code == DOWNLOAD_9PIN) {
        out += nine_pin_setup();
        out += define_9pin(FIRST_9PIN, FIRST_9PIN);
        out += nine_pin_char(COLON_9PIN);
        for (int i = 1; i <= 15; ++i) {
            const char ch = static_cast<char>(FIRST_9PIN + i);
            out += define_9pin(ch, ch);
            out += nine_pin_char(quarter_pattern(i));
        }
    } else if (code == 0) {
        out += ' ';
    } else if (code > 0 && code <= 15) {
        out += static_cast<char>(FIRST_9PIN + code);
    } else {
        bad_code("REDEFINE_CHARS_EFX");
    }
}

void CHARS_24PIN(std::string& out, int code) {
    if (code == DOWNLOAD_E24 || code == DOWNLOAD_IBM) {
        PINS24_VARIANT = code == DOWNLOAD_IBM ? Pins24::IBM : Pins24::E24;
        const Commands24& cmd = commands_24pin();
        out += std::string{ESC, 'x', NUL} + cmd.pitch + std::string{ESC, 'p', NUL, ESC, 'T'} + cmd.copy_rom;
        // The colon: two small crosses.
        start_24pin_char(out, ':');
        put_column(out, {10, 0, 160});
        put_column(out, {4, 0, 64});
        put_column(out, {10, 0, 160});
        out += std::string(3 * BLANK_AFTER, NUL);
        for (int i = 0; i < 8; ++i)
            DEFINE_24PIN_CHAR(out, static_cast<char>(FIRST_SINGLE_MARK + i), static_cast<std::uint8_t>(1u << i));
        LAST_24PIN_CODE = -1;
    } else if (code == DOWNLOAD_TWO_MARKS) {
        int i = 0;
        for (std::uint8_t v : TWO_MARKS) DEFINE_24PIN_CHAR(out, static_cast<char>(FIRST_TWO_MARKS + i++), v);
    } else if (code == 0) {
        out += ' ';
    } else if (code > 0 && code <= 255) {
        const auto v = static_cast<std::uint8_t>(code);
        if (marks(v) <= 2) {
            out += marks(v) == 1 ? single_mark_char(v) : two_marks_char(v);
            return;
        }
        if (code != LAST_24PIN_CODE) {
            DEFINE_24PIN_CHAR(out, REDEFINED_24PIN, v);
            LAST_24PIN_CODE = static_cast<std::int16_t>(code);
        }
        out += REDEFINED_24PIN;
    }
}

void DEFINE_24PIN_CHAR(std::string& out, char ch, std::uint8_t value) {
    start_24pin_char(out, ch);
    put_column(out, PIN_COLUMN(value, PinColumn::OUTER));
    put_column(out, PIN_COLUMN(value, PinColumn::MIDDLE));
    put_column(out, PIN_COLUMN(value, PinColumn::OUTER));
    out += std::string(3 * BLANK_AFTER, NUL);
}

std::array<std::uint8_t, 3> PIN_COLUMN(std::uint8_t v, PinColumn which) {
    auto b = [v](int k) { return (v >> k) & 1; };
    if (which == PinColumn::OUTER)
        return {static_cast<std::uint8_t>(160 * b(7) + 20 * b(6) + 2 * b(5)),
                static_cast<std::uint8_t>(128 * b(5) + 80 * b(4) + 10 * b(3) + 1 * b(2)),
                static_cast<std::uint8_t>(64 * b(2) + 40 * b(1) + 5 * b(0))};
    return {static_cast<std::uint8_t>(64 * b(7) + 8 * b(6) + 1 * b(5)),
            static_cast<std::uint8_t>(32 * b(4) + 4 * b(3)),
            static_cast<std::uint8_t>(128 * b(2) + 16 * b(1) + 2 * b(0))};
}

namespace {

std::string elx_prepare() {
    std::string s;
    REDEFINE_CHARS_ELX(s, DOWNLOAD_9PIN);
    return s;
}
std::string elx_cell(std::uint8_t v) {
    std::string s;
    REDEFINE_CHARS_ELX(s, QUARTER_CODE(v));
    return s;
}
std::string efx_prepare() {
    std::string s;
    REDEFINE_CHARS_EFX(s, DOWNLOAD_9PIN);
    return s;
}
std::string efx_cell(std::uint8_t v) {
    std::string s;
    REDEFINE_CHARS_EFX(s, QUARTER_CODE(v));
    return s;
}
// Superimposed curves can meet in a cell, so their two-mark characters go with the set.
std::string prepare_24pin(int download) {
    std::string s;
    CHARS_24PIN(s, download);
    if (SUPERIMPOSE) CHARS_24PIN(s, DOWNLOAD_TWO_MARKS);
    return s;
}
std::string ibm_prepare() { return prepare_24pin(DOWNLOAD_IBM); }
std::string e24_prepare() { return prepare_24pin(DOWNLOAD_E24); }
std::string cell_24pin(std::uint8_t v) {
    std::string s;
    CHARS_24PIN(s, v);
    return s;
}

}  // namespace

const CellWriter ELX_CELLS = {elx_prepare, elx_cell};
const CellWriter EFX_CELLS = {efx_prepare, efx_cell};
const CellWriter IBM_CELLS = {ibm_prepare, cell_24pin};
const CellWriter E24_CELLS = {e24_prepare, cell_24pin};

}  // namespace korvu
