// The command interpreter as far as this program needs one, on the program's own screen:
// "/C MEM/C | MORE" (the host's memory report, paged), "/C TYPE path > LPT1:" (the file byte
// for byte to the printer as one job) and "/C DIR path" (the matching entries, DOS style).
// The text is parsed here and never handed to a shell; anything else is
// "Bad command or file name". Paths go through map_dos_path.
#pragma once
#include <string_view>

namespace korvu::inline KORVU_NS {

void run_command_layer(std::string_view params);

// Reads the memory figures from path instead of /proc/meminfo (tests); nullptr goes back.
void use_meminfo(const char* path);

}  // namespace korvu
