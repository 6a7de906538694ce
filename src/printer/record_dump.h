// The raw dump of the open circuit file (Alt-D): every record by position with its fields
// as stored, a screenful at a time.
#pragma once
#include <string>

#include "circuit/record.h"

namespace korvu::inline KORVU_NS {

void DUMP_RECORDS();

// The dump's text for the record at a position, without the final line end.
std::string dump_text(const CircuitRecord& r, long position);
// The screen lines that text takes.
int dump_lines(std::uint8_t kind);

}  // namespace korvu
