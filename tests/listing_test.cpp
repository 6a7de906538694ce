// The component listing: the bytes that reach LPT1 when printing, and the screen when shown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "circuit/record.h"
#include "core/build.h"
#include "files/state.h"
#include "console/console.h"
#include "dos/printer_device.h"
#include "printer/listing.h"
#include "ui/run_state.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::record;
using korvu::test::Sandbox;
namespace fs = std::filesystem;

namespace {

const std::string CRLF = "\r\n";
const std::string NUL(1, '\0');
const std::string ESC = "\x1B";

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

std::string today() { return korvu::test::TEST_DAY_TEXT; }

const std::string HEADING = "  N1  N2         R(Ohm)            C(uF)             L(mH)  +  R(Ohm)" + CRLF;

class Listing : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ::unsetenv("KORVU_LPT1");  // LPT1.PRN in the test's folder
        DEFAULTS = Defaults{};
        DATAFILE_NAME = "ALLKINDS.DAT";
        ASSERT_EQ(CIRCUIT_FILE.create("ALLKINDS.DAT"), 0);
        con().window(1, 3, 80, 24);
    }
    void TearDown() override {
        CIRCUIT_FILE.close();
        MENU_ITEM = MI_OPEN;
        Sandbox::TearDown();
    }
    void file(int nonodes, int in, int out, int com, int rev, const std::vector<CircuitRecord>& parts) {
        REV = static_cast<std::int16_t>(rev);
        WRITE_RECORD(0, korvu::test::head_record(3, {nonodes, in, out, com}, "A CIRCUIT", static_cast<std::int16_t>(rev)));
        for (const CircuitRecord& r : parts) WRITE_RECORD(RECORD_COUNT(), r);
    }
    // Prints the listing and returns what reached LPT1.
    std::string printed() {
        MENU_ITEM = MI_PRINT;
        LIST_COMPONENTS();
        EXPECT_FALSE(fs::exists(dir / "KORVU.TMP"));
        return read_file(dir / "LPT1.PRN");
    }
    std::string preamble(int rev) const {
        return CRLF + " **************   ALLKINDS.DAT  Rev." + std::to_string(rev) + "   ***   " + today() +
               "   **************\n" + CRLF;
    }
};

const std::string NODE_LINE_53 =
    "      NONODES =  5    NODEIN =  1    NODEOUT =  4    NODECOM =  5" + CRLF + CRLF;

std::vector<CircuitRecord> every_kind() {
    return {
        record(K_R, {1, 2}, {1000}),
        record(K_C, {1, 2}, {4.7e-9L}),
        record(K_L, {1, 2}, {0.01L, 0.5L}),
        record(K_R, {1, 3}, {220}),
        record(K_L, {1, 3}, {0.0025L, 1}),
        record(K_C, {2, 3}, {1e-7L}),
        record(K_L, {3, 4}, {0.1L, 2}),
        record(K_BJT, {1, 2, 3}, {100, 1e-3L, 3e8L, 2e-12L, 10e-12L, 1e-12L}),
        record(K_AMP, {1, 2, 4}, {10000, 1e7L, 1e7L}),
        record(K_FET, {1, 4, 5}, {5e-3L, 1e-12L, 3e-12L, 0.5e-12L}),
        record(K_M, {1, 2, 3, 4}, {0.01L, 0.02L, 0.9L, 1.5L, 2.25L}),
        record(K_TFM, {1, 2, 3, 4}, {2}),
    };
}

const std::string EVERY_KIND_LISTING =
    NODE_LINE_53 + HEADING +
    // R, C and L on one pair: no fillers; R and L: 19 blanks; C alone: 16; L alone: 35.
    CRLF + "   1  2" + "    " + "      1000.0" + "    " + "      0.0047000" + "    " + "      10.0000" + "   " + "   0.5" +
    CRLF + "   1  3" + "    " + "       220.0" + sp(19) + "    " + "       2.5000" + "   " + "   1.0" +
    CRLF + "   2  3" + sp(16) + "    " + "      0.1000000" +
    CRLF + "   3  4" + sp(35) + "    " + "     100.0000" + "   " + "   2.0" +
    CRLF + CRLF + "  BJT    1  2  3" + sp(5) + "Beta =   100" + sp(8) + "Ic  =   1.00mA" + sp(5) + "Ft  =  300MHz" + CRLF +
    sp(21) + "Cbc  =   2.0pF" + sp(6) + "Cbe =  10.0pF" + sp(6) + "Cce =   1.0pF" + CRLF +
    CRLF + "  AMP    1  2  4" + sp(5) + "Gain =   80dB      Rin =   10.0MOhm    f =  10.000MHz" + CRLF +
    CRLF + "  FET    1  4  5" + sp(5) + "Gm =   5.0mA/V  Cgd =  1.0pF  Cgs =  3.0pF  Cds =  0.5pF" + CRLF +
    CRLF + "   M     1  2  3  4    Lp =     10.0000mH   Ls =     20.0000mH   K = 0.900" + CRLF +
    sp(23) + "Rp =      1.50 Ohm" + sp(3) + "Rs =      2.25 Ohm" + CRLF +
    CRLF + "  TFM    1  2  3  4" + sp(7) + "Ratio =     2.0000" + CRLF;

TEST_F(Listing, PrintsEveryKindInItsColumnsAndGroups) {
    file(5, 1, 4, 5, 7, every_kind());
    EXPECT_EQ(printed(), NUL + preamble(7) + EVERY_KIND_LISTING + "\f");
}

TEST_F(Listing, PreambleOfEachPrintMode) {
    struct Mode {
        int lpt;
        std::string control;
    };
    const Mode modes[] = {
        {0, ""}, {23, ""}, {11, ""}, {1, ESC + "2"}, {9, ESC + "2"}, {10, ESC + "2"}, {24, ESC + "2"},
        {50, ESC + "&l6D" + ESC + "(s10H" + ESC + "(s3T"},
    };
    file(0, 0, 0, 0, 0, {});
    for (const Mode& m : modes) {
        SCOPED_TRACE("LPT " + std::to_string(m.lpt));
        fs::remove(dir / "LPT1.PRN");
        DEFAULTS.LPT = static_cast<std::int16_t>(m.lpt);
        // A file of the HEAD record alone lists as its node line.
        EXPECT_EQ(printed(), NUL + m.control + preamble(0) + "      NONODES =  0    NODEIN =  0    NODEOUT =  0    NODECOM =  0" +
                                 CRLF + CRLF + "\f");
    }
}

TEST_F(Listing, TwoTerminalsAloneEndWithoutLineEnd) {
    file(3, 1, 2, 3, 1, {record(K_C, {1, 2}, {1e-6L}), record(K_R, {2, 3}, {0.26L})});
    const std::string body = "      NONODES =  3    NODEIN =  1    NODEOUT =  2    NODECOM =  3" + CRLF + CRLF + HEADING +
                             CRLF + "   1  2" + sp(16) + "    " + "      1.0000000" +
                             CRLF + "   2  3" + "    " + "         0.3";
    EXPECT_EQ(printed(), NUL + preamble(1) + body + "\f");
}

TEST_F(Listing, GroupsWithoutTwoTerminals) {
    file(4, 1, 2, 3, 0, {record(K_TFM, {1, 2, 3, 4}, {10}), record(K_TFM, {1, 3, 2, 4}, {0.5L})});
    // HEAD then a group: the group's own empty line follows the line end of step one.
    const std::string body = "      NONODES =  4    NODEIN =  1    NODEOUT =  2    NODECOM =  3" + CRLF + CRLF + CRLF +
                             CRLF + "  TFM    1  2  3  4" + sp(7) + "Ratio =    10.0000" + CRLF +
                             "  TFM    1  3  2  4" + sp(7) + "Ratio =     0.5000" + CRLF;
    EXPECT_EQ(printed(), NUL + preamble(0) + body + "\f");
}

// Records that the editor never writes: unknown kinds, nodes above 50, YPAR and BLANK,
// repeated or unordered components. A two-terminal component joins the line when the
// record before, whatever its kind, has its nodes; an unknown kind has a line of its own,
// and what follows lists as after nothing.
TEST_F(Listing, ForeignRecordsJoinByTheRecordBefore) {
    file(3, 1, 2, 3, 0,
         {
             record(K_R, {1, 2}, {100}),
             record(K_YPAR, {1, 2}),
             record(K_L, {1, 2}, {1e-3L, 1}),   // the YPAR's nodes: joins, after a kind not R
             record(K_YPAR, {3, 4}),
             record(K_C, {3, 4}, {1e-6L}),      // the YPAR's nodes again: joins
             record(11, {3, 4}),
             record(K_C, {3, 4}, {2e-6L}),      // after the unknown kind: a new pair
             record(K_R, {60, 255}, {5}),
             record(K_L, {60, 255}, {1e-3L, 1}),
             record(K_R, {60, 255}, {6}),       // same nodes: joins, whatever the column
             record(K_BJT, {1, 2, 99}, {50, 2e-3L, 3e8L, 1e-12L, 1e-12L, 1e-12L}),
             record(200, {1, 2}),
             record(K_BLANK, {}),
         });
    const std::string body =
        "      NONODES =  3    NODEIN =  1    NODEOUT =  2    NODECOM =  3" + CRLF + CRLF + HEADING +
        CRLF + "   1  2" + "    " + "       100.0" + "    " + "       1.0000" + "   " + "   1.0" +
        "    " + "      1.0000000" +
        CRLF + "  ERROR - Illegal record here !   KIND =  11" + CRLF +
        CRLF + "   3  4" + sp(16) + "    " + "      2.0000000" +
        CRLF + "  60255" + "    " + "         5.0" + sp(19) + "    " + "       1.0000" + "   " + "   1.0" +
        "    " + "         6.0" +
        CRLF + CRLF + "  BJT    1  2 99" + sp(5) + "Beta =    50" + sp(8) + "Ic  =   2.00mA" + sp(5) + "Ft  =  300MHz" + CRLF +
        sp(21) + "Cbc  =   1.0pF" + sp(6) + "Cbe =   1.0pF" + sp(6) + "Cce =   1.0pF" + CRLF +
        CRLF + "  ERROR - Illegal record here !   KIND = 200" + CRLF;
    EXPECT_EQ(printed(), NUL + preamble(0) + body + "\f");
}

// The joining step case by case: the record before decides, BLANK and YPAR included, and
// the node line's own numbers count as the record before the first component.
TEST_F(Listing, EachComponentIsJoinedByTheRecordBeforeIt) {
    struct Case {
        const char* what;
        std::vector<CircuitRecord> parts;
        std::string lines;  // after the heading
    };
    const std::string r12 = CRLF + "   1  2" + "    " + "        10.0";
    const std::string l_text = "    " + std::string("       1.0000") + "   " + "   1.0";
    const std::vector<Case> cases = {
        {"L after R", {record(K_R, {1, 2}, {10}), record(K_L, {1, 2}, {1e-3L, 1})}, r12 + sp(19) + l_text},
        {"L after a BLANK of the pair",
         {record(K_R, {1, 2}, {10}), record(K_BLANK, {1, 2}), record(K_L, {1, 2}, {1e-3L, 1})}, r12 + l_text},
        {"L after a BLANK of no pair",
         {record(K_R, {1, 2}, {10}), record(K_BLANK, {}), record(K_L, {1, 2}, {1e-3L, 1})},
         r12 + CRLF + "   1  2" + sp(35) + l_text},
        {"C after YPAR of another pair",
         {record(K_R, {1, 2}, {10}), record(K_YPAR, {2, 3}), record(K_C, {1, 2}, {1e-6L})},
         r12 + CRLF + "   1  2" + sp(16) + "    " + "      1.0000000"},
        {"R before C on the pair of the node line", {record(K_R, {3, 1}, {10}), record(K_C, {3, 1}, {1e-6L})},
         "    " + std::string("        10.0") + "    " + "      1.0000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "LPT1.PRN");
        CIRCUIT_FILE.close();
        ASSERT_EQ(CIRCUIT_FILE.create("ALLKINDS.DAT"), 0);
        file(3, 1, 2, 3, 0, c.parts);
        EXPECT_EQ(printed(), NUL + preamble(0) + "      NONODES =  3    NODEIN =  1    NODEOUT =  2    NODECOM =  3" +
                                 CRLF + CRLF + HEADING + c.lines + "\f");
    }
}

// A gain of 0 or below has no decibel value; a value korvu-real cannot hold in the units
// shown is a word in its field. The listing goes on, and its file goes.
TEST_F(Listing, ValuesWithoutATextOfTheirOwnAreWordsAndTheListingGoesOn) {
    file(4, 1, 2, 3, 0,
         {
             record(K_AMP, {1, 2, 3}, {0, 1e7L, 1e7L}),
             record(K_AMP, {1, 3, 2}, {-2, 1e7L, 1e7L}),
             record(K_TFM, {1, 2, 3, 4}, {2}),
         });
    const std::string tail = "MOhm    f =  10.000MHz" + CRLF;
    const std::string body = "      NONODES =  4    NODEIN =  1    NODEOUT =  2    NODECOM =  3" + CRLF + CRLF + CRLF +
                             CRLF + "  AMP    1  2  3" + sp(5) + "Gain = 0.00 V/V    Rin =   10.0" + tail +
                             "  AMP    1  3  2" + sp(5) + "Gain =-2.00 V/V    Rin =   10.0" + tail +
                             CRLF + "  TFM    1  2  3  4" + sp(7) + "Ratio =     2.0000" + CRLF;
    EXPECT_EQ(printed(), NUL + preamble(0) + body + "\f");

    if (!BUILD_IS_REAL) return;
    fs::remove(dir / "LPT1.PRN");
    CIRCUIT_FILE.close();
    ASSERT_EQ(CIRCUIT_FILE.create("ALLKINDS.DAT"), 0);
    file(4, 1, 2, 3, 0, {record(K_FET, {1, 2, 3}, {1e37L, 1e30L, 1e-12L, 1e-12L})});
    EXPECT_EQ(printed(), NUL + preamble(0) + "      NONODES =  4    NODEIN =  1    NODEOUT =  2    NODECOM =  3" + CRLF +
                             CRLF + CRLF + CRLF + "  FET    1  2  3" + sp(5) +
                             "Gm =overflowmA/V  Cgd =overflowpF  Cgs =  1.0pF  Cds =  1.0pF" + CRLF + "\f");
}

// A negative value keeps its sign when it rounds to zero; a positive one has none.
TEST_F(Listing, NegativeValuesRoundingToZeroKeepTheirSign) {
    file(4, 1, 2, 3, 0,
         {
             record(K_R, {1, 2}, {-0.04L}),
             record(K_C, {1, 2}, {-1e-14L}),
             record(K_R, {1, 3}, {0.04L}),
             record(K_AMP, {1, 2, 3}, {0.99L, 1e7L, -1e-3L}),
         });
    const std::string body = "      NONODES =  4    NODEIN =  1    NODEOUT =  2    NODECOM =  3" + CRLF + CRLF + HEADING +
                             CRLF + "   1  2" + "    " + "        -0.0" + "    " + "     -0.0000000" +
                             CRLF + "   1  3" + "    " + "         0.0" + CRLF +
                             CRLF + "  AMP    1  2  3" + sp(5) + "Gain =   -0dB      Rin =   10.0MOhm    f =  -0.000MHz" +
                             CRLF;
    EXPECT_EQ(printed(), NUL + preamble(0) + body + "\f");
}

TEST_F(Listing, DisplayShowsTheListingAndDeletesTheFile) {
    korvu::test::write_file(dir / "KORVU.TMP", "an old file of that name");
    file(5, 1, 4, 5, 7, every_kind());
    MENU_ITEM = MI_DISPLAY;
    keys->key('x');  // 20 lines: one pause, at the end
    LIST_COMPONENTS();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_FALSE(fs::exists(dir / "KORVU.TMP"));
    EXPECT_FALSE(fs::exists(dir / "LPT1.PRN"));
    EXPECT_EQ(row(3), "      NONODES =  5    NODEIN =  1    NODEOUT =  4    NODECOM =  5");
    EXPECT_EQ(row(5), "  N1  N2         R(Ohm)            C(uF)             L(mH)  +  R(Ohm)");
    EXPECT_EQ(row(7), "   1  2          1000.0          0.0047000          10.0000      0.5");
    EXPECT_EQ(row(22), "  TFM    1  2  3  4       Ratio =     2.0000");
    EXPECT_EQ(row(25), "");
}

}  // namespace
