// korvu.optimize: the optimiser of korvu optimize for the Python module. One build's side
// (compiled once a build, its names in korvu_py::ext or korvu_py::real, included with
// KORVU_PY_NS naming it) and the module's registration of both.
#include <cstddef>
#include <string>
#include <vector>

#ifdef KORVU_PY_NS
namespace korvu_py::KORVU_PY_NS {

struct OptimizeIn {
    std::vector<std::string> goals, vary, tols;
    std::string series;  // "" for none
    bool centre = false, global = false;
    long long max_evals = 0, runs = 500;
    unsigned long long seed = 1;
    std::string dist = "uniform";
    int threads = 0;
};
struct YieldOut {
    bool present = false;
    std::size_t runs = 0, passed = 0;
    double yield = 0, lo = 0, hi = 0;
};
struct DesignOut {
    bool present = false;
    std::vector<long double> values;
    std::vector<double> margins;  // one a goal, NaN for no answer
    bool meets = false;
};
struct OptimizeOut {
    std::string bytes;  // the new circuit's file
    std::vector<std::string> labels, goals, units, notes;
    std::vector<long double> lo, hi;
    std::vector<unsigned char> series_kind;  // whether a value is snapped to the series
    DesignOut start, fit, centred, series;
    YieldOut yield_fit, yield_centred, yield_series;
    std::size_t evaluations = 0, frequencies = 0;
    std::size_t batch_evaluations = 0, batch_redone = 0, starts = 0;
};
// Throws std::invalid_argument in the command line's words.
void optimize(const std::string& bytes, const OptimizeIn& in, OptimizeOut& out);

}  // namespace korvu_py::KORVU_PY_NS
#elif !defined(KORVU_PY_OPTIMIZE_REGISTER)
#define KORVU_PY_OPTIMIZE_REGISTER
#include <pybind11/pybind11.h>
namespace korvu_py {
// korvu.optimize's call in the module, both builds behind it.
void register_optimize(pybind11::module_& m);
}  // namespace korvu_py
#endif
