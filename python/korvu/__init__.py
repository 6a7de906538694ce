"""KORVU's small-signal AC engine from Python.

Circuits are values: read one from a circuit file, make one from component lines or
(kind, nodes, values) tuples, or import a SPICE deck; sweep it over any frequencies in
either build's precision and get numpy arrays with exactly the numbers ``korvu sweep``
writes.
"""
import numpy as np

from . import _korvu

__all__ = ["Circuit", "SweepResult", "read", "from_spice", "sweep_many"]


class SweepResult:
    """One circuit's response over a sweep.

    Arrays, one value a frequency (numpy long double, the build's numbers as they are):
    ``f`` (Hz), ``gain_db``, ``phase_deg`` (continuous, or within +-180 degrees when swept
    with ``wrap=True``), ``zin_ohm`` and ``zout_ohm`` (the magnitudes ``korvu sweep``
    writes, negative when the real part is), ``h`` (complex voltage gain), ``zin`` and
    ``zout`` (complex, ohm), ``y`` (N x 2 x 2 complex admittances, siemens) and
    ``group_delay`` (s). ``errors`` counts the points the analysis met a run-time error
    at (their values are NaN); ``bad_records`` those where some record added nothing.
    """

    def __init__(self, raw, wrap):
        # Worked out whole in the library, without the interpreter's lock.
        self.f = raw["f"]
        self.gain_db = raw["gain_db"]
        self.zin_ohm = raw["zin_ohm"]
        self.zout_ohm = raw["zout_ohm"]
        self.phase_deg = raw["phase_deg"] if wrap else raw["phase_continuous"]
        self.h, self.zin, self.zout, self.y = raw["h"], raw["zin"], raw["zout"], raw["y"]
        self.group_delay = raw["group_delay"]
        self.zero_gain = raw["zero_gain"].astype(bool)
        self.errors = int(raw["errors"])
        self.bad_records = int(raw["bad_records"])

    def __len__(self):
        return len(self.f)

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
        raw = _korvu.sweep(self._bytes, _freqs(freqs), precision, _threads(threads))
        return SweepResult(raw, wrap)

    def __eq__(self, other):
        return isinstance(other, Circuit) and self._bytes == other._bytes

    def __repr__(self):
        return "Circuit(%r, in_=%d, out=%d, com=%d)" % (self.lines, self.in_, self.out, self.com)


def _freqs(freqs):
    f = np.asarray(freqs)
    if f.ndim != 1:
        raise ValueError("the frequencies are a 1-D array")
    return f.astype(np.longdouble)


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
    """Every circuit over the same frequencies in one call, the circuits shared out among
    the library's threads; one SweepResult a circuit."""
    raws = _korvu.sweep_many([c._bytes for c in circuits], _freqs(freqs), precision, _threads(threads))
    return [SweepResult(r, wrap) for r in raws]
