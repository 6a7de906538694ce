// A working folder for the graph command: the two-resistor divider (input 1, output 2,
// common 3, gain -6.02 dB at every frequency), the graph folder, fixed settings and the
// graph state as at program start.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "open_circuit/response.h"
#include "open_circuit/circuit_file.h"
#include "analysis/kinds.h"
#include "files/state.h"
#include "graph/axis_rows.h"
#include "graph/grid.h"
#include "graph/ranges.h"
#include "graph/sweep.h"
#include "console/console.h"
#include "support.h"
#include "ui/console_utils.h"
#include "ui/run_state.h"

namespace korvu::inline KORVU_NS::test {

// After the viewer: no printing, no rename, and ESC at the offer of another plot.
inline const std::string DECLINE_AFTER_PLOT = "nn\x1b";

class GraphSandbox : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        con().window(1, 3, 80, 24);
        std::filesystem::create_directory(dir / "GRFFILES");
        GRF_PATH = "GRFFILES\\";
        DATAFILE_NAME = "DIVIDER.DAT";
        ASSERT_EQ(CIRCUIT_FILE.create("DIVIDER.DAT"), 0);
        WRITE_RECORD(0, head_record(3, {3, 1, 2, 3}, "divider", 7));
        WRITE_RECORD(1, record(K_R, {1, 2, 0, 0}, {1000}));
        WRITE_RECORD(2, record(K_R, {2, 3, 0, 0}, {1000}));
        NONODES = 3;
        NODEIN = 1;
        NODEOUT = 2;
        NODECOM = 3;
        REV = 7;
    }
    void TearDown() override { Sandbox::TearDown(); }
    // A fresh folder and state within one test (for tables of screen cases).
    void restart() {
        TearDown();
        SetUp();
    }
    // Every curve cell of a column set to one gain.
    static void flat_gains(long double db) {
        for (int w = FIRST_CURVE_COLUMN; w <= MAX_COLUMNS; ++w) GAIN_TABLE[w] = WorkReal(db);
    }
    std::string graph_file(const std::string& name) const { return read_file(dir / "GRFFILES" / name); }
};

}  // namespace korvu::test
