#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "open_circuit/circuit_file.h"
#include "circuit/record.h"
#include "files/header_edit.h"
#include "files/setup_files.h"
#include "files/state.h"
#include "console/console.h"
#include "ui/console_utils.h"
#include "app/menu.h"
#include "ui/viewer.h"
#include "ui/run_state.h"
#include "dos/text_file.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;
namespace fs = std::filesystem;

namespace {

CircuitRecord header(std::uint16_t ver, const std::string& msg, std::int16_t rev) {
    return korvu::test::head_record(ver, {4, 1, 3, 4}, msg, rev);
}

CircuitRecord capacitor(long double v) { return korvu::test::record(K_C, {1, 2, 0, 0}, {v}); }

std::string bytes(const CircuitRecord& r) { return korvu::test::record_bytes(r); }

}  // namespace

class HeaderEdit : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        fs::create_directory(dir / "DATFILES");
        write_file(dir / "DATFILES" / "T.DAT", bytes(header(3, "Amplifier", 2)) + bytes(capacitor(2.2L)));
        ASSERT_EQ(CIRCUIT_FILE.open_existing("DATFILES\\T.DAT"), 0);
        REV = 2;
        con().window(1, 3, 80, 24);
        con().clrscr();
    }
    CircuitRecord record0() const {
        CircuitRecord r;
        const std::string s = read_file(dir / "DATFILES" / "T.DAT");
        for (std::size_t i = 0; i < r.b.size(); ++i) r.b[i] = static_cast<std::uint8_t>(s[i]);
        return r;
    }
};

TEST_F(HeaderEdit, NoChangesShowTheSameSummaryTwice) {
    const std::string before = read_file(dir / "DATFILES" / "T.DAT");
    keys->key('N').key('x').key(13);
    // The script runs out at the final key wait, after record 0 was written back.
    EXPECT_THROW(EDIT_HEADER(), ScriptExhausted);
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(row(4), "Message : Amplifier : Rev. 2 : Ver. 3");
    EXPECT_EQ(row(5), "");
    EXPECT_EQ(row(6), "Change message ?");
    EXPECT_EQ(row(7), "Change Rev. No. ?");
    EXPECT_EQ(row(8), "Change Ver. No. ?");
    EXPECT_EQ(row(9), "Message : Amplifier : Rev. 2 : Ver. 3");
    EXPECT_EQ(row(25), " Press ANYKEY to Continue");
    EXPECT_EQ(read_file(dir / "DATFILES" / "T.DAT"), before);
    EXPECT_EQ(REV, 2);
}

TEST_F(HeaderEdit, ChangesAllThree) {
    keys->key('y').line(std::string(50, 'M')).key('Y').line("7").key('Y').line("40000").key(' ');
    EDIT_HEADER();
    const CircuitRecord r = record0();
    EXPECT_EQ(r.MESSAGE(), std::string(45, 'M'));
    EXPECT_EQ(r.REV(), 7);
    EXPECT_EQ(r.VER(), 40000);
    EXPECT_EQ(REV, 7);
    EXPECT_EQ(r.N(1), 4);  // the node definitions stay
    EXPECT_EQ(r.N(4), 4);
    EXPECT_EQ(row(6), "Change message ?");
    EXPECT_EQ(row(7), "Type new message   : " + std::string(45, 'M'));
    EXPECT_EQ(row(9), "Change Rev. No. ?");
    EXPECT_EQ(row(10), "Type new Rev. No.   : 7");
    EXPECT_EQ(row(12), "Change Ver. No. ?");
    EXPECT_EQ(row(13), "Type new Ver. No.   : 40000");
    EXPECT_EQ(row(15), "Message : " + std::string(45, 'M') + " : Rev. 7 : Ver. 40000");
    EXPECT_EQ(read_file(dir / "DATFILES" / "T.DAT").substr(RECORD_SIZE), bytes(capacitor(2.2L)));
}

TEST_F(HeaderEdit, AnEmptyMessageIsAllowed) {
    keys->key('Y').line("").key('N').key('N').key(13);
    EDIT_HEADER();
    EXPECT_EQ(record0().MESSAGE(), "");
    EXPECT_EQ(record0().b[7], 0);
}

namespace {
struct Entry {
    bool rev;           // the Rev. entry, else the Ver. entry
    const char* typed;
    long want;
};
}  // namespace
class HeaderNumbers : public HeaderEdit, public ::testing::WithParamInterface<Entry> {};

TEST_P(HeaderNumbers, OnlyANumberInRangeChangesTheField) {
    const Entry& e = GetParam();
    keys->key('N');
    if (e.rev) keys->key('Y').line(e.typed).key('N');
    else keys->key('N').key('Y').line(e.typed);
    keys->key(13);
    EDIT_HEADER();
    if (e.rev) {
        EXPECT_EQ(record0().REV(), e.want);
        EXPECT_EQ(REV, e.want);
        EXPECT_EQ(record0().VER(), 3);
    } else {
        EXPECT_EQ(record0().VER(), e.want);
        EXPECT_EQ(record0().REV(), 2);
    }
    EXPECT_EQ(keys->keys_left(), 0u);  // the prompt is not repeated
}

INSTANTIATE_TEST_SUITE_P(
    Entries, HeaderNumbers,
    ::testing::Values(Entry{true, "0", 0}, Entry{true, "32767", 32767}, Entry{true, "  12  ", 12},
                      Entry{true, "12 more", 12}, Entry{true, "+5", 5}, Entry{true, "", 2}, Entry{true, "abc", 2},
                      Entry{true, "7x", 2}, Entry{true, "-1", 2}, Entry{true, "32768", 2},
                      Entry{true, "99999999999999999999", 2}, Entry{false, "0", 0}, Entry{false, "65535", 65535},
                      Entry{false, "40000", 40000}, Entry{false, "65536", 3}, Entry{false, "-5", 3},
                      Entry{false, "x", 3}, Entry{false, "", 3}),
    [](const auto& info) {
        return std::string(info.param.rev ? "Rev_" : "Ver_") + korvu::test::name_of(info.param.typed);
    });

TEST_F(HeaderEdit, ALowerVersionMakesTheNextOpeningUpgradeAgain) {
    keys->key('N').key('N').key('Y').line("2").key(13);
    EDIT_HEADER();
    EXPECT_EQ(record0().VER(), 2);

    // "Open new file": the menu closes the file, then the files are set up again.
    CIRCUIT_FILE.close();
    write_file(dir / "KORVU.DEF", "\\\r\nT.DAT\r\n     5     20     5     45     0     1     0     0\r\n");
    MENU_ITEM = MI_OPEN;
    con().clrscr();
    keys->key(13);
    SETUP_FILES();
    EXPECT_NE(screen().find(" UPDATING TO VERSION 3 FORMAT"), std::string::npos);
    EXPECT_EQ(record0().VER(), 3);
    CircuitRecord c;
    READ_RECORD(1, c);
    EXPECT_NEAR(static_cast<double>(to_ld(c.V(1))), 2.2e-6, 1e-17);
}
