#include "cli/progress.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace korvu::inline KORVU_NS::cli {

std::string progress_line(std::string_view label, std::size_t done, std::size_t total, int width) {
    constexpr int BAR_MAX = 40, BAR_MIN = 10;
    const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
    if (total == 0) return {};
    done = std::min(done, total);
    const std::string pct = std::to_string(static_cast<unsigned>(static_cast<long double>(done) * 100 / total)) + "%";
    const std::string counts = std::to_string(done) + " of " + std::to_string(total);
    const std::string name = std::string(label) + " ";
    const std::string words = pct + "  " + counts + " points";
    // The bar as long as the room lets it be, up to its full length.
    const std::size_t fixed = name.size() + 2 + 1 + words.size();  // "[", "] " and the words
    if (room >= fixed + BAR_MIN) {
        const std::size_t bar = std::min<std::size_t>(BAR_MAX, room - fixed);
        const auto filled = static_cast<std::size_t>(static_cast<long double>(done) / total * bar);
        return name + "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "] " + words;
    }
    for (const std::string& s : {name + words, name + pct + "  " + counts, pct + "  " + counts, name + pct, pct})
        if (s.size() <= room) return s;
    return {};
}

int stderr_columns() {
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

Progress::Progress(std::size_t total, bool rows_to_terminal, std::string label)
    : label_(std::move(label)),
      total_(total),
      on_(total > 0 && ::isatty(STDERR_FILENO) && !(rows_to_terminal && ::isatty(STDOUT_FILENO))),
      start_(std::chrono::steady_clock::now()) {}

void Progress::update(std::size_t done) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    // Only past a second, and a few times a second: short work never shows one.
    if (now - start_ < std::chrono::seconds(1) || (shown_ && now - last_ < std::chrono::milliseconds(100))) return;
    last_ = now;
    // The width asked each time: the terminal may have been resized.
    const int columns = stderr_columns();
    std::string line = progress_line(label_, done, total_, columns);
    // Spaces over what is left of a longer line before, within the room.
    const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
    const std::size_t cover = std::min(width_, room);
    width_ = line.size();
    if (width_ < cover) line.append(cover - width_, ' ');
    std::fputs(("\r" + line).c_str(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear() {
    if (!shown_) return;
    const int columns = stderr_columns();
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(std::min<std::size_t>(width_, columns > 1 ? columns - 1 : 0)), "");
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace korvu::cli
