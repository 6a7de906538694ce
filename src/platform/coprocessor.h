// The numeric coprocessor report of the start-up screen.
#pragma once
#include <string>

namespace korvu::inline KORVU_NS {

// Class 0 none, 1 8087, 2 80287, 3 80387 (korvu-ext); korvu-real does not classify.
int coprocessor_class();
// The five-character report: " NIL ", "8087 ", "80287", "80387", " ??? " or " N/A ".
std::string coprocessor_report();

}  // namespace korvu
