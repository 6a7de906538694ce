// The component records of the open circuit file, read once and kept while the file stays
// as it was: the analysis asks for them at every frequency.
#pragma once
#include <cstdint>

#include "circuit/record.h"

namespace korvu::inline KORVU_NS {

struct ComponentRecords {
    const CircuitRecord* records;  // records 1..count of the file, in file order
    int count;                     // n - 1 of a file of n records, as a 16-bit count
    std::uint64_t version;         // changes whenever the records differ from the last call
};

// The records as the open circuit file holds them now. They are read again after any
// open, close, write or truncate of a record file, or when the file may have changed on
// disk: at every call the host's stamp of the open file (device, inode, size, times of
// change) is held against the one taken when they were read, and while the file's times
// could still equal those of a write in the same clock tick, the bytes are compared as
// well. Without an open file this is the I/O error of RECORD_COUNT.
ComponentRecords COMPONENT_RECORDS();

}  // namespace korvu
