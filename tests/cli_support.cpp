#include "cli_support.h"

#include <sys/wait.h>

#include <cstdlib>

#include "core/build.h"
#include "support.h"

namespace fs = std::filesystem;

namespace korvu::inline KORVU_NS::test {

void write_circuit(const fs::path& p, std::array<int, 4> nodes, const std::string& message, const std::vector<Part>& parts) {
    std::string bytes = record_bytes(head_record(3, nodes, message, 1));
    for (const Part& part : parts) {
        CircuitRecord r = record(part.kind, part.n, part.v);
        r.set_VER(3);
        bytes += record_bytes(r);
    }
    write_file(p, bytes);
}

std::string sh_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string readback(const std::string& args, const fs::path& dir, const std::string& needs, std::string* skip) {
    skip->clear();
    if (std::system(("/usr/bin/python3 -c 'import json, " + needs + "' >/dev/null 2>&1").c_str()) != 0) {
        *skip = "no /usr/bin/python3 with " + needs;
        return {};
    }
    const fs::path said = dir / ".readback";
    const std::string cmd = "cd " + sh_quote(dir.string()) + " && /usr/bin/python3 " +
                            sh_quote(std::string(KORVU_SOURCE_DIR) + "/tests/sweep_readback.py") + " " + args + " >" +
                            sh_quote(said.string()) + " 2>&1";
    const int rc = std::system(cmd.c_str());
    return rc == 0 ? std::string() : "status " + std::to_string(rc) + ": " + read_file(said);
}

CliRun run_korvu(const std::string& args, const fs::path& dir, long memory_kb) {
    const fs::path out = dir / ".korvu-out", err = dir / ".korvu-err";
    const std::string limit = memory_kb > 0 ? "ulimit -v " + std::to_string(memory_kb) + "; exec " : "";
    const std::string cmd = "cd " + sh_quote(dir.string()) + " && (" + limit + sh_quote(KORVU_LAUNCHER) +
                            (BUILD_IS_REAL ? " --real " : " ") + args + ") >" + sh_quote(out.string()) + " 2>" +
                            sh_quote(err.string()) + " </dev/null";
    const int rc = std::system(cmd.c_str());
    CliRun r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(out), read_file(err)};
    fs::remove(out);
    fs::remove(err);
    return r;
}

}  // namespace korvu::test
