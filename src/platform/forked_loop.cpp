#include "platform/forked_loop.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace korvu::inline KORVU_NS {

namespace {

// Most of it is room for text that is never written: no swap is set aside for it, and
// only the pages written are ever backed.
void* map_anonymous(std::size_t bytes, bool shared) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void reap(pid_t pid) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::size_t aligned(std::size_t x) { return (x + 63) / 64 * 64; }

}  // namespace

ForkedResults& ForkedResults::operator=(ForkedResults&& o) noexcept {
    if (this != &o) {
        this->~ForkedResults();
        n_ = o.n_, elem_size_ = o.elem_size_, text_max_ = o.text_max_, chunk_ = o.chunk_;
        text_at_ = o.text_at_, ends_at_ = o.ends_at_, bytes_ = o.bytes_;
        shared_ = o.shared_, local_ = o.local_, here_ = std::move(o.here_);
        o.shared_ = o.local_ = nullptr;
        o.n_ = 0;
    }
    return *this;
}

ForkedResults::~ForkedResults() {
    if (shared_) ::munmap(shared_, bytes_);
    if (local_) ::munmap(local_, bytes_);
    shared_ = local_ = nullptr;
}

std::string_view ForkedResults::text(std::size_t i) const {
    const char* b = base(i);
    const std::size_t first = begin_of(chunk_of(i));
    const std::size_t* ends = reinterpret_cast<const std::size_t*>(b + ends_at_);  // within the chunk
    const std::size_t from = i == first ? 0 : ends[i - 1];
    return std::string_view(b + text_at_ + first * text_max_ + from, ends[i] - from);
}

ForkedResults run_forked(std::size_t n, int workers, std::size_t elem_size, std::size_t text_max,
                         const ForkedBody& body) {
    ForkedResults r;
    if (n == 0) return r;
    const std::size_t procs = workers < 1 ? 1 : std::min(static_cast<std::size_t>(workers), n - 1 > 0 ? n - 1 : 1);
    r.n_ = n;
    r.elem_size_ = elem_size;
    r.text_max_ = text_max;
    // Processes take chunks one after another as they get through them: on a busy machine
    // some run at half speed, and fixed shares would make everyone wait for those. Item 0
    // is a chunk of its own.
    r.chunk_ = procs <= 1 ? std::max<std::size_t>(1, n - 1) : std::clamp<std::size_t>(n / (procs * 8), 1, 256);
    const std::size_t chunks = 1 + (n - 1 + r.chunk_ - 1) / r.chunk_;
    auto end_of = [&](std::size_t k) { return k == 0 ? 1 : std::min(n, 1 + k * r.chunk_); };

    // The results at their places; room for text_max characters an item, each chunk's text
    // packed from its start, and where each item's ends there; a byte a chunk, set once
    // every one of its items is in (only a set byte counts, whatever else a worker did);
    // the next chunk to take; and a stop sign once a chunk has failed, since everything
    // after it is wasted.
    struct Control {
        std::size_t next;
        int stop;
    };
    r.text_at_ = aligned(n * elem_size);
    r.ends_at_ = aligned(r.text_at_ + n * text_max);
    const std::size_t finished_at = aligned(r.ends_at_ + n * sizeof(std::size_t)),
                      control_at = aligned(finished_at + chunks);
    r.bytes_ = control_at + sizeof(Control);
    r.here_.assign(chunks, 0);
    r.shared_ = map_anonymous(r.bytes_, procs > 1);
    if (!r.shared_) throw std::bad_alloc();
    char* const shared = static_cast<char*>(r.shared_);
    char* const finished = shared + finished_at;
    Control* const control = reinterpret_cast<Control*>(shared + control_at);  // zeroed by mmap

    auto run_chunk = [&](std::size_t k, char* mem) {
        const std::size_t b = r.begin_of(k), e = end_of(k);
        char* const text = mem + r.text_at_ + b * text_max;
        std::size_t* const ends = reinterpret_cast<std::size_t*>(mem + r.ends_at_);
        std::size_t used = 0;
        for (std::size_t i = b; i < e; ++i) {
            used += body(i, mem + i * elem_size, text + used);
            ends[i] = used;
        }
    };
    run_chunk(0, shared);
    if (procs <= 1) {
        for (std::size_t k = 1; k < chunks; ++k) run_chunk(k, shared);
        return r;
    }
    control->next = 1;

    // A fork costs a good part of a millisecond, so workers start workers: a process hands
    // half of the processes still to start to a new one, and the last one runs after about
    // log2(procs) forks instead of procs - 1.
    std::size_t to_start = procs - 1;
    bool worker = false;
    pid_t parent = ::getpid();
    std::vector<pid_t> children;
    while (to_start > 0) {
        const std::size_t handed = to_start / 2;
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A worker whose parent is gone (killed, say) goes too, with nothing left
            // to give its results to.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);
            worker = true;
            parent = ::getpid();
            children.clear();
            to_start = handed;
            continue;
        }
        if (pid < 0) break;  // fewer processes, the same chunks
        children.push_back(pid);
        to_start -= handed + 1;
    }

    for (;;) {
        if (__atomic_load_n(&control->stop, __ATOMIC_RELAXED)) break;
        const std::size_t k = __atomic_fetch_add(&control->next, 1, __ATOMIC_RELAXED);
        if (k >= chunks) break;
        try {
            run_chunk(k, shared);
            __atomic_store_n(&finished[k], 1, __ATOMIC_RELEASE);
        } catch (...) {
            __atomic_store_n(&control->stop, 1, __ATOMIC_RELAXED);
            break;
        }
    }
    // Every process waits for the ones it started, so the caller's wait covers them all.
    for (pid_t pid : children) reap(pid);
    // A worker leaves by _exit only: no stdio flush, no exit handlers of the parent's copy,
    // nothing on the parent's streams.
    if (worker) ::_exit(0);

    // In order, as a plain loop: a chunk nobody finished is computed here, so the first
    // fault surfaces as the exception the loop would throw. It goes to memory of this
    // process alone, out of reach of a worker that might not be quite gone.
    for (std::size_t k = 1; k < chunks; ++k) {
        if (__atomic_load_n(&finished[k], __ATOMIC_ACQUIRE) == 1) continue;
        if (!r.local_) r.local_ = map_anonymous(r.bytes_, false);
        if (!r.local_) throw std::bad_alloc();
        r.here_[k] = 1;
        run_chunk(k, static_cast<char*>(r.local_));
    }
    return r;
}

}  // namespace korvu
