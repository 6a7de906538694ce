#include "graph/range_screen.h"

#include <string>

#include "open_circuit/response.h"
#include "core/numtext.h"
#include "core/runerror.h"
#include "graph/axis_rows.h"
#include "graph/sweep.h"
#include "files/state.h"
#include "graph/ranges.h"
#include "console/console.h"
#include "core/cp437.h"
#include "console/keys.h"
#include "ui/console_utils.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr std::size_t FREQ_LINE_CAP = 40;
constexpr int ONE_AND_A_HALF_NAME = -1;
// The columns of the user-defined axis that carry a label.
constexpr int USER_LABEL_FIRST = 8;
constexpr int USER_LABEL_STEP = 24;

// One frequency question, asked until the value passes; an empty line keeps the value.
void ask_freq(const char* prompt, WorkReal& value, const WorkReal& above) {
    bool failed;
    do {
        WRITE(std::string("\n") + prompt + FREQ_TEXT(value) + ")  ");
        const std::string line = con().read_line(FREQ_LINE_CAP);
        failed = false;
        if (!line.empty()) {
            WorkReal v{};
            failed = !TEXT_TO_REAL(line, v);
            value = failed ? WorkReal{} : v;  // a failed conversion stores 0
        }
    } while (!(value > above) || failed);
}

// Whether the sweep of the typed range can be computed in this build: its column step, the
// frequency and axis label of each column, and the circuit's response there. A range the
// build cannot hold (korvu-real: beyond the 6-byte real) is refused like an invalid entry.
bool range_computable() {
    const std::int16_t columns = COLUMNS;
    const WorkReal per_decade = COLS_PER_DECADE;
    const int ref = REF_COLUMN;
    const WorkReal freq = FREQ;
    bool ok = true;
    try {
        SET_RANGE_CONSTANTS(0);
        for (int w = FIRST_CURVE_COLUMN; w <= COLUMNS - 1; ++w) {
            FREQ = SWEEP_FREQ(w);
            if ((w - USER_LABEL_FIRST) % USER_LABEL_STEP == 0) FREQ_LABEL(FREQ);
            RESPONSE();
        }
    } catch (const RunError&) {
        ok = false;
    }
    COLUMNS = columns;
    COLS_PER_DECADE = per_decade;
    REF_COLUMN = ref;
    FREQ = freq;
    return ok;
}

void draw_list(const RangeGroup& g) {
    const std::int16_t code = DEFAULTS.F_CODE;
    if (code == 0) {
        WRITE(" ");
        SET_ATTR(ROLE_HIGHLIGHT);
        WRITE(" USER DEFINED FREQUENCY RANGE ");
        SET_ATTR(ROLE_NORMAL);
        WRITELN();
        // Nothing beside it: the dialog goes on from the next line.
        return;
    }
    for (int c = g.first; c <= g.last; ++c) {
        SET_ATTR(c == code ? ROLE_HIGHLIGHT : ROLE_NORMAL);
        WRITE(" Frequency Range" + int_text(c, 3) + "    " + RANGE_LABELS(c) + " Hz ");
        SET_ATTR(ROLE_NORMAL);
        WRITELN();
    }
    SET_ATTR(ROLE_HIGHLIGHT);
    con().gotoxy(53, 5);
    WRITE(int_text(COLUMNS, 4) + " COLUMNS ");
    con().gotoxy(54, 7);
    WRITE(RANGE_LABELS(g.name_index) + (g.name_index == ONE_AND_A_HALF_NAME ? " " : ""));
}

}  // namespace

char USER_RANGE_DIALOG() {
    MESSAGE_LINE(NO_MESSAGE);
    WRITE("\n Define Graph Characteristics\n\r\n");
    do {
        ask_freq(" Start Frequency  (", START_FREQ, WorkReal(0));
        ask_freq("   End Frequency  (", END_FREQ, START_FREQ);
    } while (!range_computable());
    MESSAGE_LINE(" " + ENTER_ARROW + " to use these values");
    return GET_KEY();
}

bool SELECT_RANGE() {
    Console& c = con();
    bool redraw = true;
    RangeGroup g{0, 0, 132, 0, 50, 5};
    RANGE_GROUP(DEFAULTS.F_CODE, g);
    for (;;) {
        MESSAGE_LINE(CP("Use ←↕→ to highlight option , then ◄─┘ to select  -  or ESC for main menu"));
        std::int16_t& code = DEFAULTS.F_CODE;
        if (RANGE_GROUP(code, g)) {
            COLUMNS = static_cast<std::int16_t>(g.columns);
        } else {
            WRITELN("F_CODE out of bounds ! \a");  // the previous group is drawn
        }
        if (redraw) {
            c.clrscr();
            redraw = false;
        }
        c.gotoxy(1, 1);
        draw_list(g);

        SET_ATTR(ROLE_NORMAL);
        SET_CURSOR(CURSOR_HIDDEN);
        char key = GET_KEY();
        SET_CURSOR(CURSOR_NORMAL);
        if (key == KEY_ESC) return false;
        if (key == KEY_ENTER && code == 0) {
            key = USER_RANGE_DIALOG();
            redraw = true;
        }
        if (key == 0) {
            switch (c.read_key()) {
            case SC_UP: if (code != g.first) --code; break;
            case SC_DOWN: if (code != g.last) ++code; break;
            case SC_LEFT: code = static_cast<std::int16_t>(g.left); redraw = true; break;
            case SC_RIGHT: code = static_cast<std::int16_t>(g.right); redraw = true; break;
            default: break;
            }
        }
        if (key == KEY_ENTER) return true;
    }
}

}  // namespace korvu
