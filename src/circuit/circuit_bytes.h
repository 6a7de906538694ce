// A circuit file's bytes read into a value, and a value written back as the same bytes: no
// open file, no program state. What the file holds beyond its circuit (the HEAD record's
// message, revision and format version) comes with it.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "circuit/circuit.h"
#include "circuit/record.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS {

// The format version the program writes; older files are brought up to date when the
// program opens them.
constexpr int FORMAT_VERSION = VERSION_TEXT[0] - '0';
// Record positions are 16-bit counts.
constexpr long RECORDS_MAX = 32767;

struct CircuitFile {
    Circuit circuit;
    CircuitRecord head;                // record 0 as it stands
    std::string message;               // the HEAD record's message, trailing blanks and NULs cut
    int version = 0;                   // the format version of the HEAD record
    int rev = 0;                       // the revision
    std::vector<std::string> notes;    // worth a word, not a fault: "record 3 is blank and adds nothing"
};

// Why bytes are not a circuit file of the current format.
struct CircuitFileError : std::runtime_error {
    enum class Fault {
        SIZE,          // not a whole, non-zero number of records
        TOO_MANY,      // more records than a circuit file can hold
        NO_HEADER,     // the first record is not a HEAD of a known format
        OLDER_FORMAT,  // a HEAD of an earlier format: the program brings it up to date
        DAMAGED,       // a record of no component kind
    };
    Fault fault;
    long record = 0;  // DAMAGED: the record
    int kind = 0;     // DAMAGED: its kind byte
    CircuitFileError(Fault f, const std::string& why, long rec = 0, int k = 0)
        : std::runtime_error(why), fault(f), record(rec), kind(k) {}
};

// The node definitions of a HEAD record, as the circuit of its file has them; no components.
Circuit node_definitions(const CircuitRecord& head);

// Throws the CircuitFileError of read_circuit_bytes for a file of size bytes that cannot
// hold a circuit: a reader learns it from the file's size before reading it.
void check_circuit_size(std::uint64_t size);

// The circuit of a whole file's bytes. Throws CircuitFileError; says nothing of whether the
// circuit can be analysed (check_nodes, and the engine's record faults, do).
CircuitFile read_circuit_bytes(std::string_view bytes);

// The file's bytes: the HEAD record with the circuit's node definitions (message, revision
// and version from file), then the components.
std::string circuit_bytes(const CircuitFile& file);

// A new file's HEAD record, as the program makes one: the current format, the node
// definitions, a message and a revision.
CircuitRecord head_of(const Circuit& c, const std::string& message, int rev);

}  // namespace korvu
