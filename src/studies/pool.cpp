#include "studies/pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/processors.h"

namespace korvu::inline KORVU_NS::studies {

int default_threads() {
    static const int n = usable_processors();
    return n;
}

// The caller is slot 0 and threads - 1 workers the others. The workers sleep between
// pieces of work and wake once for each: a piece hands out its own items from there.
struct Pool::Threads {
    std::mutex m;
    std::condition_variable start, finished;
    const std::function<void(int)>* job = nullptr;
    unsigned long generation = 0;
    int running = 0;  // workers still in the current job
    bool quit = false;
    std::vector<std::thread> workers;

    explicit Threads(int n) {
        workers.reserve(static_cast<std::size_t>(n - 1));
        // A thread the system will not start is left out: no item depends on one.
        try {
            for (int s = 1; s < n; ++s) workers.emplace_back([this, s] { serve(s); });
        } catch (const std::system_error&) {
        }
    }

    ~Threads() {
        {
            const std::lock_guard<std::mutex> lock(m);
            quit = true;
        }
        start.notify_all();
        for (std::thread& t : workers) t.join();
    }

    void serve(int slot) {
        unsigned long seen = 0;
        for (;;) {
            const std::function<void(int)>* j;
            {
                std::unique_lock<std::mutex> lock(m);
                start.wait(lock, [&] { return quit || generation != seen; });
                if (quit) return;
                seen = generation;
                j = job;
            }
            (*j)(slot);  // a job catches its own exceptions
            {
                const std::lock_guard<std::mutex> lock(m);
                if (--running > 0) continue;
            }
            finished.notify_one();
        }
    }

    // job(slot) on every worker, and mine(0) here; back once all of them are over.
    void run(const std::function<void(int)>& each, const std::function<void()>& mine) {
        {
            const std::lock_guard<std::mutex> lock(m);
            job = &each;
            running = static_cast<int>(workers.size());
            ++generation;
        }
        start.notify_all();
        mine();
        std::unique_lock<std::mutex> lock(m);
        finished.wait(lock, [&] { return running == 0; });
    }
};

Pool::Pool(int threads) : threads_(threads > 0 ? threads : default_threads()) {
    if (threads_ > 1) impl_ = std::make_unique<Threads>(threads_);
}

Pool::~Pool() = default;

void Pool::for_each(std::size_t n, const std::function<void(std::size_t, int)>& work) {
    if (n == 0) return;
    if (!impl_) {
        for (std::size_t i = 0; i < n; ++i) work(i, 0);
        return;
    }
    // Items go out a chunk at a time from one counter: small chunks keep every thread busy
    // to the end, and the counter is touched once a chunk.
    const auto t = static_cast<std::size_t>(threads_);
    const std::size_t chunk = std::clamp<std::size_t>(n / (t * 16 + 1), 1, 64);
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const std::function<void(int)> body = [&](int slot) {
        try {
            for (;;) {
                const std::size_t first = next.fetch_add(chunk);
                if (first >= n) return;
                const std::size_t last = std::min(n, first + chunk);
                for (std::size_t i = first; i < last; ++i) work(i, slot);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure_lock);
            if (!failure) failure = std::current_exception();
            next = n;
        }
    };
    impl_->run(body, [&] { body(0); });
    if (failure) std::rethrow_exception(failure);
}

// The workers make the items; this thread takes them in order. Item k is begun only once
// item k - ring is taken, so its place in the ring is free.
void Pool::stream(std::size_t n, std::size_t in_flight, const std::function<bool(std::size_t, int)>& make,
                  const std::function<void(std::size_t)>& take) {
    if (n == 0) return;
    if (!impl_ || impl_->workers.empty()) {
        for (std::size_t k = 0; k < n; ++k) {
            const bool go_on = make(k, 0);
            take(k);
            if (!go_on) return;
        }
        return;
    }
    const std::size_t ring = std::max<std::size_t>(1, in_flight);
    std::mutex m;
    std::condition_variable ready, room;  // the taker's item done (or the end); a place free
    std::vector<char> done(ring, 0);
    std::size_t next = 0, taken = 0;
    std::size_t end = n;  // from end on, items are neither begun nor taken
    bool over = false;    // the taker has stopped
    std::exception_ptr failure;

    const std::function<void(int)> maker = [&](int slot) {
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(m);
                room.wait(lock, [&] { return over || next >= end || next < taken + ring; });
                if (over || next >= end) return;
                k = next++;
            }
            bool ok = false;
            std::exception_ptr fault;
            try {
                ok = make(k, slot);
            } catch (...) {
                fault = std::current_exception();
            }
            bool wake;
            {
                const std::lock_guard<std::mutex> lock(m);
                done[k % ring] = 1;
                if (fault && !failure) failure = fault;
                if (fault) end = std::min(end, taken);
                else if (!ok) end = std::min(end, k + 1);
                wake = k == taken || fault;
            }
            if (wake) ready.notify_one();  // only the taker waits on it
        }
    };
    std::exception_ptr refused;
    const auto taker = [&] {
        try {
            for (;;) {
                std::size_t k;
                {
                    std::unique_lock<std::mutex> lock(m);
                    ready.wait(lock, [&] { return taken >= end || done[taken % ring]; });
                    if (taken >= end) break;
                    k = taken;
                }
                take(k);
                {
                    const std::lock_guard<std::mutex> lock(m);
                    done[k % ring] = 0;
                    taken = k + 1;
                }
                room.notify_one();  // one place is free: one item can begin
            }
        } catch (...) {
            refused = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> lock(m);
            over = true;
        }
        room.notify_all();
    };
    impl_->run(maker, taker);
    if (refused) std::rethrow_exception(refused);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace korvu::studies
