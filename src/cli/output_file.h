// Outputs of the companion commands, written whole or not at all: the bytes go to a new
// file in the target's folder, which is renamed over the target only when all of it is
// written and flushed. A fault on the way is one UsageError, and the new file goes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace korvu::inline KORVU_NS::cli {

// A write beyond the file-size limit (ulimit -f) then fails with EFBIG, which is reported,
// instead of ending the process with SIGXFSZ and a cut file.
void ignore_file_size_signal();

class OutputFile {
public:
    // Makes the new file beside target. Throws UsageError when it cannot.
    explicit OutputFile(std::string target);
    // Removes the new file unless it was committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& o) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;

    const std::string& target() const { return target_; }
    // The new file's path, for writers that open a file by name (cairo's PNG writer).
    const std::string& path() const { return temp_; }

    // Appends bytes. Throws UsageError naming the target and the reason.
    void write(std::string_view bytes);
    // Flushes the new file to the disk and renames it over the target. Throws UsageError.
    void commit();

private:
    std::string target_, temp_;
    int fd_ = -1;
    bool committed_ = false;
    [[noreturn]] void fail(int err);
};

}  // namespace korvu::cli
