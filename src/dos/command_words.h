// A command line split into words the way a shell would split it, without a shell:
// nothing in it is expanded, so no text in it can run anything but the program it names.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korvu::inline KORVU_NS {

// Words are separated by blanks and tabs; '...' keeps everything literally, "..." keeps
// everything but \" \\ \$ \` (a backslash before them is dropped), and a backslash outside
// quotes keeps the next character. False for an unterminated quote or a trailing backslash.
bool split_command_words(std::string_view line, std::vector<std::string>& words);

}  // namespace korvu
