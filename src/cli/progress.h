// The progress line a long command shows on the terminal of standard error.
#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS::cli {

// The line's text for done of total on a terminal width columns wide: never more than
// width - 1 characters, so it never reaches the last column and wraps. The bar shortens
// first, then goes, then the words: "korvu sweep [####....] 45%  450 of 1000 points" down
// to "45%", and nothing where even that has no room.
std::string progress_line(std::string_view label, std::size_t done, std::size_t total, int width);

// The columns of the terminal of standard error, 80 when it has none or does not say.
int stderr_columns();

// The line on the terminal for work that takes a while; nothing when standard error is not
// a terminal, or is the terminal the rows go to. Cleared at the end.
class Progress {
public:
    Progress(std::size_t total, bool rows_to_terminal, std::string label = "korvu sweep");
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(std::size_t done);
    void clear();

private:
    std::string label_;
    std::size_t total_;
    bool on_, shown_ = false;
    std::size_t width_ = 0;  // of the line last written
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace korvu::cli
