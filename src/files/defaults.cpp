#include "files/defaults.h"

#include "core/build.h"
#include "core/numtext.h"
#include "core/runerror.h"
#include "files/state.h"
#include "console/console.h"
#include "dos/dos.h"
#include "dos/text_file.h"
#include "ui/console_utils.h"
#include "ui/run_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvu::inline KORVU_NS {

namespace {

constexpr const char* DEF_FILE = "KORVU.DEF";
constexpr const char* FIXED_DATAFILE = "HPFILTER.DAT";
constexpr int MAX_GRAPH_LINES = 86;  // rows of the graph

bool is_print_mode(int lpt) {
    switch (lpt) {
    case 0: case 1: case 9: case 10: case 23: case 24: case 50: return true;
    default: return false;
    }
}


// A function, not a constant: ENTER_ARROW lives in another file and may not be made yet.
std::string no_change() { return " or " + ENTER_ARROW + " for no change"; }


std::vector<SettingsListener>& listeners() {
    static std::vector<SettingsListener> all;
    return all;
}

}  // namespace

void LISTEN_TO_SETTINGS(SettingsListener listener) { listeners().push_back(listener); }

void TELL_SETTINGS(SettingsEvent e) {
    for (SettingsListener l : listeners()) l(e);
}

bool is_printer_mode(int lpt) { return lpt != 0 && is_print_mode(lpt); }

bool LOAD_DEFAULTS() {
    TextFile& f = VIEW_TEXT_FILE;
    bool failed = f.open_read(DEF_FILE) != DOS_OK;
    if (!failed) {
        std::string s;
        int e = f.read_line(s, 12);
        DEFAULTS.DRIVE_2 = s;
        if (!e) {
            e = f.read_str(s, 12);
            DATAFILE_NAME = s;
        }
        int v[8] = {};
        for (int i = 0; i < 8 && !e; ++i) e = f.read_int(v[i]);
        if (!e) e = f.skip_line();
        if (e) {
            failed = true;
        } else {
            DEFAULTS.F_CODE = static_cast<std::int16_t>(v[0]);
            DEFAULTS.SCALE = static_cast<std::int16_t>(v[1]);
            DEFAULTS.TOP = static_cast<std::int16_t>(v[2]);
            DEFAULTS.NO_LINES = static_cast<std::int16_t>(v[3]);
            DEFAULTS.LPT = static_cast<std::int16_t>(v[4]);
            // The switches are booleans: any other number means the file was damaged.
            for (int i = 5; i < 8; ++i)
                if (v[i] != 0 && v[i] != 1) failed = true;
            DEFAULTS.COND = v[5] == 1;
            DEFAULTS.EMPH = v[6] == 1;
            DEFAULTS.DOUBLE = v[7] == 1;
        }
        if (f.close() != 0) failed = true;
    }

    bool redefine = false;
    if (failed) {
        SET_ATTR(ROLE_BLINK);
        WRITE("\n ERROR ");
        SET_ATTR(ROLE_NORMAL);
        WRITELN("in setting defaults - original values used" + SIX_BELLS);
        DEFAULTS = Defaults{};
        DATAFILE_NAME = FIXED_DATAFILE;
        WRITE("\n\n Redefine the defaults now ? ");
        redefine = GET_ANSWER() == 'Y';
        con().clrscr();
    }

    TELL_SETTINGS(SettingsEvent::LOADED);
    return redefine;
}

void DEFAULTS_DIALOG() {
    Console& c = con();
    Defaults& d = DEFAULTS;
    bool changed = false;  // READ_INT wants one; nothing here depends on it

    c.gotoxy(8, 2);
    SET_ATTR(ROLE_HIGHLIGHT);
    WRITELN(" SET DEFAULT VALUES FOR PROGRAM ");
    WRITELN();
    SET_ATTR(ROLE_NORMAL);

    auto ask = [&](const char* name, std::int16_t& value, const std::string& hint) {
        WRITE(std::string("       Define ") + name);
        c.gotoxy(27, c.wherey());
        WRITE("(" + int_text(value) + ")");
        c.gotoxy(34, c.wherey());
        WRITE("-  ");
        MESSAGE_LINE(hint + no_change());
        READ_INT(value, changed);
    };
    ask("F_CODE", d.F_CODE, "0..60");
    ask("SCALE", d.SCALE, "4 8 12 20 40 60 80 100 120");
    ask("TOP", d.TOP, "+200 to -200");
    ask("NO_LINES", d.NO_LINES, int_text(MAX_GRAPH_LINES, 2) + " lines max.");
    ask("PRINT MODE", d.LPT, "0(TXT) 1(GRF) 9(ELX) 10(EFX) 23(IBM) 24(E24) 50(HPK)");

    if (is_printer_mode(d.LPT)) {
        auto toggle = [](const char* label, bool& on) {
            WRITE(std::string("       ") + label + (on ? "(ON)   -  " : "(OFF)  -  "));
            if (GET_ANSWER() != 13) on = !on;
        };
        MESSAGE_LINE("Any key to change" + no_change());
        toggle("CONDENSED Print    ", d.COND);
        WRITELN();
        toggle("EMPHASIZED Print   ", d.EMPH);
        WRITELN();
        toggle("DOUBLE Print       ", d.DOUBLE);
        WRITELN();
    } else {
        // Plain text (or a number that is no print mode): nothing to condense or enhance.
        d.LPT = 0;
        d.COND = false;
    }

    const std::string first = d.DRIVE_2.empty() ? std::string() : d.DRIVE_2.str().substr(0, 1);
    WRITE("       Define DRIVE_2     (" + first + ")    -  ");
    MESSAGE_LINE("A..Z  \\ " + no_change());
    const std::string typed = c.read_line(20);
    if (!typed.empty()) d.DRIVE_2 = UPPER_CASE(typed);

    TELL_SETTINGS(SettingsEvent::DIALOG_DONE);  // the dialog may have changed them since the load
    c.clrscr();
}

void VALIDATE_DEFAULTS() {
    Defaults& d = DEFAULTS;
    if (!IN_RANGE(d.F_CODE, 0, 60)) d.F_CODE = 5;
    if (d.SCALE <= 0 || d.SCALE % 4 != 0) d.SCALE = 20;
    if (!IN_RANGE(d.TOP, -200, 200)) d.TOP = 5;
    if (!IN_RANGE(d.NO_LINES, 1, MAX_GRAPH_LINES)) d.NO_LINES = 45;
    if (!is_print_mode(d.LPT)) d.LPT = 0;
    if (!d.DRIVE_2.empty() && !(d.DRIVE_2[0] >= 'A' && d.DRIVE_2[0] <= 'Z'))
        d.DRIVE_2 = "\\" + d.DRIVE_2.str().substr(1);
}

void SAVE_DEFAULTS() {
    TextFile& f = VIEW_TEXT_FILE;
    const Defaults& d = DEFAULTS;
    // Rewritten as a new file put in place when whole: a failed write keeps the old one.
    remove_leftovers("");  // of a rewrite a killed session left
    if (int e = f.create_replacing(DEF_FILE)) run_error(e, "CREATE KORVU.DEF");
    const std::string numbers = int_text(d.F_CODE, 6) + int_text(d.SCALE, 7) + int_text(d.TOP, 6) +
                                int_text(d.NO_LINES, 7) + int_text(d.LPT, 6) + int_text(d.COND ? 1 : 0, 6) +
                                int_text(d.EMPH ? 1 : 0, 6) + int_text(d.DOUBLE ? 1 : 0, 6);
    const std::string lines[] = {
        d.DRIVE_2.str(),
        DATAFILE_NAME.str(),
        numbers,
        "",
        "! F_CODE  SCALE  TOP   LINES  LPT   COND   EMPH  DOUBLE",
        "",
        std::string("! Defaults file for KORVU V") + VERSION_TEXT + "   -   " + DATE_TEXT(),
    };
    for (const std::string& l : lines)
        if (int e = f.writeln(l)) {
            f.close();  // the old file stays
            run_error(e, "WRITE KORVU.DEF");
        }
    if (int e = f.close()) run_error(e, "CLOSE KORVU.DEF");
}

}  // namespace korvu
