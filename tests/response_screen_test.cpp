#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "open_circuit/response.h"
#include "app/response_screen.h"
#include "open_circuit/circuit_file.h"
#include "core/build.h"
#include "core/numtext.h"
#include "console/console.h"
#include "core/cp437.h"
#include "ui/console_utils.h"
#include "report/engine_report.h"
#include "support.h"

using namespace korvu;
using korvu::test::Sandbox;

namespace {

const std::string PROMPT = "Type Frequency (Hz) =";
// Two equal 1000 ohm resistors halve the voltage: 20*log10(0.5) = -6.021 dB with no phase shift.
// Zin is 1000 + 1000 = 2000 with the output open, and Zout is 1000 parallel to 1000 = 500 with the
// input shorted. The fields are 18, 13, 12, 21 and 15 characters wide, 79 in all.
const std::string DIVIDER_ROW = "          1000.000" "       -6.021" "           0"
                                "               2000.0" "         500.00";

CircuitRecord component(std::uint8_t kind, int n1, int n2, int n3, std::vector<long double> v) {
    return korvu::test::record(kind, {n1, n2, n3, 0}, v);
}

class ResponseScreen : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        // The window starts at screen row 3, so row(3) in the tests is its first line and row(25)
        // lies below it.
        con().window(1, 3, 80, 24);
        // The divider: 1000 ohm from input 1 to output 2, 1000 ohm from 2 to common 3.
        ASSERT_EQ(CIRCUIT_FILE.create("DIVIDER.DAT"), 0);
        WRITE_RECORD(0, korvu::test::head_record(3, {3, 1, 2, 3}, "", 0));
        WRITE_RECORD(1, component(K_R, 1, 2, 0, {1000}));
        WRITE_RECORD(2, component(K_R, 2, 3, 0, {1000}));
        // These globals repeat the node numbers of the HEAD record and must agree with it; the
        // refusal tests change only the globals.
        NONODES = 3;
        NODEIN = 1;
        NODEOUT = 2;
        NODECOM = 3;
    }
};

TEST_F(ResponseScreen, HeaderAndOneRow) {
    keys->line("1000").line("");
    RESPONSE_SCREEN();
    EXPECT_EQ(row(3), "      FREQUENCY(Hz)      GAIN(dB)     PHASE(°)            Zin(Ω)        Zout(Ω)");
    // The result row takes the place of the prompt it answers, so the next prompt follows directly
    // on row 5.
    EXPECT_EQ(row(4), DIVIDER_ROW);
    EXPECT_EQ(row(5), PROMPT);
    EXPECT_EQ(row(6), "");
    // Headings end over their fields: columns 19, 64 and 79 (bytes of code page 437).
    const std::string head = con().row_bytes(3);
    EXPECT_EQ(head.find("FREQUENCY(Hz)") + 13, 19u);
    EXPECT_EQ(head.find(CP("Zin(Ω)")) + 6, 64u);
    EXPECT_EQ(head.find(CP("Zout(Ω)")) + 7, 79u);
    EXPECT_EQ(DIVIDER_ROW.size(), 79u);
    EXPECT_EQ(row(25), "  ◄─┘ to return to Main Menu");  // MESSAGE_LINE adds a blank
    EXPECT_EQ(to_ld(FREQ), 0.0L);   // the failed conversion that ended the screen
    EXPECT_NEAR(to_ld(ZOUT), 500.0L, 1e-6L);  // results of the last frequency stay
    EXPECT_EQ(keys->keys_left(), 0u);
}

TEST_F(ResponseScreen, TypedLines) {
    keys->line("  2e3")                               // leading blanks skipped
        .line("-5")                                   // ignored, next prompt below
        .line("0")                                    // 0 Hz is computed
        .line(std::string(31, '0') + "1000" + "x")    // cut to 35 characters
        .line("2e3x");                                // not a number: back to the menu
    RESPONSE_SCREEN();
    EXPECT_EQ(row(4).substr(0, 18), "          2000.000");
    // A line that gives no result keeps its prompt and typed text, and so uses up a row of its
    // own.
    EXPECT_EQ(row(5), PROMPT + " -5");
    EXPECT_EQ(row(6).substr(0, 18), "             0.000");
    EXPECT_EQ(row(7), DIVIDER_ROW);
    EXPECT_EQ(row(8), PROMPT + " 2e3x");
    EXPECT_EQ(keys->keys_left(), 0u);
}

TEST_F(ResponseScreen, EmptyLineAtFirstPromptReturnsAfterTheHeader) {
    keys->line("");
    RESPONSE_SCREEN();
    EXPECT_EQ(row(3).substr(0, 19), "      FREQUENCY(Hz)");
    EXPECT_EQ(row(4), PROMPT);
    EXPECT_EQ(keys->bells(), 0);
}

TEST_F(ResponseScreen, RowsKeepTheirPlaceWhenTheWindowScrolls) {
    // The header, 30 rows and the last prompt need 32 lines, but the window has 22. Row 30 must
    // still land directly above the final prompt, with row 29 intact above it.
    for (int f = 1; f <= 30; ++f) keys->line(std::to_string(f));
    keys->line("");
    RESPONSE_SCREEN();
    EXPECT_EQ(row(23), PROMPT);
    EXPECT_EQ(row(22).substr(0, 18), "            30.000");
    EXPECT_EQ(row(21).substr(0, 18), "            29.000");
    EXPECT_EQ(row(24), "");
}

TEST_F(ResponseScreen, FaultyNodeDefinitionsReturnAtOnce) {
    // The common node is still 3, which is now outside the circuit.
    NONODES = 2;
    RESPONSE_SCREEN();  // no keys: a prompt would run out of script
    EXPECT_EQ(row(4), " ERROR in definition of Input/Output/Common Nodes !");
    EXPECT_EQ(keys->clock_ms(), 3000);
}

TEST_F(ResponseScreen, CircuitTheModelsCannotUseReturnsAtOnce) {
    // Node 1 is within range, so the definitions pass the first check and are refused only because
    // input and output coincide.
    NODEOUT = 1;
    RESPONSE_SCREEN();
    EXPECT_EQ(row(4), " ERROR - Input/Output/Common Nodes 1/1/3 must be three different nodes !");
    EXPECT_EQ(keys->bells(), 6);
    EXPECT_EQ(keys->clock_ms(), 3000);
}

TEST_F(ResponseScreen, DiagnosticForm) {
    ALT_KEY = true;
    keys->line("1000").line("");
    RESPONSE_SCREEN();
    EXPECT_EQ(row(3), PROMPT + " 1000");  // no header
    EXPECT_EQ(row(4).substr(0, 10), " Freq     ");
    EXPECT_EQ(row(5).substr(0, 4), " Y11");
    EXPECT_EQ(row(8).substr(0, 4), " Y22");
    // The empty line that ends the two-port print gave way to the results.
    EXPECT_EQ(row(9), " GAIN     " + sci_text(to_ld(GAIN)) + " dB     PHASE    " + sci_text(to_ld(PHASE)) + " °");
    EXPECT_EQ(row(10), " Zin      " + sci_text(to_ld(ZIN)) + " Ω      Zout     " + sci_text(to_ld(ZOUT)) + " Ω");
    EXPECT_EQ(row(11), PROMPT);
    EXPECT_EQ(row(9).substr(10, 3), "-6.");
    // The phase starts after the 10-character label, the gain number and the 17 characters of " dB
    // PHASE    "; SCI_WIDTH carries the difference between the builds.
    EXPECT_EQ(row(9).substr(10 + SCI_WIDTH + 17, 4), " 0.0");  // the phase
    EXPECT_EQ(sci_text(to_ld(ZIN)).substr(0, 6), " 2.000");
    EXPECT_TRUE(ALT_KEY);  // read, never changed
}

TEST_F(ResponseScreen, ErrorLineOfAnUnknownRecordGivesWayToTheRow) {
    WRITE_RECORD(3, component(K_BLANK, 0, 0, 0, {}));
    keys->line("1000").line("");
    RESPONSE_SCREEN();
    // The prompt stays this time: the error line was written below it, and that is the line the
    // result row replaces.
    EXPECT_EQ(row(4), PROMPT + " 1000");
    EXPECT_EQ(row(5), DIVIDER_ROW);
    EXPECT_EQ(row(6), PROMPT);
    EXPECT_EQ(keys->bells(), 1);
}

// A frequency the build cannot compute at (korvu-real: beyond the 6-byte real within the
// analysis; korvu-ext: beyond the engine's range) is refused and asked again, as a negative
// one is; the results of the last computed frequency stay, and so does the screen.
TEST_F(ResponseScreen, FrequenciesTheBuildCannotComputeAreAskedAgain) {
    // The second-order RC high-pass: 1 uF from 1 to 2 and from 2 to 3, 1 kohm from 2 and
    // 10 kohm from 3 to common 4.
    WRITE_RECORD(0, korvu::test::head_record(3, {4, 1, 3, 4}, "", 0));
    WRITE_RECORD(1, component(K_C, 1, 2, 0, {1e-6L}));
    WRITE_RECORD(2, component(K_C, 2, 3, 0, {1e-6L}));
    WRITE_RECORD(3, component(K_R, 2, 4, 0, {1000}));
    WRITE_RECORD(4, component(K_R, 3, 4, 0, {10000}));
    NONODES = 4;
    NODEOUT = 3;
    NODECOM = 4;
    const std::vector<std::string> refused =
        BUILD_IS_REAL ? std::vector<std::string>{"1e18", "1e30", "1.7e38"} : std::vector<std::string>{"1e1700", "1e4900"};
    const std::string computed = BUILD_IS_REAL ? "1e17" : "1e300";
    for (const bool alt : {false, true}) {
        SCOPED_TRACE(alt ? "diagnostic form" : "table");
        ALT_KEY = alt;
        con().clrscr();
        keys->line("1000");
        for (const std::string& f : refused) keys->line(f);
        keys->line(computed).line("");
        RESPONSE_SCREEN();
        const int after = alt ? 11 : 5;  // below the results of the first frequency
        for (std::size_t i = 0; i < refused.size(); ++i)
            EXPECT_EQ(row(after + static_cast<int>(i)), PROMPT + " " + refused[i]) << screen();
        EXPECT_LT(to_ld(ZOUT), 1.0L) << "the results of " << computed << " Hz: " << screen();
        EXPECT_EQ(keys->keys_left(), 0u);
        EXPECT_EQ(keys->bells(), 0);
    }
}

TEST(TextToReal, Conversion) {
    struct Case {
        const char* text;
        bool ok;
        long double value;
    };
    // Only leading blanks are skipped, a point needs digits on both sides, and an exponent needs
    // at least one digit.
    const Case cases[] = {
        {"1000", true, 1000},   {"  2e3", true, 2000},  {"+5", true, 5},
        {"-2.5E+2", true, -250}, {"1.5", true, 1.5},   {"1E-3", true, 1e-3L},
        {"0", true, 0},          {"1e-99999", true, 0},  // too small is zero
        {"", false, 0},          {"   ", false, 0},    {"2e3x", false, 0},
        {"1 ", false, 0},        {"1.", false, 0},     {".5", false, 0},
        {"1e", false, 0},        {"1e+", false, 0},    {"--1", false, 0},
        {"+", false, 0},         {"inf", false, 0},    {"nan", false, 0},
        {"0x10", false, 0},      {"1,5", false, 0},    {"1e99999", false, 0},
        {"\t1", false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // No case expects 7, so a conversion that reports success without storing a value is
        // caught.
        WorkReal v = WorkReal(7);
        EXPECT_EQ(TEXT_TO_REAL(k.text, v), k.ok);
        if (k.ok) {
            // The expected value is rounded through WorkReal too, so 1e-3 compares equal in either
            // build.
            EXPECT_EQ(to_ld(v), to_ld(WorkReal(k.value)));
        }
    }
    // 1e39 is beyond the 6-byte real, not beyond the extended type.
    WorkReal v;
    EXPECT_EQ(TEXT_TO_REAL("1e39", v), !BUILD_IS_REAL);
    EXPECT_TRUE(TEXT_TO_REAL("1e38", v));
}

}  // namespace
