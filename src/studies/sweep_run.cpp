#include "studies/sweep_run.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "core/build.h"
#include "core/full_text.h"
#include "core/processors.h"
#include "studies/fixed_ranges.h"
#include "studies/study_error.h"

namespace korvu::inline KORVU_NS::cli {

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
    using studies::PlanError;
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
    using studies::PlanError;
    if (!std::isfinite(from) || !std::isfinite(to) || from <= 0 || to <= 0) throw PlanError(PlanError::Fault::NOT_ABOVE_ZERO);
    if (const auto f = frequency_fault(from)) throw PlanError(*f, PlanError::End::FROM);
    if (const auto f = frequency_fault(to)) throw PlanError(*f, PlanError::End::TO);
    if (to <= from) throw PlanError(PlanError::Fault::TO_NOT_ABOVE_FROM);
}

}  // namespace

SweepPlan plan_span(long double from, long double to, int ppd) {
    check_ends(from, to);
    using studies::PlanError;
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
    using studies::PlanError;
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

// A block of rows in the making. Blocks take turns in a ring of slots: block k lives in
// slot k % slots until it is taken.
struct Block {
    std::size_t first = 0, count = 0;  // its rows
    std::vector<ResponsePoint> points;
    std::unique_ptr<char[]> text;      // untouched room is never paged in
    std::size_t text_size = 0;
    std::size_t good = 0;              // rows before the first fault, all of them without one
    std::exception_ptr fault;
    bool done = false;
};

class Pool {
public:
    static constexpr std::size_t MIN_BLOCK = 256;

    Pool(const SweepPlan& plan, const std::vector<const Engine*>& engines, int workers, const RowText& text)
        : plan_(plan), engines_(engines), text_(text) {
        const std::size_t n = plan.size(), threads = static_cast<std::size_t>(std::max(1, workers));
        // Blocks small enough that every thread gets several (a busy machine runs some at
        // half speed), and few enough bytes that any number of rows keeps to a few megabytes.
        const std::size_t row_room = std::max<std::size_t>(1, text.max) + engines.size() * sizeof(ResponsePoint);
        // A block of a few hundred rows at least: a thread that sleeps and wakes for every
        // few rows spends more time in the scheduler than on the rows.
        const std::size_t most = std::max<std::size_t>(1, (std::size_t{1} << 18) / row_room);
        rows_per_block_ = std::min(most, std::max<std::size_t>(n / (threads * 4), MIN_BLOCK));
        blocks_ = (n + rows_per_block_ - 1) / rows_per_block_;
        ring_.resize(std::min(blocks_, 3 * threads + 2));
        for (Block& b : ring_) {
            b.points.resize(rows_per_block_ * engines.size());
            if (text.put) b.text.reset(new char[rows_per_block_ * text.max]);
        }
        for (std::size_t t = 0; t < std::min(threads, blocks_); ++t) threads_.emplace_back([this] { work(); });
    }

    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    void take_all(const std::function<void(const SweepBlock&)>& take) {
        for (std::size_t k = 0; k < blocks_; ++k) {
            Block& b = ring_[k % ring_.size()];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [&] { return b.done; });
            }
            if (b.good > 0 || !b.fault)
                take(SweepBlock{b.first, b.good, b.points.data(), std::string_view(b.text.get(), b.text_size)});
            if (b.fault) std::rethrow_exception(b.fault);
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                b.done = false;
                taken_ = k + 1;
            }
            room_.notify_one();  // one slot is free: one worker can go on
        }
    }

private:
    void work() {
        std::vector<Workspace> ws(engines_.size());
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [&] { return stop_ || next_ >= blocks_ || next_ < taken_ + ring_.size(); });
                if (stop_ || next_ >= blocks_) return;
                k = next_++;
            }
            Block& b = ring_[k % ring_.size()];
            fill(b, k, ws);
            bool faulted;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                b.done = true;
                faulted = b.fault != nullptr;
                // Nothing after a fault is wanted.
                if (faulted) stop_ = true;
            }
            ready_.notify_one();  // only the taker waits for blocks
            if (faulted) room_.notify_all();
        }
    }

    void fill(Block& b, std::size_t k, std::vector<Workspace>& ws) {
        b.first = k * rows_per_block_;
        b.count = std::min(rows_per_block_, plan_.size() - b.first);
        b.text_size = 0;
        b.good = b.count;
        b.fault = nullptr;
        const std::size_t e = engines_.size();
        std::size_t r = 0;
        try {
            for (; r < b.count; ++r) {
                const WorkReal f = plan_.freq(b.first + r);
                ResponsePoint* row = &b.points[r * e];
                for (std::size_t j = 0; j < e; ++j) {
                    const Solution s = engines_[j]->solve(f, ws[j]);
                    if (s.refused) throw studies::StudyError("the node definitions cannot be analysed");
                    if (s.error) throw *s.error;
                    row[j] = ResponsePoint{f, s.gain, s.phase, s.zin, s.zout, s.zero_gain, s.y11, s.y12, s.y21, s.y22};
                }
                if (text_.put) b.text_size = static_cast<std::size_t>(text_.put(row, b.text.get() + b.text_size) - b.text.get());
            }
        } catch (...) {
            b.good = r;
            b.fault = std::current_exception();
        }
    }

    const SweepPlan& plan_;
    const std::vector<const Engine*>& engines_;
    const RowText& text_;
    std::size_t rows_per_block_ = 1, blocks_ = 0;
    std::vector<Block> ring_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;  // a block done; a slot free (or stop)
    std::size_t next_ = 0, taken_ = 0;
    bool stop_ = false;
};

}  // namespace

void run_sweep(const SweepPlan& plan, const std::vector<const Engine*>& engines, int workers,
               const RowText& text, const std::function<void(const SweepBlock&)>& take) {
    if (plan.size() == 0 || engines.empty()) return;
    Pool pool(plan, engines, workers, text);
    pool.take_all(take);
}

}  // namespace korvu::cli
