// The compiled half of the korvu package: both builds' engines behind one set of calls,
// chosen by precision. The Python half (korvu/__init__.py) shapes the results.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <vector>
#include <limits>

#include "optimize_api.h"
// The header is taken in twice, so korvu_py::ext and korvu_py::real each get their own SweepDest,
// ToleranceOut and the rest. These are unrelated C++ types although their fields match, which is
// why the helpers below that read or fill them are templates. The macro is undefined after each
// pass so that it can be defined again.
#define KORVU_PY_NS ext
#include "build_api.h"
#undef KORVU_PY_NS
#define KORVU_PY_NS real
#include "build_api.h"
#undef KORVU_PY_NS

namespace py = pybind11;

namespace {

// Picks the build for calls that know only two precisions. Any other word, "batch" included,
// throws std::invalid_argument, which pybind11 raises in Python as ValueError; sweep_many
// therefore checks its own three words.
bool is_real(const std::string& precision) {
    if (precision == "ext") return false;
    if (precision == "real") return true;
    throw std::invalid_argument("precision is \"ext\" or \"real\", not \"" + precision + "\"");
}

// Copies v into a new one-dimensional numpy array that owns its memory, so the vector may go right
// after. It makes a Python object, so the interpreter's lock must be held.
template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// The argument type has pybind11 convert other number types and strided input to contiguous long
// doubles, so data() to data() + size() covers the array. The vector is a copy of its own, which
// can be read after the interpreter's lock is released.
std::vector<long double> freqs_of(py::array_t<long double, py::array::c_style | py::array::forcecast> f) {
    if (f.ndim() != 1) throw std::invalid_argument("the frequencies are a 1-D array");
    return std::vector<long double>(f.data(), f.data() + f.size());
}

// A plain std::string would be returned to Python as str, decoded as UTF-8. A circuit's bytes are
// binary and could fail there or be altered, so they are wrapped as bytes.
py::bytes as_bytes(const std::string& s) { return py::bytes(s); }

// Turns either build's ToleranceOut into the dict Python gets. It runs after the study, with the
// interpreter's lock held again.
template <class Out>
py::dict tolerance_dict(const Out& o) {
    const auto n = static_cast<py::ssize_t>(o.f.size()), runs = static_cast<py::ssize_t>(o.runs);
    py::dict d;
    d["f"] = array_of(o.f);
    d["nominal_gain"] = array_of(o.nominal_gain);
    d["nominal_phase"] = array_of(o.nominal_phase);
    // The samples are flat, run after run, so with n frequencies run i takes elements i * n to i *
    // n + n - 1. The reshape throws unless there are exactly runs * n of them, so a refused run
    // must still have its row.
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
    // The order must match the index order of gain_stats and phase_stats: 0 is the minimum, 2 the
    // median, 4 the maximum.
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

// Turns rows into columns of equal length, where index i of each column belongs to row i. A row
// with an error stays in place, so the columns keep in step: its two slopes become NaN, while its
// nominal value, step and error text are kept.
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

// The memory of result blocks is kept when their arrays go and handed to the next call:
// fresh memory costs a page fault every 4 KiB on every call, and giving it back to the
// system a flush on every thread of the process, which keeps Python threads that sweep
// side by side from running side by side. At most KEPT bytes wait.
class BlockMemory {
public:
    // KEPT is 64 MiB. HEAD bytes stand before each block's data and hold its size; as HEAD is also
    // the alignment asked for, the data after it is aligned to 64 bytes too.
    static constexpr std::size_t KEPT = std::size_t{64} << 20, HEAD = 64;

    // An array of shape over memory from here; its capsule gives the memory back.
    template <class T>
    static py::array_t<T> array(std::vector<py::ssize_t> shape) {
        // A shape with a zero in it, such as no circuits, gives a count of 0 and still asks for 1
        // byte, so take never sees a size of zero.
        std::size_t count = 1;
        for (py::ssize_t d : shape) count *= static_cast<std::size_t>(d);
        char* data = take(std::max<std::size_t>(count * sizeof(T), 1));
        // The capsule becomes the array's base object, so numpy uses this memory without copying
        // it. When the last array or view over it goes, the capsule's destructor calls give.
        py::capsule owner(data, [](void* p) { give(static_cast<char*>(p)); });
        return py::array_t<T>(std::move(shape), reinterpret_cast<T*>(data), owner);
    }

private:
    // This one mutex guards both spare() and kept(), which must change together: kept() is the sum
    // of the sizes of the blocks waiting in spare().
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    // Waiting blocks by size. It is a multimap because several blocks of one size can wait at
    // once, as happens when equal sweeps are repeated.
    static std::multimap<std::size_t, char*>& spare() {
        static auto* s = new std::multimap<std::size_t, char*>;  // never freed: arrays may outlive the module's statics
        return *s;
    }
    static std::size_t& kept() {
        static std::size_t k = 0;
        return k;
    }

    // Returns memory for at least the given number of bytes, from the spare blocks if one fits.
    // Nothing is cleared: a reused block still holds the numbers of an earlier call, so whoever
    // fills the array must write each element.
    static char* take(std::size_t bytes) {
        {
            const std::lock_guard<std::mutex> g(lock());
            auto it = spare().lower_bound(bytes);
            // lower_bound gives the smallest block that is large enough. It is used only up to
            // twice the request, so that small arrays do not hold large blocks: a request for 1000
            // bytes takes a block of 1000 to 2000 bytes, but not one of 2001. If the smallest is
            // too large, so are the ones after it.
            if (it != spare().end() && it->first <= 2 * bytes) {
                char* data = it->second;
                // The size is taken off before erase, which makes the iterator invalid.
                kept() -= it->first;
                spare().erase(it);
                return data;
            }
        }
        // The size written in the head is the block's real one and is not changed on reuse. A
        // block of 2000 bytes handed out for 1000 therefore goes back under 2000, and kept() stays
        // right. The aligned new has to be paired with the aligned delete in give.
        char* base = static_cast<char*>(::operator new(HEAD + bytes, std::align_val_t(HEAD)));
        *reinterpret_cast<std::size_t*>(base) = bytes;
        return base + HEAD;
    }

    // Takes the data pointer that take returned, not the start of the block; the size is read from
    // the head just before it.
    static void give(char* data) {
        const std::size_t bytes = *reinterpret_cast<std::size_t*>(data - HEAD);
        // The largest go first when there are too many: a big call's memory does not stay
        // in the way of the small calls after it.
        const std::lock_guard<std::mutex> g(lock());
        spare().emplace(bytes, data);
        kept() += bytes;
        // With 60 MiB waiting, a returned block of 10 MiB makes 70, and the largest blocks go
        // until at most 64 are left. A block of 100 MiB is itself the largest, so it is freed at
        // once and the others stay. The loop cannot meet an empty map, since kept() would then be
        // 0.
        while (kept() > KEPT) {
            auto last = std::prev(spare().end());
            kept() -= last->first;
            ::operator delete(last->second - HEAD, std::align_val_t(HEAD));
            spare().erase(last);
        }
    }
};

// The arrays of sweeps of `circuits` circuits over n points each, in the layout the Python
// half takes apart.
struct Blocks {
    std::size_t circuits, n;
    py::array_t<long double> real;
    py::array_t<std::complex<long double>> cplx, y;
    py::array_t<bool> zero_gain;
    // One value a circuit. These arrays and batched are ordinary numpy arrays rather than
    // BlockMemory, and they are filled by on_dests once the sweep has returned.
    py::array_t<std::int64_t> errors, bad_records;
    py::array_t<bool> batched;

    // Members are initialised in the order they are declared, so the raw pointers must stay
    // declared after the arrays they are taken from. The arrays are in C order, so the last two
    // dimensions of y lay out each point as y11 y12 y21 y22, as SweepDest expects.
    Blocks(std::size_t c, std::size_t points)
        : circuits(c), n(points),
          real(BlockMemory::array<long double>({py::ssize_t(c), py::ssize_t(7), py::ssize_t(points)})),
          cplx(BlockMemory::array<std::complex<long double>>({py::ssize_t(c), py::ssize_t(3), py::ssize_t(points)})),
          y(BlockMemory::array<std::complex<long double>>({py::ssize_t(c), py::ssize_t(points), py::ssize_t(2), py::ssize_t(2)})),
          zero_gain(BlockMemory::array<bool>({py::ssize_t(c), py::ssize_t(points)})),
          errors(py::ssize_t(c)), bad_records(py::ssize_t(c)), batched(py::ssize_t(c)),
          real_at(real.mutable_data()), cplx_at(cplx.mutable_data()), y_at(y.mutable_data()),
          zero_gain_at(reinterpret_cast<unsigned char*>(zero_gain.mutable_data())), errors_at(errors.mutable_data()),
          bad_records_at(bad_records.mutable_data()), batched_at(batched.mutable_data()) {}

    // Taken with the interpreter's lock held, for the work done without it.
    long double* real_at;
    std::complex<long double> *cplx_at, *y_at;
    // A numpy bool is one byte, so the library's unsigned char flags can be written straight into
    // the array.
    unsigned char* zero_gain_at;
    std::int64_t *errors_at, *bad_records_at;
    bool* batched_at;

    // Python gets these seven by position, so their order is part of the interface. The tuple
    // shares the arrays without copying their data, but it changes reference counts and so needs
    // the interpreter's lock.
    py::tuple tuple() const { return py::make_tuple(real, cplx, y, zero_gain, errors, bad_records, batched); }
};

// run(dests) with one destination a circuit pointing into the blocks, then the counts
// copied out; touches no Python object, so it runs without the interpreter's lock.
template <class Dest, class Run>
void on_dests(Blocks& b, Run run) {
    long double* r = b.real_at;
    std::complex<long double>* c = b.cplx_at;
    std::complex<long double>* y = b.y_at;
    unsigned char* z = b.zero_gain_at;
    // The destinations start with null pointers and zero counts. The failed pointer stays null, as
    // the blocks have no array for it.
    std::vector<Dest> d(b.circuits);
    const std::size_t n = b.n;
    for (std::size_t k = 0; k < b.circuits; ++k) {
        // Each circuit has 7 * n long doubles, field after field. With n = 100, circuit 2 starts
        // at 1400, its gain at 1500 and its group delay at 2000; circuit 3 follows at 2100.
        long double* rk = r + 7 * n * k;
        d[k].f = rk, d[k].gain = rk + n, d[k].phase = rk + 2 * n, d[k].zin = rk + 3 * n, d[k].zout = rk + 4 * n;
        d[k].phase_continuous = rk + 5 * n, d[k].group_delay = rk + 6 * n;
        std::complex<long double>* ck = c + 3 * n * k;
        d[k].h = ck, d[k].zin_c = ck + n, d[k].zout_c = ck + 2 * n;
        // Four values a point, so with n = 100 circuit 2 starts at 800.
        d[k].y = y + 4 * n * k;
        d[k].zero_gain = z + n * k;
    }
    // If run throws, the counts below are not copied and the exception leaves through the caller,
    // which then returns no blocks.
    run(d);
    // The counts and the batched flag are plain members of each destination, not pointers into the
    // arrays, so they have to be copied after the run.
    std::int64_t* e = b.errors_at;
    std::int64_t* br = b.bad_records_at;
    bool* batched = b.batched_at;
    for (std::size_t k = 0; k < b.circuits; ++k) {
        e[k] = static_cast<std::int64_t>(d[k].errors);
        br[k] = static_cast<std::int64_t>(d[k].bad_records);
        batched[k] = d[k].batched;
    }
}

}  // namespace

PYBIND11_MODULE(_korvu, m) {
    m.doc() = "KORVU's engine, both builds";
    korvu_py::register_optimize(m);
    // The calls that read, build or edit a circuit take no precision and use the ext build; the
    // bytes they give can be swept by either.
    m.def("read", [](const std::string& path) { return as_bytes(korvu_py::ext::read_file(path)); });
    m.def("from_parts", [](const py::list& items, int in, int out, int com) {
        std::vector<korvu_py::ext::PartOrLine> parts;
        for (py::handle h : items) {
            // Strings are tested first because a str is itself a sequence: converted to a tuple it
            // would fall apart into characters, and one of three characters would pass the size
            // check.
            if (py::isinstance<py::str>(h)) {
                parts.emplace_back(h.cast<std::string>());
                continue;
            }
            const char* what = "a component is a line or (kind, nodes, values)";
            // A value that cannot become a tuple raises a Python error, and a member of the wrong
            // type a cast_error. Both are turned into the one message, while the invalid_argument
            // for a wrong size passes these handlers untouched.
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
    // Gives (kind, nodes, values) tuples in the form from_parts accepts. The values become Python
    // floats, so they carry a double's digits.
    m.def("parts", [](const py::bytes& b) {
        py::list out;
        for (const auto& p : korvu_py::ext::parts(b))
            out.append(py::make_tuple(p.kind, py::tuple(py::cast(p.nodes)), py::tuple(py::cast(p.values))));
        return out;
    });
    m.def("lines", [](const py::bytes& b) { return korvu_py::ext::lines(b); });
    m.def("ports", [](const py::bytes& b) { return korvu_py::ext::ports(b); });
    m.def("message", [](const py::bytes& b) { return korvu_py::ext::message(b); });
    // A sweep's numbers come back as a few blocks, made here and filled by the library with
    // the interpreter's lock released: (circuits, 7, n) long doubles f gain phase zin zout
    // phase_continuous group_delay, (circuits, 3, n) complex h zin zout, (circuits, n, 2, 2)
    // complex y, (circuits, n) zero_gain, and each circuit's errors, bad records and whether
// it was solved on the batch solver.
    m.def("sweep", [](const py::bytes& b, py::array_t<long double, py::array::c_style | py::array::forcecast> f,
                      const std::string& precision, int threads) {
        if (f.ndim() != 1) throw std::invalid_argument("the frequencies are a 1-D array");
        const bool real = is_real(precision);
        // The bytes are copied while the lock is held, since the unlocked part below must not
        // touch a Python object.
        const std::string bytes = b;
        Blocks out(1, static_cast<std::size_t>(f.size()));
        // This points into the array's own memory, which the argument f keeps alive until the call
        // returns.
        const long double* freqs = f.data();
        {
            // The inner scope takes the lock back before out.tuple() runs, and also when the sweep
            // throws, so that pybind11 can turn the exception into a Python one.
            py::gil_scoped_release free;
            if (real) on_dests<korvu_py::real::SweepDest>(out, [&](auto& d) { korvu_py::real::sweep_into(bytes, freqs, out.n, threads, d[0]); });
            else on_dests<korvu_py::ext::SweepDest>(out, [&](auto& d) { korvu_py::ext::sweep_into(bytes, freqs, out.n, threads, d[0]); });
        }
        return out.tuple();
    });
    m.def("sweep_many", [](const py::list& items, py::array_t<long double, py::array::c_style | py::array::forcecast> f,
                           const std::string& precision, int threads) {
        if (f.ndim() != 1) throw std::invalid_argument("the frequencies are a 1-D array");
        const bool batch = precision == "batch";
        if (!batch && precision != "ext" && precision != "real")
            throw std::invalid_argument("precision is \"ext\", \"real\" or \"batch\", not \"" + precision + "\"");
        const bool real = precision == "real";
        std::vector<std::string> circuits;
        circuits.reserve(items.size());
        for (py::handle h : items) {
            // The PyBytes macros below do not check the type themselves. The size is passed along
            // because a circuit's bytes may contain zeros, where a C string would end.
            if (!PyBytes_Check(h.ptr())) throw py::type_error("sweep_many takes circuits' bytes");
            circuits.emplace_back(PyBytes_AS_STRING(h.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(h.ptr())));
        }
        Blocks out(circuits.size(), static_cast<std::size_t>(f.size()));
        const long double* freqs = f.data();
        {
            py::gil_scoped_release free;
            // "batch" is not real, so it runs through the ext build, which also sweeps the
            // circuits that cannot be batched. The batched array tells Python which circuits were.
            if (real) on_dests<korvu_py::real::SweepDest>(out, [&](auto& d) { korvu_py::real::sweep_many_into(circuits, freqs, out.n, threads, false, d); });
            else on_dests<korvu_py::ext::SweepDest>(out, [&](auto& d) { korvu_py::ext::sweep_many_into(circuits, freqs, out.n, threads, batch, d); });
        }
        return out.tuple();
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
                // The braces fill ToleranceIn by position, so this list must follow the order of
                // its fields. Several are integers, and a swapped pair could compile without
                // complaint.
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
        // The samples are flattened run by run, in the layout tolerance returns. The length of ok
        // gives the number of runs, so 3 runs over 200 frequencies need 600 gains and 600 phases.
        const std::vector<long double> g(gain.data(), gain.data() + gain.size()), p(phase.data(), phase.data() + phase.size());
        const std::vector<unsigned char> k(ok.data(), ok.data() + ok.size());
        py::dict d;
        // A generic lambda, as the two builds' ToleranceOut are different types. It makes Python
        // objects, so it is called only after the unlocked scope has ended.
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
        // Both builds return the same standard vector type, so one expression serves for either.
        // The interpreter's lock is held throughout.
        const auto s = is_real(precision) ? korvu_py::real::s_params(in, z0) : korvu_py::ext::s_params(in, z0);
        // The result takes the shape of y, so (n, 2, 2) in gives (n, 2, 2) out; s must hold as
        // many elements as y.
        py::array_t<std::complex<long double>> out(y.request().shape);
        std::copy(s.begin(), s.end(), out.mutable_data());
        return out;
    });
}
