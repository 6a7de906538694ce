#include "app/menu.h"

#include "app/response_screen.h"
#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "core/build.h"
#include "core/numtext.h"
#include "files/header_edit.h"
#include "files/setup_files.h"
#include "files/state.h"
#include "graph/graph_command.h"
#include "console/console.h"
#include "platform/coprocessor.h"
#include "core/cp437.h"
#include "dos/dos.h"
#include "console/keys.h"
#include "dos/text_file.h"
#include "printer/listing.h"
#include "printer/record_dump.h"
#include "ui/circuit_notices.h"
#include "ui/console_utils.h"
#include "ui/run_program.h"
#include "graph/graph_state.h"
#include "ui/run_state.h"
#include "ui/title_line.h"
#include "ui/viewer.h"

#include <string>
#include <utility>

namespace korvu::inline KORVU_NS {

namespace {

const char* const NOTICE = "Small-signal AC analysis of linear circuits";

const char* const MENU_TEXT[9] = {
    " Change components   ", " Display components  ", " Print components    ",
    " Response of circuit ", " Graph plot          ", " Open new file       ",
    " Set defaults        ", " Help                ", " Quit                ",
};

void start_screen() {
    Console& c = con();
    SET_ATTR(ROLE_NORMAL);
    c.window(1, 1, 80, 25);
    c.clrscr();
    c.window(1, 3, 80, 24);
    DRAW_BOX(14, 3, 66, 17, 0);
    SET_ATTR(ROLE_HIGHLIGHT);
    c.clrscr();
    WRITE("\n\n");
    const int lead = 12 - static_cast<int>(std::string(VERSION_TEXT).size()) / 2;
    WRITE(std::string(static_cast<std::size_t>(lead), ' ') + "KORVU " + BUILD_LABEL + "  Version " + VERSION_TEXT);
    WRITE("\n\r\n");
    WRITELN(std::string("    ") + NOTICE);
    WRITELN();
    WRITELN(std::string(12, ' ') + "Maximum no. of nodes = " + int_text(MAX_NODES));
    WRITELN();
    const DosVersion v = dos_version();
    WRITELN(std::string(17, ' ') + "DOS Version " + int_text(v.major) + "." + int_text(v.minor));
    WRITELN();
    WRITE(std::string(12, ' ') + "Coprocessor fitted   " + coprocessor_report());
    SET_ATTR(ROLE_NORMAL);
    c.window(1, 3, 80, 24);
    SET_CURSOR(CURSOR_HIDDEN);
    c.delay(2000);
    PRESS_ANYKEY();
    c.clrscr();
    SET_CURSOR(CURSOR_NORMAL);
}

void draw_menu() {
    Console& c = con();
    DRAW_BOX(23, 6, 47, 16, 1);
    for (int i = 0; i <= MI_QUIT; ++i) {
        SET_ATTR(i == MENU_ITEM ? ROLE_HIGHLIGHT : ROLE_NORMAL);
        WRITE(MENU_TEXT[i]);
        SET_ATTR(ROLE_NORMAL);
        if (i < MI_QUIT) WRITELN();
    }
    c.window(1, 3, 80, 24);
}

void test_facility_question() {
    WRITELN();
    WRITE(" TEST facility ON ? ");
    if (GET_ANSWER() == 'Y') {
        TEST_FACILITY = true;
        SUPERIMPOSE = true;
    } else {
        TEST_FACILITY = false;
    }
}

// Another program put a new file in place of the one this session edits: the next menu
// says so, once.
bool replaced_untold = false;

void look_at_file() {
    if (FOLLOW_CIRCUIT_FILE() == PathCheck::REPLACED) replaced_untold = true;
}

// A file another session is editing is open for reading only here: everything that reads
// it runs, the commands that change it are refused.
bool refused_read_only() {
    if (!CIRCUIT_FILE.read_only()) return false;
    WRITE("\r\n");
    WRITELN(" " + READ_ONLY_TEXT() + SIX_BELLS);
    con().delay(3000);
    return true;
}

void run_alt_command(int scan) {
    if (scan == SC_ALT_H && refused_read_only()) return;
    switch (scan) {
    case SC_ALT_R: RESPONSE_SCREEN(); break;
    case SC_ALT_T: test_facility_question(); break;
    case SC_ALT_D: DUMP_RECORDS(); break;
    case SC_ALT_G: GRAPHPLOT(); break;
    case SC_ALT_H: EDIT_HEADER(); break;
    case SC_ALT_M: RUN_PROGRAM(COMMAND_INTERPRETER, "/C MEM/C | MORE", AFTER_ANY_KEY); break;
    case SC_ALT_E: RUN_PROGRAM(TEXT_EDITOR, "KORVU.DEF", AFTER_CLEAR); break;
    default: break;  // Alt-letters without a command of this program yet: redraw only
    }
}

void run_menu_command() {
    switch (MENU_ITEM) {
    case MI_CHANGE:
        if (!refused_read_only()) EDIT_COMPONENTS();
        break;
    case MI_DISPLAY:
    case MI_PRINT: LIST_COMPONENTS(); break;
    case MI_RESPONSE: RESPONSE_SCREEN(); break;
    case MI_GRAPH: GRAPHPLOT(); break;
    case MI_OPEN:
        CIRCUIT_FILE.close();
        SETUP_FILES();
        break;
    case MI_DEFAULTS: SETUP_FILES(); break;
    case MI_HELP: VIEW_FILE("READ_ME.TXT", false); break;
    default: break;
    }
}

void exit_screen() {
    Console& c = con();
    CIRCUIT_FILE.close();
    SET_CURSOR(CURSOR_HIDDEN);
    MESSAGE_LINE(NO_MESSAGE);
    SET_ATTR(ROLE_NORMAL);
    DRAW_BOX(6, 3, 74, 19, 0);
    c.gotoxy(7, 9);
    WRITELN(std::string("KORVU  :  ") + NOTICE);
    PRESS_ANYKEY();
    c.window(1, 1, 80, 25);
    c.clrscr();
    SET_CURSOR(CURSOR_NORMAL);
    c.set_attr(ATTR_NORMAL);
    FLUSH_KEYS();
}

}  // namespace

int RUN_KORVU() {
    Console& c = con();
    start_screen();
    TEST_FACILITY = false;
    MENU_ITEM = MI_OPEN;
    SETUP_FILES();
    for (;;) {
        c.clrscr();
        SET_CURSOR(CURSOR_HIDDEN);
        TITLE_LINE();
        // Another session's ordering pass, or another program, may have put a new file in
        // place; the node definitions of a file read only are the other session's.
        look_at_file();
        CircuitRecord head;
        READ_RECORD(0, head);
        if (std::exchange(replaced_untold, false)) {
            MESSAGE_LINE(REPLACED_TEXT());
        } else if (CIRCUIT_FILE.read_only()) {
            MESSAGE_LINE(READ_ONLY_TEXT());
        } else {
            MESSAGE_LINE(CP("Use ↕ to highlight option , then ◄─┘ to select"));
        }
        c.gotoxy(1, 1);
        WRITE("  Using : " + DATAFILE_NAME + "  Rev." + int_text(REV) + "   " + head.MESSAGE());
        bool done = false;
        while (!done) {
            draw_menu();
            const int key = static_cast<unsigned char>(GET_KEY_EXT());
            bool letter = false;
            static const char LETTERS[] = "CDPRGOSHQ";
            if (EXT_KEY) {
                if (key == SC_UP) MENU_ITEM = MENU_ITEM == 0 ? MI_QUIT : MENU_ITEM - 1;
                else if (key == SC_DOWN) MENU_ITEM = MENU_ITEM == MI_QUIT ? 0 : MENU_ITEM + 1;
            } else {
                for (int i = 0; LETTERS[i]; ++i)
                    if (key == LETTERS[i]) {
                        MENU_ITEM = static_cast<std::uint8_t>(i);
                        letter = true;
                    }
            }
            done = ALT_KEY || ((key == KEY_ENTER || letter) && !EXT_KEY);
            if (done) {
                const bool by_alt = ALT_KEY;
                // The file may have changed since the menu was drawn: the command works on
                // what the path names now.
                look_at_file();
                c.clrscr();
                SET_CURSOR(CURSOR_NORMAL);
                if (by_alt) run_alt_command(key);
                else run_menu_command();
                if (MENU_ITEM == MI_QUIT && !by_alt) {
                    exit_screen();
                    return 0;
                }
            }
        }
    }
}

}  // namespace korvu
