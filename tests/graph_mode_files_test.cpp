// The control strings of each print mode, byte for byte, and the files the mode loop writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "graph/mode_files.h"
#include "graph_fixture.h"

namespace korvu::inline KORVU_NS {
namespace {

// Checks the control strings that MODE_SLOTS returns for a print mode and the set of files that
// WRITE_MODE_FILES leaves in the graph folder. The first test builds the expected strings with
// b(), which appends byte by byte and so keeps zero bytes that a C string would end at. The second
// starts each case in a fresh folder, runs the mode loop and compares the directory listing and
// GRAPH_NAME.
std::string b(std::initializer_list<int> bytes) {
    std::string s;
    for (int x : bytes) s += static_cast<char>(x);
    return s;
}

TEST(ModeSlots, EveryModeByteForByte) {
    // Entry slot - 1 holds the string the modes share; the loop below replaces the entries at
    // SLOT_SET_ON, SLOT_GRAPH_SPACING and SLOT_SET_OFF with those of the mode.
    const std::string shared[14] = {b({15}), b({27, 69}), b({27, 71}), b({14}), "", b({27, 45, 49}), "",
                                    b({18}), b({27, 70}), b({27, 72}), b({20}), "", b({27, 45, 48}), b({27, 50})};
    const struct {
        int lpt;
        std::string set_on, spacing, set_off;
    } modes[] = {
        {1, "", b({27, 48}), ""},
        {9, b({27, 37, 1, 0}), b({27, 65, 8}), b({27, 37, 0, 0})},
        {10, b({27, 37, 1, 0}), b({27, 65, 8}), b({27, 37, 0, 0})},
        {23, b({27, 37, 1, 0}), b({27, 51, 29}), b({27, 37, 0, 0})},
        {24, b({27, 37, 1, 0}), b({27, 51, 24}), b({27, 37, 0, 0})},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.lpt);
        const GraphSlots& s = MODE_SLOTS(m.lpt);
        for (int slot = 1; slot <= 14; ++slot) {
            SCOPED_TRACE(slot);
            std::string want = shared[slot - 1];
            if (slot == SLOT_SET_ON) want = m.set_on;
            if (slot == SLOT_GRAPH_SPACING) want = m.spacing;
            if (slot == SLOT_SET_OFF) want = m.set_off;
            // Comparing std::string values takes in the length, so the closing zero byte of the
            // set_off strings counts.
            EXPECT_EQ(s[slot - 1].str(), want);
        }
    }
    // Mode 0 writes plain text, so its 14 slots are all empty.
    for (int slot = 1; slot <= 14; ++slot) EXPECT_EQ(MODE_SLOTS(0)[slot - 1].str(), "");
}

}  // namespace
}  // namespace korvu

// Which files the mode loop writes: the selected mode's alone, or every mode's in all-files
// mode, the LaserJet file last.
namespace korvu::inline KORVU_NS {
namespace {

class ModeFiles : public test::GraphSandbox {};

TEST_F(ModeFiles, TheSelectedModeOrAll) {
    const struct {
        const char* what;
        int lpt;
        bool all;
        std::set<std::string> files;
    } cases[] = {
        {"TXT", LPT_TXT, false, {}},
        {"GRF", LPT_GRF, false, {"DIVIDER.GRF"}},
        {"ELX", LPT_ELX, false, {"DIVIDER.ELX"}},
        {"EFX", LPT_EFX, false, {"DIVIDER.EFX"}},
        {"IBM", LPT_IBM, false, {"DIVIDER.IBM"}},
        {"E24", LPT_E24, false, {"DIVIDER.E24"}},
        {"HPK", LPT_HPK, false, {"DIVIDER.HPK"}},
        {"all from TXT", LPT_TXT, true,
         {"DIVIDER.GRF", "DIVIDER.IBM", "DIVIDER.E24", "DIVIDER.EFX", "DIVIDER.ELX", "DIVIDER.HPK"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Without a new folder the files of the previous case would be listed again.
        restart();
        DEFAULTS.LPT = static_cast<std::int16_t>(c.lpt);
        // No plot runs here, so the label cells are filled directly.
        LABEL_COLUMNS();
        // The marker shows whether a file was written: the TXT case must leave it as it is.
        GRAPH_NAME = "NONE";
        WRITE_MODE_FILES(c.lpt, c.all);
        std::set<std::string> written;
        for (const auto& e : std::filesystem::directory_iterator(dir / "GRFFILES"))
            written.insert(e.path().filename().string());
        EXPECT_EQ(written, c.files);
        // The empty case is tested first because begin() of an empty set must not be read. With
        // all files on, begin() would give DIVIDER.E24, first in sort order, while GRAPH_NAME
        // keeps the last file written.
        EXPECT_EQ(GRAPH_NAME, c.files.empty() ? std::string("NONE") : c.all ? std::string("DIVIDER.HPK") : *c.files.begin());
    }
}

}  // namespace
}  // namespace korvu
