// The compiled half of the korvu package: both builds' engines behind one set of calls,
// chosen by precision. The Python half (korvu/__init__.py) shapes the results.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <limits>

#include "optimize_api.h"
#define KORVU_PY_NS ext
#include "build_api.h"
#undef KORVU_PY_NS
#define KORVU_PY_NS real
#include "build_api.h"
#undef KORVU_PY_NS

namespace py = pybind11;

namespace {

bool is_real(const std::string& precision) {
    if (precision == "ext") return false;
    if (precision == "real") return true;
    throw std::invalid_argument("precision is \"ext\" or \"real\", not \"" + precision + "\"");
}

template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

template <class Out>
py::dict dict_of(const Out& o) {
    py::dict d;
    d["f"] = array_of(o.f);
    d["gain_db"] = array_of(o.gain);
    d["phase_deg"] = array_of(o.phase);
    d["zin_ohm"] = array_of(o.zin);
    d["zout_ohm"] = array_of(o.zout);
    d["phase_continuous"] = array_of(o.phase_continuous);
    d["group_delay"] = array_of(o.group_delay);
    d["h"] = array_of(o.h);
    d["zin"] = array_of(o.zin_c);
    d["zout"] = array_of(o.zout_c);
    py::array_t<std::complex<long double>> y({static_cast<py::ssize_t>(o.f.size()), py::ssize_t(2), py::ssize_t(2)});
    std::copy(o.y.begin(), o.y.end(), y.mutable_data());
    d["y"] = y;
    d["zero_gain"] = array_of(std::vector<unsigned char>(o.zero_gain));
    d["failed"] = array_of(std::vector<unsigned char>(o.failed));
    d["errors"] = o.errors;
    d["bad_records"] = o.bad_records;
    return d;
}

std::vector<long double> freqs_of(py::array_t<long double, py::array::c_style | py::array::forcecast> f) {
    if (f.ndim() != 1) throw std::invalid_argument("the frequencies are a 1-D array");
    return std::vector<long double>(f.data(), f.data() + f.size());
}

py::bytes as_bytes(const std::string& s) { return py::bytes(s); }

template <class Out>
py::dict tolerance_dict(const Out& o) {
    const auto n = static_cast<py::ssize_t>(o.f.size()), runs = static_cast<py::ssize_t>(o.runs);
    py::dict d;
    d["f"] = array_of(o.f);
    d["nominal_gain"] = array_of(o.nominal_gain);
    d["nominal_phase"] = array_of(o.nominal_phase);
    d["gain"] = array_of(o.gain).reshape({runs, n});
    d["phase"] = array_of(o.phase).reshape({runs, n});
    d["ok"] = array_of(std::vector<unsigned char>(o.ok));
    d["refused"] = py::cast(o.refused_runs);
    d["refused_why"] = py::cast(o.refused_why);
    d["notes"] = py::cast(o.notes);
    d["values"] = py::cast(o.labels);
    d["nominal"] = array_of(o.nominal);
    d["low"] = array_of(o.low);
    d["high"] = array_of(o.high);
    const char* names[5] = {"min", "p1", "p50", "p99", "max"};
    for (int k = 0; k < 5; ++k) {
        d[py::str(std::string("gain_") + names[k])] = array_of(o.gain_stats[k]);
        d[py::str(std::string("phase_") + names[k])] = array_of(o.phase_stats[k]);
    }
    d["gain_argmin"] = array_of(o.gain_arg[0]);
    d["gain_argmax"] = array_of(o.gain_arg[1]);
    d["phase_argmin"] = array_of(o.phase_arg[0]);
    d["phase_argmax"] = array_of(o.phase_arg[1]);
    d["corners"] = py::cast(o.corners);
    d["exhaustive"] = o.exhaustive;
    return d;
}

template <class Row>
py::dict sensitivity_dict(const std::vector<Row>& rows) {
    std::vector<long double> f, nominal, gain, phase, step;
    std::vector<std::string> label, error;
    for (const Row& r : rows) {
        f.push_back(r.f);
        label.push_back(r.label);
        nominal.push_back(r.nominal);
        const bool ok = r.error.empty();
        gain.push_back(ok ? r.gain_per_pct : std::numeric_limits<long double>::quiet_NaN());
        phase.push_back(ok ? r.phase_per_pct : std::numeric_limits<long double>::quiet_NaN());
        step.push_back(r.step_pct);
        error.push_back(r.error);
    }
    py::dict d;
    d["f"] = array_of(f);
    d["value"] = py::cast(label);
    d["nominal"] = array_of(nominal);
    d["gain_per_pct"] = array_of(gain);
    d["phase_per_pct"] = array_of(phase);
    d["step_pct"] = array_of(step);
    d["error"] = py::cast(error);
    return d;
}

struct PyPart {
    std::string kind;
    std::vector<int> nodes;
    std::vector<long double> values;
};

}  // namespace

PYBIND11_MODULE(_korvu, m) {
    m.doc() = "KORVU's engine, both builds";
    korvu_py::register_optimize(m);
    m.def("read", [](const std::string& path) { return as_bytes(korvu_py::ext::read_file(path)); });
    m.def("from_parts", [](const py::list& items, int in, int out, int com) {
        std::vector<korvu_py::ext::PartOrLine> parts;
        for (py::handle h : items) {
            if (py::isinstance<py::str>(h)) {
                parts.emplace_back(h.cast<std::string>());
                continue;
            }
            const char* what = "a component is a line or (kind, nodes, values)";
            try {
                py::tuple t = py::reinterpret_borrow<py::object>(h).cast<py::tuple>();
                if (t.size() != 3) throw std::invalid_argument(what);
                parts.emplace_back(korvu_py::ext::Part{t[0].cast<std::string>(), t[1].cast<std::vector<int>>(),
                                                       t[2].cast<std::vector<long double>>()});
            } catch (const py::cast_error&) {
                throw std::invalid_argument(what);
            } catch (const py::error_already_set&) {
                throw std::invalid_argument(what);
            }
        }
        return as_bytes(korvu_py::ext::from_parts(parts, in, out, com));
    });
    m.def("from_spice", [](const std::string& deck, const std::string& in, const std::string& out, const std::string& com) {
        return as_bytes(korvu_py::ext::from_spice(deck, in, out, com));
    });
    m.def("with_values", [](const py::bytes& b, const std::vector<std::pair<std::string, long double>>& v) {
        return as_bytes(korvu_py::ext::with_values(b, v));
    });
    m.def("parts", [](const py::bytes& b) {
        py::list out;
        for (const auto& p : korvu_py::ext::parts(b))
            out.append(py::make_tuple(p.kind, py::tuple(py::cast(p.nodes)), py::tuple(py::cast(p.values))));
        return out;
    });
    m.def("lines", [](const py::bytes& b) { return korvu_py::ext::lines(b); });
    m.def("ports", [](const py::bytes& b) { return korvu_py::ext::ports(b); });
    m.def("message", [](const py::bytes& b) { return korvu_py::ext::message(b); });
    m.def("sweep", [](const py::bytes& b, py::array_t<long double, py::array::c_style | py::array::forcecast> f,
                      const std::string& precision, int threads) {
        const std::string bytes = b;
        const std::vector<long double> freqs = freqs_of(f);
        if (is_real(precision)) {
            korvu_py::real::SweepOut o;
            {
                py::gil_scoped_release free;
                korvu_py::real::sweep(bytes, freqs, threads, o);
            }
            return dict_of(o);
        }
        korvu_py::ext::SweepOut o;
        {
            py::gil_scoped_release free;
            korvu_py::ext::sweep(bytes, freqs, threads, o);
        }
        return dict_of(o);
    });
    m.def("sweep_many", [](const std::vector<std::string>& circuits,
                           py::array_t<long double, py::array::c_style | py::array::forcecast> f,
                           const std::string& precision, int threads) {
        const std::vector<long double> freqs = freqs_of(f);
        py::list out;
        if (is_real(precision)) {
            std::vector<korvu_py::real::SweepOut> o;
            {
                py::gil_scoped_release free;
                korvu_py::real::sweep_many(circuits, freqs, threads, o);
            }
            for (const auto& r : o) out.append(dict_of(r));
            return out;
        }
        std::vector<korvu_py::ext::SweepOut> o;
        {
            py::gil_scoped_release free;
            korvu_py::ext::sweep_many(circuits, freqs, threads, o);
        }
        for (const auto& r : o) out.append(dict_of(r));
        return out;
    });
    m.def("tolerance", [](const py::bytes& b, py::array_t<long double, py::array::c_style | py::array::forcecast> f,
                          const std::vector<std::string>& tols, long long runs, unsigned long long seed,
                          const std::string& dist, int threads, bool worst, const std::string& precision,
                          long long first, long long count) {
        const std::string bytes = b;
        const std::vector<long double> freqs = freqs_of(f);
        if (is_real(precision)) {
            korvu_py::real::ToleranceOut o;
            {
                py::gil_scoped_release free;
                korvu_py::real::tolerance(bytes, freqs, {tols, runs, seed, dist, threads, worst, first, count}, o);
            }
            return tolerance_dict(o);
        }
        korvu_py::ext::ToleranceOut o;
        {
            py::gil_scoped_release free;
            korvu_py::ext::tolerance(bytes, freqs, {tols, runs, seed, dist, threads, worst, first, count}, o);
        }
        return tolerance_dict(o);
    }, py::arg("bytes"), py::arg("freqs"), py::arg("tols"), py::arg("runs"), py::arg("seed"), py::arg("dist"),
       py::arg("threads"), py::arg("worst"), py::arg("precision"), py::arg("first") = 0, py::arg("count") = -1);
    // The envelopes of chunks' runs merged in run order, as the whole study gives them.
    m.def("merged_envelopes", [](py::array_t<long double, py::array::c_style | py::array::forcecast> f,
                                 py::array_t<long double, py::array::c_style | py::array::forcecast> gain,
                                 py::array_t<long double, py::array::c_style | py::array::forcecast> phase,
                                 py::array_t<unsigned char, py::array::c_style | py::array::forcecast> ok, int threads,
                                 const std::string& precision) {
        const std::vector<long double> freqs = freqs_of(f);
        const std::vector<long double> g(gain.data(), gain.data() + gain.size()), p(phase.data(), phase.data() + phase.size());
        const std::vector<unsigned char> k(ok.data(), ok.data() + ok.size());
        py::dict d;
        auto fill = [&](const auto& o) {
            const char* names[5] = {"min", "p1", "p50", "p99", "max"};
            for (int j = 0; j < 5; ++j) {
                d[py::str(std::string("gain_") + names[j])] = array_of(o.gain_stats[j]);
                d[py::str(std::string("phase_") + names[j])] = array_of(o.phase_stats[j]);
            }
            d["gain_argmin"] = array_of(o.gain_arg[0]);
            d["gain_argmax"] = array_of(o.gain_arg[1]);
            d["phase_argmin"] = array_of(o.phase_arg[0]);
            d["phase_argmax"] = array_of(o.phase_arg[1]);
        };
        if (is_real(precision)) {
            korvu_py::real::ToleranceOut o;
            {
                py::gil_scoped_release free;
                korvu_py::real::merged_envelopes(freqs, k.size(), g, p, k, threads, o);
            }
            fill(o);
            return d;
        }
        korvu_py::ext::ToleranceOut o;
        {
            py::gil_scoped_release free;
            korvu_py::ext::merged_envelopes(freqs, k.size(), g, p, k, threads, o);
        }
        fill(o);
        return d;
    });
    m.def("sensitivity", [](const py::bytes& b, py::array_t<long double, py::array::c_style | py::array::forcecast> f,
                            long double step, int threads, const std::string& precision) {
        const std::string bytes = b;
        const std::vector<long double> freqs = freqs_of(f);
        if (is_real(precision)) {
            std::vector<korvu_py::real::SensitivityRow> o;
            {
                py::gil_scoped_release free;
                korvu_py::real::sensitivity(bytes, freqs, step, threads, o);
            }
            return sensitivity_dict(o);
        }
        std::vector<korvu_py::ext::SensitivityRow> o;
        {
            py::gil_scoped_release free;
            korvu_py::ext::sensitivity(bytes, freqs, step, threads, o);
        }
        return sensitivity_dict(o);
    });
    // z0 comes as a one-element array: a Python float would lose a long double's digits.
    m.def("s_params", [](py::array_t<std::complex<long double>, py::array::c_style | py::array::forcecast> y,
                         py::array_t<long double, py::array::c_style | py::array::forcecast> r, const std::string& precision) {
        const std::vector<std::complex<long double>> in(y.data(), y.data() + y.size());
        if (r.size() != 1) throw std::invalid_argument("z0 is one resistance");
        const long double z0 = *r.data();
        const auto s = is_real(precision) ? korvu_py::real::s_params(in, z0) : korvu_py::ext::s_params(in, z0);
        py::array_t<std::complex<long double>> out(y.request().shape);
        std::copy(s.begin(), s.end(), out.mutable_data());
        return out;
    });
}
