// Run-time errors end the program: "Runtime error N at PLACE." and exit code N.
// They travel as an exception so the terminal can be restored on the way out.
#pragma once
#include <stdexcept>
#include <string>

namespace korvu::inline KORVU_NS {

struct RunError : std::runtime_error {
    int code;
    std::string place;
    RunError(int c, std::string p)
        : std::runtime_error("Runtime error " + std::to_string(c) + " at " + p + "."),
          code(c), place(std::move(p)) {}
};

// Codes of the run time used across the program.
enum : int {
    RT_DISK_READ = 100,      // read past the end
    RT_DISK_WRITE = 101,     // write failed
    RT_FILE_NOT_OPEN = 103,
    RT_NOT_OPEN_FOR_OUTPUT = 105,
    RT_DIV_BY_ZERO = 200,
    RT_FLOAT_OVERFLOW = 205,
    RT_INVALID_FLOAT = 207,
};

[[noreturn]] inline void run_error(int code, const std::string& place) { throw RunError(code, place); }

}  // namespace korvu
