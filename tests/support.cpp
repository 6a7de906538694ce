#include "support.h"

#include <signal.h>
#include <unistd.h>
#include <regex.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "console/console.h"
#include "console/keys.h"

namespace korvu::inline KORVU_NS::test {

bool process_ended(int pid) {
    for (int i = 0; i < 300; ++i) {
        if (::kill(pid, 0) != 0) return true;
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
        ::usleep(10000);
    }
    return false;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

CircuitRecord record(int kind, std::array<int, 4> nodes, const std::vector<long double>& values) {
    CircuitRecord r;
    r.set_KIND(static_cast<std::uint8_t>(kind));
    for (int k = 0; k < 4; ++k) r.set_N(k + 1, static_cast<std::uint8_t>(nodes[static_cast<std::size_t>(k)]));
    for (std::size_t k = 0; k < values.size(); ++k) EXPECT_TRUE(real6_encode(values[k], r.V_bytes(static_cast<int>(k) + 1)));
    return r;
}

CircuitRecord head_record(std::uint16_t ver, std::array<int, 4> nodes, const std::string& message, std::int16_t rev) {
    CircuitRecord r = record(K_HEAD, nodes);
    r.set_VER(ver);
    r.set_MESSAGE(message);
    r.set_REV(rev);
    return r;
}

std::string hex6(const std::uint8_t* b) {
    char s[32];
    std::snprintf(s, sizeof s, "%02X %02X %02X %02X %02X %02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return s;
}

std::string real6_hex(long double x) {
    std::uint8_t b[6];
    EXPECT_TRUE(real6_encode(x, b));
    return hex6(b);
}

std::string record_bytes(const CircuitRecord& r) { return std::string(r.b.begin(), r.b.end()); }

const char* const TEST_DAY_TEXT = "23 NOV 1994";

std::string name_of(std::string_view text) {
    static const struct { char c; const char* name; } NAMES[] = {
        {'-', "minus"}, {'+', "plus"}, {'.', "dot"}, {'\\', "backslash"},
        {'/', "slash"}, {'*', "star"}, {'?', "query"}, {'|', "bar"}, {'<', "lt"}, {'>', "gt"},
        {'"', "quote"}, {':', "colon"}, {'$', "dollar"}, {'~', "tilde"},
        {'\x1b', "esc"}, {'\r', "cr"}, {'\n', "lf"},
    };
    if (text.empty()) return "Empty";
    std::string out;
    bool in_word = false;
    for (char c : text) {
        if (c == ' ') {  // a separator only
            in_word = false;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
            if (!in_word && !out.empty()) out += '_';
            out += c;
            in_word = true;
            continue;
        }
        if (!out.empty()) out += '_';
        const char* name = nullptr;
        for (const auto& n : NAMES)
            if (n.c == c) name = n.name;
        char hex[8];
        std::snprintf(hex, sizeof hex, "x%02X", static_cast<unsigned char>(c));
        out += name ? name : hex;
        in_word = false;
    }
    return out.empty() ? "Blank" : out;
}

std::string scan_names(const std::vector<int>& scans) {
    static const struct { int scan; const char* name; } NAMES[] = {
        {SC_HOME, "Home"}, {SC_UP, "Up"}, {SC_PGUP, "PgUp"}, {SC_LEFT, "Left"}, {SC_RIGHT, "Right"},
        {SC_END, "End"}, {SC_DOWN, "Down"}, {SC_PGDN, "PgDn"}, {SC_INS, "Ins"}, {SC_DEL, "Del"},
        {SC_F1, "F1"},
    };
    if (scans.empty()) return "NoKeys";
    std::string out;
    for (int s : scans) {
        if (!out.empty()) out += '_';
        std::string name = "Scan" + std::to_string(s);
        for (const auto& n : NAMES)
            if (n.scan == s) name = n.name;
        out += name;
    }
    return out;
}

namespace {

// A compiled expression, freed with its scope.
class Ere {
public:
    explicit Ere(const std::string& ere) {
        const int err = regcomp(&re_, ere.c_str(), REG_EXTENDED);
        if (err != 0) {
            char why[128];
            regerror(err, &re_, why, sizeof why);
            ADD_FAILURE() << "bad expression " << ere << ": " << why;
        }
        ok_ = err == 0;
    }
    ~Ere() {
        if (ok_) regfree(&re_);
    }
    Ere(const Ere&) = delete;
    Ere& operator=(const Ere&) = delete;
    // The first match in text from byte from on, or false.
    bool find(const std::string& text, std::size_t from, regmatch_t& m) {
        if (!ok_) return false;
        m.rm_so = static_cast<regoff_t>(from);
        m.rm_eo = static_cast<regoff_t>(text.size());
        return regexec(&re_, text.c_str(), 1, &m, REG_STARTEND | (from > 0 ? REG_NOTBOL : 0)) == 0;
    }

private:
    regex_t re_{};
    bool ok_ = false;
};

}  // namespace

bool ere_whole(const std::string& text, const std::string& ere) {
    Ere re("^(" + ere + ")$");
    regmatch_t m;
    return re.find(text, 0, m);
}

bool ere_found(const std::string& text, const std::string& ere) {
    Ere re(ere);
    regmatch_t m;
    return re.find(text, 0, m);
}

std::string ere_replaced(const std::string& text, const std::string& ere, const std::string& with) {
    Ere re(ere);
    std::string out;
    std::size_t at = 0;
    regmatch_t m;
    while (at <= text.size() && re.find(text, at, m)) {
        const auto so = static_cast<std::size_t>(m.rm_so), eo = static_cast<std::size_t>(m.rm_eo);
        out.append(text, at, so - at);
        out += with;
        if (eo == so) {  // an empty match: step over one byte
            if (so < text.size()) out += text[so];
            at = so + 1;
        } else {
            at = eo;
        }
    }
    if (at < text.size()) out.append(text, at, std::string::npos);
    return out;
}

void Sandbox::SetUp() {
    old_cwd_ = std::filesystem::current_path();
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
        if (c == '/') c = '_';
    dir = std::filesystem::temp_directory_path() /
          ("korvu-test-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    keys = use_headless();
    reset_program_state();
}

void Sandbox::TearDown() {
    reset_program_state();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir);
}

std::string Sandbox::row(int y, bool trim) const {
    std::string r = con().row_utf8(y);
    if (trim)
        while (!r.empty() && r.back() == ' ') r.pop_back();
    return r;
}

std::string Sandbox::screen() const { return con().screen_utf8(); }

}  // namespace korvu::test
