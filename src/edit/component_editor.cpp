#include "edit/component_editor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "analysis/component_line.h"
#include "analysis/kinds.h"
#include "edit/nodes.h"
#include "core/build.h"
#include "core/numtext.h"
#include "core/real6.h"
#include "core/workreal.h"
#include "console/console.h"
#include "core/cp437.h"
#include "console/keys.h"
#include "ui/circuit_notices.h"
#include "ui/console_utils.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr std::size_t INPUT_CAP = 127;  // what the line input takes before dropping keys
constexpr int MAX_NODE = 50;
constexpr long MAX_RECORDS = 32767;  // record positions are 16-bit counts

}  // namespace

LineOutcome READ_COMPONENT(CircuitRecord& rec) {
    LineOutcome out;

    WRITE("* ");
    MESSAGE_LINE("R  C  L  M  T  B  F  A or G to go on");
    // An extended key's scan code is not a typed character: drop it.
    const PcKey typed_key = read_pc_key();
    const char key = typed_key.extended ? '\0' : static_cast<char>(typed_key.code);
    con().write(key);
    if (key == 'G') {
        out.finished = true;
        out.accepted = false;
        return out;
    }

    if (const KindInfo* kind = kind_of_key(key)) MESSAGE_LINE(CP(kind->hint));
    const std::string typed = key != KEY_ENTER ? con().read_line(INPUT_CAP) : std::string();
    const ComponentLine line = read_component_line(key, typed, rec);
    out.accepted = line.accepted;
    out.delete_request = line.delete_request;
    return out;
}

void sort_circuit() {
    const long n = RECORD_COUNT();
    if (n < 3) return;
    std::vector<CircuitRecord> all(static_cast<std::size_t>(n));
    READ_RECORDS(0, n, all.data());
    // Record 0 is the HEAD and never moves, whatever its bytes. The adjacent swaps of the
    // ordering pass give the stable order by key.
    const auto by_key = [](const CircuitRecord& a, const CircuitRecord& b) { return SORT_KEY(a) < SORT_KEY(b); };
    if (std::is_sorted(all.begin() + 1, all.end(), by_key)) return;
    std::stable_sort(all.begin() + 1, all.end(), by_key);
    // One replacement of the file, never pairs of writes that an end between them would
    // leave as a lost and a doubled record.
    REPLACE_RECORDS(all.data(), n, n);
}

void store_component(const CircuitRecord& rec, bool delete_request) {
    const long n = RECORD_COUNT();
    CircuitRecord r;
    long p = 1;
    while (p < n) {
        READ_RECORD(p, r);
        if (same_component(r, rec)) break;
        ++p;
    }

    // Whatever moves other records is one replacement of the file; single writes stand
    // alone. So the file holds every record once at any moment the program may end.
    if (delete_request) {
        if (p == n) return;  // not there: nothing changes
        if (p == n - 1) {
            TRUNCATE_RECORDS(p);
            return;
        }
        std::vector<CircuitRecord> all(static_cast<std::size_t>(n));
        READ_RECORDS(0, n, all.data());
        all.erase(all.begin() + p);
        REPLACE_RECORDS(all.data(), n - 1, n);
        return;
    }

    if (p < n) {
        WRITE_RECORD(p, rec);  // the same component: its key, and so the order, stays
        return;
    }

    if (n >= MAX_RECORDS) {
        WRITELN(" ERROR - The file holds " + int_text(n) + " records - no more can be added !" + SIX_BELLS);
        return;
    }

    // A new component goes after the last record whose key is not larger. Record 0 never
    // moves: when even it sorts after the new record, the file is damaged and says so.
    const std::int32_t key = SORT_KEY(rec);
    long i = n;
    while (i > 1) {
        READ_RECORD(i - 1, r);
        if (!(key < SORT_KEY(r))) break;
        --i;
    }
    bool sort_error = false;
    if (i == 1) {
        READ_RECORD(0, r);
        sort_error = key < SORT_KEY(r);
    }
    if (i == n) {
        WRITE_RECORD(n, rec);
    } else {
        std::vector<CircuitRecord> all(static_cast<std::size_t>(n));
        READ_RECORDS(0, n, all.data());
        all.insert(all.begin() + i, rec);
        REPLACE_RECORDS(all.data(), n + 1, n);
    }
    if (sort_error) WRITELN("SORT ERROR\a");
}

namespace {

// A file the editor leaves as it is: more records than its 16-bit positions count (the
// first deletion would cut it), or a record with a node no typed line can give (a damaged
// or foreign file, whose order key would overflow).
bool refused_file() {
    const long n = whole_record_count();
    std::string why;
    if (n > MAX_RECORDS) {
        why = " ERROR - The file holds " + int_text(n) + " records - at most " + int_text(MAX_RECORDS) +
              " can be edited !";
    } else if (n > 1) {
        std::vector<CircuitRecord> all(static_cast<std::size_t>(n - 1));
        READ_RECORDS(1, n - 1, all.data());
        for (std::size_t i = 0; i < all.size() && why.empty(); ++i)
            for (int k = 1; k <= 4; ++k)
                if (all[i].N(k) > MAX_NODE) {
                    why = " ERROR - Record " + int_text(static_cast<long long>(i) + 1) + " (" +
                          kind_label(all[i].KIND()) + ") uses node " + int_text(all[i].N(k)) +
                          " - nodes above " + int_text(MAX_NODE) + " cannot be edited !";
                    break;
                }
    }
    if (why.empty()) return false;
    WRITELN(why + SIX_BELLS);
    PRESS_ANYKEY();
    return true;
}

// Another program put a new file in place of the one being edited: a line typed for the
// old one is not stored in it. The editing goes on in the new file where this session holds
// it; false when it must stop.
bool went_on_in_new_file() {
    WRITELN(" " + REPLACED_TEXT() + "\a");
    if (CIRCUIT_FILE.read_only()) {
        WRITELN(" " + READ_ONLY_TEXT() + SIX_BELLS);
        PRESS_ANYKEY();
        return false;
    }
    WRITELN(" The line was not stored - type it again to put it in the new file");
    if (refused_file()) return false;
    sort_circuit();
    return true;
}

}  // namespace

void EDIT_COMPONENTS() {
    WRITELN();
    if (refused_file()) return;
    sort_circuit();
    CircuitRecord rec;  // kept across lines: unused value fields keep the last line's bytes
    for (;;) {
        const LineOutcome line = READ_COMPONENT(rec);
        if (line.finished) break;
        // The line goes into the file the path names now, never over a new one.
        if (FOLLOW_CIRCUIT_FILE() == PathCheck::REPLACED) {
            if (!went_on_in_new_file()) return;
            continue;
        }
        if (line.accepted) store_component(rec, line.delete_request);
        else WRITELN("TYPING ERROR\a");
    }
    DEFINE_NODES();
}

}  // namespace korvu
