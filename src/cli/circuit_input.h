// Circuit files for the companion commands: opened read only, checked whole before any
// analysis, so every fault is one clear line instead of a half-made output.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/engine.h"
#include "core/full_text.h"
#include "core/workreal.h"

namespace korvu::inline KORVU_NS::cli {

// A command that cannot go on because of what the user gave it; what() is the whole
// message. Exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// One of the command's options makes no sense: the message points to the command's help.
struct OptionError : UsageError {
    using UsageError::UsageError;
};

// What a circuit file holds beside its circuit, and where it came from.
struct OpenedCircuit {
    std::string path;     // on the host, as opened
    std::string name;     // the file name shown in titles and legends
    std::string message;  // the HEAD record's message, trailing blanks cut
    std::vector<std::string> notes;  // things worth a word on stderr (blank records)
};

// The host path of a file argument: the path as given when it exists, else a DOS-style
// path (C:\..., backslashes) mapped the way the program maps them, else the same path with
// each component matched in any case (hpfilter.dat finds HPFILTER.DAT).
std::string host_path_of(const std::string& arg);

// Refuses an input that is not a regular file: a FIFO would block its reader, a device
// never ends. path is arg on the host.
void refuse_irregular(const std::string& arg, const std::string& path);

// A circuit file read whole into a value, in one read of its bytes.
struct CircuitValue {
    OpenedCircuit opened;
    Circuit circuit;
};
// Throws UsageError when arg is not a circuit file, a record is damaged or the circuit
// cannot be analysed. Its notes are left to the caller.
CircuitValue read_circuit(const std::string& arg);
// The same, its notes said on stderr.
CircuitValue read_circuit_value(const std::string& arg);

// Refuses an output path that names one of the inputs: circuit files are never written.
void refuse_overwrite(const std::string& out, const std::vector<std::string>& inputs);

}  // namespace korvu::cli
