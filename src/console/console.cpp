#include "console/console.h"

#include "console/keys.h"

#include <stdexcept>

#include "core/cp437.h"
#include "console/keys.h"

namespace korvu::inline KORVU_NS {

Console& con() {
    static Console c;
    return c;
}

Console::Console() = default;

void Console::window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x2 > SCREEN_COLS || y2 > SCREEN_ROWS || x1 > x2 || y1 > y2) return;
    wx1_ = x1; wy1_ = y1; wx2_ = x2; wy2_ = y2;
    cx_ = x1; cy_ = y1;
}

void Console::gotoxy(int x, int y) {
    const int ax = wx1_ + x - 1, ay = wy1_ + y - 1;
    if (x < 1 || y < 1 || ax > wx2_ || ay > wy2_) return;
    cx_ = ax; cy_ = ay;
}

void Console::scroll_up() {
    for (int y = wy1_; y < wy2_; ++y)
        for (int x = wx1_; x <= wx2_; ++x) cells_[idx(x, y)] = cells_[idx(x, y + 1)];
    for (int x = wx1_; x <= wx2_; ++x) cells_[idx(x, wy2_)] = Cell{' ', attr_};
}

void Console::line_feed() {
    if (cy_ < wy2_) ++cy_;
    else scroll_up();
}

void Console::write(char ch) {
    const auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
    case 7:
        if (backend_) backend_->bell();
        return;
    case 8:
        if (cx_ > wx1_) --cx_;
        return;
    case 10:
        line_feed();
        return;
    case 13:
        cx_ = wx1_;
        return;
    default:
        cells_[idx(cx_, cy_)] = Cell{c, attr_};
        if (++cx_ > wx2_) {
            cx_ = wx1_;
            line_feed();
        }
    }
}

void Console::write(std::string_view s) {
    for (char c : s) write(c);
}

void Console::clrscr() {
    for (int y = wy1_; y <= wy2_; ++y)
        for (int x = wx1_; x <= wx2_; ++x) cells_[idx(x, y)] = Cell{' ', attr_};
    cx_ = wx1_; cy_ = wy1_;
}

void Console::clreol() {
    for (int x = cx_; x <= wx2_; ++x) cells_[idx(x, cy_)] = Cell{' ', attr_};
}

void Console::delline() {
    for (int y = cy_; y < wy2_; ++y)
        for (int x = wx1_; x <= wx2_; ++x) cells_[idx(x, y)] = cells_[idx(x, y + 1)];
    for (int x = wx1_; x <= wx2_; ++x) cells_[idx(x, wy2_)] = Cell{' ', attr_};
}

void Console::insline() {
    for (int y = wy2_; y > cy_; --y)
        for (int x = wx1_; x <= wx2_; ++x) cells_[idx(x, y)] = cells_[idx(x, y - 1)];
    for (int x = wx1_; x <= wx2_; ++x) cells_[idx(x, cy_)] = Cell{' ', attr_};
}

void Console::present() {
    if (backend_) backend_->present(*this);
}

void Console::hand_over() {
    if (backend_) backend_->hand_over();
}

static ConsoleBackend& need(const std::shared_ptr<ConsoleBackend>& b) {
    if (!b) throw std::logic_error("console has no backend");
    return *b;
}

int Console::read_key() {
    present();
    return need(backend_).read_key(*this);
}

bool Console::key_pressed() { return need(backend_).key_waiting(*this); }

void Console::wait_key() {
    present();
    need(backend_).wait_key(*this);
}

void ConsoleBackend::discard_typed_ahead(Console& con) {
    while (key_waiting(con)) read_key(con);
}

void Console::flush_keys() { need(backend_).discard_typed_ahead(*this); }

void Console::delay(int ms) {
    present();
    need(backend_).pause_ms(*this, ms);
}

std::string Console::read_line(std::size_t cap, bool* escaped) { return read_typed_line(cap, escaped, false); }

std::string Console::read_line(std::size_t cap, bool& escaped) { return read_typed_line(cap, &escaped, true); }

std::string Console::read_typed_line(std::size_t cap, bool* escaped, bool give_up) {
    std::string s;
    if (escaped) *escaped = false;
    for (;;) {
        const int k = read_key();
        if (k == 0) {  // extended key: its scan code follows and is ignored
            read_key();
            continue;
        }
        if (k == 13) {
            write("\r\n");
            return s;
        }
        if (k == KEY_ESC && escaped && give_up) {
            for (std::size_t i = 0; i < s.size(); ++i) write("\b \b");
            write("\r\n");
            *escaped = true;
            return {};
        }
        if (k == 8) {
            if (!s.empty()) {
                s.pop_back();
                write("\b \b");
            }
            continue;
        }
        if (k == KEY_ESC && escaped) {
            *escaped = true;
            return s;
        }
        if (k < 32 || k == 127) continue;
        if (s.size() < cap) {
            s += static_cast<char>(k);
            write(static_cast<char>(k));
        }
    }
}

std::string Console::row_bytes(int y) const {
    std::string s;
    for (int x = 1; x <= SCREEN_COLS; ++x) s += static_cast<char>(cells_[idx(x, y)].ch);
    return s;
}

std::string Console::row_utf8(int y) const { return cp437_to_utf8(row_bytes(y)); }

std::string Console::screen_utf8() const {
    std::string s;
    for (int y = 1; y <= SCREEN_ROWS; ++y) {
        std::string r = row_utf8(y);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        s += r + "\n";
    }
    return s;
}

}  // namespace korvu
