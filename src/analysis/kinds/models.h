// The kinds with a model, and the two ways the engine goes over them: to the kind of one
// record, and over every kind in turn.
#pragma once
#include <cstdint>
#include <tuple>
#include <vector>

#include "analysis/kinds/amplifier.h"
#include "analysis/kinds/bjt.h"
#include "analysis/kinds/capacitor.h"
#include "analysis/kinds/coupled_inductors.h"
#include "analysis/kinds/fet.h"
#include "analysis/kinds/inductor.h"
#include "analysis/kinds/resistor.h"
#include "analysis/kinds/transformer.h"

namespace korvu::inline KORVU_NS::kinds {

template <class... K>
struct KindList {
    // Each kind's elements of a circuit.
    using Elements = std::tuple<std::vector<typename K::Element>...>;

    // f(K{}) for the kind of that number; false when no kind has a model of it.
    template <class F>
    static bool visit(std::uint8_t kind, F&& f) {
        return ((kind == K::FACTS.kind ? (f(K{}), true) : false) || ...);
    }
    // f(K{}) for every kind.
    template <class F>
    static void each(F&& f) {
        (f(K{}), ...);
    }
};

using Models = KindList<Resistor, Capacitor, Inductor, Bjt, Amplifier, Transformer, Fet, CoupledInductors>;

}  // namespace korvu::kinds
