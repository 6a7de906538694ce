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

// Under ThreadSanitizer this file is built without it (CMakeLists.txt) and KORVU_TSAN set.
#if defined(KORVU_TSAN) || defined(__SANITIZE_THREAD__)
#undef KORVU_TSAN
#define KORVU_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVU_TSAN 1
#endif
#endif
#ifdef KORVU_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace korvu::inline KORVU_NS::cli {

namespace {

// ThreadSanitizer sees none of oneTBB's own synchronisation (Debian's library, and oneTBB's
// code here, are not built for it): each piece of work is told to follow what the pool was
// given and what ended before it, and what follows the pool to follow every piece.
struct Handoff {
#ifdef KORVU_TSAN
    char at = 0;
    void begin() { __tsan_acquire(&at); }
    void end() { __tsan_release(&at); }
#else
    void begin() {}
    void end() {}
#endif
};

// A piece of work between begin and end.
struct Piece {
    Handoff& h;
    explicit Piece(Handoff& h) : h(h) { h.begin(); }
    ~Piece() { h.end(); }
};

// The pool's caller, once the work is over, however it ends.
struct Joined {
    Handoff& h;
    ~Joined() { h.begin(); }
};

}  // namespace

// oneTBB counts the processors of the process's affinity as it starts.
int default_threads() { return tbb::info::default_concurrency(); }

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
    Handoff h;
    h.end();
    const Joined joined{h};
    impl_->arena.execute([&] {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
            const Piece piece(h);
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
    Handoff h;
    h.end();
    const Joined joined{h};
    impl_->arena.execute([&] {
        tbb::parallel_pipeline(
            std::max<std::size_t>(1, in_flight),
            tbb::make_filter<void, std::size_t>(tbb::filter_mode::serial_in_order,
                                                [&](tbb::flow_control& fc) -> std::size_t {
                                                    const Piece piece(h);
                                                    if (next >= end.load()) {
                                                        fc.stop();
                                                        return 0;
                                                    }
                                                    return next++;
                                                }) &
                tbb::make_filter<std::size_t, std::size_t>(tbb::filter_mode::parallel,
                                                           [&](std::size_t k) {
                                                               const Piece piece(h);
                                                               if (!make(k, slot())) {
                                                                   std::size_t e = end.load();
                                                                   while (k + 1 < e && !end.compare_exchange_weak(e, k + 1)) {
                                                                   }
                                                               }
                                                               return k;
                                                           }) &
                tbb::make_filter<std::size_t, void>(tbb::filter_mode::serial_in_order, [&](std::size_t k) {
                    const Piece piece(h);
                    if (k < end.load()) take(k);
                }));
    });
}

}  // namespace korvu::cli
