#include "graph/sweep.h"

#include <cmath>
#include <string>

#include "open_circuit/response.h"
#include "core/numtext.h"
#include "core/text.h"
#include "files/state.h"
#include "graph/axis_rows.h"
#include "graph/ranges.h"
#include "console/console.h"
#include "console/keys.h"
#include "report/engine_report.h"
#include "ui/console_utils.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

WorkReal GAIN_TABLE[MAX_COLUMNS + 1];
std::int16_t MIN_GAIN = 32767;
std::int16_t MAX_GAIN = -32767;

namespace {

constexpr int INT16_LIMIT = 32767;
// The user-defined axis has a label every 24 columns from its start column.
constexpr int USER_LABEL_FIRST = 8;
constexpr int USER_LABEL_STEP = 24;
constexpr int USER_LABEL_LAST = 128;

// Nearest whole dB, halves away from zero, held within 16 bits.
std::int16_t whole_db(WorkReal gain) {
    const long double g = std::round(to_ld(gain));
    if (!(g < INT16_LIMIT)) return INT16_LIMIT;
    if (!(g > -INT16_LIMIT)) return -INT16_LIMIT;
    return static_cast<std::int16_t>(g);
}

}  // namespace

WorkReal SWEEP_FREQ(int w) {
    return studies::column_freq({COLUMNS, REF_COLUMN, COLS_PER_DECADE, START_FREQ}, w);
}

void SWEEP_POINT(int w) {
    FREQ = SWEEP_FREQ(w);
    if (DEFAULTS.F_CODE == 0 && w >= USER_LABEL_FIRST && w <= USER_LABEL_LAST &&
        (w - USER_LABEL_FIRST) % USER_LABEL_STEP == 0) {
        if (w == USER_LABEL_FIRST) SET_AXIS_ROW0(FREQ_LABEL(FREQ));
        else SET_AXIS_ROW0(AXIS_ROWS(0) + std::string(16, ' ') + FREQ_LABEL(FREQ));
    }
    RUN_RESPONSE();
    GAIN_TABLE[w] = GAIN;
    const std::int16_t g = whole_db(GAIN);
    if (g < MIN_GAIN) MIN_GAIN = g;
    if (g > MAX_GAIN) MAX_GAIN = g;
}

bool SWEEP() {
    Console& c = con();
    MIN_GAIN = INT16_LIMIT;
    MAX_GAIN = -INT16_LIMIT;
    for (int w = FIRST_CURVE_COLUMN; w <= COLUMNS - 1; ++w) {
        WRITE("   " + int_text(w) + "\r");
        c.present();  // the sweep's progress is seen while it runs
        SWEEP_POINT(w);
        if (c.key_pressed()) {
            const int k = c.read_key();
            if (k == 0) c.read_key();  // an extended key is dropped whole
            else if (k == KEY_ESC) return false;
        }
    }
    return true;
}

}  // namespace korvu
