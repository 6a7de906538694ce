"""KORVU's small-signal AC engine from Python.

Circuits are values: read one from a circuit file, make one from component lines or
(kind, nodes, values) tuples, or import a SPICE deck; sweep it over any frequencies in
either build's precision and get numpy arrays with exactly the numbers ``korvu sweep``
writes.
"""
import warnings

import numpy as np

from . import _korvu

__all__ = ["Circuit", "SweepResult", "ToleranceResult", "Stats", "SensitivityResult", "read", "from_spice",
           "sweep_many", "tolerance", "worst_case", "sensitivity", "optimize"]


# Where a result's arrays lie in the blocks a sweep fills: rows of (circuits, 7, n) long
# doubles and of (circuits, 3, n) complex ones.
_REAL_ROWS = {"f": 0, "gain_db": 1, "zin_ohm": 3, "zout_ohm": 4, "group_delay": 6}
_COMPLEX_ROWS = {"h": 0, "zin": 1, "zout": 2}
_SWEEP_FIELDS = ("f", "gain_db", "phase_deg", "zin_ohm", "zout_ohm", "group_delay", "h", "zin", "zout", "y",
                 "zero_gain", "errors", "bad_records")


class SweepResult:
    """One circuit's response over a sweep.

    Arrays, one value a frequency (numpy long double, the build's numbers as they are):
    ``f`` (Hz), ``gain_db``, ``phase_deg`` (continuous, or within +-180 degrees when swept
    with ``wrap=True``), ``zin_ohm`` and ``zout_ohm`` (the magnitudes ``korvu sweep``
    writes, negative when the real part is), ``h`` (complex voltage gain), ``zin`` and
    ``zout`` (complex, ohm), ``y`` (N x 2 x 2 complex admittances, siemens) and
    ``group_delay`` (s). ``errors`` counts the points the analysis met a run-time error
    at (their values are NaN); ``bad_records`` those where some record added nothing.
    ``precision``: "ext" or "real", or "batch" for one ``sweep_many`` solved in double.
    The arrays are views of the few blocks one call fills (all of a ``sweep_many``'s
    results share them), so one result kept keeps its call's blocks.
    """

    def __init__(self, blocks, k, wrap, precision="ext"):
        # The numbers are the blocks one call of the library filled without the
        # interpreter's lock; each array is a view of them, made when first asked for.
        self.precision = precision
        self._blocks, self._k, self._wrap = blocks, k, wrap

    def __getattr__(self, name):
        # Only called for what is not set yet.
        d = self.__dict__
        if "_blocks" not in d or name not in _SWEEP_FIELDS:
            raise AttributeError("%r object has no attribute %r" % (type(self).__name__, name))
        real, cplx, y, zero_gain, errors, bad_records, _ = d["_blocks"]
        k = d["_k"]
        if name == "phase_deg":
            v = real[k, 2 if d["_wrap"] else 5]
        elif name in _REAL_ROWS:
            v = real[k, _REAL_ROWS[name]]
        elif name in _COMPLEX_ROWS:
            v = cplx[k, _COMPLEX_ROWS[name]]
        elif name == "y":
            v = y[k]
        elif name == "zero_gain":
            v = zero_gain[k]
        elif name == "errors":
            v = int(errors[k])
        else:
            v = int(bad_records[k])
        d[name] = v
        return v

    def __getstate__(self):
        # Its own arrays, not the blocks of every circuit swept with it.
        for name in _SWEEP_FIELDS:
            getattr(self, name)
        return {k: v for k, v in self.__dict__.items() if k not in ("_blocks", "_k", "_wrap")}

    def __len__(self):
        return len(self.f)

    def s_params(self, z0=50):
        """The S parameters against z0 ohm, N x 2 x 2 complex, as ``korvu sweep --touchstone``
        works them out; NaN at points without them (1 + Y z0 singular, or no response).
        z0 as text ("0.001") or a numpy long double keeps the digits --z0 reads."""
        precision = "ext" if self.precision == "batch" else self.precision
        return _korvu.s_params(self.y, np.array([z0]).astype(np.longdouble), precision)

    def to_skrf(self, z0=50, name=None):
        """A scikit-rf Network: what ``korvu sweep --touchstone F.s2p --z0 z0`` gives when
        read back, its points without S parameters left out as the file leaves them out.
        Needs scikit-rf (Debian's python3-scikit-rf)."""
        import skrf

        s = self.s_params(z0)
        keep = ~np.isnan(s.reshape(len(s), -1)).any(axis=1)
        freq = skrf.Frequency.from_f(self.f[keep].astype(np.float64), unit="hz")
        return skrf.Network(frequency=freq, s=s[keep].astype(np.complex128), z0=float(np.longdouble(z0)), name=name)

    def to_pandas(self):
        """A pandas DataFrame indexed by frequency (Hz): gain_db, phase_deg, zin_ohm, zout_ohm,
        group_delay, h, zin, zout and y11 y12 y21 y22, in the result's own numbers.
        Needs pandas (Debian's python3-pandas)."""
        import pandas as pd

        cols = {"gain_db": self.gain_db, "phase_deg": self.phase_deg, "zin_ohm": self.zin_ohm,
                "zout_ohm": self.zout_ohm, "group_delay": self.group_delay, "h": self.h, "zin": self.zin,
                "zout": self.zout}
        for k, name in enumerate(("y11", "y12", "y21", "y22")):
            cols[name] = self.y.reshape(len(self.f), 4)[:, k]
        return pd.DataFrame(cols, index=pd.Index(self.f, name="f_hz"))

    def __repr__(self):
        return "SweepResult(%d points, %d errors)" % (len(self.f), self.errors)


class Circuit:
    """A circuit: its components and its input, output and common nodes.

    ``Circuit(components=[...], in_=1, out=3, com=4)`` takes component lines as the
    editor takes them (``"R 1 2 1000"``, ``"C 1 2 1"`` for 1 uF) or ``(kind, nodes,
    values)`` tuples with values in SI units (``("C", (1, 2), (1e-6,))``). Bad input
    raises ValueError.
    """

    def __init__(self, components=(), in_=None, out=None, com=None, *, _bytes=None):
        if _bytes is None:
            if in_ is None or out is None or com is None:
                raise ValueError("give the input, output and common nodes: in_=, out=, com=")
            _bytes = _korvu.from_parts(list(components), int(in_), int(out), int(com))
        self._bytes = bytes(_bytes)

    @property
    def components(self):
        """Each component as (kind, nodes, values), values in SI units."""
        return _korvu.parts(self._bytes)

    @property
    def lines(self):
        """Each component as a tolerance names it: ``"R 2 4"``."""
        return _korvu.lines(self._bytes)

    @property
    def nodes(self):
        return _korvu.ports(self._bytes)[0]

    @property
    def in_(self):
        return _korvu.ports(self._bytes)[1]

    @property
    def out(self):
        return _korvu.ports(self._bytes)[2]

    @property
    def com(self):
        return _korvu.ports(self._bytes)[3]

    @property
    def message(self):
        return _korvu.message(self._bytes)

    def to_bytes(self):
        """The circuit file's bytes, as the program writes them."""
        return self._bytes

    def write(self, path):
        """Writes the circuit file at path."""
        with open(path, "wb") as f:
            f.write(self._bytes)

    def with_values(self, values):
        """A new circuit with values changed, each named as a tolerance names it
        (``{"R 2 4": 1200, "B 2 3 9 Beta": 150}``), in SI units."""
        return Circuit(_bytes=_korvu.with_values(self._bytes, [(str(k), float(v)) for k, v in values.items()]))

    def sweep(self, freqs, precision="ext", threads=None, wrap=False):
        """The response at each frequency of a 1-D array (Hz), computed with the
        interpreter's lock released; precision "ext" (80-bit) or "real" (6-byte).
        threads: as many as the command would take when None, else that many."""
        blocks = _korvu.sweep(self._bytes, _freqs(freqs), precision, _threads(threads))
        return SweepResult(blocks, 0, wrap, precision)

    def __eq__(self, other):
        return isinstance(other, Circuit) and self._bytes == other._bytes

    def __repr__(self):
        return "Circuit(%r, in_=%d, out=%d, com=%d)" % (self.lines, self.in_, self.out, self.com)


def _freqs(freqs):
    f = np.asarray(freqs, dtype=np.longdouble)  # no copy of long doubles
    if f.ndim != 1:
        raise ValueError("the frequencies are a 1-D array")
    return f


def _threads(threads):
    if threads is None:
        return 0
    if int(threads) < 1:
        raise ValueError("threads must be 1 or more")
    return int(threads)


def read(path):
    """The circuit of a circuit file; ValueError in the words of the command line when it
    is none or cannot be analysed."""
    return Circuit(_bytes=_korvu.read(str(path)))


def from_spice(text, in_="", out="", com=""):
    """The circuit of a SPICE deck's text; the ports by their node names in the deck
    (empty: as korvu import takes them from the deck)."""
    return Circuit(_bytes=_korvu.from_spice(text, str(in_), str(out), str(com)))


def sweep_many(circuits, freqs, precision="ext", threads=None, wrap=False):
    """Every circuit over the same frequencies in one call, one job a circuit on the
    library's threads (threads: one a processor when None), without the interpreter's
    lock; one SweepResult a circuit. A circuit that cannot be swept raises ValueError,
    the first in order.

    precision: "ext" (80-bit) or "real" (6-byte), each exactly as ``c.sweep`` gives it,
    or "batch": when the circuits are variants of one circuit (the same components on
    the same nodes, only their values differing), they are solved together in double
    precision, within 1e-6 dB of gain and 1e-5 degrees of phase of the extended build's
    numbers, much faster; a variant the batch solver cannot vouch for, and every circuit
    when they are not variants of one, is solved exactly as "ext" solves it. Each
    result's ``precision`` says which: "batch" or "ext"."""
    bytes_ = [c._bytes for c in circuits]
    blocks = _korvu.sweep_many(bytes_, _freqs(freqs), precision, _threads(threads))
    if precision != "batch":
        return [SweepResult(blocks, k, wrap, precision) for k in range(len(bytes_))]
    how = blocks[6]
    return [SweepResult(blocks, k, wrap, "batch" if how[k] else "ext") for k in range(len(bytes_))]


class Stats:
    """Per frequency, over the runs that gave a curve: ``min``, ``p1``, ``p50``, ``p99``
    and ``max`` (arrays, NaN when no run gave one), and ``argmin``/``argmax``, the runs
    that give the extremes (the first of equals)."""

    def __init__(self, raw, name):
        for k in ("min", "p1", "p50", "p99", "max", "argmin", "argmax"):
            setattr(self, k, raw[name + "_" + k])

    def __repr__(self):
        return "Stats(%d frequencies)" % len(self.min)


class ToleranceResult:
    """A tolerance study's runs, with the numbers ``korvu tolerance --json`` writes.

    ``f`` (Hz); ``gain`` and ``phase`` (runs x frequencies: dB, and degrees within half a
    turn of the nominal phase; NaN rows for refused runs); ``nominal_gain`` and
    ``nominal_phase``; ``gain_stats`` and ``phase_stats`` (Stats); ``min``, ``p1``,
    ``p50``, ``p99`` and ``max``, the gain's; ``ok`` (per run), ``refused`` ([(run,
    why)]); ``values``, ``nominal``, ``low`` and ``high``: the values that vary and
    their ranges. A worst case also has ``corners`` (each run's, as "+R 2 4, -C 1 2")
    and ``exhaustive``.
    """

    def __init__(self, raw, method, seed, dist):
        self.method, self.seed, self.dist = method, seed, dist
        self.f = raw["f"]
        self.gain, self.phase = raw["gain"], raw["phase"]
        self.nominal_gain, self.nominal_phase = raw["nominal_gain"], raw["nominal_phase"]
        self.ok = raw["ok"].astype(bool)
        self.refused = list(zip(raw["refused"], raw["refused_why"]))
        self.values = list(raw["values"])
        self.nominal, self.low, self.high = raw["nominal"], raw["low"], raw["high"]
        self.gain_stats, self.phase_stats = Stats(raw, "gain"), Stats(raw, "phase")
        for k in ("min", "p1", "p50", "p99", "max"):
            setattr(self, k, getattr(self.gain_stats, k))
        self.corners = list(raw["corners"]) if method == "worst-case" else None
        self.exhaustive = bool(raw["exhaustive"]) if method == "worst-case" else None

    @property
    def runs(self):
        return len(self.ok)

    @property
    def analysed(self):
        return int(self.ok.sum())

    def __repr__(self):
        return "ToleranceResult(%s, %d runs, %d analysed, %d frequencies)" % (
            self.method, self.runs, self.analysed, len(self.f))


class SensitivityResult:
    """Normalized sensitivities, as ``korvu sensitivity --csv`` writes them: one row a
    value at each frequency, each frequency's values by the size of their effect. Arrays
    ``f``, ``nominal``, ``gain_per_pct`` (dB per %), ``phase_per_pct`` (degrees per %,
    NaN where the row has an error) and ``step_pct``; lists ``value`` (the value's label,
    "R 2 4") and ``error`` (why it could not be computed, else empty)."""

    def __init__(self, raw):
        self.f, self.nominal = raw["f"], raw["nominal"]
        self.gain_per_pct, self.phase_per_pct, self.step_pct = raw["gain_per_pct"], raw["phase_per_pct"], raw["step_pct"]
        self.value, self.error = list(raw["value"]), list(raw["error"])

    def __len__(self):
        return len(self.f)

    def __repr__(self):
        return "SensitivityResult(%d rows)" % len(self.f)


def _tols(tol):
    if isinstance(tol, str):
        tol = [tol]
    return [str(t) for t in tol]


def _study_threads(threads):
    # 0: one a core, as the commands take it.
    return 0 if threads is None else int(threads)


def _noted(raw):
    for note in raw["notes"]:
        warnings.warn("tolerance " + note, stacklevel=3)
    return raw


def tolerance(c, freqs, tol, runs=1000, seed=1, dist="uniform", threads=None, precision="ext",
              client=None, chunk_runs=None):
    """Monte Carlo, as ``korvu tolerance --exact`` runs it (every sample on the engine of
    ``precision``, every run's curve returned): ``runs`` samples of seed's stream,
    each value drawn within its tolerance (``dist`` "uniform", or "gauss" with the
    tolerance as 3 sigma), swept over freqs (Hz) with the interpreter's lock released.

    tol: rules as ``--tol`` takes them: ``["R=5%", "C=10%", "BETA=100..300", "R 2 4=1%"]``.
    A rule that matches no value is a warning; a bad one raises ValueError.

    client: a ``dask.distributed.Client``. The runs are split into chunks of consecutive
    runs (``chunk_runs`` each; by default four chunks a worker), each computed on a worker
    as run k of seed's stream is computed here; the samples come back in run order and the
    percentiles are taken over them all, so the result is exactly a local run's. The
    workers must be able to import korvu. ``threads`` is each worker's.
    Returns a ToleranceResult.
    """
    f, tols, th = _freqs(freqs), _tols(tol), _study_threads(threads)
    if client is None:
        raw = _korvu.tolerance(c._bytes, f, tols, int(runs), int(seed), str(dist), th, False, precision)
    else:
        raw = _distributed_tolerance(client, c._bytes, f, tols, int(runs), int(seed), str(dist), th, precision,
                                     chunk_runs)
    return ToleranceResult(_noted(raw), "monte-carlo", int(seed), str(dist))


def _chunk(bytes_, f, tols, runs, seed, dist, threads, precision, first, count):
    # Runs on a worker: runs first..first + count of the whole study's runs.
    return _korvu.tolerance(bytes_, f, tols, runs, seed, dist, threads, False, precision, first, count)


def _chunks(runs, workers, chunk_runs):
    if chunk_runs is None:
        chunk_runs = -(-runs // max(1, 4 * workers))
    chunk_runs = int(chunk_runs)
    if chunk_runs < 1:
        raise ValueError("chunk_runs must be at least 1")
    return [(a, min(chunk_runs, runs - a)) for a in range(0, runs, chunk_runs)]


def _distributed_tolerance(client, bytes_, f, tols, runs, seed, dist, threads, precision, chunk_runs):
    # No runs, here: every check of the whole study, its nominal and its notes, before any
    # work is sent out.
    head = _korvu.tolerance(bytes_, f, tols, runs, seed, dist, threads, False, precision, 0, 0)
    workers = len(client.scheduler_info().get("workers", {}))
    parts = _chunks(runs, workers, chunk_runs)
    futures = [client.submit(_chunk, bytes_, f, tols, runs, seed, dist, threads, precision, a, n, pure=False)
               for a, n in parts]
    done = client.gather(futures)
    raw = dict(head)
    for k in ("gain", "phase", "ok"):
        raw[k] = np.concatenate([d[k] for d in done])
    raw["refused"] = [r for d in done for r in d["refused"]]
    raw["refused_why"] = [w for d in done for w in d["refused_why"]]
    raw.update(_korvu.merged_envelopes(f, raw["gain"], raw["phase"], raw["ok"], threads, precision))
    return raw


def worst_case(c, freqs, tol, runs=1000, seed=1, threads=None, precision="ext"):
    """The worst case, as ``korvu tolerance --worst-case --exact`` runs it: every corner of up
    to 12 values (each at its low or high end), else ``runs`` corners drawn from seed's
    stream. Returns a ToleranceResult with each run's corner."""
    raw = _korvu.tolerance(c._bytes, _freqs(freqs), _tols(tol), int(runs), int(seed), "uniform",
                           _study_threads(threads), True, precision)
    return ToleranceResult(_noted(raw), "worst-case", int(seed), None)


def sensitivity(c, freqs, step=0.1, threads=None, precision="ext"):
    """Normalized sensitivities of every non-zero value at each frequency, as ``korvu
    sensitivity --exact`` computes them: central differences with each value ``step`` % up and
    down (above 0, at most 10). Returns a SensitivityResult."""
    raw = _korvu.sensitivity(c._bytes, _freqs(freqs), float(step), _study_threads(threads), precision)
    return SensitivityResult(raw)


def optimize(c, goals, vary, series=None, yield_=False, tol=(), runs=500, seed=1, global_=False, max_evals=None,
             dist="uniform", threads=None, precision="ext"):
    """Values fitted to goals, as ``korvu optimize`` fits them; returns (new circuit, report).

    goals: as ``--goal`` takes them (``"gain=-6dB+-0.1@10..600"``, ``"gain<=-30dB@3k,weight=2"``);
    vary: as ``--vary`` (``"C"``, ``"R 2 4=100..100k"``, ``"B 2 3 9 Beta"``), by default a decade
    either side. The search is on the values' logarithms: local searches (NLopt's BOBYQA) from the
    values as they stand and from points spread evenly over the bounds, side by side on threads,
    the best kept (the same on any thread count); ``global_`` runs more starts; ``max_evals``
    evaluations shared among them. Minimised:
    while a goal is missed, the sum over goals of (weight x the root mean square of its
    violations / scale)^2; once all are met, minus the worst weighted, scaled margin (scale 1 dB,
    1 degree, 1 % of a delay or impedance limit), so the design is centred in the mask.
    series: "E12", "E24", "E48", "E96" or "E192": the best combination of the members either
    side of each resistor's, capacitor's and inductance's value. yield_: centred for the most
    yield under tol (as ``--tol``), ``runs`` Monte Carlo samples of ``seed``, the same for every
    design. The report: "varied", "goals", "start", "fit", "centred", "series" (each values,
    margins a goal in its unit, meets), "yield" (fit, centred, series: runs, passed, yield,
    interval), "evaluations" (of them "batch_evaluations" in double-precision batches, the series
    combinations and yield samples, and "batch_redone" of those again on the exact engine;
    every design reported is judged on the exact engine), "starts". A goal the search cannot
    meet raises ValueError naming it.
    """
    raw_bytes, report = _korvu.optimize(c._bytes, [str(g) for g in goals], [str(v) for v in vary],
                                        "" if series is None else str(series), bool(yield_), [str(t) for t in tol],
                                        int(runs), int(seed), str(dist), bool(global_),
                                        0 if max_evals is None else int(max_evals), _study_threads(threads), precision)
    for note in report["notes"]:
        warnings.warn(note)
    return Circuit(_bytes=raw_bytes), report
