// The sweeps of the companion commands: which frequencies, and the response at each.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/engine.h"
#include "core/workreal.h"
#include "studies/study_error.h"

namespace korvu::inline KORVU_NS::studies {

// The frequencies of one sweep, and how a SPICE .ac line says the same. They are worked
// out point by point, so a long sweep holds none of them.
class SweepPlan {
public:
    std::size_t size() const { return listed_.empty() ? count_ : listed_.size(); }
    WorkReal freq(std::size_t i) const;  // Hz, rising with i
    WorkReal front() const { return freq(0); }
    WorkReal back() const { return freq(size() - 1); }
    // Every frequency, for work that needs them all at once (a short sweep's).
    std::vector<WorkReal> list() const;

    int points_per_decade = 0;
    std::string describe;  // "range 22 (1k - 10k)" or "10 Hz to 1e+06 Hz"

private:
    friend SweepPlan plan_range(int);
    friend SweepPlan plan_span(long double, long double, int);
    friend SweepPlan plan_linear(long double, long double, long);
    std::vector<WorkReal> listed_;  // a range's columns
    std::size_t count_ = 0;         // from..to: start * 10^(i / points_per_decade)
    WorkReal start_{}, ln10_{};
    bool linear_ = false;           // from..to: start + i * (end - start) / (count - 1)
    WorkReal end_{};
};

// The highest frequency analysed: the 6-byte real's range ends a few decades above.
constexpr long double HIGHEST_FREQ = 1e30L;
// Why a frequency lies outside the analysis' range, LOWEST_FREQ to HIGHEST_FREQ, or none.
std::optional<studies::PlanError::Fault> frequency_fault(long double f);

// The plans throw studies::PlanError for a sweep that cannot be.
// A fixed range code 1..60: the graph's columns and their sweep frequencies.
SweepPlan plan_range(int code);
// from..to with n points a decade from from on (to itself when it falls on one).
SweepPlan plan_span(long double from, long double to, int points_per_decade);
// from..to in n evenly spaced points, both ends among them.
SweepPlan plan_linear(long double from, long double to, long points);
// Why a zero gain has no number, wherever it is said.
inline constexpr const char* ZERO_GAIN_WHY = "a gain of exactly zero has no decibel value";

struct ResponsePoint {
    WorkReal freq, gain, phase, zin, zout;
    bool zero_gain = false;          // the voltage gain is exactly zero (gain is the floor)
    Complex y11, y12, y21, y22;      // the two-port, siemens
};

// How many threads a sweep of this many points is shared out among: 1 for short sweeps,
// else about one a core; forced, when 1 or more, instead.
int sweep_workers(std::size_t points, int forced = 0);

// What a sweep writes of each frequency as it goes, in the worker threads: at most max
// characters from put(row, at), where row holds one point an engine; put returns their end.
struct RowText {
    std::size_t max = 0;
    std::function<char*(const ResponsePoint* row, char* at)> put;
};

// A run of consecutive frequencies, handed on in order: rows [first, first + count), each
// of one point an engine (points[row * engines + engine]), and their text one after another.
struct SweepBlock {
    std::size_t first = 0, count = 0;
    const ResponsePoint* points = nullptr;
    std::string_view text;
};

// Every engine at every frequency of plan, on `workers` threads sharing the engines; take
// gets the blocks in order in this thread as they are done, so only a few blocks are held
// at any time. The first fault in frequency order (and engine order at one frequency) ends
// the sweep once the rows before it are taken: definitions an engine refuses as StudyError,
// a run-time error as that RunError, whatever the worker count.
void run_sweep(const SweepPlan& plan, const std::vector<const Engine*>& engines, int workers,
               const RowText& text, const std::function<void(const SweepBlock&)>& take);

}  // namespace korvu::studies
