// The table of kinds and the questions asked of a record's kind.
#include "analysis/kinds.h"

#include <algorithm>
#include <array>

#include "analysis/kinds/models.h"
#include "core/numtext.h"

namespace korvu::inline KORVU_NS {

namespace {

// Records the editor does not make and the models do not use.
constexpr KindInfo YPAR = {K_YPAR, 0, "YPAR", 0, 0, 0, 0, "", 0, {}};
constexpr KindInfo BLANK = {K_BLANK, 0, "BLANK", 0, 0, 0, 0, "", 0, {}};

constexpr auto KINDS = [] {
    std::array<const KindInfo*, kinds::Models::size + 2> all{};
    std::copy(kinds::Models::facts.begin(), kinds::Models::facts.end(), all.begin());
    all[kinds::Models::size] = &YPAR;
    all[kinds::Models::size + 1] = &BLANK;
    return all;
}();

// Every component number of the file is one kind of the table.
constexpr bool every_number_once() {
    for (int n = K_R; n <= K_BLANK; ++n) {
        int found = 0;
        for (const KindInfo* k : KINDS) found += k->kind == n;
        if (found != 1) return false;
    }
    return KINDS.size() == K_BLANK;
}
static_assert(every_number_once(), "the kinds and the file's kind numbers differ");

}  // namespace

const KindInfo* kind_info(std::uint8_t kind) {
    for (const KindInfo* k : KINDS)
        if (k->kind == kind) return k;
    return nullptr;
}

const KindInfo* kind_of_key(char key) {
    if (key == 0) return nullptr;
    for (const KindInfo* k : KINDS)
        if (k->key == key) return k;
    return nullptr;
}

std::string kind_label(std::uint8_t kind) {
    const KindInfo* k = kind_info(kind);
    return k ? k->label : int_text(kind);
}

int nodes_used(std::uint8_t kind) {
    const KindInfo* k = kind_info(kind);
    return k ? k->nodes : 0;
}

bool same_component(const CircuitRecord& a, const CircuitRecord& b) {
    if (a.KIND() != b.KIND() || a.N(1) != b.N(1) || a.N(2) != b.N(2)) return false;
    for (int k = 3; k <= nodes_used(a.KIND()); ++k)
        if (a.N(k) != b.N(k)) return false;
    return true;
}

RecordFault record_fault(const CircuitRecord& r, int nodes, int& bad_node) {
    const int used = nodes_used(r.KIND());
    for (int k = 1; k <= used; ++k) {
        const int n = r.N(k);
        if (n < 1 || n > nodes) {
            bad_node = n;
            return RecordFault::NODE;
        }
    }
    RecordFault fault = RecordFault::NONE;
    kinds::Models::visit(r.KIND(), [&](auto kind) { fault = decltype(kind)::fault(r); });
    return fault;
}

RecordAtFault first_record_fault(const Circuit& circuit) {
    for (std::size_t i = 0; i < circuit.components.size(); ++i) {
        const CircuitRecord& rec = circuit.components[i];
        int node = 0;
        const RecordFault fault = record_fault(rec, circuit.nodes, node);
        if (fault != RecordFault::NONE) return {static_cast<long>(i) + 1, rec.KIND(), fault, node};
    }
    return {};
}

bool spice_form(SpiceOut& out) {
    return kinds::Models::visit(out.record().KIND(), [&](auto kind) { decltype(kind)::spice(out); });
}

std::span<const SpicePart> spice_parts(std::uint8_t kind) {
    std::span<const SpicePart> parts;
    kinds::Models::visit(kind, [&](auto k) { parts = decltype(k)::SPICE_PARTS; });
    return parts;
}

bool spice_read(std::uint8_t kind, SpiceIn& in) {
    return kinds::Models::visit(kind, [&](auto k) { decltype(k)::read_spice(in); });
}

}  // namespace korvu
