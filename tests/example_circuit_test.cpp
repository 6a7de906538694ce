// The example circuit shipped in the working folder is one the program itself writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "files/setup_files.h"
#include "files/state.h"
#include "app/menu.h"
#include "ui/run_state.h"
#include "support.h"

using namespace korvu;
using korvu::test::read_file;
using korvu::test::Sandbox;

namespace {
// The lines a person types to make the example: a second-order RC high-pass, 1 µF and 1 kΩ,
// then 1 µF and 10 kΩ, input 1, output 3, common 4.
void type_example(HeadlessBackend& k) {
    k.keys("N");                                         // no defaults file: do not redefine now
    k.line("hpfilter");                                  // the new-file entry
    k.line("2nd order RC high-pass, fc about 160 Hz");   // its message
    k.line("C 1 2 1").line("R 2 4 1000").line("C 2 3 1").line("R 3 4 10000");
    k.keys("G").line("1").line("3").line("4");
}
}  // namespace

class ExampleCircuit : public Sandbox {
protected:
};

TEST_F(ExampleCircuit, ShippedFileIsWhatTheEditorWrites) {
    MENU_ITEM = MI_OPEN;
    NONODES = NODEIN = NODEOUT = NODECOM = REV = 0;
    type_example(*keys);
    SETUP_FILES();
    ASSERT_EQ(DATAFILE_NAME.str(), "HPFILTER.DAT");
    EDIT_COMPONENTS();
    CIRCUIT_FILE.close();
    EXPECT_EQ(keys->keys_left(), 0u);
    const std::string made = read_file(dir / "DATFILES" / "HPFILTER.DAT");
    ASSERT_EQ(made.size(), 5u * 55u);
    const std::string shipped =
        read_file(std::filesystem::path(KORVU_SOURCE_DIR) / "dist" / "DATFILES" / "HPFILTER.DAT");
    if (made != shipped) {
        std::ofstream(std::filesystem::temp_directory_path() / "HPFILTER.DAT.made", std::ios::binary) << made;
    }
    EXPECT_EQ(made, shipped) << "the program now writes " << std::filesystem::temp_directory_path() / "HPFILTER.DAT.made";
    EXPECT_EQ(NONODES, 4);
    EXPECT_EQ(REV, 1);
}
