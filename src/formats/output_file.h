// Outputs of the companion commands. A regular file is written whole or not at all: the
// bytes go to a new file in the target's folder, which is renamed over the target only when
// all of it is written and flushed. A link is written through: its final target is replaced
// and the link stays. A device, FIFO or pipe is written directly, as the shell would, and
// "-" is standard output. A fault on the way is one formats::FormatError naming the target.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS::formats {

// A write beyond the file-size limit (ulimit -f) then fails with EFBIG, which is reported,
// instead of ending the process with SIGXFSZ and a cut file.
void ignore_file_size_signal();

// What went wrong on standard output so far (its buffer flushed), or "" when nothing did.
std::string standard_output_fault();

class OutputFile {
public:
    enum class Kind {
        ANY,      // a regular file, or a device, FIFO or pipe written directly
        CIRCUIT,  // a circuit file: only ever a regular file, anything else refused
    };
    enum class Existing {
        REPLACE,  // an existing file is replaced
        KEEP,     // never replaced, even one that appears meanwhile: commit refuses
    };

    // Opens the target, or makes the new file beside it. Throws formats::FormatError when it cannot.
    explicit OutputFile(std::string target, Kind kind = Kind::ANY, Existing existing = Existing::REPLACE);
    // Removes the new file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;

    const std::string& target() const { return target_; }
    // Standard output, a device, FIFO or pipe: the bytes go there as they come.
    bool direct() const { return temp_.empty(); }

    // Appends bytes. Throws formats::FormatError naming the target and the reason.
    void write(std::string_view bytes);
    // Flushes the new file to the disk and renames it over the target (or closes the direct
    // one). Throws formats::FormatError.
    void commit();

private:
    std::string target_, final_, temp_;  // final_: where the links lead
    int fd_ = -1;
    bool own_fd_ = true, keep_ = false, committed_ = false;
    [[noreturn]] void fail(int err);
    [[noreturn]] void fail(const std::string& why);
    [[noreturn]] void give_up(const std::string& message);
    void open_direct(const std::string& path, int flags);
};

}  // namespace korvu::formats
