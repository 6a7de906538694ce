#include "studies/yield.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvu::inline KORVU_NS::studies {

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Z95 = 1.959963984540054;  // the normal quantile of 97.5 %

}  // namespace

Interval yield_interval(std::size_t pass, std::size_t n) {
    if (n == 0) return {0, 1};
    const double N = static_cast<double>(n), p = static_cast<double>(pass) / N, z2 = Z95 * Z95;
    const double centre = (p + z2 / (2 * N)) / (1 + z2 / N);
    const double half = Z95 / (1 + z2 / N) * std::sqrt(p * (1 - p) / N + z2 / (4 * N * N));
    // At 0 and n one end is the proportion itself; the formula gets there only to rounding.
    return {pass == 0 ? 0 : std::max(0.0, centre - half), pass == n ? 1 : std::min(1.0, centre + half)};
}

std::vector<std::pair<double, std::size_t>> RuleFails::most_common(std::size_t count) const {
    std::vector<std::pair<double, std::size_t>> v(at.begin(), at.end());
    std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (v.size() > count) v.resize(count);
    return v;
}

YieldStats::YieldStats(std::size_t values, std::size_t rules, std::size_t keep_failed)
    : values_(values), rules_(rules), keep_(keep_failed), fails_(rules), margin_(rules) {
    for (Moments* m : {&pass_}) m->mean_u.assign(values, 0), m->m2_u.assign(values, 0), m->c_uy.assign(values, 0);
    for (Moments& m : margin_) m.mean_u.assign(values, 0), m.m2_u.assign(values, 0), m.c_uy.assign(values, 0);
}

void YieldStats::add_to(Moments& m, const double* u, double y) {
    m.n += 1;
    const double dy = y - m.mean_y;
    m.mean_y += dy / m.n;
    const double dy2 = y - m.mean_y;
    m.m2_y += dy * dy2;
    for (std::size_t k = 0; k < m.mean_u.size(); ++k) {
        const double du = u[k] - m.mean_u[k];
        m.mean_u[k] += du / m.n;
        m.m2_u[k] += du * (u[k] - m.mean_u[k]);
        m.c_uy[k] += du * dy2;
    }
}

void YieldStats::merge_into(Moments& m, const Moments& o) {
    if (o.n == 0) return;
    if (m.n == 0) {
        m = o;
        return;
    }
    const double n = m.n + o.n, w = m.n * o.n / n;
    const double dy = o.mean_y - m.mean_y;
    for (std::size_t k = 0; k < m.mean_u.size(); ++k) {
        const double du = o.mean_u[k] - m.mean_u[k];
        m.c_uy[k] += o.c_uy[k] + du * dy * w;
        m.m2_u[k] += o.m2_u[k] + du * du * w;
        m.mean_u[k] += du * o.n / n;
    }
    m.m2_y += o.m2_y + dy * dy * w;
    m.mean_y += dy * o.n / n;
    m.n = n;
}

double YieldStats::correlation(const Moments& m, std::size_t k) {
    if (!(m.m2_y > 0) || !(m.m2_u[k] > 0)) return NaN;
    const double r = m.c_uy[k] / std::sqrt(m.m2_y * m.m2_u[k]);
    return std::clamp(r, -1.0, 1.0);
}

void YieldStats::add(std::size_t run, const double* u, const double* margin, const double* freq) {
    ++runs_;
    FailedRun f{run, rules_, NaN, NaN, 0};
    for (std::size_t r = 0; r < rules_; ++r) {
        if (std::isfinite(margin[r])) add_to(margin_[r], u, margin[r]);
        if (margin[r] >= 0) continue;
        ++fails_[r].fails;
        if (!std::isnan(freq[r])) ++fails_[r].at[freq[r]];
        if (f.rules_failed++ == 0) f.rule = r, f.freq = freq[r], f.margin = margin[r];
    }
    const bool pass = f.rules_failed == 0;
    passed_ += pass;
    add_to(pass_, u, pass ? 1 : 0);
    if (!pass && keep_ > 0) {
        failed_runs_.push_back(f);
        if (failed_runs_.size() >= 2 * keep_) trim_failed();
    }
}

void YieldStats::trim_failed() const {
    std::sort(failed_runs_.begin(), failed_runs_.end(), [](const FailedRun& a, const FailedRun& b) { return a.run < b.run; });
    if (failed_runs_.size() > keep_) failed_runs_.resize(keep_);
}

void YieldStats::merge(const YieldStats& o) {
    runs_ += o.runs_;
    passed_ += o.passed_;
    for (std::size_t r = 0; r < rules_; ++r) {
        fails_[r].fails += o.fails_[r].fails;
        for (const auto& [f, count] : o.fails_[r].at) fails_[r].at[f] += count;
        merge_into(margin_[r], o.margin_[r]);
    }
    merge_into(pass_, o.pass_);
    failed_runs_.insert(failed_runs_.end(), o.failed_runs_.begin(), o.failed_runs_.end());
    trim_failed();
}

double YieldStats::yield() const { return runs_ ? static_cast<double>(passed_) / static_cast<double>(runs_) : NaN; }

std::vector<FailedRun> YieldStats::failed_runs() const {
    trim_failed();
    return failed_runs_;
}

std::vector<Driver> YieldStats::drivers() const {
    std::vector<Driver> d(values_);
    for (std::size_t k = 0; k < values_; ++k) {
        d[k].value = k;
        d[k].overall = correlation(pass_, k);
        for (const Moments& m : margin_) d[k].per_rule.push_back(correlation(m, k));
    }
    // NaN sizes come last: -1 is below every size.
    const auto size = [](double x) { return std::isnan(x) ? -1.0 : std::fabs(x); };
    const auto largest = [&](const Driver& x) {
        double m = -1;
        for (double r : x.per_rule) m = std::max(m, size(r));
        return m;
    };
    std::stable_sort(d.begin(), d.end(), [&](const Driver& a, const Driver& b) {
        if (size(a.overall) != size(b.overall)) return size(a.overall) > size(b.overall);
        return largest(a) > largest(b);
    });
    return d;
}

}  // namespace korvu::studies
