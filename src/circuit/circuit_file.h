// The one open circuit file and the node definitions loaded from its HEAD record.
#pragma once
#include <cstdint>

#include "circuit/record.h"
#include "dos/dos.h"

namespace korvu::inline KORVU_NS {

extern RecordFile CIRCUIT_FILE;

extern std::int16_t NONODES;
extern std::int16_t NODEIN;
extern std::int16_t NODEOUT;
extern std::int16_t NODECOM;
extern std::int16_t REV;

// Record operations; any failure ends the program with the I/O error.
void READ_RECORD(long i, CircuitRecord& r);
// Records first..first+n-1 in one read, for the passes that read every record in order.
void READ_RECORDS(long first, long n, CircuitRecord* out);
void WRITE_RECORD(long i, const CircuitRecord& r);  // i = count appends
long RECORD_COUNT();
// Every whole record of the file, also beyond the 16-bit count RECORD_COUNT stops at.
long whole_record_count();
// The n records given replace records 0..old_n-1 in one step; what follows them stays.
// An end of the program at any moment leaves the file as it was or as given (see
// RecordFile::replace).
void REPLACE_RECORDS(const CircuitRecord* recs, long n, long old_n);
void TRUNCATE_RECORDS(long i);
bool RECORDS_EOF();  // after a read: no record follows

}  // namespace korvu
