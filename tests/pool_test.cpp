// The studies' one pool: the thread count it is given, work shared out, and a stream handed
// on in order, stopped by a failed item or a failing taker.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/processors.h"
#include "studies/pool.h"

using namespace korvu::studies;

namespace {

// True once count threads are inside at the same time; false if that has not happened
// within a generous bound (fewer threads than asked for run).
struct Gathering {
    explicit Gathering(int count) : count(count) {}
    bool arrive() {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        cv.notify_all();
        return cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= count; });
    }
    const int count;
    int inside = 0;
    std::mutex m;
    std::condition_variable cv;
};

}  // namespace

TEST(Pool, ForEachDoesEveryItemOnceOnTheThreadsAskedFor) {
    // More threads than processors: the count asked for still runs, all of them at once.
    const int many = korvu::usable_processors() + 2;
    for (const int threads : {1, 2, many}) {
        SCOPED_TRACE(threads);
        Pool pool(threads);
        ASSERT_EQ(pool.threads(), threads);
        const std::size_t n = 1000;
        std::vector<std::atomic<int>> done(n);
        std::mutex m;
        std::set<std::thread::id> ran_on;
        std::vector<std::thread::id> by_slot(static_cast<std::size_t>(threads));
        Gathering all(threads);
        std::atomic<bool> gathered{false}, slot_shared{false}, slot_out{false};
        pool.for_each(n, [&](std::size_t i, int slot) {
            if (slot < 0 || slot >= threads) {
                slot_out = true;
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(m);
                ran_on.insert(std::this_thread::get_id());
                auto& owner = by_slot[static_cast<std::size_t>(slot)];
                if (owner == std::thread::id()) owner = std::this_thread::get_id();
                if (owner != std::this_thread::get_id()) slot_shared = true;
            }
            // The first item each thread meets waits for the others (with one thread, at once).
            thread_local int met = 0;
            if (met != threads) {
                met = threads;
                if (all.arrive()) gathered = true;
            }
            ++done[i];
        });
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(done[i], 1) << i;
        EXPECT_FALSE(slot_out);
        EXPECT_FALSE(slot_shared);
        EXPECT_TRUE(gathered);
        EXPECT_EQ(ran_on.size(), static_cast<std::size_t>(threads));
        if (threads == 1) EXPECT_EQ(*ran_on.begin(), std::this_thread::get_id());
    }
}

TEST(Pool, ForEachThrowsTheWorkersException) {
    for (const int threads : {1, 4}) {
        Pool pool(threads);
        EXPECT_THROW(pool.for_each(500, [](std::size_t i, int) {
            if (i == 321) throw std::runtime_error("item 321");
        }), std::runtime_error);
        // The pool serves again after a failure.
        std::atomic<std::size_t> sum{0};
        pool.for_each(100, [&](std::size_t i, int) { sum += i; });
        EXPECT_EQ(sum, 4950u);
    }
}

// Run again under taskset on one processor, this test checks that the default is one thread.
TEST(Pool, DefaultIsTheProcessorsThisProcessMayUse) {
    if (std::getenv("KORVU_POOL_ON_ONE")) {
        EXPECT_EQ(Pool(0).threads(), 1);
        return;
    }
    EXPECT_EQ(Pool(0).threads(), korvu::usable_processors());
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) ++first;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const int status = std::system(("KORVU_POOL_ON_ONE=1 taskset -c " + std::to_string(first) + " '" + self +
                                    "' --gtest_filter=Pool.DefaultIsTheProcessorsThisProcessMayUse").c_str());
    EXPECT_EQ(status, 0);
}

// Item k takes ring place k % in_flight while it lives: no two live items share one.
TEST(Pool, StreamHandsItemsOnInOrderWithFewAtOnce) {
    for (const int threads : {1, 3, 9}) {
        for (const std::size_t in_flight : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(in_flight) + " in flight");
            Pool pool(threads);
            const std::size_t n = 300;
            std::vector<std::atomic<long>> place(in_flight);
            for (auto& p : place) p = -1;
            std::atomic<std::size_t> live{0}, most{0};
            std::atomic<bool> clash{false};
            std::vector<std::size_t> taken;
            pool.stream(n, in_flight,
                        [&](std::size_t k, int) {
                            const std::size_t now = ++live;
                            for (std::size_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
                            }
                            long free = -1;
                            if (!place[k % in_flight].compare_exchange_strong(free, static_cast<long>(k))) clash = true;
                            return true;
                        },
                        [&](std::size_t k) {
                            taken.push_back(k);
                            place[k % in_flight] = -1;
                            --live;
                        });
            ASSERT_EQ(taken.size(), n);
            for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(taken[k], k);
            EXPECT_FALSE(clash);
            EXPECT_LE(most, in_flight);
        }
    }
}

TEST(Pool, StreamStopsAfterAFailedItemOrAFailingTaker) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Pool pool(threads);
        // Items 40 and 70 fail: 0..40 are taken, nothing after, whichever is made first.
        std::vector<std::size_t> taken;
        pool.stream(200, 8, [](std::size_t k, int) { return k != 40 && k != 70; },
                    [&](std::size_t k) { taken.push_back(k); });
        ASSERT_EQ(taken.size(), 41u);
        for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k], k);
        // The taker's exception comes out here, and nothing is taken after it.
        taken.clear();
        EXPECT_THROW(pool.stream(200, 8, [](std::size_t, int) { return true; },
                                 [&](std::size_t k) {
                                     if (k == 13) throw std::runtime_error("no room");
                                     taken.push_back(k);
                                 }),
                     std::runtime_error);
        EXPECT_EQ(taken.size(), 13u);
    }
}

// A maker's exception ends the stream too: what was taken is a run from 0 short of the
// failed item, and the pool serves again.
TEST(Pool, StreamThrowsAMakersException) {
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        Pool pool(threads);
        std::vector<std::size_t> taken;
        EXPECT_THROW(pool.stream(200, 6,
                                 [](std::size_t k, int) {
                                     if (k == 50) throw std::runtime_error("item 50");
                                     return true;
                                 },
                                 [&](std::size_t k) { taken.push_back(k); }),
                     std::runtime_error);
        EXPECT_LE(taken.size(), 50u);
        for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k], k);
        taken.clear();
        pool.stream(30, 6, [](std::size_t, int) { return true; }, [&](std::size_t k) { taken.push_back(k); });
        EXPECT_EQ(taken.size(), 30u);
    }
}
