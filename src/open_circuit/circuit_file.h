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

// What a look at the open circuit file's path found.
enum class PathCheck {
    SAME,      // the path names the file open here
    FOLLOWED,  // this session reads only and follows the holder's rewrites
    REPLACED,  // this session held the file and another program put a new one in its place
};
// Where the path of the open file names a new file, opens that one instead (holding it when
// its lock is free) and takes its node definitions. A session that reads only takes the
// node definitions the holder gave the file at every look. The screens that show or change
// the file call it first; one stat of the path, next to a response, costs nothing.
PathCheck FOLLOW_CIRCUIT_FILE();

// NONODES, NODEIN, NODEOUT, NODECOM and REV from a HEAD record.
void LOAD_NODE_DEFINITIONS(const CircuitRecord& head);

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
