// DOS services on the host: DOS path texts, name rules, error codes, directories and files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvu::inline KORVU_NS {

// DOS error codes the program meets.
enum : int {
    DOS_OK = 0,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_FILES = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_NOT_ENOUGH_MEMORY = 8,
    DOS_BAD_FORMAT = 11,       // a program file that cannot be loaded
    DOS_INVALID_FORMAT = 106,  // run time: a number that does not read
    DOS_DRIVE_NOT_READY = 152,
    DOS_WRITE_FAULT = 160,
};

// DOS file attributes.
enum : std::uint8_t {
    FA_READONLY = 0x01, FA_HIDDEN = 0x02, FA_SYSTEM = 0x04, FA_VOLUME = 0x08,
    FA_DIRECTORY = 0x10, FA_ARCHIVE = 0x20, FA_ANY = 0x3F,
};

struct HostPath {
    int code = DOS_OK;  // 0, or the DOS code of the failure
    std::string path;   // the host path when code is 0
    bool in_folder = false;  // the name stands in a folder, not in the current one or a root
};

// Maps a DOS path text to the host: backslashes to folders, a drive letter to the folder
// named by KORVU_DRIVE_<L> (unset: drive not ready), names matched without regard to case.
// Every component must follow the DOS name rules ("." and ".." refused), so a name can
// never reach outside the folder it is meant for.
HostPath map_dos_path(std::string_view dos_path);

// Whether a single name follows the DOS rules (8.3, no separators, no refused characters).
bool valid_dos_name(std::string_view name);

int dos_code_from_errno(int err);

int dos_mkdir(std::string_view dos_path);
int dos_rename(std::string_view from, std::string_view to);
// A read-only file (no write permission bits) is not erased, as DOS refuses it.
int dos_erase(std::string_view dos_path);
bool dos_exists(std::string_view dos_path);

struct DirEntry {
    std::string name;  // as DOS shows it: upper case
    std::uint8_t attr = 0;
    long long size = 0;
};
// Entries of the folder of mask whose names match its wildcard part (* and ?) and whose
// attributes are allowed by attr (plain files always match, as with DOS).
std::vector<DirEntry> dos_find(std::string_view mask, std::uint8_t attr);

struct DosVersion { int major; int minor; };
DosVersion dos_version();

struct DosDate { int year; int month; int day; };
// The host's local date, or the date fixed by fix_today.
DosDate dos_today();
// Fixes today's date (tests); nullptr goes back to the host's date.
void fix_today(const DosDate* d);

// What the host says of an open file: which file it is, its size and its times of change.
// Two equal stamps of one open file mean no write has reached it between them, unless the
// writes fell within one tick of the file system's clock (see RecordFile::stamp).
struct FileStamp {
    unsigned long long dev = 0, ino = 0;
    long long size = 0;
    long long mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// A file of fixed-size records, addressed by position.
class RecordFile {
public:
    explicit RecordFile(int record_size) : rec_(record_size) {}
    ~RecordFile() { close(); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Read and write. The session that opens a file holds a lock on it (flock) until it
    // closes it or ends, however it ends; a file another session holds opens for reading
    // only (read_only()): writes are refused and its path is followed (follow_path).
    int open_existing(std::string_view dos_path);
    // Empty, read and write, with the lock; a file another session holds is access denied.
    int create(std::string_view dos_path);
    // A host path as it stands, read only, for the commands that only look at a file.
    // 0, or the errno of the failure.
    int open_host_read_only(const std::string& host_path);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int record_size() const { return rec_; }
    // Another session holds the file: this one may only read it.
    bool read_only() const { return read_only_; }
    // Where another session may rewrite the file (its ordering pass puts a new file in
    // place), reopens the path when it no longer names the file open here. True when it did.
    // With holder, the session that holds the lock follows too: another program (an editor,
    // an import) may rename a new file over it, and its next write would bring the old
    // records back. It holds the new file where it can take its lock, else reads it only.
    bool follow_path(bool holder = false);

    // Results are 0 or the run time's code (100 read past the end, 101 write failed,
    // 103 not open).
    int read(long i, void* buf);
    // Records first..first+n-1 with one positioned read (a sequential pass costs one call).
    int read_many(long first, long n, void* buf);
    int write(long i, const void* buf);
    int truncate(long i);
    // Replaces records 0..old_n-1 by the n records given, in one step: the new content goes
    // to a new file in the same folder, which is flushed to the disk and renamed over the
    // old one, so an end of the program at any moment leaves the old file or the new one,
    // never a mixture. Everything after the old_n records is kept as it stands.
    int replace(const void* recs, long n, long old_n);
    long count() const;
    bool eof() const { return pos_ >= count(); }  // after a read
    long position() const { return pos_; }

    // The open file's stamp from the host (one fstat); false when not open or unknown.
    bool stamp(FileStamp& out) const;
    // Counts every open, create, close, write and truncate of any record file in the
    // program: a copy of what was read stays good while this and the stamp stay the same.
    static std::uint64_t changes() { return changes_; }

private:
    int rec_;
    int fd_ = -1;
    long pos_ = 0;
    std::string host_;  // the open file's host path, links resolved
    bool read_only_ = false;
    bool shared_ = false;  // opened without the lock: another session may replace the file
    // The new file of a replacement under way; close() removes it, from a signal handler too.
    char pending_[4096] = {};
    volatile int has_pending_ = 0;
    static std::uint64_t changes_;
};

// After n more successful writes (record writes, truncations, replacements) every further
// one fails, as a program ending between two writes would leave the file; -1 lifts it.
// For tests.
void limit_record_writes(long n);

// Whether a session holds the file at host_path (its lock, as open_existing takes it); a
// link there is no file a session holds. For a program about to replace the file.
bool held_by_session(const std::string& host_path);

// The host's coarse wall clock, nanoseconds: the clock file systems date writes by.
long long coarse_clock_ns();

// Opens a DOS path on the host with open(2) flags; -1 with the DOS code on failure.
// A file without write permission bits is read-only, whoever runs the program, as DOS's
// read-only attribute is: opening it for writing, or creating it anew, is access denied.
// host, when given, receives the host path of the file opened.
// The program's own files in the current folder are opened without following links.
int dos_open_fd(const std::string& dos_path, int flags, int& code, std::string* host = nullptr);

// A new hidden file (".korvu-" and six characters) in the folder of target, to be renamed
// over it when whole: the target's mode and owner where it exists, locked while it is open
// so that remove_leftovers knows it is in use. Refused as opening target for writing
// would be. -1 with the DOS code on failure.
int dos_new_file_for(const std::string& dos_path, int& code, std::string& target, std::string& temp);

// Removes the hidden files of rewrites that a killed session left in a folder: those that
// no open file holds and that are older than a moment (one just made is not locked yet).
void remove_leftovers(std::string_view dos_folder);

}  // namespace korvu
