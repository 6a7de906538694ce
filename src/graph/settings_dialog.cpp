#include "graph/settings_dialog.h"

#include <string>

#include "core/numtext.h"
#include "files/state.h"
#include "graph/grid.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "console/console.h"
#include "core/cp437.h"
#include "ui/console_utils.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr int TOP_LIMIT = 200;

std::string on_off(bool on) { return on ? " ON" : "OFF"; }

// The Enhanced Mode only matters for a printer mode that can emphasize or double-strike.
bool enhanced_applies() { return (DEFAULTS.EMPH || DEFAULTS.DOUBLE) && DEFAULTS.LPT > 0; }

void show_settings() {
    const Defaults& d = DEFAULTS;
    con().clrscr();
    WRITE("\n\n GRAPHPLOT PARAMETER SETTINGS (" + int_text(COLUMNS, 3) + "*" + int_text(d.NO_LINES) + ")");
    WRITELN();
    WRITE(" " + std::string(37, '-') + "\n");
    WRITELN();
    WRITELN("  Frequency Range    = " + RANGE_LABELS(d.F_CODE) + " Hz");
    WRITELN("  Maximum Amplitude  = " + int_text(MAX_GAIN, 6) + " dB");
    WRITELN("  Minimum Amplitude  = " + int_text(MIN_GAIN, 6) + " dB");
    WRITELN("  Graph Scale        =  " + int_text(d.SCALE, 5));
    WRITELN("  Top of Graph       =  " + int_text(d.TOP, 5));
    WRITELN("  No. of lines       =  " + int_text(d.NO_LINES, 5));
    WRITELN("  Superimpose Mode   -    " + on_off(SUPERIMPOSE));
    if (enhanced_applies()) WRITELN("  Enhanced Mode      -    " + on_off(ENHANCED));
}

void change_settings() {
    Defaults& d = DEFAULTS;
    const std::string no_change = " or " + ENTER_ARROW + " for no change";
    WRITE("\n\r\n");
    do {
        WRITE("  Define Graph Scale        ");
        MESSAGE_LINE("4  8  12  20  40  60  80" + no_change);
        READ_INT(d.SCALE, CLEAR_DATA);
    } while (!(d.SCALE > 0 && d.SCALE % 4 == 0));

    WRITE("  Define Top of Graph       ");
    MESSAGE_LINE(CP("Range Limits ±200") + no_change);
    READ_INT(d.TOP, CLEAR_DATA);
    if (d.TOP > TOP_LIMIT) d.TOP = TOP_LIMIT;
    if (d.TOP < -TOP_LIMIT) d.TOP = -TOP_LIMIT;

    WRITE("  Define No. of Lines       ");
    MESSAGE_LINE("1 to " + int_text(GRID_ROWS, 2) + no_change);
    const std::int16_t lines = d.NO_LINES;
    READ_INT(d.NO_LINES, CLEAR_DATA);
    if (d.NO_LINES < 1 || d.NO_LINES > GRID_ROWS) d.NO_LINES = lines;

    MESSAGE_LINE(NO_MESSAGE);
    WRITE("  Do you wish to change Superimpose Mode ? ");
    if (GET_ANSWER() == 'Y') SUPERIMPOSE = !SUPERIMPOSE;
    if (enhanced_applies()) {
        WRITE("\r\n  Do you wish to change Enhanced Mode ? ");
        if (GET_ANSWER() == 'Y') ENHANCED = !ENHANCED;
    }
}

}  // namespace

void GRAPH_SETTINGS() {
    for (;;) {
        show_settings();
        WRITE("\n  Do you wish to make changes ?  ");
        MESSAGE_LINE(NO_MESSAGE);
        if (GET_ANSWER() != 'Y') break;
        change_settings();
    }
    MESSAGE_LINE(NO_MESSAGE);
    if (!SUPERIMPOSE) {
        CLEAR_DATA = true;
    } else if (!CLEAR_DATA) {
        WRITE("\r\n  Do you wish to clear previous data ? ");
        if (GET_ANSWER() == 'Y') CLEAR_DATA = true;
    }
}

}  // namespace korvu
