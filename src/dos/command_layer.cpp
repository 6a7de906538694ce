#include "dos/command_layer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/numtext.h"
#include "console/console.h"
#include "console/keys.h"
#include "dos/dos.h"
#include "dos/printer_device.h"

namespace korvu::inline KORVU_NS {

namespace {

const char* const MEMINFO = "/proc/meminfo";
std::string meminfo_path = MEMINFO;

const char* const CRLF = "\r\n";
const char* const BAD_COMMAND = "Bad command or file name";
const char* const WRITE_FAULT = "Write fault error writing device LPT1";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string pad_right(std::string s, std::size_t w) {
    if (s.size() < w) s.append(w - s.size(), ' ');
    return s;
}

std::string two_digits(int v) {
    std::string s = std::to_string(v % 100);
    return s.size() < 2 ? "0" + s : s;
}

// 16318464 as 16,318,464.
std::string grouped(unsigned long long v) {
    std::string digits = std::to_string(v);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// A line of the interpreter's own messages, always on the screen.
void say(std::string_view line) {
    con().write(line);
    con().write(CRLF);
}

std::string dos_message(int code) {
    switch (code) {
    case DOS_FILE_NOT_FOUND: return "File not found";
    case DOS_PATH_NOT_FOUND: return "Path not found";
    case DOS_ACCESS_DENIED: return "Access denied";
    case DOS_DRIVE_NOT_READY: return "Drive not ready";
    default: return "Error " + std::to_string(code);
    }
}

bool is_printer_name(std::string_view target) {
    const std::string t = upper(target);
    return t == "LPT1" || t == "LPT1:" || t == "PRN" || t == "PRN:";
}

// ---- Where the output goes -------------------------------------------------------------

// MORE's pause: the prompt on a row of its own, any key, and the row is written over.
void more_pause() {
    Console& c = con();
    c.write("-- More --");
    c.flush_keys();
    if (c.read_key() == 0) c.read_key();
    c.write('\r');
    c.clreol();
}

// Writes text in the current window; paged, it pauses after each window's height less one
// rows (the pause takes the last), and only when more text follows.
void to_screen(std::string_view text, bool paged) {
    Console& c = con();
    const int width = c.win_right() - c.win_left() + 1;
    const int page = c.win_bottom() - c.win_top();
    int rows = 0;
    for (char ch : text) {
        if (paged && rows >= page) {
            more_pause();
            rows = 0;
        }
        const auto u = static_cast<unsigned char>(ch);
        const bool control = u == 7 || u == 8 || u == 10 || u == 13;
        const bool wraps = !control && c.wherex() == width;
        c.write(ch);
        if (u == 10 || wraps) ++rows;
    }
}

// The critical-error question of a refused byte: true to offer it again.
bool retry_after_fault() {
    Console& c = con();
    c.write(CRLF);
    say(WRITE_FAULT);
    c.write("Abort, Retry, Fail?");
    for (;;) {
        c.flush_keys();
        int k = c.read_key();
        if (k == 0) {
            c.read_key();
            continue;
        }
        k = std::toupper(k);
        if (k == 'A' || k == 'R' || k == 'F') {
            c.write(static_cast<char>(k));
            c.write(CRLF);
            return k == 'R';
        }
    }
}

// One printer job, byte for byte. A busy printer is waited for, and ESC gives the copy up.
void to_printer(std::string_view bytes) {
    Console& c = con();
    c.present();  // what the screen says is seen while the printer works
    Printer& p = lpt1();
    int key = 0;
    const auto esc = [&] {
        if (c.key_pressed()) key = c.read_key();
        return key == KEY_ESC;
    };
    for (std::size_t i = 0; i < bytes.size();) {
        const int r = offer_byte(p, bytes[i], esc);
        if (r == 0) {
            ++i;
            continue;
        }
        if (r == PRINTER_BUSY || !retry_after_fault()) {
            p.abandon_job();
            return;
        }
        key = 0;
    }
    if (finish_job(p, esc) != 0) {
        c.write(CRLF);
        say(WRITE_FAULT);
    }
}

// ---- MEM --------------------------------------------------------------------------------

struct MemFigure {
    std::string name;
    unsigned long long value = 0;
    bool kilobytes = false;
};

std::vector<MemFigure> read_meminfo(bool& ok) {
    std::vector<MemFigure> figures;
    std::ifstream f(meminfo_path);
    ok = static_cast<bool>(f);
    std::string line;
    while (std::getline(f, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos || colon == 0) continue;
        std::istringstream rest(line.substr(colon + 1));
        MemFigure m;
        std::string unit;
        if (!(rest >> m.value)) continue;
        rest >> unit;
        m.name = line.substr(0, colon);
        m.kilobytes = unit == "kB";
        figures.push_back(m);
    }
    return figures;
}

unsigned long long figure(const std::vector<MemFigure>& figures, const char* name) {
    for (const MemFigure& m : figures)
        if (m.name == name) return m.value;
    return 0;
}

std::string kb(unsigned long long v) { return grouped(v) + "K"; }

void summary_row(std::string& out, const char* type, unsigned long long total, unsigned long long free_kb) {
    const unsigned long long used = total > free_kb ? total - free_kb : 0;
    out += "  " + pad_right(type, 16) + pad_left(kb(total), 14) + "   " + pad_left(kb(used), 14) + "   " +
           pad_left(kb(free_kb), 14) + CRLF;
}

// The host's figures in the layout of the DOS report: with /C every figure the kernel
// gives (as the modules are listed there), then the summary of each kind of memory.
bool mem_report(std::string_view args, std::string& out) {
    const std::string a = upper(args);
    const bool classify = a == "/C";
    if (!a.empty() && !classify) {
        say("Invalid switch - " + std::string(args));
        return false;
    }
    bool ok;
    const std::vector<MemFigure> figures = read_meminfo(ok);
    if (!ok || figures.empty()) {
        say("Cannot read " + meminfo_path);
        return false;
    }
    out += CRLF;
    if (classify) {
        out += std::string("Memory of this host:") + CRLF + CRLF;
        out += "  " + pad_right("Name", 20) + pad_left("Size", 15) + CRLF;
        out += "  " + std::string(20, '-') + " " + std::string(14, '-') + CRLF;
        for (const MemFigure& m : figures)
            out += "  " + pad_right(m.name, 20) + pad_left(m.kilobytes ? kb(m.value) : grouped(m.value) + " ", 15) + CRLF;
        out += CRLF;
    }
    out += std::string("Memory Summary:") + CRLF + CRLF;
    out += "  " + pad_right("Type of Memory", 16) + pad_left("Total", 14) + " = " + pad_left("Used", 14) + " + " +
           pad_left("Free", 14) + CRLF;
    const std::string dashes = "  " + std::string(16, '-') + " " + std::string(13, '-') + "   " + std::string(14, '-') +
                               "   " + std::string(14, '-') + CRLF;
    out += dashes;
    const unsigned long long main_total = figure(figures, "MemTotal"), main_free = figure(figures, "MemFree");
    const unsigned long long swap_total = figure(figures, "SwapTotal"), swap_free = figure(figures, "SwapFree");
    summary_row(out, "Main", main_total, main_free);
    summary_row(out, "Swap", swap_total, swap_free);
    out += dashes;
    summary_row(out, "Total memory", main_total + swap_total, main_free + swap_free);
    out += CRLF;
    // What a new program can have: the kernel's estimate, or the free memory on old kernels.
    unsigned long long largest = figure(figures, "MemAvailable");
    if (largest == 0) largest = main_free;
    out += "  Largest executable program size  " + kb(largest) + CRLF;
    return true;
}

// ---- TYPE -------------------------------------------------------------------------------

bool type_file(std::string_view args, std::string& out) {
    if (args.empty()) {
        say("Required parameter missing");
        return false;
    }
    int code;
    const int fd = dos_open_fd(std::string(args), O_RDONLY, code);
    if (fd < 0) {
        say(dos_message(code) + " - " + std::string(args));
        return false;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            say("Read fault error reading " + std::string(args));
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// ---- DIR --------------------------------------------------------------------------------

bool host_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 11-23-94  10:15a, as DOS writes a file's time.
std::string dos_stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    return pad_left(std::to_string(tm.tm_mon + 1), 2) + "-" + two_digits(tm.tm_mday) + "-" +
           two_digits(tm.tm_year % 100) + "  " + pad_left(std::to_string(hour12), 2) + ":" + two_digits(tm.tm_min) +
           (tm.tm_hour < 12 ? "a" : "p");
}

bool dir_listing(std::string_view args, std::string& out) {
    const std::string wanted = upper(args);
    std::string folder, pattern;
    const HostPath whole = wanted.empty() ? HostPath{DOS_OK, "."} : map_dos_path(wanted);
    if (wanted.empty() || wanted.back() == '\\' || wanted.back() == ':') {
        folder = wanted;
        pattern = "*.*";
    } else if (whole.code == DOS_OK && host_dir(whole.path)) {
        folder = wanted + "\\";
        pattern = "*.*";
    } else {
        std::size_t cut = wanted.rfind('\\');
        if (cut == std::string::npos && wanted.size() >= 2 && wanted[1] == ':') cut = 1;
        folder = cut == std::string::npos ? std::string() : wanted.substr(0, cut + 1);
        pattern = cut == std::string::npos ? wanted : wanted.substr(cut + 1);
        if (pattern.find('.') == std::string::npos) pattern += ".*";  // DIR NAME lists NAME.*
    }
    const HostPath where = map_dos_path(folder);
    if (where.code || !host_dir(where.path)) {
        say(where.code == DOS_DRIVE_NOT_READY ? dos_message(where.code) : "Path not found");
        return false;
    }
    std::string shown = folder;
    if (shown.size() > 1 && shown.back() == '\\' && shown[shown.size() - 2] != ':') shown.pop_back();
    if (shown.empty()) shown = ".";
    out += CRLF;
    out += " Directory of  " + shown + CRLF + CRLF;

    std::vector<DirEntry> entries = dos_find(folder + pattern, FA_DIRECTORY);
    if (entries.empty()) {
        out += std::string("File not found") + CRLF;
        return true;
    }
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    for (const DirEntry& e : entries) {
        const auto dot = e.name.find('.');
        const std::string base = e.name.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : e.name.substr(dot + 1);
        struct stat st{};
        const HostPath h = map_dos_path(folder + e.name);
        if (h.code == DOS_OK) stat(h.path.c_str(), &st);
        const std::string size = (e.attr & FA_DIRECTORY) ? std::string(" <DIR>   ") : pad_left(std::to_string(e.size), 9);
        out += pad_right(base, 8) + " " + pad_right(ext, 3) + size + "  " + dos_stamp(st.st_mtime) + CRLF;
    }
    struct statvfs vfs{};
    unsigned long long free_bytes = 0;
    if (statvfs(where.path.c_str(), &vfs) == 0)
        free_bytes = static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
    // At least one blank between the count and the bytes free, however large the disk.
    out += pad_left(std::to_string(entries.size()), 9) + " File(s) " + pad_left(std::to_string(free_bytes), 9) +
           " bytes free" + CRLF;
    return true;
}

}  // namespace

void use_meminfo(const char* path) { meminfo_path = path ? path : MEMINFO; }

void run_command_layer(std::string_view params) {
    std::string_view t = trimmed(params);
    // Only "/C command" is served: there is no interactive interpreter to stay in.
    if (t.size() < 2 || t[0] != '/' || std::toupper(static_cast<unsigned char>(t[1])) != 'C') {
        say(BAD_COMMAND);
        return;
    }
    t.remove_prefix(2);
    // A pipe may only lead to MORE, and output may only be sent to the printer.
    bool paged = false;
    if (const auto bar = t.find('|'); bar != std::string_view::npos) {
        if (upper(trimmed(t.substr(bar + 1))) != "MORE") {
            say(BAD_COMMAND);
            return;
        }
        paged = true;
        t = t.substr(0, bar);
    }
    bool printed = false;
    if (const auto gt = t.find('>'); gt != std::string_view::npos) {
        std::string_view target = t.substr(gt + 1);
        if (!target.empty() && target.front() == '>') target.remove_prefix(1);
        if (paged || !is_printer_name(trimmed(target))) {
            say(BAD_COMMAND);
            return;
        }
        printed = true;
        t = t.substr(0, gt);
    }
    if (t.find('<') != std::string_view::npos) {
        say(BAD_COMMAND);
        return;
    }
    t = trimmed(t);
    // The command's name ends at a blank or at its first switch (MEM/C).
    const std::size_t end = std::min(t.find_first_of(" \t/"), t.size());
    const std::string name = upper(t.substr(0, end));
    const std::string_view args = trimmed(t.substr(end));

    std::string out;
    bool ok;
    if (name == "MEM") ok = mem_report(args, out);
    else if (name == "TYPE") ok = type_file(args, out);
    else if (name == "DIR") ok = dir_listing(args, out);
    else {
        say(BAD_COMMAND);
        return;
    }
    if (!ok) return;
    if (printed) to_printer(out);
    else to_screen(out, paged);
}

}  // namespace korvu
