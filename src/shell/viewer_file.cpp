#include "shell/viewer.h"

namespace korvu {

TextFile VIEW_TEXT_FILE;

}  // namespace korvu
