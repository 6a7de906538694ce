/*
 * Picks the printer control strings of a print mode and starts the writing of its graph file. The
 * strings are built in the order they are defined, and the slot tables are put together from the
 * strings above them, so that order has to stay. WRITE_MODE_FILES hands each chosen mode's table
 * to WRITE_GRAPH with a file extension; the HPK file uses no table and goes to WRITE_HPK.
 */
#include "graph/mode_files.h"

#include <string>

#include "graph/hpk.h"

namespace korvu::inline KORVU_NS {

namespace {

const std::string ESC = "\x1B";
// Built by count, since a string made from the literal "\0" would be empty and SET_ON and SET_OFF
// would lose their zero bytes.
const std::string NUL(1, '\0');
const std::string SI = "\x0F", SO = "\x0E", DC2 = "\x12", DC4 = "\x14";

// The printer modes share all but their downloaded set and graph line spacing.
GraphSlots printer_slots(const std::string& set_on, const std::string& spacing, const std::string& set_off) {
    GraphSlots s;
    // The slot numbers are one above their index in GraphSlots.
    s[SLOT_CONDENSED_ON - 1] = SI;
    s[SLOT_EMPH_ON - 1] = ESC + "E";
    s[SLOT_DOUBLE_ON - 1] = ESC + "G";
    s[SLOT_WIDE_ON - 1] = SO;
    s[SLOT_SET_ON - 1] = set_on;
    s[SLOT_UNDERLINE_ON - 1] = ESC + "-1";
    s[SLOT_GRAPH_SPACING - 1] = spacing;
    s[SLOT_CONDENSED_OFF - 1] = DC2;
    s[SLOT_EMPH_OFF - 1] = ESC + "F";
    s[SLOT_DOUBLE_OFF - 1] = ESC + "H";
    s[SLOT_WIDE_OFF - 1] = DC4;
    s[SLOT_SET_OFF - 1] = set_off;
    s[SLOT_UNDERLINE_OFF - 1] = ESC + "-0";
    s[SLOT_NORMAL_SPACING - 1] = ESC + "2";
    return s;
}

const std::string SET_ON = ESC + "%" + std::string(1, '\x01') + NUL;
const std::string SET_OFF = ESC + "%" + NUL + NUL;

const GraphSlots NO_SLOTS{};
const GraphSlots GRF_SLOTS = printer_slots("", ESC + "0", "");
const GraphSlots IBM_SLOTS = printer_slots(SET_ON, ESC + "3" + std::string(1, '\x1D'), SET_OFF);
const GraphSlots E24_SLOTS = printer_slots(SET_ON, ESC + "3" + std::string(1, '\x18'), SET_OFF);
const GraphSlots EFX_SLOTS = printer_slots(SET_ON, ESC + "A" + std::string(1, '\x08'), SET_OFF);

}  // namespace

const GraphSlots& MODE_SLOTS(int lpt) {
    switch (lpt) {
    case 1: return GRF_SLOTS;
    case 9: case 10: return EFX_SLOTS;
    case 23: return IBM_SLOTS;
    case 24: return E24_SLOTS;
    default: return NO_SLOTS;
    }
}

void WRITE_MODE_FILES(int lpt, bool all) {
    const struct {
        int mode;
        const char* ext;
    } modes[] = {{LPT_GRF, ".GRF"}, {LPT_IBM, ".IBM"}, {LPT_E24, ".E24"}, {LPT_EFX, ".EFX"}, {LPT_ELX, ".ELX"}};
    // With all unset at most one row matches, and a value such as LPT_TXT writes nothing.
    for (const auto& m : modes)
        if (all || lpt == m.mode) WRITE_GRAPH(m.mode, m.ext, MODE_SLOTS(m.mode));
    if (all || lpt == LPT_HPK) WRITE_HPK();
}

}  // namespace korvu
