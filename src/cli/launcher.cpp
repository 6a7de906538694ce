#include "cli/launcher.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::cli {

namespace {

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The entry of dir named name in any case, the exact name first.
std::optional<fs::path> find_nocase(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir / name, ec))) return dir / name;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (same_name_nocase(it->path().filename().string(), name)) return it->path();
    return std::nullopt;
}

// Copies from to a file that must not exist yet. The copy is made under a passing name and
// linked into place, so a file that appears meanwhile, or a copy cut short, never replaces
// or becomes a half file.
void copy_new(const fs::path& from, const fs::path& to) {
    const fs::path part = to.parent_path() / ("." + to.filename().string() + ".korvu-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove(part, ec);
    fs::copy_file(from, part, ec);
    // The program rewrites some of these files (KORVU.DEF at every start): the user's copy is
    // theirs to write, however the installed one is protected.
    if (!ec) fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(part, ec);
        throw LaunchError("cannot copy " + quoted(from) + " to " + quoted(to) + ": " + why);
    }
    int rc = ::link(part.c_str(), to.c_str());
    const int err = errno;
    fs::remove(part, ec);
    if (rc == 0 || err == EEXIST) return;
    // Some file systems have no hard links: copy in place, still never over a file.
    if (fs::copy_file(from, to, fs::copy_options::skip_existing, ec))
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    if (ec) throw LaunchError("cannot copy " + quoted(from) + " to " + quoted(to) + ": " + ec.message());
}

void seed(const fs::path& from_dir, const fs::path& to_dir) {
    std::error_code ec, probe;
    for (fs::directory_iterator it(from_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto have = find_nocase(to_dir, name);
        if (it->is_directory(probe)) {
            fs::path sub = have ? *have : to_dir / name;
            if (!have) {
                std::error_code mk;
                fs::create_directory(sub, mk);
                if (mk) throw LaunchError("cannot make the folder " + quoted(sub) + ": " + mk.message());
            }
            // A file of the folder's name is the user's: left alone, and nothing goes into it.
            if (fs::is_directory(sub, probe)) seed(it->path(), sub);
        } else if (!have) {
            copy_new(it->path(), to_dir / name);
        }
    }
    if (ec) throw LaunchError("cannot read " + quoted(from_dir) + ": " + ec.message());
}

}  // namespace

bool same_name_nocase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

fs::path self_dir(const char* argv0) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec && argv0 && std::strchr(argv0, '/')) exe = fs::canonical(argv0, ec);
    if (ec || exe.empty()) throw LaunchError("cannot tell where this program is installed");
    return exe.parent_path();
}

fs::path data_dir(const fs::path& self) {
    std::error_code ec;
    const fs::path installed = (self / KORVU_DATA_FROM_BIN).lexically_normal();
    if (fs::is_directory(installed, ec)) return installed;
#ifdef KORVU_SOURCE_DIST
    if (fs::is_directory(KORVU_SOURCE_DIST, ec) && fs::exists(self / "CMakeCache.txt", ec)) return KORVU_SOURCE_DIST;
#endif
    throw LaunchError("cannot find the program's files in " + quoted(installed));
}

fs::path work_dir() {
    if (const char* w = std::getenv("KORVU_WORK_DIR"); w && *w) return w;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = ::getpwuid(::getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) throw LaunchError("no home folder: set KORVU_WORK_DIR to the working folder");
    return fs::path(home) / "korvu";
}

void prepare_work_dir(const fs::path& work, const fs::path& data) {
    std::error_code ec;
    // A folder made here is the user's alone to write, whatever the umask lets the group do.
    if (fs::create_directories(work, ec) && !ec)
        fs::permissions(work, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    if (ec || !fs::is_directory(work, ec))
        throw LaunchError("cannot make the working folder " + quoted(work) + (ec ? ": " + ec.message() : ""));
    check_work_dir(work);
    seed(data, work);
}

void check_work_dir(const fs::path& work) {
    // Whoever else can write there can plant the program's files, or links in their place.
    struct stat st;
    if (::stat(work.c_str(), &st) != 0)
        throw LaunchError("cannot use the working folder " + quoted(work) + ": " + std::strerror(errno));
    if (st.st_uid != ::geteuid()) {
        const passwd* pw = ::getpwuid(st.st_uid);
        const std::string owner = pw ? std::string(pw->pw_name) : "user " + std::to_string(st.st_uid);
        throw LaunchError("the working folder " + quoted(work) + " belongs to another user (" + owner +
                          "): use a folder of your own (KORVU_WORK_DIR)");
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw LaunchError("the working folder " + quoted(work) + " can be written by other users" +
                          ((st.st_mode & S_IWOTH) ? "" : " of its group") + ": chmod go-w " + quoted(work) +
                          ", or use another folder (KORVU_WORK_DIR)");
}

int start_program(const fs::path& program, const fs::path& work) {
    if (::chdir(work.c_str()) != 0) {
        std::fprintf(stderr, "korvu: cannot enter %s: %s\n", quoted(work).c_str(), std::strerror(errno));
        return 1;
    }
    // The program reads nothing from its command line; it gets its own name alone.
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    const int err = errno;
    std::fprintf(stderr, "korvu: cannot start %s: %s\n", quoted(program).c_str(), std::strerror(err));
    return err == ENOENT ? 127 : 126;
}

}  // namespace korvu::cli
