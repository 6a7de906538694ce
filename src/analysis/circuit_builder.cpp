#include "analysis/circuit_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "analysis/component_line.h"
#include "analysis/kinds.h"
#include "core/real6.h"

namespace korvu::inline KORVU_NS {

namespace {

constexpr int MAX_NODE = 50;  // what a node byte of the editor's lines may hold

std::string component_text(const KindInfo& k, const std::vector<int>& nodes) {
    std::string s = k.label;
    for (int n : nodes) s += " " + std::to_string(n);
    return s;
}

long double stored(const CircuitRecord& r, int k) { return real6_decode(r.V_bytes(k)); }

void put_const(CircuitRecord& r, int k, const Real6Bytes& c) { std::memcpy(r.V_bytes(k), c.data(), REAL6_SIZE); }

}  // namespace

CircuitBuilder& CircuitBuilder::add(Kind kind, const std::vector<int>& nodes, const std::vector<long double>& values) {
    const KindInfo* k = kind_info(kind);
    if (!k || k->key == 0) throw CircuitBuildError("kind " + std::to_string(int(kind)) + " is no component kind");
    const std::string what = component_text(*k, nodes);
    if (static_cast<int>(nodes.size()) != k->nodes)
        throw CircuitBuildError(what + ": " + k->label + " takes " + std::to_string(k->nodes) + " nodes");
    CircuitRecord r;
    r.set_KIND(kind);
    for (int i = 0; i < k->nodes; ++i) {
        if (nodes[i] < 1 || nodes[i] > MAX_NODE)
            throw CircuitBuildError(what + ": node " + std::to_string(nodes[i]) + " is outside 1.." +
                                    std::to_string(MAX_NODE));
        r.set_N(i + 1, static_cast<std::uint8_t>(nodes[i]));
    }
    const int n1 = r.N(1), n2 = r.N(2), n3 = r.N(3), n4 = r.N(4);
    const bool same = k->nodes == 2   ? n1 == n2
                      : k->nodes == 3 ? n1 == n2 && n2 == n3
                                      : n1 == n2 && n2 == n3 && n3 == n4;
    if (same) throw CircuitBuildError(what + ": its nodes are all one node");
    // The editor keeps a two-node component's lower node first.
    if (k->nodes == 2 && n1 > n2) {
        r.set_N(1, static_cast<std::uint8_t>(n2));
        r.set_N(2, static_cast<std::uint8_t>(n1));
    }
    if (static_cast<int>(values.size()) > k->field_count)
        throw CircuitBuildError(what + ": " + k->label + " holds " + std::to_string(k->field_count) +
                                (k->field_count == 1 ? " value" : " values"));
    for (int f = 1; f <= k->field_count; ++f) {
        const ValueField& field = k->fields[f - 1];
        const std::string name = what + " " + field.name;
        if (f <= static_cast<int>(values.size())) {
            const long double v = values[static_cast<std::size_t>(f - 1)];
            if (!std::isfinite(v)) throw CircuitBuildError(name + ": the value is not a number");
            if (!real6_encode(v, r.V_bytes(f))) throw CircuitBuildError(name + ": the value is beyond what the file can hold");
        } else if (field.deflt) {
            put_const(r, f, *field.deflt);
        } else {
            throw CircuitBuildError(name + ": the value is missing");
        }
        if (field.floor && stored(r, f) < real6_decode(field.floor->data())) put_const(r, f, *field.floor);
        if (field.ceiling && stored(r, f) > real6_decode(field.ceiling->data())) put_const(r, f, *field.ceiling);
        if (field.nonzero && stored(r, f) == 0.0L) throw CircuitBuildError(name + ": the analysis divides by it, so it cannot be 0");
    }
    return add(r);
}

CircuitBuilder& CircuitBuilder::add_line(std::string_view line) {
    const std::string quoted = "'" + std::string(line) + "'";
    if (line.empty()) throw CircuitBuildError("an empty line is no component");
    CircuitRecord r;
    const ComponentLine read = read_component_line(line[0], line.substr(1), r);
    if (read.cut)
        throw CircuitBuildError(quoted + ": longer than the " + std::to_string(1 + COMPONENT_LINE_REST) +
                                " characters the editor reads");
    if (!read.accepted) throw CircuitBuildError(quoted + ": " + read.why);
    if (!read.delete_request) return add(r);
    records_.erase(std::remove_if(records_.begin(), records_.end(),
                                  [&](const CircuitRecord& x) { return same_component(x, r); }),
                   records_.end());
    return *this;
}

CircuitBuilder& CircuitBuilder::add(const CircuitRecord& record) {
    if (record.KIND() < K_R || record.KIND() > K_BLANK)
        throw CircuitBuildError("kind " + std::to_string(int(record.KIND())) + " is no component kind");
    const auto same = std::find_if(records_.begin(), records_.end(),
                                   [&](const CircuitRecord& r) { return same_component(r, record); });
    if (same != records_.end()) *same = record;
    else records_.push_back(record);
    return *this;
}

CircuitBuilder& CircuitBuilder::ports(int in, int out, int com) {
    in_ = in;
    out_ = out;
    com_ = com;
    return *this;
}

Circuit CircuitBuilder::build() const {
    Circuit c;
    c.components = records_;
    // The file's order: stable by key, as the editor's ordering pass leaves it.
    std::stable_sort(c.components.begin(), c.components.end(),
                     [](const CircuitRecord& a, const CircuitRecord& b) { return SORT_KEY(a) < SORT_KEY(b); });
    for (const CircuitRecord& r : c.components)
        for (int k = 1; k <= 4; ++k) c.nodes = std::max(c.nodes, int(r.N(k)));
    c.in = in_;
    c.out = out_;
    c.com = com_;
    const NodeCheck check = check_nodes(c);
    if (check.too_few) throw CircuitBuildError("the circuit has " + std::to_string(c.nodes) + " nodes: at least 3 are needed");
    if (check.too_many)
        throw CircuitBuildError("the circuit has " + std::to_string(c.nodes) + " nodes: at most " +
                                std::to_string(MAX_NODES) + " can be analysed");
    if (check.port_below_one || check.port_beyond)
        throw CircuitBuildError("the input, output and common nodes must be among the circuit's nodes 1.." +
                                std::to_string(c.nodes));
    if (check.ports_coincide) throw CircuitBuildError("two of the input, output and common nodes are the same node");
    return c;
}

}  // namespace korvu
