// The record dump: every record's raw fields in the build's scientific form, a screenful
// at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "circuit/record.h"
#include "core/build.h"
#include "console/console.h"
#include "printer/record_dump.h"
#include "support.h"

using namespace korvu;
using korvu::test::record;
using korvu::test::Sandbox;

namespace {

const std::string CRLF = "\r\n";
const std::string MORE = CRLF + std::string(24, ' ');

// The scientific form of a value of few digits, "2.5" or "-1": a blank or "-", one digit, a
// point, 14 digits (10 in korvu-real), "E", the exponent's sign and 4 digits (2).
std::string e(std::string mantissa, int exponent) {
    const std::size_t digits = BUILD_IS_REAL ? 10 : 14;
    const std::size_t exp_digits = BUILD_IS_REAL ? 2 : 4;
    if (mantissa[0] != '-') mantissa.insert(0, " ");
    if (mantissa.find('.') == std::string::npos) mantissa += ".";
    mantissa.resize(3 + digits, '0');
    std::string ex = std::to_string(exponent < 0 ? -exponent : exponent);
    ex.insert(0, exp_digits - ex.size(), '0');
    return mantissa + "E" + (exponent < 0 ? "-" : "+") + ex;
}

TEST(DumpText, EveryKindWithItsRawFields) {
    struct Case {
        const char* name;
        CircuitRecord r;
        long position;
        std::string text;
    };
    const std::string stored_1e_15 = BUILD_IS_REAL ? " 1.0000000000E-15" : " 1.00000000000050E-0015";
    CircuitRecord odd_head = korvu::test::head_record(65535, {50, 255, 0, 7}, "", -1);
    const Case cases[] = {
        {"head", korvu::test::head_record(3, {5, 1, 4, 5}, "MY CIRCUIT", 12), 0, "#  0 HEAD   5  1  4  5   MY CIRCUIT   12   3"},
        {"head with VER 65535 and REV -1", odd_head, 0, "#  0 HEAD  50255  0  7      -165535"},
        {"resistor", record(K_R, {1, 2}, {100}), 1, "#  1    R   1  2        " + e("1", 2)},
        {"capacitor", record(K_C, {2, 9}, {1e-15L}), 2, "#  2    C   2  9        " + stored_1e_15},
        {"inductor", record(K_L, {1, 2}, {0.5L, 1000}), 3, "#  3    L   1  2        " + e("5", -1) + "   " + e("1", 3)},
        {"bjt", record(K_BJT, {1, 2, 3}, {100, 0.5L, 3e8L, 0.25L, -2.5L, 0}), 4,
         "#  4  BJT   1  2  3     " + e("1", 2) + "   " + e("5", -1) + MORE + e("3", 8) + "   " + e("2.5", -1) +
             MORE + e("-2.5", 0) + "   " + e("0", 0)},
        {"amp", record(K_AMP, {1, 2, 4}, {10000, 1e7L, 1e7L}), 5,
         "#  5  AMP   1  2  4     " + e("1", 4) + "   " + e("1", 7) + MORE + e("1", 7)},
        {"tfm", record(K_TFM, {1, 2, 3, 4}, {2}), 6, "#  6  TFM   1  2  3  4  " + e("2", 0)},
        {"fet", record(K_FET, {1, 4, 5}, {0.5L, 0.25L, 1000, 100}), 7,
         "#  7  FET   1  4  5     " + e("5", -1) + "   " + e("2.5", -1) + MORE + e("1", 3) + "   " + e("1", 2)},
        {"coupled inductors", record(K_M, {1, 2, 3, 4}, {0.5L, 2, 0.5L, 100, 1000}), 8,
         "#  8    M   1  2  3  4  " + e("5", -1) + "   " + e("2", 0) + MORE + e("5", -1) + MORE + e("1", 2) + "   " + e("1", 3)},
        {"ypar", record(K_YPAR, {1, 2}, {1}), 9, "#  9 YPAR"},
        {"blank", record(K_BLANK, {}), 10, "# 10 BLANK"},
        {"kind 11", record(11, {1, 2}, {1}), 11, "# 11 ERROR - Illegal record here !\a"},
        {"kind 255", record(255, {}), 1234, "#1234 ERROR - Illegal record here !\a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dump_text(c.r, c.position), c.text);
    }
    // The helper itself, against the forms of 100 written out.
    EXPECT_EQ(e("1", 2), BUILD_IS_REAL ? " 1.0000000000E+02" : " 1.00000000000000E+0002");
}

class Dump : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        ASSERT_EQ(CIRCUIT_FILE.create("DUMP.DAT"), 0);
        WRITE_RECORD(0, korvu::test::head_record(3, {3, 1, 2, 3}, "DUMPED", 0));
        con().window(1, 3, 80, 24);
    }
    void TearDown() override {
        CIRCUIT_FILE.close();
        Sandbox::TearDown();
    }
    void add(const CircuitRecord& r, int times) {
        for (int i = 0; i < times; ++i) WRITE_RECORD(RECORD_COUNT(), r);
    }
    bool shows(const std::string& s) const { return screen().find(s) != std::string::npos; }
    // A fresh console whose script holds n keys.
    void run_with_keys(int n) {
        keys = use_headless();
        con().window(1, 3, 80, 24);
        for (int i = 0; i < n; ++i) keys->key('x');
    }
};

TEST_F(Dump, PausesBeforePosition19ThenEvery19OneLineRecords) {
    add(record(K_R, {1, 2}, {100}), 40);  // positions 0..40
    const struct {
        int keys;
        const char* last;
        const char* next;
    } stops[] = {{0, "# 18 ", "# 19 "}, {1, "# 37 ", "# 38 "}, {2, "# 40 ", nullptr}};
    for (const auto& s : stops) {
        SCOPED_TRACE(s.keys);
        run_with_keys(s.keys);
        EXPECT_THROW(DUMP_RECORDS(), ScriptExhausted);
        EXPECT_TRUE(shows(s.last));
        if (s.next) EXPECT_FALSE(shows(s.next));
        EXPECT_EQ(row(25), " Press ANYKEY to Continue");
    }
    run_with_keys(3);
    DUMP_RECORDS();
    EXPECT_EQ(keys->keys_left(), 0u);
    EXPECT_EQ(row(25), "");
}

TEST_F(Dump, ThreeLineRecordsFillAScreenSooner) {
    add(record(K_BJT, {1, 2, 3}, {100, 1e-3L, 3e8L}), 14);  // positions 1..14
    const struct {
        int keys;
        const char* last;
        const char* next;
    } stops[] = {{0, "#  6 ", "#  7 "}, {1, "# 13 ", "# 14 "}};
    for (const auto& s : stops) {
        SCOPED_TRACE(s.keys);
        run_with_keys(s.keys);
        EXPECT_THROW(DUMP_RECORDS(), ScriptExhausted);
        EXPECT_TRUE(shows(s.last));
        EXPECT_FALSE(shows(s.next));
    }
}

TEST_F(Dump, IllegalRecordRingsAndTheDumpGoesOn) {
    add(record(11, {1, 2}), 1);
    add(record(K_R, {1, 2}, {100}), 1);
    add(record(K_YPAR, {}), 1);
    keys->key('x');
    DUMP_RECORDS();
    EXPECT_EQ(keys->bells(), 1);
    EXPECT_EQ(row(3), "#  0 HEAD   3  1  2  3   DUMPED    0   3");
    EXPECT_EQ(row(4), "#  1 ERROR - Illegal record here !");
    EXPECT_EQ(row(5), "#  2    R   1  2        " + e("1", 2));
    EXPECT_EQ(row(6), "#  3 YPAR");
}

}  // namespace
