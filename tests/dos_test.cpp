/*
 * Exercises the DOS-style file layer against real files in the sandbox folder `dir`: name mapping,
 * drive letters, mask searches, fixed-size record files, text files, rename and erase. Files are
 * usually prepared or checked with direct host calls, while the code under test is given DOS
 * names, so each side is a check on the other. Results are DOS error codes, with 0 for success.
 * Typed names resolve against the sandbox as the working folder, and open objects carry state from
 * one call to the next, so the order of calls within a test matters. The later tests cover
 * symbolic links, permission bits and replacement of records in place.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <type_traits>

#include "dos/dos.h"
#include "dos/text_file.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;
using korvu::test::write_file;

class Dos : public Sandbox {};

TEST_F(Dos, PathsMapCaseInsensitivelyAndRefuseEscapes) {
    std::filesystem::create_directory(dir / "DatFiles");
    write_file(dir / "DatFiles" / "hpfilter.dat", "x");
    // The mapping looks up what is on disk: the upper-case name finds the mixed-case folder and
    // file, and the path comes back in the host's spelling.
    HostPath h = map_dos_path("DATFILES\\HPFILTER.DAT");
    ASSERT_EQ(h.code, 0);
    EXPECT_EQ(h.path, "DatFiles/hpfilter.dat");
    // Only the part that exists takes the host's spelling. The folder becomes DatFiles, while the
    // missing last name stays as typed, ready to be created.
    EXPECT_EQ(map_dos_path("DATFILES\\NEW.DAT").path, "DatFiles/NEW.DAT");
    // Each name breaks one rule: a parent step inside or at the start, a host slash, a colon, a
    // wildcard, a blank, an empty base name, and a second dot.
    for (const char* bad : {"DATFILES\\..\\X.DAT", "..\\X.DAT", "DATFILES\\A/B.DAT", "DATFILES\\A:B.DAT",
                            "DATFILES\\A*.DAT", "DATFILES\\A B.DAT", "DATFILES\\.DAT", "DATFILES\\A.B.C"})
        EXPECT_NE(map_dos_path(bad).code, 0) << bad;
    EXPECT_TRUE(valid_dos_name("HP-FILT$.DAT"));
    EXPECT_FALSE(valid_dos_name("A|B"));
}

TEST_F(Dos, DriveLettersComeFromSettings) {
    ::unsetenv("KORVU_DRIVE_Q");
    // With no KORVU_DRIVE_Q in the environment the letter has no folder behind it, which is a
    // different answer from a missing path.
    EXPECT_EQ(map_dos_path("Q:\\DATFILES").code, DOS_DRIVE_NOT_READY);
    EXPECT_EQ(dos_mkdir("Q:\\DATFILES"), DOS_DRIVE_NOT_READY);
    std::filesystem::create_directory(dir / "q");
    ::setenv("KORVU_DRIVE_Q", (dir / "q").c_str(), 1);
    EXPECT_EQ(dos_mkdir("Q:\\DATFILES"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "q" / "DATFILES"));
    EXPECT_EQ(dos_mkdir("Q:\\DATFILES"), DOS_ACCESS_DENIED);  // exists
    // Only the last part of a path is made. NO does not exist under the drive's folder, so SUB has
    // no parent and the call fails.
    EXPECT_EQ(dos_mkdir("Q:\\NO\\SUB"), DOS_PATH_NOT_FOUND);
    ::unsetenv("KORVU_DRIVE_Q");
}

TEST_F(Dos, DirectorySearchByMaskAndAttributes) {
    std::filesystem::create_directory(dir / "D");
    write_file(dir / "D" / "a.dat", "");
    write_file(dir / "D" / "B.DAT", "");
    write_file(dir / "D" / "c.txt", "");
    // The base name has 11 characters where DOS allows 8, so no search below may list this file
    // even though `*.DAT` would match it.
    write_file(dir / "D" / "toolongname.dat", "");
    std::filesystem::create_directory(dir / "D" / "SUB.DAT");
    // Sorting makes the comparison independent of the order in which the host folder hands out its
    // entries.
    auto names = [](const std::vector<DirEntry>& v) {
        std::vector<std::string> n;
        for (auto& e : v) n.push_back(e.name);
        std::sort(n.begin(), n.end());
        return n;
    };
    EXPECT_EQ(names(dos_find("D\\*.DAT", FA_ANY)), (std::vector<std::string>{"A.DAT", "B.DAT", "SUB.DAT"}));
    // Attribute 0 leaves directories out, so SUB.DAT, which FA_ANY returned for the same mask, is
    // gone.
    EXPECT_EQ(names(dos_find("D\\*.DAT", 0)), (std::vector<std::string>{"A.DAT", "B.DAT"}));
    EXPECT_EQ(names(dos_find("D\\?.TXT", FA_ANY)), (std::vector<std::string>{"C.TXT"}));
}

TEST_F(Dos, RecordFileOperations) {
    // Records are 4 bytes long, and positions and counts below are in records, not bytes.
    RecordFile f(4);
    EXPECT_EQ(f.open_existing("R.DAT"), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(f.open_existing("NODIR\\R.DAT"), DOS_PATH_NOT_FOUND);
    ASSERT_EQ(f.create("R.DAT"), 0);
    EXPECT_EQ(f.write(0, "abcd"), 0);
    EXPECT_EQ(f.write(1, "efgh"), 0);  // append at the count
    // The file holds 2 records, so position 2 would append but 5 would leave a gap. The write
    // fails with 100 and the count stays 2.
    EXPECT_EQ(f.write(5, "ijkl"), 100);
    EXPECT_EQ(f.count(), 2);
    char buf[4];
    EXPECT_EQ(f.read(1, buf), 0);
    // Reading record 1, the last of two, leaves the file at its end, and reading at position 2
    // then gives 100 instead of data.
    EXPECT_TRUE(f.eof());
    EXPECT_EQ(f.read(2, buf), 100);
    EXPECT_EQ(f.truncate(1), 0);
    EXPECT_EQ(f.count(), 1);
    f.close();
    EXPECT_EQ(read_file(dir / "R.DAT"), "abcd");
    // A closed file answers 103, which tells it apart from a read past the end.
    EXPECT_EQ(f.read(0, buf), 103);
    std::filesystem::create_directory(dir / "X.DAT");
    // A folder with the requested name counts as access denied, not as a file that was not found.
    EXPECT_EQ(f.open_existing("X.DAT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(f.create("X.DAT"), DOS_ACCESS_DENIED);
}

TEST_F(Dos, TextFileReadsTheWayTheProgramDoes) {
    write_file(dir / "T.TXT", "ABCDEFGHIJKLMNOP\r\nsecond\r\n   12  -7\r\n 99999 x\r\n");
    TextFile t;
    ASSERT_EQ(t.open_read("T.TXT"), 0);
    std::string s;
    // The limit of 12 stores ABCDEFGHIJKL and drops MNOP with the line end, so the next read
    // begins at "second".
    EXPECT_EQ(t.read_line(s, 12), 0);
    EXPECT_EQ(s, "ABCDEFGHIJKL");
    EXPECT_EQ(t.read_str(s, 3), 0);
    EXPECT_EQ(s, "sec");
    // `read_str` stopped inside the line after "sec". This discards "ond" and its line end,
    // otherwise the integer read would meet letters.
    EXPECT_EQ(t.skip_line(), 0);
    int v = 0;
    EXPECT_EQ(t.read_int(v), 0);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(t.read_int(v), 0);
    EXPECT_EQ(v, -7);
    // 99999 exceeds 32767. The rejected word is still consumed, so the next call meets "x" and not
    // the same number again.
    EXPECT_EQ(t.read_int(v), DOS_INVALID_FORMAT);  // beyond 16 bits
    EXPECT_EQ(t.read_int(v), DOS_INVALID_FORMAT);  // letters
    EXPECT_EQ(t.read_int(v), 100);                 // nothing left
    EXPECT_TRUE(t.eof());
    t.close();
    ASSERT_EQ(t.create("OUT.TXT"), 0);
    // `writeln` ends its line with CR LF and `write` adds nothing, hence "two" is the last thing
    // in the file.
    t.writeln("one");
    t.write("two");
    EXPECT_EQ(t.close(), 0);
    EXPECT_EQ(read_file(dir / "OUT.TXT"), "one\r\ntwo");
}

static_assert(!std::is_copy_constructible_v<TextFile> && !std::is_copy_assignable_v<TextFile>,
              "a copy of an open text file would close it twice");

TEST_F(Dos, TwoOpenTextFilesKeepTheirOwnBytes) {
    write_file(dir / "A.TXT", "first\r\n");
    write_file(dir / "B.TXT", "second\r\n");
    TextFile a, b;
    ASSERT_EQ(a.open_read("A.TXT"), 0);
    ASSERT_EQ(b.open_read("B.TXT"), 0);
    std::string line;
    // Both files are open before either is read, and B is read first. A buffer shared by the two
    // objects would give the wrong text to one of them.
    ASSERT_EQ(b.read_line(line, 80), 0);
    EXPECT_EQ(line, "second");
    ASSERT_EQ(a.read_line(line, 80), 0);
    EXPECT_EQ(line, "first");
}

TEST_F(Dos, RenameAndErase) {
    write_file(dir / "A.TXT", "1");
    write_file(dir / "B.TXT", "2");
    // Renaming onto an existing name is refused instead of replacing it, so A.TXT is still there
    // for the next call.
    EXPECT_EQ(dos_rename("A.TXT", "B.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_rename("A.TXT", "C.TXT"), 0);
    EXPECT_EQ(dos_rename("A.TXT", "D.TXT"), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(dos_erase("C.TXT"), 0);
    EXPECT_EQ(dos_erase("C.TXT"), DOS_FILE_NOT_FOUND);
}

TEST(DosHost, VersionAndDate) {
    const DosVersion v = dos_version();
    EXPECT_GT(v.major, 0);
    const DosDate d = dos_today();
    EXPECT_GE(d.month, 1);
    EXPECT_LE(d.month, 12);
}

namespace {

struct LinkCase {
    const char* name;
    const char* target;  // relative to the link's folder
    bool opens;          // for reading and writing
};

// Lets a failing parameterised test print the case's name instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LinkCase& c) { return os << c.name; }

class DataFolderLink : public Sandbox, public ::testing::WithParamInterface<LinkCase> {};

}  // namespace

// A typed name never leaves its data folder, whatever a link there points at.
TEST_P(DataFolderLink, OnlyLinksInsideTheFolderAreFollowed) {
    namespace fs = std::filesystem;
    // The two folders are siblings, so a target such as ../OUTSIDE/OLD.DAT resolves from the
    // link's own folder.
    fs::create_directories(dir / "DATFILES");
    fs::create_directories(dir / "OUTSIDE");
    write_file(dir / "DATFILES" / "REAL.DAT", "inside");
    write_file(dir / "OUTSIDE" / "OLD.DAT", "outside");
    fs::create_symlink(GetParam().target, dir / "DATFILES" / "LINK.DAT");
    const std::set<std::string> outside_before = {"OLD.DAT"};

    RecordFile f(1);
    // Comparing success with `opens` lets one body serve accepted and refused links, without
    // fixing which error code a refusal gives.
    EXPECT_EQ(f.open_existing("DATFILES\\LINK.DAT") == DOS_OK, GetParam().opens);
    f.close();
    EXPECT_EQ(f.create("DATFILES\\LINK.DAT") == DOS_OK, GetParam().opens);
    f.close();
    TextFile t;
    EXPECT_EQ(t.open_read("DATFILES\\LINK.DAT") == DOS_OK, GetParam().opens);
    t.close();
    std::set<std::string> outside;
    for (const auto& e : fs::directory_iterator(dir / "OUTSIDE")) outside.insert(e.path().filename().string());
    // A create that followed the dangling link would have made NEW.DAT here, so the folder's whole
    // listing is compared.
    EXPECT_EQ(outside, outside_before) << "nothing made outside the data folder";
    EXPECT_EQ(read_file(dir / "OUTSIDE" / "OLD.DAT"), "outside");
    bool listed = false;
    // A search must agree with opening: a link that cannot be opened is not listed either.
    for (const auto& e : dos_find("DATFILES\\*.DAT", FA_ANY)) listed = listed || e.name == "LINK.DAT";
    EXPECT_EQ(listed, GetParam().opens);
}

// DanglingInside is refused although its target would lie in the folder; only a link to an
// existing file inside is followed.
INSTANTIATE_TEST_SUITE_P(
    Targets, DataFolderLink,
    ::testing::Values(LinkCase{"DanglingOutside", "../OUTSIDE/NEW.DAT", false},
                      LinkCase{"ExistingOutside", "../OUTSIDE/OLD.DAT", false},
                      LinkCase{"DanglingInside", "GONE.DAT", false},
                      LinkCase{"AbsoluteOutside", "/tmp/korvu-link-target-never-made", false},
                      LinkCase{"Inside", "REAL.DAT", true}),
    [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

TEST_F(Dos, AFileWithoutWriteBitsIsReadOnlyForEveryUser) {
    write_file(dir / "RO.DAT", "keep");
    ::chmod((dir / "RO.DAT").c_str(), 0444);
    // The kernel lets the superuser write to a 0444 file, so for the refusals to hold there too
    // they must come from the mode bits and not from a failed open.
    RecordFile f(1);
    EXPECT_EQ(f.open_existing("RO.DAT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(f.create("RO.DAT"), DOS_ACCESS_DENIED);
    TextFile t;
    EXPECT_EQ(t.create("RO.DAT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(t.append("RO.DAT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(t.open_read("RO.DAT"), DOS_OK);
    t.close();
    EXPECT_EQ(dos_erase("RO.DAT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(read_file(dir / "RO.DAT"), "keep");
    // One write bit, for anyone, is enough.
    ::chmod((dir / "RO.DAT").c_str(), 0404 | S_IWGRP);
    // The mode is now 0424: the group alone may write, while the owner and others may only read.
    EXPECT_EQ(f.open_existing("RO.DAT"), DOS_OK);
}

TEST_F(Dos, AReplacementKeepsTheModeAndWhatFollowsTheReplacedRecords) {
    // With 2-byte records this is aa, bb, cc, dd and a lone "e", half a record that must survive
    // the replacement.
    write_file(dir / "R.DAT", "aabbccdde");
    ::chmod((dir / "R.DAT").c_str(), 0640);
    RecordFile f(2);
    ASSERT_EQ(f.open_existing("R.DAT"), DOS_OK);
    ASSERT_EQ(f.replace("bbaazz", 3, 2), 0);  // aa bb become bb aa zz; cc dd e stay
    // Taking out 4 of 9 bytes and putting in 6 gives 11, which is 5 whole records; the odd byte is
    // not counted.
    EXPECT_EQ(f.count(), 5);
    char b[2];
    ASSERT_EQ(f.read(2, b), 0);  // the open file is the new one
    EXPECT_EQ(std::string(b, 2), "zz");
    EXPECT_EQ(read_file(dir / "R.DAT"), "bbaazzccdde");
    struct stat st;
    ASSERT_EQ(::stat((dir / "R.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(f.replace("x", 1, 9), 0) << "more records than the file holds";
    f.close();
    // R.DAT must be the only entry left, after the successful replacement as well as the refused
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no new file left";
}

// The program's own files in the working folder (the defaults, the help, the listing) are
// never opened through a link, dangling or not: nothing is read or written where it leads.
TEST_F(Dos, OwnFilesInTheWorkingFolderAreNotOpenedThroughLinks) {
    namespace fs = std::filesystem;
    fs::create_directory(dir / "elsewhere");
    write_file(dir / "elsewhere" / "secret", "theirs");
    // The link's target exists and lies below the working folder, yet it is refused: here being a
    // link is enough.
    fs::create_symlink("elsewhere/secret", dir / "READ_ME.TXT");
    fs::create_symlink("elsewhere/new", dir / "LIST.TXT");
    TextFile t;
    EXPECT_EQ(t.open_read("READ_ME.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(t.create("READ_ME.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(t.append("READ_ME.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(t.create("LIST.TXT"), DOS_ACCESS_DENIED);
    RecordFile r(1);
    EXPECT_EQ(r.open_existing("READ_ME.TXT"), DOS_ACCESS_DENIED);
    EXPECT_EQ(r.create("LIST.TXT"), DOS_ACCESS_DENIED);
    // A create through the link would have emptied this file and an append could have changed it,
    // so its bytes are compared after all the attempts.
    EXPECT_EQ(read_file(dir / "elsewhere" / "secret"), "theirs");
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "new"));
}
