#include "files/setup_files.h"

#include "open_circuit/circuit_file.h"
#include "circuit/circuit_bytes.h"
#include "circuit/record.h"
#include "core/build.h"
#include "core/numtext.h"
#include "core/runerror.h"
#include "core/text.h"
#include "files/defaults.h"
#include "files/state.h"
#include "console/console.h"
#include "core/cp437.h"
#include "dos/dos.h"
#include "console/keys.h"
#include "ui/console_utils.h"
#include "ui/run_state.h"
#include "ui/title_line.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvu::inline KORVU_NS {

namespace {

constexpr int MAX_LISTED = 102;
constexpr int PER_ROW = 6;

// The chooser's table, shared by SELECT_CIRCUIT_FILE and OPEN_CIRCUIT_FILE.
Text<8> TABLE[MAX_LISTED + 1];  // 1-based
int COUNT = 0;
int SELECTED = 0;
bool NEW_FILE = true;  // the highlight is on " **** NEW FILE **** "

int column_of(int j) { return (j - 1) % PER_ROW + 1; }
int row_of(int j) { return (j - 1) / PER_ROW + 1; }

void sort_table() {
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int j = 2; j <= COUNT; ++j) {
            if (!(TABLE[j].str() < TABLE[j - 1].str())) continue;
            const Text<8> t = TABLE[j];
            TABLE[j] = TABLE[j - 1];
            TABLE[j - 1] = t;
            swapped = true;
            if (SELECTED == j) SELECTED = j - 1;
            else if (SELECTED == j - 1) SELECTED = j;
        }
    }
}

void draw_chooser() {
    con().gotoxy(1, 2);
    for (int j = 1; j <= COUNT; ++j) {
        if ((j - 1) % PER_ROW == 0) {
            WRITELN();
            WRITE("  ");
        } else {
            WRITE(std::string(11 - TABLE[j - 1].size(), ' '));
        }
        if (j == SELECTED && !NEW_FILE) SET_ATTR(ROLE_HIGHLIGHT);
        WRITE(" " + TABLE[j] + " ");
        SET_ATTR(ROLE_NORMAL);
    }
    WRITE("\n   ");
    WRITELN();
    if (NEW_FILE) SET_ATTR(ROLE_HIGHLIGHT);
    WRITE(" **** NEW FILE **** ");
    SET_ATTR(ROLE_NORMAL);
}

void move_highlight(int key) {
    switch (key) {
    case SC_RIGHT:
        if (!NEW_FILE && column_of(SELECTED) < PER_ROW && SELECTED < COUNT) ++SELECTED;
        break;
    case SC_LEFT:
        if (!NEW_FILE && column_of(SELECTED) > 1) --SELECTED;
        break;
    case SC_DOWN:
        if (NEW_FILE) break;
        if (row_of(COUNT) == row_of(SELECTED)) NEW_FILE = true;
        else SELECTED = SELECTED + PER_ROW > COUNT ? COUNT : SELECTED + PER_ROW;
        break;
    case SC_UP:
        if (NEW_FILE) NEW_FILE = false;
        else if (SELECTED > PER_ROW) SELECTED -= PER_ROW;
        break;
    default:
        break;
    }
}

// Reads the name typed at the prompt into DATAFILE_NAME; false when it cannot name a file.
// Esc instead of a name sets escaped: the user wants the defaults dialog. When the data
// drive is not ready no name can work, and the message line says which drive it is.
bool read_typed_name(bool& escaped) {
    const bool unready = map_dos_path(DAT_PATH.str()).code == DOS_DRIVE_NOT_READY;
    if (unready)
        MESSAGE_LINE("Drive " + std::string(1, DAT_PATH.str()[0]) + " not ready - Esc to change the defaults");
    WRITE("\r     Type name of datafile required  -  ");
    FLUSH_KEYS();
    std::string s = cut(con().read_line(20, &escaped), 8);
    if (unready) MESSAGE_LINE(NO_MESSAGE);
    if (escaped) return false;
    const auto p = s.find('.');
    if (s.empty() || p == 0) return false;
    if (p != std::string::npos) s.resize(p);
    DATAFILE_NAME = UPPER_CASE(s) + ".DAT";
    // Only a plain name in the circuit folder: no separators, drives or refused characters.
    return valid_dos_name(DATAFILE_NAME.str());
}

void typing_error() {
    Console& c = con();
    SET_ATTR(ROLE_BLINK);
    SET_CURSOR(CURSOR_HIDDEN);
    c.gotoxy(1, c.wherey() - 1);
    WRITE("     TYPING ERROR" + std::string(60, ' ') + SIX_BELLS);
    c.delay(3000);
    SET_ATTR(ROLE_NORMAL);
    SET_CURSOR(CURSOR_NORMAL);
}

}  // namespace

void SETUP_FILES() {
    DATAFILE_NAME = "****.DAT";
    TITLE_LINE();
    MESSAGE_LINE(NO_MESSAGE);
    const bool redefine = LOAD_DEFAULTS();
    if (MENU_ITEM == MI_DEFAULTS || redefine) DEFAULTS_DIALOG();
    VALIDATE_DEFAULTS();
    MAKE_DATA_DIRS();
    if (MENU_ITEM == MI_OPEN) {
        TELL_SETTINGS(SettingsEvent::CIRCUIT_CHANGING);
        SELECT_CIRCUIT_FILE();
        OPEN_CIRCUIT_FILE();
    }
    SAVE_DEFAULTS();
}

void MAKE_DATA_DIRS() {
    // Validation leaves a letter or a backslash; an empty setting means the current folder.
    const char drive = DEFAULTS.DRIVE_2.empty() ? '\\' : DEFAULTS.DRIVE_2[0];
    std::string dat = "DATFILES", grf = "GRFFILES";
    if (drive >= 'A' && drive <= 'Z') {
        dat = std::string(1, drive) + ":\\DATFILES";
        grf = std::string(1, drive) + ":\\GRFFILES";
    }
    for (const std::string& path : {dat, grf}) {
        const int code = dos_mkdir(path);
        if (code == DOS_OK || code == DOS_ACCESS_DENIED) continue;  // 5: it exists already
        if (code == DOS_DRIVE_NOT_READY)
            WRITELN("\a\aDrive " + std::string(1, drive) + " not operational");
        else
            WRITELN("\a\aMKDIR ERROR = " + int_text(code));
        con().delay(2000);
        con().clrscr();
    }
    DAT_PATH = dat + "\\";
    GRF_PATH = grf + "\\";
}

void SELECT_CIRCUIT_FILE() {
    COUNT = 0;
    SELECTED = 0;
    NEW_FILE = true;

    remove_leftovers(DAT_PATH.str());  // the new files of rewrites a killed session left
    for (const DirEntry& e : dos_find(DAT_PATH + "*.DAT", FA_ANY)) {
        if (COUNT >= MAX_LISTED) break;
        ++COUNT;
        TABLE[COUNT] = BASE_NAME(e.name);
        if (e.name == DATAFILE_NAME.str()) {
            SELECTED = COUNT;
            NEW_FILE = false;
        }
    }
    sort_table();
    if (NEW_FILE) SELECTED = COUNT;

    MESSAGE_LINE(CP("Use ←↕→ to highlight option , then ◄─┘ to select"));
    SET_CURSOR(CURSOR_HIDDEN);
    WRITELN("     Files available :-");

    for (;;) {
        draw_chooser();
        if (COUNT == 0) break;
        const PcKey key = read_pc_key();
        EXT_KEY = key.extended;
        if (key.code == KEY_ENTER && !EXT_KEY) break;
        move_highlight(key.code);
    }

    SET_CURSOR(CURSOR_NORMAL);
    MESSAGE_LINE(NO_MESSAGE);
}

void OPEN_CIRCUIT_FILE() {
    bool created = false;
    for (;;) {
        bool ok = true;
        bool escaped = false;
        if (NEW_FILE) ok = read_typed_name(escaped);
        else DATAFILE_NAME = TABLE[SELECTED] + ".DAT";
        if (escaped) {
            // The way out of a data drive that is not ready: change DRIVE_2, then choose
            // again from the folders it gives.
            con().clrscr();
            DEFAULTS_DIALOG();
            VALIDATE_DEFAULTS();
            MAKE_DATA_DIRS();
            SELECT_CIRCUIT_FILE();
            continue;
        }
        if (ok) {
            const std::string path = DAT_PATH.str() + DATAFILE_NAME.str();
            if (CIRCUIT_FILE.open_existing(path) == DOS_OK) {
                NEW_FILE = false;
            } else if (CIRCUIT_FILE.create(path) == DOS_OK) {
                // Whatever the route, a file made here is empty and needs its HEAD record.
                created = true;
            } else {
                ok = false;
            }
        }
        if (ok) break;
        typing_error();
        // A listed name that failed would fail again: let the user type one instead.
        NEW_FILE = true;
    }

    CircuitRecord head;
    if (created) {
        head = head_of(Circuit{}, "", 0);
        NONODES = NODEIN = NODEOUT = NODECOM = 0;
        REV = 0;
        // The HEAD goes in before the message is asked for: a file left by a break or a
        // failed write is never one without its HEAD, which no later start could open.
        if (int e = CIRCUIT_FILE.write(0, head.b.data())) {
            CIRCUIT_FILE.close();
            dos_erase(DAT_PATH.str() + DATAFILE_NAME.str());
            run_error(e, "WRITE RECORD 0");
        }
        WRITELN();
        WRITE("    Type in Message  -   ");
        head.set_MESSAGE(con().read_line(MESSAGE_CAP));
        WRITE_RECORD(0, head);
    } else {
        READ_RECORD(0, head);
        LOAD_NODE_DEFINITIONS(head);
        // A file another session holds is that session's to convert.
        if (head.VER() < FORMAT_VERSION && !CIRCUIT_FILE.read_only()) UPGRADE_TO_V3();
    }
}

void UPGRADE_TO_V3() {
    Console& c = con();
    c.clrscr();
    c.gotoxy(3, 3);
    SET_ATTR(ROLE_HIGHLIGHT);
    WRITELN(" UPDATING TO VERSION 3 FORMAT ");
    SET_ATTR(ROLE_NORMAL);

    // Converted in memory and stored in one step: the version mark and the values change
    // together, so an end of the program part-way can never leave a file marked as
    // converted with values still in the old units.
    const long count = RECORD_COUNT();
    std::vector<CircuitRecord> all(static_cast<std::size_t>(count));
    READ_RECORDS(0, count, all.data());
    all[0].set_VER(FORMAT_VERSION);

    // Old files held capacitance in microfarads, inductance in millihenries and Ic and Gm
    // in milli-units, and had no parasitic fields.
    const WorkReal MILLI = WorkReal(0.001L);
    const WorkReal MICRO = WorkReal(0.000001L);
    const WorkReal R_FLOOR = WorkReal(1E-15L);
    const WorkReal FT = WorkReal(3E8L);
    const WorkReal C_PAR = WorkReal(1E-12L);
    const WorkReal F_AMP = WorkReal(1E7L);

    for (long i = 1; i < count; ++i) {
        CircuitRecord& r = all[static_cast<std::size_t>(i)];
        switch (r.KIND()) {
        case K_C:
            r.put_V(1, r.V(1) * MICRO);
            break;
        case K_L:
            r.put_V(1, r.V(1) * MILLI);
            r.put_V(2, R_FLOOR);
            break;
        case K_BJT:
            r.put_V(2, r.V(2) * MILLI);
            r.put_V(3, FT);
            for (int k = 4; k <= 6; ++k) r.put_V(k, C_PAR);
            break;
        case K_AMP:
            r.put_V(3, F_AMP);
            break;
        case K_FET:
            r.put_V(1, r.V(1) * MILLI);
            for (int k = 2; k <= 4; ++k) r.put_V(k, C_PAR);
            break;
        case K_M:
            r.put_V(4, R_FLOOR);
            r.put_V(5, R_FLOOR);
            break;
        default:
            break;
        }
    }
    REPLACE_RECORDS(all.data(), count, count);
    c.delay(2000);
}

}  // namespace korvu
