#include "open_circuit/record_cache.h"

#include <cstring>
#include <vector>

#include "open_circuit/circuit_file.h"

namespace korvu::inline KORVU_NS {

namespace {

// Writes within this long of the file's last change may carry the very same times (file
// systems date writes by a coarse clock, some to 2 s).
constexpr long long SETTLE_NS = 2'000'000'000LL;
constexpr int BLOCK = 64;

struct Cache {
    bool valid = false;
    std::uint64_t changes = 0;
    FileStamp stamp;
    bool stamp_settled = false;  // a later write must change the stamp
    std::vector<CircuitRecord> records;
    int count = 0;
    std::uint64_t version = 0;
};
Cache cache;
std::vector<CircuitRecord> scratch;

int components_of(const FileStamp& st) {
    long n = static_cast<long>(st.size / RECORD_SIZE);
    if (n > 32767) n = 32767;  // positions are 16-bit counts
    return static_cast<std::int16_t>(n - 1);
}

void read_components(int count, std::vector<CircuitRecord>& out) {
    out.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int first = 1; first <= count; first += BLOCK) {
        const int n = count - first + 1 < BLOCK ? count - first + 1 : BLOCK;
        READ_RECORDS(first, n, &out[static_cast<std::size_t>(first - 1)]);
    }
}

bool same_records(const std::vector<CircuitRecord>& a, const std::vector<CircuitRecord>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Once the clock is well past the file's time of last write, any later write dates the
// file later, so an unchanged stamp means unchanged records.
bool settled(const FileStamp& st, long long now) { return now > st.mtime_ns + SETTLE_NS; }

ComponentRecords current() {
    return {cache.records.data(), cache.count, cache.version};
}

}  // namespace

ComponentRecords COMPONENT_RECORDS() {
    CIRCUIT_FILE.follow_path();  // another session's rewrite put a new file in place
    const std::uint64_t changes = RecordFile::changes();
    const long long now = coarse_clock_ns();  // before the stamp: writes after it date later
    FileStamp st;
    if (!CIRCUIT_FILE.stamp(st)) {
        RECORD_COUNT();  // not open: its I/O error
        st = FileStamp{};  // no stamp: as an empty file
    }
    if (cache.valid && changes == cache.changes && st == cache.stamp) {
        if (cache.stamp_settled) return current();
        read_components(cache.count, scratch);
        if (same_records(scratch, cache.records)) {
            cache.stamp_settled = settled(st, now);
            return current();
        }
    }
    cache.valid = false;
    const int count = components_of(st);
    read_components(count, scratch);
    if (!same_records(scratch, cache.records)) {
        cache.records.swap(scratch);
        ++cache.version;
    }
    cache.count = count;
    cache.changes = changes;
    cache.stamp = st;
    cache.stamp_settled = settled(st, now);
    cache.valid = true;
    return current();
}

}  // namespace korvu
