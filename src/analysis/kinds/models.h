// The one list of the kinds with a model, each checked against what a kind is, and the two
// ways the program goes over them: to the kind of one record, and over every kind in turn.
// A new kind is its header and its line below.
#pragma once
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <tuple>
#include <type_traits>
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

// What analysis/kinds/model.h says a kind is.
template <class K>
concept KindModel =
    std::same_as<std::remove_cv_t<decltype(K::FACTS)>, KindInfo> &&
    requires(const CircuitRecord& r, Stamps& s, std::vector<typename K::Element>& out,
             const typename K::Element& e, const Frequency& f, WorkReal* v, SpiceOut& w, SpiceIn& in) {
        { K::fault(r) } -> std::same_as<RecordFault>;
        { K::compile(r, s, out) } -> std::same_as<bool>;
        { K::admit(e, f, v) } -> std::same_as<void>;
        { K::spice(w) } -> std::same_as<void>;
        { std::span<const SpicePart>(K::SPICE_PARTS) };
        { K::read_spice(in) } -> std::same_as<void>;
    } &&
    // A component of the file: a number of 1..8 the file gives a component, a key letter,
    // nodes and value fields of the record, and the elements its SPICE form reads back.
    K::FACTS.kind >= K_R && K::FACTS.kind < K_YPAR && K::FACTS.key != 0 && K::FACTS.nodes >= 2 &&
    K::FACTS.nodes <= 4 && K::FACTS.field_count >= 1 && K::FACTS.field_count <= 6 &&
    std::size(K::SPICE_PARTS) >= 1;

template <class... K>
constexpr bool all_different(auto fact) {
    const int v[] = {int(fact(K::FACTS))...};
    for (std::size_t i = 0; i < sizeof...(K); ++i)
        for (std::size_t j = i + 1; j < sizeof...(K); ++j)
            if (v[i] == v[j]) return false;
    return true;
}

template <KindModel... K>
struct KindList {
    static_assert(all_different<K...>([](const KindInfo& f) { return f.kind; }), "two kinds of one number");
    static_assert(all_different<K...>([](const KindInfo& f) { return f.key; }), "two kinds of one key letter");

    static constexpr std::size_t size = sizeof...(K);
    static constexpr std::array<const KindInfo*, sizeof...(K)> facts = {&K::FACTS...};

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

using Models = KindList<
    Resistor,
    Capacitor,
    Inductor,
    Bjt,
    Amplifier,
    Transformer,
    Fet,
    CoupledInductors>;

}  // namespace korvu::kinds
