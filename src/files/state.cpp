/*
 * Storage for the settings and folder paths; MAKE_DATA_DIRS recomputes both paths from DRIVE_2.
 */
#include "files/state.h"

namespace korvu::inline KORVU_NS {

Defaults DEFAULTS;
Text<12> DAT_PATH = "DATFILES\\";
Text<12> GRF_PATH = "GRFFILES\\";

}  // namespace korvu
