// The component editor fed with typed keys: the line reader, the record builder, storing
// and removing, and the node definitions that end each run. Whatever is typed, the file
// stays sorted with one record per component, every record holds what the editor may
// store, and nothing ends the program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "open_circuit/circuit_file.h"
#include "edit/component_editor.h"
#include "analysis/kinds.h"
#include "circuit/record.h"
#include "core/real6.h"
#include "core/runerror.h"
#include "support.h"

using namespace korvu;
using korvu::fuzz::check;

namespace {

long double value(const CircuitRecord& r, int k) { return real6_decode(r.V_bytes(k)); }

void check_component(const CircuitRecord& r, long i) {
    const std::string at = "record " + std::to_string(i) + ": " + fuzz::record_text(r);
    const KindInfo* kind = kind_info(r.KIND());
    check(kind && kind->key != 0, "the editor stored a kind it does not make, " + at);
    check(r.VER() == 0, "a component record with VER not 0, " + at);
    for (int k = 1; k <= 4; ++k) {
        const int n = r.N(k);
        if (k <= kind->nodes) check(n >= 1 && n <= 50, "a node outside 1..50, " + at);
        else check(n == 0, "an unused node field not 0, " + at);
    }
    if (kind->nodes == 2) check(r.N(1) < r.N(2), "a two-terminal record with N1 >= N2, " + at);
    for (int k = 1; k <= kind->field_count; ++k) {
        const ValueField& f = kind->fields[k - 1];
        const long double v = value(r, k);
        check(v >= 0, "a negative value, " + at);
        if (f.floor) check(v >= real6_decode(f.floor->data()), "a value below its floor, " + at);
        if (f.ceiling) check(v <= real6_decode(f.ceiling->data()), "a value above its ceiling, " + at);
        if (f.nonzero) check(v != 0, "a zero divisor stored, " + at);
    }
}

// run_ended: the run came back from its node definitions, so the HEAD record is written.
void check_file(bool run_ended) {
    const long n = RECORD_COUNT();
    check(n >= 1, "the HEAD record is gone");
    CircuitRecord head, prev, r;
    READ_RECORD(0, head);
    check(head.KIND() == K_HEAD, "record 0 is no longer the HEAD record");
    check(head.VER() == 3, "the HEAD record's VER changed");
    check(head.REV() >= 0, "a negative revision");
    for (long i = 1; i < n; ++i) {
        READ_RECORD(i, r);
        check_component(r, i);
        if (i > 1) {
            check(SORT_KEY(prev) < SORT_KEY(r), "records out of order at " + std::to_string(i));
            check(!same_component(prev, r), "the same component twice at " + std::to_string(i));
        }
        prev = r;
    }
    // A run that found three nodes or more wrote the definitions in force.
    if (run_ended && NONODES >= 3) {
        check(head.N(1) == NONODES && head.N(2) == NODEIN && head.N(3) == NODEOUT && head.N(4) == NODECOM,
              "the HEAD record does not hold the node definitions in force");
        check(NODEIN >= 1 && NODEIN <= NONODES && NODEOUT >= 1 && NODEOUT <= NONODES && NODECOM >= 1 &&
                  NODECOM <= NONODES && NODEIN != NODEOUT && NODEIN != NODECOM && NODEOUT != NODECOM,
              "node definitions accepted that cannot be analysed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::enter_scratch_folder(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto keys = fuzz::fresh_start();
    if (CIRCUIT_FILE.create("X.DAT") != 0) fuzz::finding("cannot create X.DAT");
    CircuitRecord head;
    head.set_VER(3);
    head.set_MESSAGE("FUZZ");
    WRITE_RECORD(0, head);

    fuzz::script_keys(*keys, std::string_view(reinterpret_cast<const char*>(data), size));
    try {
        // The menu starts the editor again and again; each run ends with G and the nodes.
        while (keys->keys_left() > 0) {
            EDIT_COMPONENTS();
            check_file(true);
        }
    } catch (const ScriptExhausted&) {
        // Out of keys at a prompt: every line so far has been stored.
    } catch (const RunError& e) {
        fuzz::finding(std::string("typed keys ended the program: ") + e.what());
    }
    check_file(false);
    CIRCUIT_FILE.close();
    return 0;
}
