// A loop over independent items spread over forked worker processes, for code whose state
// is global and so cannot run on threads. Each worker has its own copy of the process;
// only the items' results come back, through memory shared with the parent.
#pragma once
#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvu::inline KORVU_NS {

// Item i's result: elem_size bytes to slot and at most text_max characters of text to
// text. Returns the text's length.
using ForkedBody = std::function<std::size_t(std::size_t i, void* slot, char* text)>;

// Every item's result and text, left where they were written: long text goes out from
// there without a copy.
class ForkedResults {
public:
    ForkedResults() = default;
    ForkedResults(ForkedResults&& o) noexcept { *this = std::move(o); }
    ForkedResults& operator=(ForkedResults&& o) noexcept;
    ~ForkedResults();

    std::size_t size() const { return n_; }
    const void* item(std::size_t i) const { return base(i) + i * elem_size_; }
    std::string_view text(std::size_t i) const;

private:
    friend ForkedResults run_forked(std::size_t, int, std::size_t, std::size_t, const ForkedBody&);
    std::size_t chunk_of(std::size_t i) const { return i == 0 ? 0 : 1 + (i - 1) / chunk_; }
    std::size_t begin_of(std::size_t k) const { return k == 0 ? 0 : 1 + (k - 1) * chunk_; }
    const char* base(std::size_t i) const { return static_cast<const char*>(here_[chunk_of(i)] ? local_ : shared_); }

    std::size_t n_ = 0, elem_size_ = 0, text_max_ = 0, chunk_ = 1, text_at_ = 0, ends_at_ = 0, bytes_ = 0;
    void* shared_ = nullptr;  // what the workers wrote
    void* local_ = nullptr;   // the same layout, for chunks computed again here
    std::vector<char> here_;  // a chunk's results are in local_
};

// body for every item i in [0, n), as a plain loop in order would. Item 0 is computed here
// before any worker starts, so what it sets up (a cache, say) every worker inherits, and a
// fault in it costs no fork. The other items are shared out in chunks among `workers`
// processes: this one and workers - 1 forked ones. A chunk that no worker finished (it
// could not be started, threw or died) is computed here again in its turn, so the first
// fault surfaces as the exception the plain loop throws. Whatever else body changes in a
// worker's copy of the process is lost. Call it from a single-threaded process only (fork
// copies just the calling thread).
ForkedResults run_forked(std::size_t n, int workers, std::size_t elem_size, std::size_t text_max,
                         const ForkedBody& body);

// Item i of a trivially copyable result type.
template <class T>
T forked_item(const ForkedResults& r, std::size_t i) {
    static_assert(std::is_trivially_copyable_v<T>, "results travel back as bytes");
    T v;
    std::memcpy(&v, r.item(i), sizeof v);
    return v;
}

}  // namespace korvu
