#include "ui/circuit_notices.h"

#include "ui/run_state.h"

namespace korvu::inline KORVU_NS {

std::string READ_ONLY_TEXT() { return "Read only - " + DATAFILE_NAME + " is being edited in another session"; }

std::string REPLACED_TEXT() { return DATAFILE_NAME + " was replaced by another program - now using the new file"; }

}  // namespace korvu
