// The program-wide state as a fresh start has it, put back between tests and between fuzz
// inputs (fuzz/support.cpp includes this file too): one list, so a new piece of state is
// reset everywhere once it is added here.
#pragma once
#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "dos/dos.h"
#include "dos/text_file.h"
#include "files/state.h"
#include "graph/axis_rows.h"
#include "graph/dot_matrix.h"
#include "graph/graph_file.h"
#include "graph/graph_state.h"
#include "graph/grid.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "ui/console_utils.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS::test {

// The date every test and fuzz input runs on.
inline const DosDate TEST_DAY{1994, 11, 23};

// No file open, default settings and names, no nodes, flags off, the graph's state as at
// start, the date fixed to TEST_DAY, no limit on record writes.
inline void reset_program_state() {
    CIRCUIT_FILE.close();
    VIEW_TEXT_FILE.close();
    DEFAULTS = Defaults{};
    DATAFILE_NAME = "****.DAT";
    DAT_PATH = "DATFILES\\";
    GRF_PATH = "GRFFILES\\";
    MENU_ITEM = MI_OPEN;
    TEST_FACILITY = false;
    SUPERIMPOSE = false;
    ENHANCED = false;
    CLEAR_DATA = true;
    START_FREQ = END_FREQ = WorkReal(0);
    NONODES = NODEIN = NODEOUT = NODECOM = REV = 0;
    EXT_KEY = ALT_KEY = false;
    FREQ = GAIN = PHASE = ZIN = ZOUT = WorkReal(0);
    GRID_SETTINGS = GridSettings{};
    CLEAR_GRID();
    RESET_AXIS_ROW0();
    COLUMNS = 80;
    COLS_PER_DECADE = WorkReal(36);
    REF_COLUMN = 6;
    for (WorkReal& g : GAIN_TABLE) g = WorkReal(0);
    MIN_GAIN = 32767;
    MAX_GAIN = -32767;
    GRAPH_NAME = "";
    AXIS_LAYOUT = -12;
    TITLE_GAP = 1;
    FOOTER_GAP = 21;
    LAST_9PIN_CODE = LAST_24PIN_CODE = -1;
    PINS24_VARIANT = Pins24::E24;
    fix_today(&TEST_DAY);
    limit_record_writes(-1);
}

}  // namespace korvu::test
