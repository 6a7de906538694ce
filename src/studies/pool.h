// The one set of threads the studies run on: a count of threads, work shared out among them,
// and a stream of items made on any of them and handed on in order. Plain threads, woken
// once a piece of work rather than once an item.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>

namespace korvu::inline KORVU_NS::studies {

// One thread a processor this process may use (taskset, a container's cpuset), counted
// once.
int default_threads();

class Pool {
public:
    // threads 0 is default_threads(). More threads than processors are started all the
    // same: a count asked for is the count run on.
    explicit Pool(int threads);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int threads() const { return threads_; }

    // work(i, slot) for every i in 0..n, in no particular order. slot, 0..threads() - 1,
    // is the running thread's alone while it runs: an index for state kept a thread. The
    // first exception thrown (in time) ends the work and is thrown here.
    void for_each(std::size_t n, const std::function<void(std::size_t i, int slot)>& work);

    // Items 0..n made by make(k, slot) on any thread, at most in_flight of them at once
    // (item k may use place k % in_flight of a ring of in_flight), and handed to take(k)
    // one at a time in order as they are done. make returns false for an item that ends
    // the stream: none after it is begun, and those before it are still taken. An exception
    // from take ends the stream and is thrown here; so does one from make, and nothing more
    // is taken.
    void stream(std::size_t n, std::size_t in_flight, const std::function<bool(std::size_t k, int slot)>& make,
                const std::function<void(std::size_t k)>& take);

private:
    struct Threads;
    int threads_;
    std::unique_ptr<Threads> impl_;
};

}  // namespace korvu::studies
