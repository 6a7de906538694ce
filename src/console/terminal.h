// The terminal backend: shows the console on the user's terminal through ncursesw and reads
// its keys. Curses stays inside terminal.cpp.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"

namespace korvu::inline KORVU_NS {

// Takes over the terminal (alternate screen, no echo, keys byte by byte, bracketed paste,
// Ctrl-C still the break) and installs the handlers that give it back on SIGINT, SIGTERM, SIGHUP, SIGQUIT and
// on a crash. Throws std::runtime_error when terminal_problem() names one.
// While one backend lives, a second call returns the same one.
std::shared_ptr<ConsoleBackend> make_terminal_backend();

// Why the program cannot run on this terminal (standard input or output not a terminal, TERM
// unset, unknown or unable to place the cursor), empty when it can. Sends nothing.
std::string terminal_problem();

// Gives the terminal back as the shell had it. Safe to call any number of times, and when no
// backend was made. The next present() or key read takes the terminal again (so an outside
// program can be handed the terminal in between).
void terminal_restore();

// Called by the signal handler after the terminal is restored, before the program ends.
// It must do async-signal-safe work only (close(2) a file descriptor, _exit, ...).
void set_break_hook(void (*hook)());

// An outside program has the terminal (pid; own_group: in its own process group, which has
// the terminal's foreground): an ending signal to this program goes to it as well and it is
// waited for before the program ends. 0 when it has ended; the foreground comes back here.
void terminal_lent_to(pid_t pid, bool own_group);

// How a PC attribute byte shows: fg/bg are curses colour numbers (black, red, green, yellow,
// blue, magenta, cyan, white), -1 when shown without colours (NO_COLOR or a mono terminal).
struct TermStyle {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const TermStyle& o) const {
        return fg == o.fg && bg == o.bg && bold == o.bold && blink == o.blink && reverse == o.reverse;
    }
};
TermStyle term_style(std::uint8_t attr, bool colour);

// The request shown while the terminal is smaller than the screen, wrapped to its width.
std::vector<std::string> enlarge_request(int cols, int rows);

// The Esc delay in milliseconds from the value of ESCDELAY (null when unset).
int esc_delay_ms(const char* env);

}  // namespace korvu
