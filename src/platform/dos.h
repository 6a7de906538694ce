// DOS services on the host: DOS path texts, name rules, error codes, directories and files.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvu {

// DOS error codes the program meets.
enum : int {
    DOS_OK = 0,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_FILES = 4,
    DOS_ACCESS_DENIED = 5,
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

// A file of fixed-size records, addressed by position.
class RecordFile {
public:
    explicit RecordFile(int record_size) : rec_(record_size) {}
    ~RecordFile() { close(); }
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    int open_existing(std::string_view dos_path);  // read and write
    int create(std::string_view dos_path);         // empty, read and write
    // A host path as it stands, read only, for the commands that only look at a file.
    // 0, or the errno of the failure.
    int open_host_read_only(const std::string& host_path);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int record_size() const { return rec_; }

    // Results are 0 or the run time's code (100 read past the end, 101 write failed,
    // 103 not open).
    int read(long i, void* buf);
    // Records first..first+n-1 with one positioned read (a sequential pass costs one call).
    int read_many(long first, long n, void* buf);
    int write(long i, const void* buf);
    int truncate(long i);
    long count() const;
    bool eof() const { return pos_ >= count(); }  // after a read
    long position() const { return pos_; }

private:
    int rec_;
    int fd_ = -1;
    long pos_ = 0;
};

// Opens a DOS path on the host with open(2) flags; -1 with the DOS code on failure.
int dos_open_fd(const std::string& dos_path, int flags, int& code);

}  // namespace korvu
