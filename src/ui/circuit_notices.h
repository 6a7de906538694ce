// What the screens say of the open circuit file's sharing: another session holds it, or
// another program put a new file in its place.
#pragma once
#include <string>

namespace korvu::inline KORVU_NS {

// A file another session is editing is open for reading only here.
std::string READ_ONLY_TEXT();
// The file this session edited was replaced: the new one is the file in use now.
std::string REPLACED_TEXT();

}  // namespace korvu
