#include "support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "../tests/program_state.h"
#include "console/console.h"

namespace korvu::inline KORVU_NS::fuzz {

namespace fs = std::filesystem;

namespace {

fs::path g_scratch;

void remove_scratch() {
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
}

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return (fs::current_path() / path).string();
}

// The paths among libFuzzer's arguments, as they would be read from the folder it was started in.
void absolute_paths(int* argc, char*** argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> ptrs;
    static const char* const PATH_FLAGS[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                             "-seed_inputs=", "-features_dir=", "-merge_control_file="};
    for (int i = 0; i < *argc; ++i) {
        std::string a = (*argv)[i];
        if (i > 0 && !a.empty() && a[0] != '-') {
            a = absolute(a);
        } else {
            for (const char* flag : PATH_FLAGS) {
                const std::string f = flag;
                if (a.rfind(f, 0) == 0) a = f + absolute(a.substr(f.size()));
            }
        }
        texts.push_back(a);
    }
    for (std::string& t : texts) ptrs.push_back(t.data());
    ptrs.push_back(nullptr);
    *argv = ptrs.data();
}

}  // namespace

void enter_scratch_folder(int* argc, char*** argv) {
    absolute_paths(argc, argv);
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string templ = (base / "korvu-fuzz-XXXXXX").string();
    if (!mkdtemp(templ.data())) finding("cannot make a scratch folder under " + base.string());
    g_scratch = templ;
    fs::current_path(g_scratch);
    std::atexit(remove_scratch);
}

std::shared_ptr<HeadlessBackend> fresh_start() {
    test::reset_program_state();  // the files are closed before their folder is emptied
    std::error_code ec;
    fs::current_path(g_scratch, ec);
    for (const auto& e : fs::directory_iterator(g_scratch, ec)) fs::remove_all(e.path(), ec);
    auto keys = use_headless();
    con().window(1, 3, 80, 24);
    return keys;
}

void script_keys(HeadlessBackend& keys, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0 && i + 1 < bytes.size()) keys.ext(static_cast<unsigned char>(bytes[++i]));
        else if (b == '\n') keys.key(13);
        else keys.key(b);
    }
}

void put_file(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) finding("cannot write " + path);
}

std::string get_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void finding(const std::string& what) {
    std::fprintf(stderr, "\n*** FINDING: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::string record_text(const CircuitRecord& r) {
    std::string s = "kind " + std::to_string(r.KIND()) + " nodes";
    for (int k = 1; k <= 4; ++k) s += " " + std::to_string(r.N(k));
    s += " values";
    char buf[40];
    for (int k = 1; k <= 6; ++k) {
        std::snprintf(buf, sizeof buf, " %Lg", real6_decode(r.V_bytes(k)));
        s += buf;
    }
    return s;
}

}  // namespace korvu::fuzz
