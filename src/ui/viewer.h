// The text file viewer: a text file shown a screenful at a time, scrolled by keys.
#pragma once
#include <string_view>

namespace korvu::inline KORVU_NS {

// Reads the file through VIEW_TEXT_FILE; wide lets the view scroll sideways for 132 columns.
void VIEW_FILE(std::string_view name, bool wide);

}  // namespace korvu
