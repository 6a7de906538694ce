#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

// Functions rather than macros, so names like timeout() and clear() stay ours.
#define NCURSES_NOMACROS 1
#define NCURSES_WIDECHAR 1
#include <curses.h>

#include "core/cp437.h"
#include "console/key_decoder.h"

namespace korvu::inline KORVU_NS {

// ---- Pure parts -------------------------------------------------------------------------

TermStyle term_style(std::uint8_t attr, bool colour) {
    // PC colour order (black, blue, green, cyan, red, magenta, brown, grey) to curses order.
    static const int PC_TO_CURSES[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    TermStyle s;
    s.blink = (attr & 0x80) != 0;
    if (colour) {
        s.fg = PC_TO_CURSES[attr & 7];
        s.bg = PC_TO_CURSES[(attr >> 4) & 7];
        s.bold = (attr & 0x08) != 0;
    } else {
        // Without colours the screen's roles remain: normal, highlight (reverse), blinking.
        s.reverse = ((attr >> 4) & 7) != 0;
        s.bold = (attr & 0x08) != 0 || s.blink;
    }
    return s;
}

std::vector<std::string> enlarge_request(int cols, int rows) {
    const std::string text = "Please enlarge the terminal to at least " + std::to_string(SCREEN_COLS) +
                             " x " + std::to_string(SCREEN_ROWS) + " characters; it is now " +
                             std::to_string(cols) + " x " + std::to_string(rows) + ".";
    const std::size_t width = static_cast<std::size_t>(std::max(cols, 1));
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        std::string word = text.substr(i, j - i);
        i = j + 1;
        while (word.size() > width) {  // a word wider than the terminal is cut
            if (!line.empty()) { lines.push_back(line); line.clear(); }
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        if (line.empty()) line = word;
        else if (line.size() + 1 + word.size() <= width) line += " " + word;
        else { lines.push_back(line); line = word; }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int esc_delay_ms(const char* env) {
    constexpr int DEFAULT_MS = 25;
    if (!env || !*env) return DEFAULT_MS;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(env, &end, 10);
    if (errno || *end || v < 0) return DEFAULT_MS;
    return static_cast<int>(std::min(v, 10000L));
}

// ---- State the signal handlers share --------------------------------------------------

namespace {

// Plain data only: the handlers read it, and it must outlive every static destructor.
struct Shared {
    volatile sig_atomic_t active = 0;    // curses holds the terminal
    volatile sig_atomic_t resized = 0;
    bool have_modes = false;
    termios shell_modes{};
    char restore_seq[512] = {};           // what endwin would send, prepared beforehand
    volatile sig_atomic_t restore_len = 0;
    void (*volatile hook)() = nullptr;
    int wake[2] = {-1, -1};               // SIGWINCH wakes the waits through this pipe
    volatile pid_t lent = 0;              // an outside program that has the terminal
    volatile sig_atomic_t lent_group = 0; // in its own process group, in the foreground
};
Shared g;

// Every signal whose default ends the program: each one restores the terminal first.
constexpr int BREAK_SIGNALS[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR};
constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// A write to a closed pipe or past the file-size limit fails (a run-time error on the
// restored terminal) instead of ending the program unseen.
constexpr int IGNORED_SIGNALS[] = {SIGPIPE, SIGXFSZ};

struct SavedAction {
    int sig;
    struct sigaction old;
    bool installed;
};
SavedAction g_saved[sizeof BREAK_SIGNALS / sizeof(int) + sizeof CRASH_SIGNALS / sizeof(int) +
                    sizeof IGNORED_SIGNALS / sizeof(int) + 64 + 1];  // 64: the real-time signals
int g_saved_count = 0;

void write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

// Modes an outside program may have turned on and left on when it died: mouse reporting
// of every kind, focus events, application cursor keys and keypad, modified keys.
constexpr char MODES_RESET[] = "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l\x1b[?1004l"
                               "\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l\x1b[?1l\x1b>\x1b[>4;0m";

// The terminal's foreground back to this program's process group (SIGTTOU held off, as a
// background group asking for it would get one). Async-signal-safe.
void foreground_here() {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool crash_signal(int sig) {
    for (int c : CRASH_SIGNALS)
        if (c == sig) return true;
    return false;
}

// An ending signal while an outside program has the terminal: it gets the signal too and
// is waited for, a few seconds at most before it is killed, so nothing of it is left on the
// terminal; then the terminal's modes come back. Async-signal-safe.
void end_lent_program(int sig) {
    const pid_t pid = g.lent;
    if (pid <= 0 || crash_signal(sig)) return;
    const pid_t target = g.lent_group ? -pid : pid;
    kill(target, sig);
    kill(target, SIGCONT);  // a stopped one could not take it
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
        int status;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        gone = r == pid || (r < 0 && errno != EINTR);
        if (!gone) {
            const timespec tick{0, 10'000'000};
            nanosleep(&tick, nullptr);
        }
    }
    if (!gone) {
        kill(target, SIGKILL);
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }
    if (g.lent_group) foreground_here();
    write_all(STDOUT_FILENO, MODES_RESET, sizeof MODES_RESET - 1);
    if (g.have_modes) tcsetattr(STDIN_FILENO, TCSADRAIN, &g.shell_modes);
    g.lent = 0;
}

// Async-signal-safe: the saved bytes and tty modes go back, nothing of curses is called.
void restore_from_handler() {
    if (g.active) {
        write_all(STDOUT_FILENO, g.restore_seq, static_cast<std::size_t>(g.restore_len));
        if (g.have_modes) tcsetattr(STDIN_FILENO, TCSADRAIN, &g.shell_modes);
        g.active = 0;
    }
}

extern "C" void on_break(int sig) {
    const int saved_errno = errno;
    end_lent_program(sig);
    restore_from_handler();
    if (auto h = g.hook) h();
    signal(sig, SIG_DFL);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    errno = saved_errno;  // only reached for a signal whose default is to go on
}

extern "C" void on_winch(int) {
    const int saved_errno = errno;
    g.resized = 1;
    if (g.wake[1] >= 0) {
        const char c = 'w';
        (void)::write(g.wake[1], &c, 1);
    }
    errno = saved_errno;
}

void install(int sig, void (*fn)(int), bool only_if_default) {
    if (g_saved_count >= static_cast<int>(sizeof g_saved / sizeof g_saved[0])) return;
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) return;
    SavedAction& s = g_saved[g_saved_count++];
    s.sig = sig;
    s.old = old;
    s.installed = false;
    if (old.sa_handler == SIG_IGN && !(old.sa_flags & SA_SIGINFO)) return;  // e.g. under nohup
    if (only_if_default && (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO))) return;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn ? fn : SIG_IGN;
    sigemptyset(&sa.sa_mask);
    for (int b : BREAK_SIGNALS) sigaddset(&sa.sa_mask, b);
    sigaddset(&sa.sa_mask, SIGWINCH);
    sa.sa_flags = fn == on_winch ? SA_RESTART : 0;
    sigaction(sig, &sa, nullptr);
    s.installed = true;
}

void install_handlers() {
    g_saved_count = 0;
    for (int s : BREAK_SIGNALS) install(s, on_break, false);
    for (int s : CRASH_SIGNALS) install(s, on_break, true);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) install(s, on_break, true);
    for (int s : IGNORED_SIGNALS) install(s, nullptr, false);
    install(SIGWINCH, on_winch, false);
}

void remove_handlers() {
    for (int i = 0; i < g_saved_count; ++i)
        if (g_saved[i].installed) sigaction(g_saved[i].sig, &g_saved[i].old, nullptr);
    g_saved_count = 0;
}

// Keeps the handlers out while curses or the shared state changes.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t s;
        sigemptyset(&s);
        for (int b : BREAK_SIGNALS) sigaddset(&s, b);
        sigaddset(&s, SIGWINCH);
        sigprocmask(SIG_BLOCK, &s, &old_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t old_;
};

void append_cap(std::string& s, const char* cap) {
    if (cap && cap != reinterpret_cast<const char*>(-1)) s += cap;
}

// Bracketed paste: the terminal marks pasted text, so the typed-ahead discard can spare it.
// Terminals that lack the mode ignore it.
constexpr char PASTE_ON[] = "\x1b[?2004h";
constexpr char PASTE_OFF[] = "\x1b[?2004l";

// The bytes that leave curses mode: paste marks off, attributes off, cursor to the last line
// and shown, alternate screen left. CAN first ends any sequence a signal cut in half.
void prepare_restore_seq() {
    std::string s = "\x18";
    s += PASTE_OFF;
    append_cap(s, tigetstr("sgr0"));
    const char* cup = tigetstr("cup");
    if (cup && cup != reinterpret_cast<const char*>(-1)) append_cap(s, tiparm(cup, LINES - 1, 0));
    append_cap(s, tigetstr("cnorm"));
    append_cap(s, tigetstr("rmcup"));
    if (s.size() >= sizeof g.restore_seq) s.resize(sizeof g.restore_seq - 1);
    SignalBlock block;
    std::memcpy(g.restore_seq, s.data(), s.size());
    g.restore_len = static_cast<sig_atomic_t>(s.size());
}

// The user's locale says what the terminal can show: a glyph its character set lacks is
// drawn as a plain stand-in rather than as bytes the terminal would garble.
void use_user_locale() {
    std::setlocale(LC_ALL, "");
    // Numbers are formatted and read with a decimal point, whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
}

bool locale_shows(wchar_t w) {
    if (wcwidth(w) != 1) return false;
    char buf[MB_LEN_MAX];
    std::mbstate_t st{};
    return std::wcrtomb(buf, w, &st) != static_cast<std::size_t>(-1);
}

using Clock = std::chrono::steady_clock;

// ---- The backend ------------------------------------------------------------------------

class TerminalBackend : public ConsoleBackend {
public:
    TerminalBackend();
    ~TerminalBackend() override;
    TerminalBackend(const TerminalBackend&) = delete;
    TerminalBackend& operator=(const TerminalBackend&) = delete;

    int read_key(Console& con) override;
    bool key_waiting(Console& con) override;
    void wait_key(Console& con) override;
    void discard_typed_ahead(Console& con) override;
    void pause_ms(Console& con, int ms) override;
    void bell() override;
    void present(const Console& con) override;
    void hand_over() override { terminal_restore(); }

private:
    struct Look {
        attr_t attrs;
        short pair;
    };
    void take_terminal();
    bool update_size();
    bool too_small() const { return cols_ < SCREEN_COLS || rows_ < SCREEN_ROWS; }
    void wait_for_room();
    void show_request();
    void draw(const Console& con);
    // Waits for input or a resize (at most timeout_ms; -1 for ever) and decodes what came.
    void wait_input(const Console& con, int timeout_ms);
    void read_bytes();
    void resolve_esc();
    int esc_wait_left() const;
    [[noreturn]] void terminal_gone();

    SCREEN* screen_ = nullptr;
    bool colour_ = false;
    int esc_delay_ = 25;
    std::string pause_log_;  // tests only: where the pauses are written instead of waited out
    int cols_ = 0, rows_ = 0;
    std::array<wchar_t, 256> glyph_{};
    std::array<Look, 256> look_{};
    std::array<Cell, SCREEN_COLS * SCREEN_ROWS> shadow_{};
    bool shadow_valid_ = false;
    KeyDecoder decoder_;
    std::deque<DecodedKey> queue_;
    bool waited_for_ = false;  // wait_key returned on the front key: the next discard takes it
    Clock::time_point last_byte_{};
};

TerminalBackend::TerminalBackend() {
    if (const std::string why = terminal_problem(); !why.empty()) throw std::runtime_error(why);
    use_user_locale();
    esc_delay_ = esc_delay_ms(std::getenv("ESCDELAY"));
    if (const char* log = std::getenv("KORVU_TEST_PAUSE_LOG")) pause_log_ = log;

    g.have_modes = tcgetattr(STDIN_FILENO, &g.shell_modes) == 0;
    if (pipe(g.wake) != 0) throw std::runtime_error("cannot create the resize pipe");
    for (int fd : g.wake) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Ours go in first, so curses leaves SIGINT, SIGTERM and SIGWINCH to us.
    install_handlers();
    {
        SignalBlock block;
        screen_ = newterm(nullptr, stdout, stdin);
        if (!screen_) {
            remove_handlers();
            for (int& fd : g.wake) { close(fd); fd = -1; }
            throw std::runtime_error("cannot use this terminal (is TERM set right?)");
        }
        g.active = 1;
    }
    write_all(STDOUT_FILENO, PASTE_ON, sizeof PASTE_ON - 1);
    cbreak();  // Ctrl-C stays the break
    noecho();
    nonl();
    keypad(stdscr, FALSE);  // the decoder reads the keys' own bytes
    meta(stdscr, FALSE);    // so Alt arrives as an Esc prefix
    intrflush(stdscr, FALSE);
    typeahead(-1);          // keys waiting must not cut a screen update short
    scrollok(stdscr, FALSE);
    leaveok(stdscr, FALSE);

    const char* nc = std::getenv("NO_COLOR");
    const bool no_color = nc && *nc;
    if (!no_color && has_colors() && start_color() == OK && COLORS >= 8 && COLOR_PAIRS >= 64) {
        colour_ = true;
        // Pair 0 is light grey on black; the other 63 combinations get a pair each.
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
        for (int bg = 0; bg < 8; ++bg)
            for (int fg = 0; fg < 8; ++fg) {
                const int p = (bg * 8 + fg) ^ 7;
                if (p != 0) init_pair(static_cast<short>(p), static_cast<short>(fg), static_cast<short>(bg));
            }
    }
    for (int b = 0; b < 256; ++b) {
        const auto w = static_cast<wchar_t>(cp437_to_unicode(static_cast<std::uint8_t>(b)));
        glyph_[b] = locale_shows(w) ? w : static_cast<wchar_t>(cp437_plain(static_cast<std::uint8_t>(b)));
        const TermStyle s = term_style(static_cast<std::uint8_t>(b), colour_);
        attr_t a = A_NORMAL;
        if (s.bold) a |= A_BOLD;
        if (s.blink) a |= A_BLINK;
        if (s.reverse) a |= A_REVERSE;
        look_[b].attrs = a;
        look_[b].pair = colour_ ? static_cast<short>((s.bg * 8 + s.fg) ^ 7) : 0;
    }
    getmaxyx(stdscr, rows_, cols_);
    g.resized = 1;  // read the real size before the first drawing
    prepare_restore_seq();
}

TerminalBackend::~TerminalBackend() {
    terminal_restore();
    SignalBlock block;
    remove_handlers();
    if (screen_) delscreen(screen_);
    screen_ = nullptr;
    for (int& fd : g.wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void TerminalBackend::take_terminal() {
    if (g.active) return;
    {
        SignalBlock block;
        reset_prog_mode();
        write_all(STDOUT_FILENO, MODES_RESET, sizeof MODES_RESET - 1);
        write_all(STDOUT_FILENO, PASTE_ON, sizeof PASTE_ON - 1);
        g.active = 1;
    }
    g.resized = 1;  // the size may have changed while the terminal was away
    shadow_valid_ = false;
    clearok(curscr, TRUE);
}

bool TerminalBackend::update_size() {
    if (!g.resized) return false;
    g.resized = 0;
    char buf[64];
    while (::read(g.wake[0], buf, sizeof buf) > 0) {}
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        if (ws.ws_row != rows_ || ws.ws_col != cols_) {
            SignalBlock block;
            resizeterm(ws.ws_row, ws.ws_col);
        }
    }
    getmaxyx(stdscr, rows_, cols_);
    prepare_restore_seq();
    shadow_valid_ = false;
    clearok(curscr, TRUE);
    return true;
}

void TerminalBackend::show_request() {
    werase(stdscr);
    const auto lines = enlarge_request(cols_, rows_);
    for (int i = 0; i < static_cast<int>(lines.size()) && i < rows_; ++i)
        mvwaddnstr(stdscr, i, 0, lines[i].c_str(), cols_);
    curs_set(0);
    SignalBlock block;
    wrefresh(stdscr);
}

// Keys typed while the screen cannot be seen are thrown away: they would answer unseen prompts.
void TerminalBackend::wait_for_room() {
    show_request();
    while (too_small()) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g.wake[0], POLLIN, 0}};
        const int r = poll(fds, 2, -1);
        if (r < 0 && errno != EINTR) terminal_gone();
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[256];
            const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) terminal_gone();
            // Decoded and dropped, so a sequence or a paste cut by the resize ends cleanly.
            std::vector<DecodedKey> dropped;
            for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i], dropped);
        }
        if (update_size()) show_request();
    }
    if (decoder_.pending()) decoder_.reset();  // a key half typed while unseen goes too
    werase(stdscr);
    shadow_valid_ = false;
}

void TerminalBackend::draw(const Console& con) {
    if (!shadow_valid_) werase(stdscr);
    for (int y = 1; y <= SCREEN_ROWS; ++y)
        for (int x = 1; x <= SCREEN_COLS; ++x) {
            const Cell& c = con.cell(x, y);
            Cell& seen = shadow_[(y - 1) * SCREEN_COLS + (x - 1)];
            if (shadow_valid_ && seen == c) continue;
            seen = c;
            const wchar_t w[2] = {glyph_[c.ch], L'\0'};
            cchar_t cc;
            setcchar(&cc, w, look_[c.attr].attrs, look_[c.attr].pair, nullptr);
            mvwadd_wch(stdscr, y - 1, x - 1, &cc);
        }
    shadow_valid_ = true;
}

void TerminalBackend::present(const Console& con) {
    take_terminal();
    update_size();
    if (too_small()) wait_for_room();
    draw(con);
    wmove(stdscr, con.abs_y() - 1, con.abs_x() - 1);
    curs_set(con.cursor_visible() ? 1 : 0);
    SignalBlock block;
    wrefresh(stdscr);
}

[[noreturn]] void TerminalBackend::terminal_gone() {
    // The terminal hung up: end as SIGHUP would, even where SIGHUP is ignored.
    raise(SIGHUP);
    terminal_restore();
    if (auto h = g.hook) h();
    _exit(128 + SIGHUP);
}

void TerminalBackend::read_bytes() {
    unsigned char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) terminal_gone();
    std::vector<DecodedKey> out;
    for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i], out);
    queue_.insert(queue_.end(), out.begin(), out.end());
    last_byte_ = Clock::now();
}

int TerminalBackend::esc_wait_left() const {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_byte_);
    return std::max(0, esc_delay_ - static_cast<int>(since.count()));
}

void TerminalBackend::resolve_esc() {
    if (!decoder_.pending() || esc_wait_left() > 0) return;
    std::vector<DecodedKey> out;
    decoder_.timeout(out);
    queue_.insert(queue_.end(), out.begin(), out.end());
}

void TerminalBackend::wait_input(const Console& con, int timeout_ms) {
    if (decoder_.pending()) {
        const int left = esc_wait_left();
        timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g.wake[0], POLLIN, 0}};
    const int r = poll(fds, 2, timeout_ms);
    if (r < 0 && errno != EINTR) terminal_gone();
    if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) read_bytes();
    if (g.resized) present(con);
    resolve_esc();
}

int TerminalBackend::read_key(Console& con) {
    take_terminal();
    while (queue_.empty()) wait_input(con, -1);
    const int k = queue_.front().code;
    queue_.pop_front();
    waited_for_ = false;
    return k;
}

bool TerminalBackend::key_waiting(Console& con) {
    take_terminal();
    if (queue_.empty()) wait_input(con, 0);
    return !queue_.empty();
}

void TerminalBackend::wait_key(Console& con) {
    take_terminal();
    while (queue_.empty()) wait_input(con, -1);
    waited_for_ = true;
}

void TerminalBackend::discard_typed_ahead(Console& con) {
    take_terminal();
    // Everything the terminal has sent so far (bounded, so a flood cannot hold the program).
    for (int reads = 0; reads < 1024; ++reads) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int r = poll(&fd, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR))) break;
        read_bytes();
    }
    if (g.resized) present(con);
    resolve_esc();
    if (waited_for_ && !queue_.empty()) queue_.pop_front();
    waited_for_ = false;
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [](const DecodedKey& k) { return !k.pasted; }),
                 queue_.end());
}

void TerminalBackend::pause_ms(Console& con, int ms) {
    present(con);
    // For journeys in a real terminal: the pause passes at once, as on the headless
    // backend's clock, and its length goes to the log for the journey to check.
    if (!pause_log_.empty()) {
        const int fd = ::open(pause_log_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string line = std::to_string(ms) + "\n";
            write_all(fd, line.data(), line.size());
            ::close(fd);
        }
        return;
    }
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return;
        // Keys typed meanwhile stay in the terminal's queue; only a resize is served.
        pollfd fd{g.wake[0], POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (g.resized) present(con);
    }
}

void TerminalBackend::bell() {
    if (g.active) {
        SignalBlock block;
        beep();
    } else {
        write_all(STDOUT_FILENO, "\a", 1);
    }
}

// The one live backend (never destroyed, so it outlasts static destructors).
std::weak_ptr<TerminalBackend>& live() {
    static auto* w = new std::weak_ptr<TerminalBackend>();
    return *w;
}

}  // namespace

std::shared_ptr<ConsoleBackend> make_terminal_backend() {
    if (auto b = live().lock()) return b;
    auto b = std::make_shared<TerminalBackend>();
    live() = b;
    static const bool registered = [] { return std::atexit(terminal_restore) == 0; }();
    (void)registered;
    return b;
}

void terminal_restore() {
    SignalBlock block;
    if (!g.active) return;
    g.active = 0;
    write_all(STDOUT_FILENO, PASTE_OFF, sizeof PASTE_OFF - 1);
    endwin();
    if (g.have_modes) tcsetattr(STDIN_FILENO, TCSADRAIN, &g.shell_modes);
}

void set_break_hook(void (*hook)()) { g.hook = hook; }

void terminal_lent_to(pid_t pid, bool own_group) {
    SignalBlock block;
    const bool was_group = g.lent_group != 0;
    g.lent = pid;
    g.lent_group = pid > 0 && own_group;
    if (pid <= 0 && was_group) foreground_here();
}

}  // namespace korvu

// Last in the file: term.h defines capability names (lines, columns, ...) as macros.
#include <term.h>

namespace korvu::inline KORVU_NS {

std::string terminal_problem() {
    if (!isatty(STDIN_FILENO)) return "standard input is not a terminal; KORVU runs only in a terminal";
    if (!isatty(STDOUT_FILENO)) return "standard output is not a terminal; KORVU runs only in a terminal";
    const char* name = std::getenv("TERM");
    if (!name || !*name) return "TERM is not set; KORVU needs a full-screen terminal such as xterm-256color";
    // The terminal description alone is read; nothing is sent to the terminal.
    // A terminal curses already holds is put back afterwards.
    TERMINAL* const held = cur_term;
    int err = 0;
    if (setupterm(name, STDOUT_FILENO, &err) != OK) {
        set_curterm(held);
        return std::string("the terminal type TERM=") + name + " is unknown here (no terminfo entry)";
    }
    const char* cup = tigetstr("cup");
    const bool places_cursor = cup && cup != reinterpret_cast<const char*>(-1);
    del_curterm(set_curterm(held));
    if (!places_cursor)
        return std::string("the terminal type TERM=") + name +
               " cannot place the cursor; KORVU needs a full-screen terminal such as xterm-256color";
    return {};
}

}  // namespace korvu
