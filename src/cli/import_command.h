// korvu import: a SPICE deck as a new circuit file, written whole or not at all.
#pragma once
#include <string>

#include "formats/spice_import.h"

namespace korvu::inline KORVU_NS::cli {

struct ImportOptions {
    std::string deck, output;
    formats::PortNames ports;
    bool force = false;
};

int run_import(const ImportOptions& o);

}  // namespace korvu::cli
