// The PC text console: an 80 x 25 buffer of code page 437 cells with a window, a cursor and
// an attribute, fed and shown by a backend (the terminal, or a key script in tests).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS {

constexpr int SCREEN_COLS = 80;
constexpr int SCREEN_ROWS = 25;

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr; }
};

class Console;

// What a backend supplies. Keys are PC codes: a character, or 0 followed by a scan code.
class ConsoleBackend {
public:
    virtual ~ConsoleBackend() = default;
    // Blocks until a key byte is available and returns it.
    virtual int read_key(Console& con) = 0;
    // Whether a key byte is waiting (never blocks).
    virtual bool key_waiting(Console& con) = 0;
    // Blocks until a key is waiting, without reading it.
    virtual void wait_key(Console& con) = 0;
    // Throws away the keys typed ahead. Pasted text is not typed ahead: it stays, in order,
    // to be read as if keyed line by line; only a pasted key that wait_key waited for goes,
    // as the key a person pressed to go on would.
    virtual void discard_typed_ahead(Console& con);
    virtual void pause_ms(Console& con, int ms) = 0;
    virtual void bell() = 0;
    // Shows the buffer as it stands (the terminal redraws what changed).
    virtual void present(const Console& con) = 0;
    // Gives the user's terminal to another program until the next present(); a backend
    // without a terminal has nothing to give.
    virtual void hand_over() {}
};

class Console {
public:
    Console();

    void set_backend(std::shared_ptr<ConsoleBackend> b) { backend_ = std::move(b); }
    ConsoleBackend* backend() const { return backend_.get(); }

    // Window in absolute 1-based coordinates; the cursor goes to its top-left corner.
    void window(int x1, int y1, int x2, int y2);
    int win_left() const { return wx1_; }
    int win_top() const { return wy1_; }
    int win_right() const { return wx2_; }
    int win_bottom() const { return wy2_; }

    // Cursor relative to the window, 1-based; positions outside the window are ignored.
    void gotoxy(int x, int y);
    int wherex() const { return cx_ - wx1_ + 1; }
    int wherey() const { return cy_ - wy1_ + 1; }
    int abs_x() const { return cx_; }
    int abs_y() const { return cy_; }

    void set_attr(std::uint8_t a) { attr_ = a; }
    std::uint8_t attr() const { return attr_; }

    // Writes with the console's rules for BEL, BS, LF, CR, wrap and scroll.
    void write(char c);
    void write(std::string_view s);
    void writeln(std::string_view s = {}) { write(s); write("\r\n"); }

    void clrscr();
    void clreol();
    void delline();
    void insline();

    // Cursor shape as the BIOS holds it: start and end scan lines; bit 5 of start hides it.
    void set_cursor_lines(int start, int end) { cur_start_ = start; cur_end_ = end; }
    bool cursor_visible() const { return (cur_start_ & 0x20) == 0; }
    int cursor_start() const { return cur_start_; }
    int cursor_end() const { return cur_end_; }
    int video_mode() const { return video_mode_; }
    void set_video_mode(int m) { video_mode_ = m; }

    // Keys and time.
    int read_key();
    bool key_pressed();
    void wait_key();
    // Discards the keys waiting, except pasted text.
    void flush_keys();
    void delay(int ms);

    // One typed line: echo, Backspace erases, Enter ends (echoed as CR LF); characters
    // beyond cap are dropped; extended keys and other control characters are ignored.
    // With escaped given, Esc ends the line too (nothing echoed) and sets it.
    std::string read_line(std::size_t cap, bool* escaped = nullptr);
    // The same, but Esc gives the line up: what was typed is erased from the screen, the
    // line ends, and the result is empty with escaped set.
    std::string read_line(std::size_t cap, bool& escaped);

    const Cell& cell(int x, int y) const { return cells_[idx(x, y)]; }
    // Row text as stored (code page 437 bytes), and as UTF-8 for reading.
    std::string row_bytes(int y) const;
    std::string row_utf8(int y) const;
    std::string screen_utf8() const;
    void present();
    // The terminal goes to another program; present() takes it back.
    void hand_over();

private:
    static int idx(int x, int y) { return (y - 1) * SCREEN_COLS + (x - 1); }
    void line_feed();
    std::string read_typed_line(std::size_t cap, bool* escaped, bool give_up);
    void scroll_up();

    std::array<Cell, SCREEN_COLS * SCREEN_ROWS> cells_{};
    int wx1_ = 1, wy1_ = 1, wx2_ = SCREEN_COLS, wy2_ = SCREEN_ROWS;
    int cx_ = 1, cy_ = 1;
    std::uint8_t attr_ = 0x07;
    int cur_start_ = 6, cur_end_ = 7;
    int video_mode_ = 3;
    std::shared_ptr<ConsoleBackend> backend_;
};

// The one console of the program.
Console& con();

}  // namespace korvu
