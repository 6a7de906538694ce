#include "studies/sweep_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>

#include "core/build.h"
#include "core/full_text.h"
#include "core/processors.h"
#include "studies/fixed_ranges.h"
#include "studies/study_error.h"
#include "studies/pool.h"

namespace korvu::inline KORVU_NS::studies {

namespace {

// A sweep beyond this many points is a typing slip, not a wish.
constexpr long double MAX_POINTS = 10000000;

std::string trimmed(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

WorkReal SweepPlan::freq(std::size_t i) const {
    if (!listed_.empty()) return listed_[i];
    if (linear_) {
        if (i + 1 == count_) return end_;
        return start_ + (end_ - start_) * WorkReal(static_cast<long double>(i)) / WorkReal(static_cast<long double>(count_ - 1));
    }
    return i == 0 ? start_ : exp(ln10_ * WorkReal(static_cast<long double>(i)) / WorkReal(static_cast<long double>(points_per_decade))) * start_;
}

std::vector<WorkReal> SweepPlan::list() const {
    std::vector<WorkReal> all(size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = freq(i);
    return all;
}

std::optional<studies::PlanError::Fault> frequency_fault(long double f) {
    // Beyond the 6-byte real's range the engine would end on an overflow.
    if (f > HIGHEST_FREQ) return studies::PlanError::Fault::ABOVE_RANGE;
    if (f < LOWEST_FREQ) return studies::PlanError::Fault::BELOW_RANGE;
    return std::nullopt;
}

SweepPlan plan_range(int code) {
    if (code == 0) throw PlanError(PlanError::Fault::USER_RANGE);
    studies::RangeColumns c;
    if (code < 1 || code > studies::RANGE_LABEL_LAST || !studies::range_columns(code, 0, 0, c))
        throw PlanError(PlanError::Fault::NO_RANGE_CODE, PlanError::End::NONE, code);
    SweepPlan p;
    for (int w = studies::FIRST_CURVE_COLUMN; w <= c.columns - 1; ++w) p.listed_.push_back(studies::column_freq(c, w));
    p.points_per_decade = static_cast<int>(std::lround(to_ld(c.cols_per_decade)));
    p.describe = "range " + std::to_string(code) + " (" + trimmed(studies::range_label(code)) + " Hz)";
    return p;
}

namespace {

// --from and --to of a sweep of either kind.
void check_ends(long double from, long double to) {
    if (!std::isfinite(from) || !std::isfinite(to) || from <= 0 || to <= 0) throw PlanError(PlanError::Fault::NOT_ABOVE_ZERO);
    if (const auto f = frequency_fault(from)) throw PlanError(*f, PlanError::End::FROM);
    if (const auto f = frequency_fault(to)) throw PlanError(*f, PlanError::End::TO);
    if (to <= from) throw PlanError(PlanError::Fault::TO_NOT_ABOVE_FROM);
}

}  // namespace

SweepPlan plan_span(long double from, long double to, int ppd) {
    check_ends(from, to);
    if (ppd < 1) throw PlanError(PlanError::Fault::PPD_BELOW_ONE);
    const long double steps = std::floor(std::log10(to / from) * ppd + 1e-9L);
    if (steps + 1 > MAX_POINTS) throw PlanError(PlanError::Fault::TOO_MANY_POINTS);
    SweepPlan p;
    p.count_ = static_cast<std::size_t>(steps) + 1;
    p.ln10_ = ln(WorkReal(10));
    p.start_ = WorkReal(from);
    p.points_per_decade = ppd;
    p.describe = full_text(from) + " Hz to " + full_text(to) + " Hz";
    return p;
}

SweepPlan plan_linear(long double from, long double to, long points) {
    check_ends(from, to);
    if (points < 2) throw PlanError(PlanError::Fault::POINTS_BELOW_TWO);
    if (points > MAX_POINTS) throw PlanError(PlanError::Fault::TOO_MANY_POINTS);
    SweepPlan p;
    p.linear_ = true;
    p.count_ = static_cast<std::size_t>(points);
    p.start_ = WorkReal(from);
    p.end_ = WorkReal(to);
    p.describe = full_text(from) + " Hz to " + full_text(to) + " Hz, " + std::to_string(points) + " points evenly spaced";
    return p;
}

int sweep_workers(std::size_t points, int forced) {
    if (forced >= 1) return forced;
    // A thread's start costs some tens of microseconds: worth it from a few hundred points
    // on, so the graph's ranges keep to one. The rows are taken in order by this thread, so
    // it keeps a core of its own; beyond 8 workers a 10,001-point sweep took longer and more
    // processor time on a 15-core machine, the more so when other work shared it.
    constexpr std::size_t MIN_SHARE = 200, MAX_WORKERS = 8;
    const auto cores = static_cast<std::size_t>(usable_processors());
    return static_cast<int>(std::max<std::size_t>(1, std::min({cores - 1, points / MIN_SHARE, MAX_WORKERS})));
}

namespace {

// A block of rows in the making, in a ring of them: block k lives in place k % ring size.
struct Block {
    std::size_t first = 0, count = 0;  // its rows
    std::vector<ResponsePoint> points;
    std::unique_ptr<char[]> text;      // untouched room is never paged in
    std::size_t text_size = 0;
    std::size_t good = 0;              // rows before the first fault, all of them without one
    std::exception_ptr fault;
};

constexpr std::size_t MIN_BLOCK = 256;

void fill(Block& b, std::size_t k, std::size_t rows_per_block, const SweepPlan& plan,
          const std::vector<const Engine*>& engines, const RowText& text, std::vector<Workspace>& ws) {
    b.first = k * rows_per_block;
    b.count = std::min(rows_per_block, plan.size() - b.first);
    b.text_size = 0;
    b.good = b.count;
    b.fault = nullptr;
    const std::size_t e = engines.size();
    std::size_t r = 0;
    try {
        for (; r < b.count; ++r) {
            const WorkReal f = plan.freq(b.first + r);
            ResponsePoint* row = &b.points[r * e];
            for (std::size_t j = 0; j < e; ++j) {
                const Solution s = engines[j]->solve(f, ws[j]);
                if (s.refused) throw studies::StudyError("the node definitions cannot be analysed");
                if (s.error) throw *s.error;
                row[j] = ResponsePoint{f, s.gain, s.phase, s.zin, s.zout, s.zero_gain, s.y11, s.y12, s.y21, s.y22};
            }
            if (text.put) b.text_size = static_cast<std::size_t>(text.put(row, b.text.get() + b.text_size) - b.text.get());
        }
    } catch (...) {
        b.good = r;
        b.fault = std::current_exception();
    }
}

}  // namespace

void run_sweep(const SweepPlan& plan, const std::vector<const Engine*>& engines, int workers,
               const RowText& text, const std::function<void(const SweepBlock&)>& take) {
    if (plan.size() == 0 || engines.empty()) return;
    const std::size_t n = plan.size(), threads = static_cast<std::size_t>(std::max(1, workers));
    // Blocks small enough that every thread gets several (a busy machine runs some at
    // half speed), and few enough bytes that any number of rows keeps to a few megabytes.
    const std::size_t row_room = std::max<std::size_t>(1, text.max) + engines.size() * sizeof(ResponsePoint);
    // A block of a few hundred rows at least: a thread that sleeps and wakes for every
    // few rows spends more time in the scheduler than on the rows.
    const std::size_t most = std::max<std::size_t>(1, (std::size_t{1} << 18) / row_room);
    const std::size_t rows_per_block = std::min(most, std::max<std::size_t>(n / (threads * 4), MIN_BLOCK));
    const std::size_t blocks = (n + rows_per_block - 1) / rows_per_block;
    std::vector<Block> ring(std::min(blocks, 3 * threads + 2));
    for (Block& b : ring) {
        b.points.resize(rows_per_block * engines.size());
        if (text.put) b.text.reset(new char[rows_per_block * text.max]);
    }
    // The workers, and as before one more thread, which hands the blocks on; a sweep of one
    // worker is this thread alone.
    const std::size_t busy = std::min(threads, blocks);
    Pool pool(static_cast<int>(busy > 1 ? busy + 1 : 1));
    std::vector<std::vector<Workspace>> ws(static_cast<std::size_t>(pool.threads()), std::vector<Workspace>(engines.size()));
    pool.stream(
        blocks, ring.size(),
        [&](std::size_t k, int slot) {
            Block& b = ring[k % ring.size()];
            fill(b, k, rows_per_block, plan, engines, text, ws[static_cast<std::size_t>(slot)]);
            return b.fault == nullptr;  // nothing after a fault is wanted
        },
        [&](std::size_t k) {
            const Block& b = ring[k % ring.size()];
            if (b.good > 0 || !b.fault)
                take(SweepBlock{b.first, b.good, b.points.data(), std::string_view(b.text.get(), b.text_size)});
            if (b.fault) std::rethrow_exception(b.fault);
        });
}

}  // namespace korvu::studies
