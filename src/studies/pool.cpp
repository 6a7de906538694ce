#include "studies/pool.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/processors.h"

namespace korvu::inline KORVU_NS::cli {

int default_threads() { return usable_processors(); }

struct Pool::Threads {
    // oneTBB's own pool is one thread a processor; a larger count needs it raised while
    // this pool lives.
    std::optional<tbb::global_control> wider;
    tbb::task_arena arena;
    explicit Threads(int n) : arena(n) {
        if (n > tbb::info::default_concurrency())
            wider.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(n));
    }
};

// One thread is this one: oneTBB's start (its libraries found and loaded, its pool made)
// would cost a short sweep more than its whole analysis.
Pool::Pool(int threads) : threads_(threads > 0 ? threads : default_threads()) {
    if (threads_ > 1) impl_ = std::make_unique<Threads>(threads_);
}

Pool::~Pool() = default;

namespace {

int slot() { return tbb::this_task_arena::current_thread_index(); }

}  // namespace

void Pool::for_each(std::size_t n, const std::function<void(std::size_t, int)>& work) {
    if (n == 0) return;
    if (!impl_) {
        for (std::size_t i = 0; i < n; ++i) work(i, 0);
        return;
    }
    impl_->arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
            const int s = slot();
            for (std::size_t i = r.begin(); i != r.end(); ++i) work(i, s);
        });
    });
}

void Pool::stream(std::size_t n, std::size_t in_flight, const std::function<bool(std::size_t, int)>& make,
                  const std::function<void(std::size_t)>& take) {
    if (n == 0) return;
    if (!impl_) {
        for (std::size_t k = 0; k < n; ++k) {
            const bool go_on = make(k, 0);
            take(k);
            if (!go_on) return;
        }
        return;
    }
    // Items from end on are neither begun nor taken: end falls to just after a failed one.
    std::atomic<std::size_t> end{n};
    std::size_t next = 0;
    impl_->arena.execute([&] {
        tbb::parallel_pipeline(
            std::max<std::size_t>(1, in_flight),
            tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                [&](tbb::flow_control& fc) -> std::size_t {
                                                    if (next >= end.load()) {
                                                        fc.stop();
                                                        return 0;
                                                    }
                                                    return next++;
                                                }) &
                tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                           [&](std::size_t k) {
                                                               if (!make(k, slot())) {
                                                                   std::size_t e = end.load();
                                                                   while (k + 1 < e && !end.compare_exchange_weak(e, k + 1)) {
                                                                   }
                                                               }
                                                               return k;
                                                           }) &
                tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t k) {
                    if (k < end.load()) take(k);
                }));
    });
}

}  // namespace korvu::cli
