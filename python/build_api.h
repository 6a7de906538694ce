// What the Python module asks of one build (ext or real), in types both builds share: a
// circuit travels as its file's bytes, so a circuit made with one build sweeps in either.
// Included once a build with KORVU_PY_NS naming it.
#include <complex>
#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvu_py::KORVU_PY_NS {

struct Part {
    std::string kind;               // the kind's label: "R", "BJT", ...
    std::vector<int> nodes;
    std::vector<long double> values;  // SI units, in the kind's field order
};
using PartOrLine = std::variant<std::string, Part>;

// Each throws std::invalid_argument with the command line's words.
std::string read_file(const std::string& path);
std::string from_parts(const std::vector<PartOrLine>& parts, int in, int out, int com);
std::string from_spice(const std::string& deck, const std::string& in, const std::string& out, const std::string& com);
std::string with_values(const std::string& bytes, const std::vector<std::pair<std::string, long double>>& values);
std::vector<Part> parts(const std::string& bytes);
std::vector<std::string> lines(const std::string& bytes);  // "R 2 4", "B 2 3 9": key letter and nodes
std::vector<int> ports(const std::string& bytes);          // nodes, in, out, com
std::string message(const std::string& bytes);

// One sweep's numbers, every value as the build holds it in a long double. A point the
// analysis could not give has NaN values; a gain of exactly zero is minus infinity.
struct SweepOut {
    std::vector<long double> f, gain, phase, zin, zout;
    std::vector<long double> phase_continuous, group_delay;  // degrees; seconds
    std::vector<std::complex<long double>> y;  // y11 y12 y21 y22 a point
    std::vector<std::complex<long double>> h, zin_c, zout_c;
    std::vector<unsigned char> zero_gain, failed;
    std::size_t errors = 0;     // points the analysis met a run-time error at (NaN rows)
    std::size_t bad_records = 0;  // points where some record could not be stamped
};
// Touches no Python object: called with the interpreter's lock released.
void sweep(const std::string& bytes, const std::vector<long double>& f, int threads, SweepOut& out);

// Where one sweep's numbers go, n values a field (y: 4 a point, y11 y12 y21 y22), each
// written once, so a caller's own arrays are filled in place: the same numbers as SweepOut.
struct SweepDest {
    long double *f = nullptr, *gain = nullptr, *phase = nullptr, *zin = nullptr, *zout = nullptr;
    long double *phase_continuous = nullptr, *group_delay = nullptr;
    std::complex<long double> *h = nullptr, *zin_c = nullptr, *zout_c = nullptr, *y = nullptr;
    unsigned char* zero_gain = nullptr;
    unsigned char* failed = nullptr;  // may be left out: 1 an error, 2 a bad record
    std::size_t errors = 0, bad_records = 0;
    bool batched = false;  // solved on the batch solver, in double precision
};
// As sweep, over f[0..n) (read, not copied), into out.
void sweep_into(const std::string& bytes, const long double* f, std::size_t n, int threads, SweepDest& out);
// Several circuits over the same frequencies, one job a circuit on the library's threads
// (threads 0: one a processor). A circuit that cannot be swept throws, the first in order.
// batch: variants of one circuit (the same records and nodes, values apart) are solved in
// double precision on the batch solver; other circuits exactly, as sweep does.
void sweep_many_into(const std::vector<std::string>& circuits, const long double* f, std::size_t n, int threads,
                     bool batch, std::vector<SweepDest>& out);

// A tolerance study: Monte Carlo, or the worst case over the corners, as korvu tolerance
// runs it. Each throws std::invalid_argument with the command's words.
struct ToleranceIn {
    std::vector<std::string> tols;
    long long runs = 1000;
    unsigned long long seed = 1;
    std::string dist = "uniform";
    int threads = 0;
    bool worst_case = false;
    // A chunk of a Monte Carlo: runs first..first + count of the runs above, each exactly
    // as the whole study computes it, with no envelopes (NaN). count < 0: the whole study.
    long long first = 0, count = -1;
};
struct ToleranceOut {
    std::vector<long double> f, nominal_gain, nominal_phase;
    std::size_t runs = 0;
    std::vector<long double> gain, phase;  // runs x frequencies, NaN for a refused run
    std::vector<unsigned char> ok;         // per run
    std::vector<std::size_t> refused_runs;
    std::vector<std::string> refused_why, notes;
    std::vector<std::string> labels;       // the values that vary
    std::vector<long double> nominal, low, high;
    // min p1 p50 p99 max, a frequency each, over the runs that gave a curve
    std::vector<long double> gain_stats[5], phase_stats[5];
    std::vector<std::size_t> gain_arg[2], phase_arg[2];  // the runs of min and max
    std::vector<std::string> corners;      // worst case: each run's corner
    bool exhaustive = false;
};
void tolerance(const std::string& bytes, const std::vector<long double>& f, const ToleranceIn& in, ToleranceOut& out);
// The envelopes of runs x f.size() gain and phase samples (only the ok runs count), as the
// whole study computes them: for chunks merged in run order.
void merged_envelopes(const std::vector<long double>& f, std::size_t runs, const std::vector<long double>& gain,
                      const std::vector<long double>& phase, const std::vector<unsigned char>& ok, int threads,
                      ToleranceOut& out);

struct SensitivityRow {
    long double f = 0;
    std::string label;
    long double nominal = 0, gain_per_pct = 0, phase_per_pct = 0, step_pct = 0;
    std::string error;
};
// As korvu sensitivity: step in % (above 0, at most 10), rows by frequency, each
// frequency's values by the size of their effect.
void sensitivity(const std::string& bytes, const std::vector<long double>& f, long double step_pct, int threads,
                 std::vector<SensitivityRow>& out);

// The S parameters against z0 of each point's y11 y12 y21 y22 (s11 s12 s21 s22 a point), as
// korvu sweep --touchstone works them out; NaN where 1 + Y z0 is singular or y is.
std::vector<std::complex<long double>> s_params(const std::vector<std::complex<long double>>& y, long double z0);

}  // namespace korvu_py
