// The one list of kinds: the table of kinds comes from it, and each kind's SPICE reading
// knows every element its SPICE writing puts out.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "analysis/circuit_builder.h"
#include "analysis/kinds/models.h"

using namespace korvu;

namespace {

// A kind without its SPICE reading is no kind.
struct NoReading {
    static constexpr KindInfo FACTS = kinds::Resistor::FACTS;
    static RecordFault fault(const CircuitRecord&) { return RecordFault::NONE; }
    struct Element {};
    static bool compile(const CircuitRecord&, Stamps&, std::vector<Element>&) { return true; }
    static void admit(const Element&, const Frequency&, WorkReal*) {}
    static void spice(SpiceOut&) {}
    static constexpr SpicePart SPICE_PARTS[] = {{"R", "1 2"}};
};
static_assert(!kinds::KindModel<NoReading>);
static_assert(kinds::KindModel<kinds::Resistor>);

std::string number(long double x) { return std::to_string(static_cast<double>(x)); }

}  // namespace

TEST(KindList, TheTableIsTheList) {
    int seen = 0;
    kinds::Models::each([&](auto k) {
        using K = decltype(k);
        ++seen;
        EXPECT_EQ(kind_info(K::FACTS.kind), &K::FACTS);
        EXPECT_EQ(kind_of_key(K::FACTS.key), &K::FACTS);
        EXPECT_EQ(spice_parts(K::FACTS.kind).data(), K::SPICE_PARTS);
    });
    EXPECT_EQ(seen, 8);
    const std::uint8_t none[] = {K_HEAD, K_YPAR, K_BLANK, 11};
    for (std::uint8_t k : none) EXPECT_TRUE(spice_parts(k).empty()) << int(k);
}

TEST(KindList, TheReadingKnowsEveryElementTheWritingPutsOut) {
    // Lines that make each kind write all its elements, and its fewest (a C of 0 is no
    // element: the netlist says so on a line of its own).
    const char* const lines[] = {"R 1 2 1000", "C 1 2 1", "L 1 2 10", "L 1 2 10 2",
                                 "B 1 2 3 100 1", "B 1 2 3 100 1 250 0 2 0", "F 1 2 3 5", "F 1 2 3 5 1 2 3",
                                 "A 1 2 3 20", "T 1 2 3 4 5", "M 1 2 3 4 10 10 0.5", "M 1 2 3 4 10 10 0 1 2"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const CircuitRecord r = CircuitBuilder().add_line(line).records().at(0);
        SpiceOut out(r, 7, 0, number);
        ASSERT_TRUE(spice_form(out));
        std::set<std::string> parts, required;
        for (const SpicePart& p : spice_parts(r.KIND())) {
            parts.insert(p.part);
            if (p.required) required.insert(p.part);
        }
        std::istringstream text(out.text());
        std::set<std::string> written;
        for (std::string el; std::getline(text, el);) {
            const std::string name = el.substr(0, el.find(' '));
            ASSERT_EQ(name.substr(name.size() - 1), "7") << el;
            written.insert(name.substr(0, name.size() - 1));
        }
        for (const std::string& w : written) EXPECT_TRUE(parts.count(w)) << w << " is written but not read";
        for (const std::string& q : required) EXPECT_TRUE(written.count(q)) << q << " is read but never written";
    }
}
