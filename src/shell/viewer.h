// The text file viewer and the one shared text file of the program.
#pragma once
#include <string_view>

#include "platform/dos.h"

namespace korvu {

// One text file with its 13312-byte buffer, used in turn by the viewer, the defaults file,
// listings and graph writers.
extern TextFile VIEW_TEXT_FILE;

void VIEW_FILE(std::string_view name, bool wide);

}  // namespace korvu
