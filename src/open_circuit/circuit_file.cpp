#include "open_circuit/circuit_file.h"

#include "circuit/circuit_bytes.h"
#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

RecordFile CIRCUIT_FILE(RECORD_SIZE);

std::int16_t NONODES = 0;
std::int16_t NODEIN = 0;
std::int16_t NODEOUT = 0;
std::int16_t NODECOM = 0;
std::int16_t REV = 0;

void LOAD_NODE_DEFINITIONS(const CircuitRecord& head) {
    const Circuit c = node_definitions(head);
    NONODES = static_cast<std::int16_t>(c.nodes);
    NODEIN = static_cast<std::int16_t>(c.in);
    NODEOUT = static_cast<std::int16_t>(c.out);
    NODECOM = static_cast<std::int16_t>(c.com);
    REV = head.REV();
}

void READ_RECORD(long i, CircuitRecord& r) {
    if (int e = CIRCUIT_FILE.read(i, r.b.data())) run_error(e, "READ RECORD " + std::to_string(i));
}

void READ_RECORDS(long first, long n, CircuitRecord* out) {
    static_assert(sizeof(CircuitRecord) == RECORD_SIZE, "records are read straight into place");
    if (int e = CIRCUIT_FILE.read_many(first, n, out)) run_error(e, "READ RECORD " + std::to_string(first));
}

void WRITE_RECORD(long i, const CircuitRecord& r) {
    if (int e = CIRCUIT_FILE.write(i, r.b.data())) run_error(e, "WRITE RECORD " + std::to_string(i));
}

long RECORD_COUNT() {
    if (!CIRCUIT_FILE.is_open()) run_error(RT_FILE_NOT_OPEN, "RECORD COUNT");
    const long n = CIRCUIT_FILE.count();
    return n > 32767 ? 32767 : n;  // positions are 16-bit counts
}

long whole_record_count() {
    if (!CIRCUIT_FILE.is_open()) run_error(RT_FILE_NOT_OPEN, "RECORD COUNT");
    return CIRCUIT_FILE.count();
}

void REPLACE_RECORDS(const CircuitRecord* recs, long n, long old_n) {
    static_assert(sizeof(CircuitRecord) == RECORD_SIZE, "records are written straight from place");
    if (int e = CIRCUIT_FILE.replace(recs, n, old_n)) run_error(e, "REWRITE FILE");
}

void TRUNCATE_RECORDS(long i) {
    if (int e = CIRCUIT_FILE.truncate(i)) run_error(e, "TRUNCATE AT " + std::to_string(i));
}

PathCheck FOLLOW_CIRCUIT_FILE() {
    if (!CIRCUIT_FILE.is_open()) return PathCheck::SAME;
    const bool held = !CIRCUIT_FILE.read_only();
    const bool followed = CIRCUIT_FILE.follow_path(true);
    if (!followed && held) return PathCheck::SAME;
    CircuitRecord head;
    READ_RECORD(0, head);
    LOAD_NODE_DEFINITIONS(head);
    if (!followed) return PathCheck::SAME;
    return held ? PathCheck::REPLACED : PathCheck::FOLLOWED;
}

bool RECORDS_EOF() { return CIRCUIT_FILE.eof(); }

}  // namespace korvu
