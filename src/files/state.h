// Settings and circuit-file names that live for the whole run.
#pragma once
#include <cstdint>

#include "core/text.h"

namespace korvu::inline KORVU_NS {

// The settings of the defaults file KORVU.DEF.
struct Defaults {
    Text<12> DRIVE_2 = "\\";       // only its first character matters
    std::int16_t F_CODE = 5;
    std::int16_t SCALE = 20;
    std::int16_t TOP = 5;
    std::int16_t NO_LINES = 45;    // the file's column LINES
    std::int16_t LPT = 0;          // print mode
    bool COND = true;              // condensed print
    bool EMPH = false;             // emphasized print
    bool DOUBLE = false;           // double print
};
extern Defaults DEFAULTS;

// Data folders, each ending in a backslash.
extern Text<12> DAT_PATH;
extern Text<12> GRF_PATH;

}  // namespace korvu
