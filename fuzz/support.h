// What every fuzz target shares: a scratch folder of its own, the program's state put back
// to a fresh start before each input, a headless console fed from the input, and checks
// that abort (so libFuzzer records the input) when an invariant breaks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "circuit/record.h"
#include "console/headless.h"

namespace korvu::inline KORVU_NS::fuzz {

// Makes a fresh folder under /dev/shm (or the temporary folder) and works in it; removed
// at exit. Call once, from LLVMFuzzerInitialize with its arguments: libFuzzer reads them
// after that, so relative corpus, artifact and dictionary paths are made absolute first.
void enter_scratch_folder(int* argc, char*** argv);

// No file open, default settings and names, no nodes, flags off, a fixed date, an empty
// scratch folder; returns a new headless console with no keys.
std::shared_ptr<HeadlessBackend> fresh_start();

// Scripts keys from bytes: 0 and the next byte are an extended key, '\n' is Enter, every
// other byte is typed as it stands.
void script_keys(HeadlessBackend& keys, std::string_view bytes);

void put_file(const std::string& path, std::string_view bytes);
std::string get_file(const std::string& path);

// Prints what broke and aborts.
[[noreturn]] void finding(const std::string& what);
inline void check(bool ok, const std::string& what) {
    if (!ok) finding(what);
}

// A record as one line of text, for the report of a finding.
std::string record_text(const CircuitRecord& r);

}  // namespace korvu::fuzz
