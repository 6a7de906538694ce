// korvu.optimize. Compiled once a build (KORVU_NS set: the build's side) and once in the
// module (the registration of both builds' sides).
#ifdef KORVU_NS
#define KORVU_PY_NS KORVU_NS
#include "optimize_api.h"

#include <cmath>
#include <stdexcept>

#include "circuit/circuit_bytes.h"
#include "studies/optimize.h"

namespace korvu_py::KORVU_PY_NS {

using namespace korvu::KORVU_NS;
using namespace korvu::KORVU_NS::studies;

namespace {

// Copies the engine's design into the plain struct the module reads, keeping only the worst margin
// of each goal. Setting present is what makes design_dict return a dict rather than None.
DesignOut design_out(const Design& d) {
    DesignOut o;
    o.present = true;
    o.values = d.values;
    for (const GoalMargin& m : d.margins) o.margins.push_back(m.worst);
    o.meets = d.meets();
    return o;
}

// Without an estimate the struct goes back as constructed, before present is set.
YieldOut yield_out(const std::optional<YieldEstimate>& y) {
    YieldOut o;
    if (!y) return o;
    o.present = true;
    o.runs = y->runs;
    o.passed = y->passed;
    o.yield = y->yield;
    o.lo = y->lo;
    o.hi = y->hi;
    return o;
}

}  // namespace

// Reads the circuit, parses the rules, runs the search, writes the final design into the circuit
// and then fills out. The engine's own CircuitFileError and StudyError are rethrown as
// std::invalid_argument, which the module can report without knowing either build's types.
void optimize(const std::string& bytes, const OptimizeIn& in, OptimizeOut& out) {
    CircuitFile file;
    try {
        file = read_circuit_bytes(bytes);
    } catch (const CircuitFileError& e) {
        throw std::invalid_argument(std::string("not a circuit file (") + e.what() + ")");
    }
    OptimizeOptions o;
    std::vector<MaskRule> goals;
    std::vector<VaryRule> vary;
    try {
        for (const std::string& g : in.goals) goals.push_back(parse_goal(g));
        for (const std::string& v : in.vary) vary.push_back(parse_vary(v));
        for (const std::string& t : in.tols) o.tol.push_back(parse_tolerance(t));
    } catch (const StudyError& e) {
        throw std::invalid_argument(e.what());
    }
    if (!in.series.empty()) {
        o.series = parse_series(in.series);
        // parse_series gives an empty result for a name it does not know. An empty string never
        // gets this far and leaves o.series at its default.
        if (!o.series) throw std::invalid_argument("series is E12, E24, E48, E96 or E192, not '" + in.series + "'");
    }
    if (in.centre && in.tols.empty()) throw std::invalid_argument("yield_ needs the tolerances: give tol, as [\"R=5%\"]");
    // This must come before the casts to std::size_t below, where a negative number would wrap
    // round to a huge one. A runs of 10 is accepted and 9 is refused.
    if (in.max_evals < 0 || in.runs < 10) throw std::invalid_argument("max_evals must be 0 or more and runs at least 10");
    // "uniform" sets nothing and relies on the default of OptimizeOptions.
    if (in.dist == "gauss") o.dist = Distribution::GAUSS;
    else if (in.dist != "uniform") throw std::invalid_argument("dist is uniform or gauss, not '" + in.dist + "'");
    o.global = in.global;
    o.max_evals = static_cast<std::size_t>(in.max_evals);
    o.centre = in.centre;
    o.runs = static_cast<std::size_t>(in.runs);
    o.seed = in.seed;
    o.threads = in.threads;
    OptimizeResult r;
    try {
        r = studies::optimize(file.circuit, goals, vary, o);
    } catch (const StudyError& e) {
        throw std::invalid_argument(e.what());
    }
    // The final values are written into file.circuit in place, so circuit_bytes has to come after
    // this. A value the file's number format cannot hold ends the call with an error instead of a
    // changed circuit.
    if (!apply_design(file.circuit, r.varied, r.final().values))
        throw std::invalid_argument("a value of the design is beyond the range of a 6-byte real");
    out.bytes = circuit_bytes(file);
    // The four vectors run in parallel, one index a varied value; result() joins them again into
    // one dict each.
    for (const Varied& v : r.varied) {
        out.labels.push_back(v.label);
        out.lo.push_back(v.lo);
        out.hi.push_back(v.hi);
        out.series_kind.push_back(v.series);
    }
    for (const MaskRule& g : goals) {
        out.goals.push_back(g.text);
        out.units.push_back(quantity_unit(g.quantity));
    }
    out.notes = r.notes;
    out.start = design_out(r.start);
    out.fit = design_out(r.fit);
    // The centred and series designs exist only for some options. Where one is missing, out keeps
    // its default struct.
    if (r.centred) out.centred = design_out(*r.centred);
    if (r.series) out.series = design_out(*r.series);
    out.yield_fit = yield_out(r.yield_fit);
    out.yield_centred = yield_out(r.yield_centred);
    out.yield_series = yield_out(r.yield_series);
    out.evaluations = r.evaluations;
    out.batch_evaluations = r.batch_evaluations;
    out.batch_redone = r.batch_redone;
    out.starts = r.starts;
    out.frequencies = r.grid.freq.size();
}

}  // namespace korvu_py::KORVU_PY_NS

#else
#include <pybind11/stl.h>

// The header is read once for each build's types and then again with the macro undefined, the way
// module.cpp includes it to get register_optimize.
#define KORVU_PY_NS ext
#include "optimize_api.h"
#undef KORVU_PY_NS
#define KORVU_PY_NS real
#include "optimize_api.h"
#undef KORVU_PY_NS
#include "optimize_api.h"

namespace py = pybind11;

namespace korvu_py {

namespace {

// None stands for a design that was not made. The values are narrowed to double, as Python floats
// hold no more.
template <class D>
py::object design_dict(const D& d) {
    if (!d.present) return py::none();
    py::dict o;
    o["values"] = std::vector<double>(d.values.begin(), d.values.end());
    o["margins"] = d.margins;
    o["meets"] = d.meets;
    return std::move(o);
}

template <class Y>
py::object yield_dict(const Y& y) {
    if (!y.present) return py::none();
    py::dict o;
    o["runs"] = y.runs;
    o["passed"] = y.passed;
    o["yield"] = y.yield;
    o["interval"] = py::make_tuple(y.lo, y.hi);
    return std::move(o);
}

// Builds the (bytes, dict) pair for Python from either build's OptimizeOut. It makes Python
// objects throughout, so the interpreter's lock must be held.
template <class Out>
py::tuple result(const Out& o) {
    py::dict d;
    py::list varied;
    for (std::size_t i = 0; i < o.labels.size(); ++i) {
        py::dict v;
        v["label"] = o.labels[i];
        v["lo"] = static_cast<double>(o.lo[i]);
        v["hi"] = static_cast<double>(o.hi[i]);
        // The cast makes Python see True or False rather than a number.
        v["series"] = static_cast<bool>(o.series_kind[i]);
        varied.append(v);
    }
    d["varied"] = varied;
    d["goals"] = o.goals;
    d["units"] = o.units;
    d["start"] = design_dict(o.start);
    d["fit"] = design_dict(o.fit);
    d["centred"] = design_dict(o.centred);
    d["series"] = design_dict(o.series);
    py::dict y;
    y["fit"] = yield_dict(o.yield_fit);
    y["centred"] = yield_dict(o.yield_centred);
    y["series"] = yield_dict(o.yield_series);
    // The estimate for the fit decides for all three: without it the whole entry is None.
    // Otherwise it is a dict in which a missing estimate is None by itself.
    d["yield"] = o.yield_fit.present ? py::object(y) : py::none();
    d["notes"] = o.notes;
    d["evaluations"] = o.evaluations;
    d["batch_evaluations"] = o.batch_evaluations;
    d["batch_redone"] = o.batch_redone;
    d["starts"] = o.starts;
    d["frequencies"] = o.frequencies;
    return py::make_tuple(py::bytes(o.bytes), d);
}

}  // namespace

// Adds optimize to the module. The arguments have no names on the Python side, so callers pass all
// thirteen by position, in this order.
void register_optimize(py::module_& m) {
    m.def("optimize", [](const py::bytes& b, const std::vector<std::string>& goals, const std::vector<std::string>& vary,
                         const std::string& series, bool centre, const std::vector<std::string>& tols, long long runs,
                         unsigned long long seed, const std::string& dist, bool global, long long max_evals, int threads,
                         const std::string& precision) {
        const std::string bytes = b;
        if (precision != "ext" && precision != "real")
            throw std::invalid_argument("precision is \"ext\" or \"real\", not \"" + precision + "\"");
        // Does one build's call. The in argument arrives empty and is there mainly for its type;
        // it is taken by value and filled here from arguments already converted to C++.
        const auto run = [&](auto& out, auto call, auto in) {
            in.goals = goals;
            in.vary = vary;
            in.tols = tols;
            in.series = series;
            in.centre = centre;
            in.global = global;
            in.max_evals = max_evals;
            in.runs = runs;
            in.seed = seed;
            in.dist = dist;
            in.threads = threads;
            // Declared after the input is filled, so the lock is free only during the call. It is
            // held again when the lambda returns, before result() makes Python objects.
            py::gil_scoped_release unlocked;
            call(bytes, in, out);
        };
        if (precision == "real") {
            real::OptimizeOut out;
            run(out, real::optimize, real::OptimizeIn{});
            return result(out);
        }
        ext::OptimizeOut out;
        run(out, ext::optimize, ext::OptimizeIn{});
        return result(out);
    });
}

}  // namespace korvu_py
#endif
