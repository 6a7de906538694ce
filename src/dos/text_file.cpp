#include "dos/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/runerror.h"

namespace korvu::inline KORVU_NS {

TextFile VIEW_TEXT_FILE;

int TextFile::open(std::string_view dos_path, int flags, const char* mode, bool writing) {
    close();
    int code;
    const int fd = dos_open_fd(std::string(dos_path), flags, code);
    if (fd < 0) return code;
    f_ = fdopen(fd, mode);
    if (!f_) {
        ::close(fd);
        return DOS_TOO_MANY_FILES;
    }
    std::setvbuf(f_, buffer_.data(), _IOFBF, BUFFER_SIZE);
    writing_ = writing;
    error_ = 0;
    return 0;
}

int TextFile::open_read(std::string_view dos_path) { return open(dos_path, O_RDONLY, "rb", false); }

int TextFile::create(std::string_view dos_path) {
    return open(dos_path, O_WRONLY | O_CREAT | O_TRUNC, "wb", true);
}

int TextFile::append(std::string_view dos_path) { return open(dos_path, O_WRONLY | O_APPEND, "ab", true); }

int TextFile::create_replacing(std::string_view dos_path) {
    close();
    int code;
    std::string target, temp;
    const int fd = dos_new_file_for(std::string(dos_path), code, target, temp);
    if (fd < 0) return code;
    f_ = fdopen(fd, "wb");
    if (!f_) {
        ::unlink(temp.c_str());
        ::close(fd);
        return DOS_TOO_MANY_FILES;
    }
    std::setvbuf(f_, buffer_.data(), _IOFBF, BUFFER_SIZE);
    writing_ = true;
    error_ = 0;
    target_ = std::move(target);
    temp_ = std::move(temp);
    return 0;
}

int TextFile::close() {
    if (!f_) return 0;
    int r = 0;
    if (!temp_.empty()) {
        const bool ok = error_ == 0 && std::fflush(f_) == 0 && ::fsync(fileno(f_)) == 0;
        const bool closed = std::fclose(f_) == 0;
        if (!(ok && closed && ::rename(temp_.c_str(), target_.c_str()) == 0)) {
            ::unlink(temp_.c_str());
            r = RT_DISK_WRITE;
        }
        temp_.clear();
    } else {
        r = std::fclose(f_) == 0 ? 0 : (writing_ ? RT_DISK_WRITE : 0);
    }
    f_ = nullptr;
    return r;
}

int TextFile::peek() {
    if (!f_) return EOF;
    int c = std::getc(f_);
    if (c != EOF) std::ungetc(c, f_);
    return c == 0x1A ? EOF : c;  // Ctrl-Z ends a DOS text file
}

int TextFile::get() {
    int c = peek();
    if (c != EOF) std::getc(f_);
    return c;
}

bool TextFile::eof() { return peek() == EOF; }

int TextFile::read_str(std::string& out, std::size_t cap) {
    if (!f_ || writing_) return RT_FILE_NOT_OPEN;
    out.clear();
    while (out.size() < cap) {
        int c = peek();
        if (c == EOF || c == '\r' || c == '\n') break;
        out += static_cast<char>(get());
    }
    return 0;
}

int TextFile::skip_line() {
    if (!f_ || writing_) return RT_FILE_NOT_OPEN;
    for (;;) {
        int c = get();
        if (c == EOF || c == '\n') return 0;
        if (c == '\r') {
            if (peek() == '\n') get();
            return 0;
        }
    }
}

int TextFile::read_line(std::string& out, std::size_t cap) {
    int r = read_str(out, cap);
    return r ? r : skip_line();
}

int TextFile::read_int(int& out) {
    if (!f_ || writing_) return RT_FILE_NOT_OPEN;
    int c;
    while ((c = peek()) == ' ' || c == '\t' || c == '\r' || c == '\n') get();
    std::string tok;
    while ((c = peek()) != EOF && c != ' ' && c != '\t' && c != '\r' && c != '\n') tok += static_cast<char>(get());
    if (tok.empty()) return RT_DISK_READ;  // nothing left to read
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(tok.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || v < -32768 || v > 32767) return DOS_INVALID_FORMAT;
    out = static_cast<int>(v);
    return 0;
}

int TextFile::read_char(char& c) {
    if (!f_ || writing_) return 103;
    const int k = get();
    if (k == EOF) return 100;
    c = static_cast<char>(k);
    return 0;
}

int TextFile::flush() {
    if (!f_ || !writing_) return 105;
    return std::fflush(f_) == 0 ? 0 : 101;
}

int TextFile::write(std::string_view s) {
    if (!f_ || !writing_) return RT_NOT_OPEN_FOR_OUTPUT;
    if (!s.empty() && std::fwrite(s.data(), 1, s.size(), f_) != s.size()) return error_ = RT_DISK_WRITE;
    return 0;
}

}  // namespace korvu
