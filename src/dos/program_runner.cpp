#include "dos/program_runner.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "dos/child_process.h"
#include "dos/command_layer.h"
#include "dos/command_words.h"
#include "console/console.h"
#include "console/terminal.h"
#include "dos/dos.h"

namespace korvu::inline KORVU_NS {

const char* const COMMAND_INTERPRETER = "C:\\COMMAND.COM";
const char* const TEXT_EDITOR = "C:\\EDT\\EDT.EXE";

namespace {

constexpr std::size_t DOS_PATH_LIMIT = 79;

bool same_dos_path(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

int spawn_code(int err) {
    switch (err) {
    case ENOENT: return DOS_FILE_NOT_FOUND;
    case ENOTDIR: return DOS_PATH_NOT_FOUND;
    case ENOMEM: case EAGAIN: return DOS_NOT_ENOUGH_MEMORY;
    case ENOEXEC: case ELIBBAD: case ETXTBSY: return DOS_BAD_FORMAT;
    default: return dos_code_from_errno(err);
    }
}

// 0 for a file that can be run, else why not.
int runnable(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return spawn_code(errno);
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) return DOS_ACCESS_DENIED;
    return 0;
}

// The editor the DOS editor's parameter text asks for: the whole text is one DOS file name.
int run_editor(std::string_view params) {
    std::vector<std::string> argv;
    if (int e = find_editor(argv)) return e;
    std::string path;
    if (int e = find_program(argv[0], path)) return e;
    const std::string_view name = trimmed(params);
    if (!name.empty()) {
        const HostPath file = map_dos_path(name);
        if (file.code) return file.code;
        argv.push_back(file.path);
    }
    return run_with_terminal(path, argv);
}

}  // namespace

int find_editor(std::vector<std::string>& words) {
    words.clear();
    for (const char* var : {"VISUAL", "EDITOR"}) {
        const char* v = std::getenv(var);
        if (!v) continue;
        std::vector<std::string> w;
        if (!split_command_words(v, w)) return DOS_FILE_NOT_FOUND;  // it names no program we can start
        if (w.empty()) continue;
        words = std::move(w);
        return 0;
    }
    for (const char* name : {"editor", "nano", "vi"}) {
        std::string path;
        if (find_program(name, path) == 0) {
            words.assign(1, name);
            return 0;
        }
    }
    return DOS_FILE_NOT_FOUND;
}

int find_program(const std::string& name, std::string& path) {
    if (name.empty()) return DOS_FILE_NOT_FOUND;
    if (name.find('/') != std::string::npos) {
        path = name;
        return runnable(path);
    }
    std::string search;
    if (const char* p = std::getenv("PATH")) {
        search = p;
    } else {
        // The system's default search path, as the exec functions take it.
        const std::size_t n = confstr(_CS_PATH, nullptr, 0);
        search.resize(n);
        if (n > 0) {
            confstr(_CS_PATH, search.data(), n);
            search.resize(n - 1);
        }
    }
    int code = DOS_FILE_NOT_FOUND;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = search.find(':', start);
        std::string dir = search.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (dir.empty()) dir = ".";  // an empty entry is the current folder, as for exec
        const std::string candidate = dir + "/" + name;
        const int r = runnable(candidate);
        if (r == 0) {
            path = candidate;
            return 0;
        }
        if (r == DOS_ACCESS_DENIED) code = r;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return code;
}

int run_with_terminal(const std::string& path, const std::vector<std::string>& argv) {
    // The program owns the keyboard meanwhile: Ctrl-C and Ctrl-\ are its own, as with
    // system(3), so they no longer end this program.
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    // Where this program has the terminal's foreground, the editor gets a process group of
    // its own and the foreground with it (it takes it itself, before it runs): an ending
    // signal here can then be passed to it and everything it started, and none of it
    // outlives this program.
    const bool own_group = isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
    ChildSetup how;
    how.own_group = own_group;
    how.take_terminal = own_group;

    con().hand_over();
    pid_t pid = -1;
    // No signal between the start and the note of whom to pass it to.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    const int e = start_child(path, argv, how, pid);
    if (e == 0) terminal_lent_to(pid, own_group);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (e == 0) {
        int status;
        for (;;) {
            const pid_t r = waitpid(pid, &status, own_group ? WUNTRACED : 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || !WIFSTOPPED(status)) break;
            // Suspended (Ctrl-Z): this program stops with it, as one job, and when the shell
            // resumes the job the editor has the terminal again and goes on.
            kill(getpid(), SIGSTOP);
            sigprocmask(SIG_BLOCK, &all, &before);
            tcsetpgrp(STDIN_FILENO, pid);
            sigprocmask(SIG_SETMASK, &before, nullptr);
            kill(-pid, SIGCONT);
        }
        terminal_lent_to(0, false);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    con().present();  // takes the terminal back and draws every cell again
    return e == 0 ? 0 : spawn_code(e);
}

int dos_exec(std::string_view program, std::string_view params) {
    program = program.substr(0, std::min(program.size(), DOS_PATH_LIMIT));
    if (same_dos_path(program, COMMAND_INTERPRETER)) {
        run_command_layer(params);
        return 0;
    }
    if (same_dos_path(program, TEXT_EDITOR)) return run_editor(params);
    return DOS_FILE_NOT_FOUND;
}

}  // namespace korvu
