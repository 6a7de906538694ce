// The yield of a tolerance study against its masks: the fraction of runs that meet every
// mask with its 95 % interval, what fails where, and which toleranced values drive the
// margins. Built from plain arrays, one run at a time, in accumulators that merge.
#pragma once
#include <cstddef>
#include <map>
#include <vector>

namespace korvu::inline KORVU_NS::studies {

struct Interval {
    double lo, hi;
};

// The 95 % interval of a proportion pass of n: Wilson's score interval. It stays inside
// 0..1, is sound at pass = 0 and pass = n (0 or 1 is then its end, exactly), and covers
// close to 95 % at every yield, without the beta quantiles of Clopper-Pearson, whose exact
// interval is wider than it needs to be. n = 0 knows nothing: 0..1.
Interval yield_interval(std::size_t pass, std::size_t n);

// A run that fails a mask: the first rule it fails (in the order given), where that rule
// is worst and by how much (the rule's units, below 0), and how many rules it fails.
struct FailedRun {
    std::size_t run;
    std::size_t rule;
    double freq;
    double margin;
    std::size_t rules_failed;
};

// Per rule: how many runs fail it, and the frequencies of those runs' worst points.
struct RuleFails {
    std::size_t fails = 0;
    std::map<double, std::size_t> at;  // worst frequency -> runs; no more keys than the band has points
    // The frequencies most runs fail at, most first (lower first on ties), up to count.
    std::vector<std::pair<double, std::size_t>> most_common(std::size_t count) const;
};

// A toleranced value's part in the margins: the Pearson correlation of its sample deviate u
// (the same as of its value, which is linear in u) with each rule's worst margin of a run,
// and overall with whether the run meets every mask (1 or 0). The overall figure needs no
// common unit for rules of dB, degrees, seconds and ohms, and it is what the yield counts; it
// is NaN when every run passes or every run fails, and a per-rule figure is NaN when the
// margins do not vary. Runs whose margin is not finite (a gain of exactly zero) are left out
// of that rule's figure. Positive: a higher value gives more margin.
struct Driver {
    std::size_t value;
    double overall;
    std::vector<double> per_rule;
};

// One accumulator a thread, merged at the end: its memory grows with the values and rules
// (and the points of the bands, for where runs fail), never with the runs. A merge equals
// one accumulator over all the runs in exact arithmetic; for figures the same bit for bit
// whatever the threads, accumulate fixed blocks of runs and merge them in run order.
class YieldStats {
public:
    YieldStats(std::size_t values, std::size_t rules, std::size_t keep_failed = 1000);

    // One run: its number, the deviates u[values], and per rule its worst margin and the
    // frequency of that point (NaN margin: no value, which fails).
    void add(std::size_t run, const double* u, const double* margin, const double* freq);
    void merge(const YieldStats& o);

    std::size_t values() const { return values_; }
    std::size_t rules() const { return rules_; }
    std::size_t runs() const { return runs_; }
    std::size_t passed() const { return passed_; }
    std::size_t failed() const { return runs_ - passed_; }
    double yield() const;  // NaN for no runs
    Interval interval() const { return yield_interval(passed_, runs_); }
    const RuleFails& rule_fails(std::size_t rule) const { return fails_[rule]; }
    // The failing runs of lowest numbers, in run order, at most keep_failed of them; failed()
    // counts them all.
    std::vector<FailedRun> failed_runs() const;
    // Every value, by the size of its overall correlation, then of its largest per-rule one
    // (NaN last), then in the values' order.
    std::vector<Driver> drivers() const;

private:
    // Running means and co-moments (Welford, merged as Chan et al.).
    struct Moments {
        double n = 0, mean_y = 0, m2_y = 0;
        std::vector<double> mean_u, m2_u, c_uy;  // per value
    };
    static void add_to(Moments& m, const double* u, double y);
    static void merge_into(Moments& m, const Moments& o);
    static double correlation(const Moments& m, std::size_t k);
    void trim_failed() const;

    std::size_t values_, rules_, keep_;
    std::size_t runs_ = 0, passed_ = 0;
    std::vector<RuleFails> fails_;
    std::vector<Moments> margin_;  // per rule
    Moments pass_;
    mutable std::vector<FailedRun> failed_runs_;
};

}  // namespace korvu::studies
