// Text files with CR LF lines, and the one shared text file of the program.
#pragma once
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "dos/dos.h"

namespace korvu::inline KORVU_NS {

// A text file read or written through its own buffer of 13312 bytes.
class TextFile {
public:
    static constexpr std::size_t BUFFER_SIZE = 13312;
    TextFile() = default;
    ~TextFile() { close(); }
    // One stream owns its buffer: a copy would close the file twice.
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    int open_read(std::string_view dos_path);
    int create(std::string_view dos_path);
    int append(std::string_view dos_path);
    // Writes a file anew in place of the one the path names: the text goes to a new file
    // beside it, which close() flushes to the disk and renames over the old one, so a
    // failed write (full disk, file-size limit) leaves the old file as it was.
    int create_replacing(std::string_view dos_path);
    int close();  // 0 or the code of a failed flush (or, replacing, of a failed rename)
    bool is_open() const { return f_ != nullptr; }

    // Reading. read_str takes up to cap characters of the current line (not the line end);
    // read_line does that and then goes to the next line; read_int skips blanks and line
    // ends and reads one integer, failing with 106 when it is malformed or beyond 16 bits.
    bool eof();
    int read_str(std::string& out, std::size_t cap);
    int read_line(std::string& out, std::size_t cap);
    int skip_line();
    int read_int(int& out);
    // One character, line ends included; 100 at the end of the file.
    int read_char(char& c);

    // Writing; lines end in CR LF.
    int write(std::string_view s);
    int writeln(std::string_view s = {}) { int r = write(s); return r ? r : write("\r\n"); }
    // Hands what the buffer holds to the file now.
    int flush();

private:
    int open(std::string_view dos_path, int flags, const char* mode, bool writing);
    int peek();
    int get();
    std::FILE* f_ = nullptr;
    bool writing_ = false;
    int error_ = 0;
    std::string target_, temp_;  // of a file being replaced; temp_ is empty otherwise
    std::array<char, BUFFER_SIZE> buffer_{};
};

// The program's one text file, used in turn by the viewer, the defaults file, the
// listing, the printer services and every graph writer: one 13312-byte buffer in all.
extern TextFile VIEW_TEXT_FILE;

}  // namespace korvu
