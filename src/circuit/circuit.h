// A circuit as a value: its component records in file order and its node definitions, and
// the one check of those definitions that the editor, the screens, the engine and the
// commands share.
#pragma once
#include <vector>

#include "circuit/record.h"
#include "core/build.h"

namespace korvu::inline KORVU_NS {

struct Circuit {
    std::vector<CircuitRecord> components;  // records 1..n-1 of a circuit file of n records
    int nodes = 0;                          // NONODES
    int in = 0, out = 0, com = 0;           // NODEIN, NODEOUT, NODECOM
};

// What is wrong with node definitions, each fact on its own: the screens show some of them,
// the engine refuses others, the commands name them all.
struct NodeCheck {
    bool too_few = false;         // fewer than 3 nodes
    bool too_many = false;        // more than MAX_NODES
    bool port_beyond = false;     // a port node above the node count
    bool port_below_one = false;  // a port node 0 or less
    bool ports_coincide = false;  // two of the input, output and common nodes are one node

    // The engine can solve it: coinciding ports give an answer, however useless.
    bool solvable() const { return !too_few && !too_many && !port_beyond && !port_below_one; }
    bool any() const { return !solvable() || ports_coincide; }
};

constexpr NodeCheck check_nodes(int nodes, int in, int out, int com) {
    NodeCheck c;
    c.too_few = nodes < 3;
    c.too_many = nodes > MAX_NODES;
    c.port_beyond = in > nodes || out > nodes || com > nodes;
    c.port_below_one = in < 1 || out < 1 || com < 1;
    c.ports_coincide = in == out || in == com || out == com;
    return c;
}
inline NodeCheck check_nodes(const Circuit& c) { return check_nodes(c.nodes, c.in, c.out, c.com); }

}  // namespace korvu
