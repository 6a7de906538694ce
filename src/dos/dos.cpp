#include "dos/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/runerror.h"
#include "core/cp437.h"

namespace korvu::inline KORVU_NS {

namespace {

std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

bool name_char_ok(unsigned char c) {
    if (c >= 128) return true;
    if (std::isalnum(c)) return true;
    return std::strchr("$%'-_@~`!(){}^#&", c) != nullptr && c != 0;
}

// DOS keeps the first 8 characters of a name and the first 3 of its extension.
std::string dos_shorten(std::string_view name) {
    auto dot = name.find('.');
    std::string base(name.substr(0, dot));
    std::string ext = dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
    if (base.size() > 8) base.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return ext.empty() ? base : base + "." + ext;
}

bool wild_part(std::string_view pat, std::string_view s) {
    std::size_t i = 0;
    for (; i < pat.size(); ++i) {
        if (pat[i] == '*') return true;
        if (i >= s.size()) return false;  // '?' matches a missing character only at the end
        if (pat[i] != '?' && pat[i] != s[i]) return false;
    }
    return i >= s.size();
}

bool wild_match(std::string_view mask, std::string_view name) {
    auto split = [](std::string_view n, std::string_view& b, std::string_view& e) {
        auto d = n.find('.');
        b = n.substr(0, d);
        e = d == std::string_view::npos ? std::string_view() : n.substr(d + 1);
    };
    std::string_view mb, me, nb, ne;
    split(mask, mb, me);
    split(name, nb, ne);
    return wild_part(mb, nb) && wild_part(me, ne);
}

bool is_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) continue;
        const std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n - 1;
    }
    return true;
}

// Host names are UTF-8, the program's names code page 437. A host name that is not UTF-8
// is taken as code page 437 bytes, as earlier versions wrote them; one with a character
// code page 437 lacks has no name here.
bool dos_form(const std::string& host, std::string& dos) {
    if (utf8_to_cp437(host, dos)) return true;
    if (is_utf8(host)) return false;
    dos = host;
    return true;
}

// Finds an entry of dir whose name, in its code page 437 form, equals name (code page
// 437) without regard to case.
bool find_ci(const std::string& dir, const std::string& name, std::string& found) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return false;
    bool ok = false;
    const std::string want = upper(name);
    std::string dos;
    while (dirent* e = readdir(d)) {
        if (!dos_form(e->d_name, dos)) continue;
        if (upper(dos) == want) {
            found = e->d_name;
            ok = true;
            if (dos == name) break;  // an exact match wins
        }
    }
    closedir(d);
    return ok;
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link in a folder must lead to an entry of that same folder; a dangling link, which a
// create would follow, leads nowhere. So a name in a data folder never reaches outside it.
bool link_leaves_folder(const std::string& path) {
    struct stat ls;
    if (lstat(path.c_str(), &ls) != 0 || !S_ISLNK(ls.st_mode)) return false;
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    char* target = realpath(path.c_str(), nullptr);
    char* home = realpath(folder.empty() ? "/" : folder.c_str(), nullptr);
    bool leaves = true;
    if (target && home) {
        const std::string t(target);
        const std::string h(home);
        const auto cut = t.rfind('/');
        leaves = (cut == 0 ? std::string("/") : t.substr(0, cut)) != h;
    }
    std::free(target);
    std::free(home);
    return leaves;
}

// Splits a DOS path into the host folder it starts from and its components.
int split_dos(std::string_view dos, std::string& base, std::vector<std::string>& parts) {
    base.clear();
    if (dos.size() >= 2 && dos[1] == ':') {
        const char l = static_cast<char>(std::toupper(static_cast<unsigned char>(dos[0])));
        if (l < 'A' || l > 'Z') return DOS_PATH_NOT_FOUND;
        const std::string var = std::string("KORVU_DRIVE_") + l;
        const char* v = std::getenv(var.c_str());
        if (!v || !*v) return DOS_DRIVE_NOT_READY;
        base = v;
        if (!is_dir(base)) return DOS_DRIVE_NOT_READY;
        dos.remove_prefix(2);
    }
    if (!dos.empty() && dos.front() == '\\') dos.remove_prefix(1);
    parts.clear();
    std::size_t start = 0;
    while (start <= dos.size()) {
        auto p = dos.find('\\', start);
        std::string_view comp = dos.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start);
        parts.emplace_back(comp);
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    // A trailing backslash names the folder itself.
    if (!parts.empty() && parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() == 1 && parts[0].empty()) parts.clear();
    return DOS_OK;
}

}  // namespace

bool valid_dos_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    auto dot = name.find('.');
    if (dot == 0) return false;
    if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos) return false;
    for (unsigned char c : name)
        if (c != '.' && !name_char_ok(c)) return false;
    return true;
}

int dos_code_from_errno(int err) {
    switch (err) {
    case ENOENT: return DOS_FILE_NOT_FOUND;
    case ENOTDIR: return DOS_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return DOS_TOO_MANY_FILES;
    case ENAMETOOLONG: return DOS_PATH_NOT_FOUND;
    default: return DOS_ACCESS_DENIED;
    }
}

HostPath map_dos_path(std::string_view dos_path) {
    HostPath r;
    std::string base;
    std::vector<std::string> parts;
    r.code = split_dos(dos_path, base, parts);
    if (r.code) return r;
    std::string path = base;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        if (!valid_dos_name(parts[i])) {
            r.code = last ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
            if (parts[i].find_first_of("*?") == std::string::npos) r.code = DOS_PATH_NOT_FOUND;
            return r;
        }
        const std::string want = dos_shorten(parts[i]);
        std::string found;
        const std::string dir = path.empty() ? std::string(".") : path;
        const std::string comp = find_ci(dir, want, found) ? found : cp437_to_utf8(want);
        path = path.empty() ? comp : (path.back() == '/' ? path + comp : path + "/" + comp);
    }
    if (path.empty()) path = ".";
    r.path = path;
    r.in_folder = parts.size() > 1;
    return r;
}

int dos_mkdir(std::string_view dos_path) {
    HostPath h = map_dos_path(dos_path);
    if (h.code) return h.code;
    if (::mkdir(h.path.c_str(), 0777) == 0) return DOS_OK;
    if (errno == ENOENT) return DOS_PATH_NOT_FOUND;
    return DOS_ACCESS_DENIED;  // an existing entry included, as DOS reports it
}

int dos_rename(std::string_view from, std::string_view to) {
    HostPath a = map_dos_path(from);
    if (a.code) return a.code;
    HostPath b = map_dos_path(to);
    if (b.code) return b.code;
    struct stat st;
    if (stat(a.path.c_str(), &st) != 0) return DOS_FILE_NOT_FOUND;
    if (stat(b.path.c_str(), &st) == 0) return DOS_ACCESS_DENIED;  // DOS never replaces
    if (::rename(a.path.c_str(), b.path.c_str()) == 0) return DOS_OK;
    return dos_code_from_errno(errno);
}

int dos_erase(std::string_view dos_path) {
    HostPath h = map_dos_path(dos_path);
    if (h.code) return h.code;
    if (is_dir(h.path)) return DOS_ACCESS_DENIED;
    struct stat st;
    if (lstat(h.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return DOS_ACCESS_DENIED;  // read-only, whoever runs the program
    if (::unlink(h.path.c_str()) == 0) return DOS_OK;
    return dos_code_from_errno(errno);
}

bool dos_exists(std::string_view dos_path) {
    HostPath h = map_dos_path(dos_path);
    struct stat st;
    return h.code == 0 && stat(h.path.c_str(), &st) == 0;
}

std::vector<DirEntry> dos_find(std::string_view mask, std::uint8_t attr) {
    std::vector<DirEntry> out;
    auto cut = mask.rfind('\\');
    std::string_view folder = cut == std::string_view::npos ? std::string_view() : mask.substr(0, cut + 1);
    std::string_view pat = cut == std::string_view::npos ? mask : mask.substr(cut + 1);
    if (folder.empty() && mask.size() >= 2 && mask[1] == ':') {
        folder = mask.substr(0, 2);
        pat = mask.substr(2);
    }
    HostPath h = map_dos_path(folder);
    if (h.code) return out;
    DIR* d = opendir(h.path.c_str());
    if (!d) return out;
    const std::string upat = upper(pat);
    // Entries of a folder below the current one or a root follow the link rule of opening.
    std::string base;
    std::vector<std::string> parts;
    const bool in_folder = split_dos(folder, base, parts) == DOS_OK && !parts.empty();
    while (dirent* e = readdir(d)) {
        std::string name;
        if (!dos_form(e->d_name, name)) continue;  // no code page 437 form
        if (!valid_dos_name(name)) continue;  // host names DOS could not show
        if (dos_shorten(name) != name) continue;
        const std::string uname = upper(name);
        if (!wild_match(upat, uname)) continue;
        const std::string full = h.path + "/" + e->d_name;
        struct stat st;
        if (stat(full.c_str(), &st) != 0) continue;
        if (in_folder && link_leaves_folder(full)) continue;  // it could not be opened
        DirEntry de;
        de.name = uname;
        de.size = st.st_size;
        if (S_ISDIR(st.st_mode)) de.attr |= FA_DIRECTORY;
        else de.attr |= FA_ARCHIVE;
        if (access(full.c_str(), W_OK) != 0) de.attr |= FA_READONLY;
        const std::uint8_t special = de.attr & (FA_HIDDEN | FA_SYSTEM | FA_DIRECTORY);
        if ((special & ~attr) != 0) continue;
        out.push_back(de);
    }
    closedir(d);
    return out;
}

DosVersion dos_version() {
    utsname u;
    DosVersion v{0, 0};
    if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &v.major, &v.minor);
    return v;
}

namespace {
bool g_today_fixed = false;
DosDate g_fixed_today{};
}  // namespace

void fix_today(const DosDate* d) {
    g_today_fixed = d != nullptr;
    if (d) g_fixed_today = *d;
}

DosDate dos_today() {
    if (g_today_fixed) return g_fixed_today;
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DosDate{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// ---- records ----

namespace {
long g_write_budget = -1;

bool take_write() {
    if (g_write_budget < 0) return true;
    if (g_write_budget == 0) return false;
    --g_write_budget;
    return true;
}

bool write_fully(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}
}  // namespace

void limit_record_writes(long n) { g_write_budget = n; }

int dos_open_fd(const std::string& dos, int flags, int& code, std::string* host) {
    HostPath h = map_dos_path(dos);
    if (h.code) { code = h.code; return -1; }
    if (is_dir(h.path)) { code = DOS_ACCESS_DENIED; return -1; }
    // The program's own files in the current folder may be the user's links; names in the
    // data folders are typed and stay inside them.
    if (h.in_folder && link_leaves_folder(h.path)) { code = DOS_ACCESS_DENIED; return -1; }
    struct stat st;
    if ((flags & (O_WRONLY | O_RDWR)) && stat(h.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        code = DOS_ACCESS_DENIED;
        return -1;
    }
    // The program's own files in the current folder are never links: one planted there
    // would have the program write wherever it leads.
    const bool own_folder = !h.in_folder && !(dos.size() >= 2 && dos[1] == ':');
    int fd = ::open(h.path.c_str(), flags | O_CLOEXEC | (own_folder ? O_NOFOLLOW : 0), 0666);
    if (fd < 0) {
        if (errno == ENOENT) {
            const auto slash = h.path.rfind('/');
            const bool parent_ok = slash == std::string::npos || is_dir(h.path.substr(0, slash));
            code = parent_ok ? DOS_FILE_NOT_FOUND : DOS_PATH_NOT_FOUND;
        } else {
            code = dos_code_from_errno(errno);
        }
        return -1;
    }
    code = DOS_OK;
    if (host) {
        char* real = realpath(h.path.c_str(), nullptr);
        *host = real ? real : h.path;
        std::free(real);
    }
    return fd;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether path still names the file open at fd.
bool path_names(const std::string& path, int fd) {
    struct stat p, f;
    return ::stat(path.c_str(), &p) == 0 && fstat(fd, &f) == 0 && same_file(p, f);
}

constexpr char HIDDEN_PREFIX[] = ".korvu-";  // then six characters from mkostemp: no DOS name
constexpr std::size_t HIDDEN_NAME_LEN = sizeof HIDDEN_PREFIX - 1 + 6;

// Makes a hidden new file in the folder of target, locked, with the mode and owner of like
// or, without it, the mode a new file gets. Its path goes to name. -1 on failure.
int make_hidden_beside(const std::string& target, const struct stat* like, char* name, std::size_t cap) {
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string pattern = folder + "/" + HIDDEN_PREFIX + "XXXXXX";
    if (pattern.size() >= cap) return -1;
    std::memcpy(name, pattern.c_str(), pattern.size() + 1);
    const int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return -1;
    // Locked at once: remove_leftovers takes an unlocked one for a killed session's.
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
    if (like) {
        ok = ok && fchmod(fd, like->st_mode & 07777) == 0;
        if (fchown(fd, like->st_uid, like->st_gid) != 0) {}  // the owner stays where the host allows it
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ok && fchmod(fd, 0666 & ~mask) == 0;
    }
    if (!ok) {
        ::unlink(name);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int dos_new_file_for(const std::string& dos, int& code, std::string& target, std::string& temp) {
    HostPath h = map_dos_path(dos);
    if (h.code) { code = h.code; return -1; }
    if (is_dir(h.path)) { code = DOS_ACCESS_DENIED; return -1; }
    if (h.in_folder && link_leaves_folder(h.path)) { code = DOS_ACCESS_DENIED; return -1; }
    struct stat st;
    const bool exists = lstat(h.path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (exists && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) { code = DOS_ACCESS_DENIED; return -1; }
    const auto slash = h.path.rfind('/');
    if (slash != std::string::npos && !is_dir(h.path.substr(0, slash == 0 ? 1 : slash))) {
        code = DOS_PATH_NOT_FOUND;
        return -1;
    }
    char name[4096];
    const int fd = make_hidden_beside(h.path, exists ? &st : nullptr, name, sizeof name);
    if (fd < 0) { code = dos_code_from_errno(errno); return -1; }
    code = DOS_OK;
    target = h.path;  // a link there is replaced, never followed
    temp = name;
    return fd;
}

void remove_leftovers(std::string_view dos_folder) {
    HostPath h = map_dos_path(dos_folder);
    if (h.code) return;
    DIR* d = opendir(h.path.c_str());
    if (!d) return;
    constexpr long long SETTLED_NS = 2'000'000'000LL;
    const long long now = coarse_clock_ns();
    while (dirent* e = readdir(d)) {
        const std::string_view n(e->d_name);
        if (n.size() != HIDDEN_NAME_LEN || n.substr(0, sizeof HIDDEN_PREFIX - 1) != HIDDEN_PREFIX) continue;
        const std::string full = h.path + "/" + e->d_name;
        const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        const bool old = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         now - (static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec) > SETTLED_NS;
        // Its session holds the lock while it lives; the kernel drops it however that ends.
        if (old && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat named;
            if (lstat(full.c_str(), &named) == 0 && same_file(named, st)) ::unlink(full.c_str());
        }
        ::close(fd);
    }
    closedir(d);
}

std::uint64_t RecordFile::changes_ = 0;

namespace {

// The lock of a session that edits the file. 1 taken, 0 held by another session, -1 where
// the host keeps no locks.
int take_lock(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
    return errno == EWOULDBLOCK ? 0 : -1;
}

}  // namespace

int RecordFile::open_existing(std::string_view dos_path) {
    close();
    ++changes_;
    int code;
    for (int tries = 0;; ++tries) {
        fd_ = dos_open_fd(std::string(dos_path), O_RDWR, code, &host_);
        pos_ = 0;
        if (fd_ < 0) return code;
        const int lock = take_lock(fd_);
        read_only_ = lock == 0;
        shared_ = lock != 1;
        // Locked, but another session may have put a new file in place just before.
        if (lock != 1 || path_names(host_, fd_) || tries == 8) return code;
        ::close(fd_);
        fd_ = -1;
    }
}

int RecordFile::create(std::string_view dos_path) {
    close();
    ++changes_;
    int code;
    // Not truncated before the lock is ours: the file may be another session's.
    fd_ = dos_open_fd(std::string(dos_path), O_RDWR | O_CREAT, code, &host_);
    pos_ = 0;
    if (fd_ < 0) return code;
    const int lock = take_lock(fd_);
    shared_ = lock != 1;
    if (lock == 0 || ::ftruncate(fd_, 0) != 0) {
        close();
        return DOS_ACCESS_DENIED;
    }
    return code;
}

bool RecordFile::follow_path(bool holder) {
    if (fd_ < 0 || (!shared_ && !holder) || path_names(host_, fd_)) return false;
    struct stat st;
    if (::stat(host_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;  // gone: keep what is open
    const int fd = ::open(host_.c_str(), (read_only_ ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    ::close(fd_);
    fd_ = fd;
    pos_ = 0;
    ++changes_;
    if (!read_only_) {
        const int lock = take_lock(fd_);
        read_only_ = lock == 0;
        shared_ = lock != 1;
    }
    return true;
}

bool held_by_session(const std::string& host_path) {
    struct stat named;
    if (lstat(host_path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;  // no device is opened
    const int fd = ::open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool held = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && take_lock(fd) == 0;
    ::close(fd);  // a lock taken here goes with it
    return held;
}

int RecordFile::open_host_read_only(const std::string& host_path) {
    close();
    pos_ = 0;
    if (is_dir(host_path)) return EISDIR;
    fd_ = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ < 0 ? errno : 0;
}

void RecordFile::close() {
    if (has_pending_) ::unlink(pending_);
    has_pending_ = 0;
    ++changes_;
    if (fd_ >= 0) ::close(fd_);  // the lock goes with it
    fd_ = -1;
    read_only_ = false;
    shared_ = false;
}

int RecordFile::read(long i, void* buf) {
    if (fd_ < 0) return RT_FILE_NOT_OPEN;
    if (i < 0) return RT_DISK_READ;
    const ssize_t n = ::pread(fd_, buf, static_cast<std::size_t>(rec_), static_cast<off_t>(i) * rec_);
    if (n != rec_) return RT_DISK_READ;
    pos_ = i + 1;
    return 0;
}

int RecordFile::read_many(long first, long n, void* buf) {
    if (fd_ < 0) return RT_FILE_NOT_OPEN;
    if (first < 0 || n < 0) return RT_DISK_READ;
    const auto bytes = static_cast<std::size_t>(n) * static_cast<std::size_t>(rec_);
    const ssize_t got = ::pread(fd_, buf, bytes, static_cast<off_t>(first) * rec_);
    if (got < 0 || static_cast<std::size_t>(got) != bytes) return RT_DISK_READ;
    pos_ = first + n;
    return 0;
}

int RecordFile::write(long i, const void* buf) {
    if (fd_ < 0) return RT_FILE_NOT_OPEN;
    if (i < 0 || i > count()) return RT_DISK_READ;  // positions past the end cannot be sought
    if (read_only_) return DOS_ACCESS_DENIED;
    if (!take_write()) return RT_DISK_WRITE;
    ++changes_;
    struct stat st;
    const bool sized = fstat(fd_, &st) == 0;
    const ssize_t n = ::pwrite(fd_, buf, static_cast<std::size_t>(rec_), static_cast<off_t>(i) * rec_);
    if (n != rec_) {
        // A full disk or the file-size limit can take part of an appended record: cut it
        // off again, so the file stays whole records (the companion commands refuse less).
        if (n > 0 && sized && static_cast<off_t>(i) * rec_ + n > st.st_size)
            if (::ftruncate(fd_, st.st_size) != 0) {}
        return RT_DISK_WRITE;
    }
    pos_ = i + 1;
    return 0;
}

int RecordFile::truncate(long i) {
    if (fd_ < 0) return RT_FILE_NOT_OPEN;
    if (i < 0 || i > count()) return RT_DISK_READ;
    if (read_only_) return DOS_ACCESS_DENIED;
    if (!take_write()) return RT_DISK_WRITE;
    ++changes_;
    if (::ftruncate(fd_, static_cast<off_t>(i) * rec_) != 0) return RT_DISK_WRITE;
    pos_ = i;
    return 0;
}

int RecordFile::replace(const void* recs, long n, long old_n) {
    if (fd_ < 0) return RT_FILE_NOT_OPEN;
    if (n < 0 || old_n < 0 || old_n > count()) return RT_DISK_WRITE;
    if (read_only_) return DOS_ACCESS_DENIED;
    struct stat st;
    if (fstat(fd_, &st) != 0) return RT_DISK_WRITE;
    if (!take_write()) return RT_DISK_WRITE;
    ++changes_;

    const auto slash = host_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : host_.substr(0, slash == 0 ? 1 : slash);
    // No DOS name: never listed. Locked from the start, so the lock of this session passes
    // to the new file with the rename.
    has_pending_ = 1;
    const int fd = make_hidden_beside(host_, &st, pending_, sizeof pending_);
    if (fd < 0) {
        has_pending_ = 0;
        return RT_DISK_WRITE;
    }
    bool ok = write_fully(fd, static_cast<const char*>(recs), static_cast<std::size_t>(n) * static_cast<std::size_t>(rec_));
    // What follows the replaced records, copied as it stands.
    char buf[65536];
    for (off_t at = static_cast<off_t>(old_n) * rec_; ok && at < st.st_size;) {
        const ssize_t got = ::pread(fd_, buf, sizeof buf, at);
        if (got <= 0) {
            ok = false;
            break;
        }
        ok = write_fully(fd, buf, static_cast<std::size_t>(got));
        at += got;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ok && ::rename(pending_, host_.c_str()) == 0;
    if (!ok) {
        ::unlink(pending_);
        has_pending_ = 0;
        ::close(fd);
        return RT_DISK_WRITE;
    }
    has_pending_ = 0;
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    ::close(fd_);
    fd_ = fd;
    pos_ = n;
    return 0;
}

bool RecordFile::stamp(FileStamp& out) const {
    if (fd_ < 0) return false;
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    out.dev = static_cast<unsigned long long>(st.st_dev);
    out.ino = static_cast<unsigned long long>(st.st_ino);
    out.size = static_cast<long long>(st.st_size);
    out.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    out.ctime_ns = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
    return true;
}

long long coarse_clock_ns() {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME_COARSE, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long RecordFile::count() const {
    if (fd_ < 0) return 0;
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<long>(st.st_size / rec_);
}

}  // namespace korvu
