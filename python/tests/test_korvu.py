import concurrent.futures
import os
import subprocess

import numpy as np
import pytest

import korvu
from conftest import HPFILTER, LAUNCHER, sweep_csv

HP_LINES = ["C 1 2 1", "R 2 4 1000", "C 2 3 1", "R 3 4 10000"]

# Circuits beyond the filter: a common-emitter stage and a transformer-coupled load.
STAGES = {
    "amplifier": (["R 1 2 1000", "B 2 3 4 100 1", "R 3 5 4700", "R 4 5 470", "C 4 5 100", "R 2 5 47000"], 1, 3, 5),
    "transformer": (["R 1 2 50", "T 2 5 3 5 2", "R 3 5 600", "L 3 4 10 1", "R 4 5 1000"], 1, 4, 5),
}


def made(tmp_path, lines, in_, out, com, name="CIRCUIT.DAT"):
    c = korvu.Circuit(lines, in_=in_, out=out, com=com)
    path = tmp_path / name
    c.write(path)
    return c, path


def same_bits(a, b):
    """Equal to the last bit, NaNs and infinities included."""
    a, b = np.asarray(a), np.asarray(b)
    assert a.dtype == b.dtype and a.shape == b.shape
    if np.iscomplexobj(a):
        same_bits(a.real, b.real)
        same_bits(a.imag, b.imag)
        return
    # A long double's padding bytes are not part of it: compared by value, and by sign for zeros.
    assert np.array_equal(a, b, equal_nan=True)
    assert np.array_equal(np.signbit(a), np.signbit(b))


def test_import_from_source_tree():
    out = subprocess.run(["/usr/bin/python3", "-c", "import korvu; print(korvu.Circuit.__name__)"],
                         capture_output=True, text=True, env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    assert out.stdout == "Circuit\n"


@pytest.mark.parametrize("sweep_args", [
    ("--from", "10", "--to", "1e6", "--points-per-decade", "50"),
    ("--range", "35"),
    ("--lin", "--from", "1", "--to", "100k", "--points", "301"),
])
def test_filter_against_korvu_sweep(precision, sweep_args):
    f, gain, phase, zin, zout = sweep_csv(HPFILTER, precision, *sweep_args)
    r = korvu.read(HPFILTER).sweep(f, precision=precision, wrap=True)
    same_bits(r.f, f)
    for got, want in ((r.gain_db, gain), (r.phase_deg, phase), (r.zin_ohm, zin), (r.zout_ohm, zout)):
        same_bits(got, want)
    assert r.errors == 0 and r.bad_records == 0


@pytest.mark.parametrize("stage", sorted(STAGES))
def test_stages_against_korvu_sweep(tmp_path, precision, stage):
    lines, i, o, c = STAGES[stage]
    circuit, path = made(tmp_path, lines, i, o, c)
    f, gain, phase, zin, zout = sweep_csv(path, precision, "--from", "1", "--to", "1e9", "--points-per-decade", "40")
    r = circuit.sweep(f, precision=precision, wrap=True, threads=3)
    for got, want in ((r.f, f), (r.gain_db, gain), (r.phase_deg, phase), (r.zin_ohm, zin), (r.zout_ohm, zout)):
        same_bits(got, want)


def test_complex_results_agree_with_the_magnitudes(precision):
    r = korvu.read(HPFILTER).sweep(np.geomspace(10, 1e5, 41), precision=precision)
    assert r.h.dtype == np.clongdouble and r.y.shape == (41, 2, 2)
    tol = 1e-15 if precision == "ext" else 1e-10
    np.testing.assert_allclose(20 * np.log10(np.abs(r.h)).astype(float), r.gain_db.astype(float), rtol=tol, atol=tol)
    np.testing.assert_allclose(np.abs(r.zin).astype(float), np.abs(r.zin_ohm).astype(float), rtol=tol)
    np.testing.assert_allclose(np.abs(r.zout).astype(float), np.abs(r.zout_ohm).astype(float), rtol=tol)
    # The high-pass's phase falls from 180 towards 0 degrees: a positive delay, nearly
    # -dphi/domega of its own two points.
    assert np.all(r.group_delay > 0)
    fine = korvu.read(HPFILTER).sweep(np.geomspace(100, 101, 3), precision=precision)
    w, phi = 2 * np.pi * fine.f, np.deg2rad(fine.phase_deg)
    np.testing.assert_allclose(float(fine.group_delay[1]), float(-(phi[2] - phi[0]) / (w[2] - w[0])), rtol=1e-3)


def test_phase_continuous_unless_wrapped(tmp_path, precision):
    # Three RC low-pass sections: the phase goes past -180 degrees.
    lines = ["R 1 2 1000", "C 2 5 1", "R 2 3 1000", "C 3 5 1", "R 3 4 1000", "C 4 5 1"]
    c = korvu.Circuit(lines, in_=1, out=4, com=5)
    f = np.geomspace(1, 1e6, 200)
    cont, wrapped = c.sweep(f, precision=precision), c.sweep(f, precision=precision, wrap=True)
    assert wrapped.phase_deg.min() >= -180 and cont.phase_deg.min() < -200
    assert np.all(np.abs(np.diff(cont.phase_deg)) < 90)
    turns = (cont.phase_deg - wrapped.phase_deg) / 360
    assert np.array_equal(turns, np.round(turns))


def test_threads_give_the_same_numbers(precision):
    c = korvu.read(HPFILTER)
    f = np.geomspace(10, 1e6, 3001)
    one, many = c.sweep(f, precision=precision, threads=1), c.sweep(f, precision=precision, threads=8)
    for name in ("gain_db", "phase_deg", "zin_ohm", "zout_ohm", "y"):
        same_bits(getattr(many, name), getattr(one, name))


def test_eight_python_threads_on_different_circuits(precision):
    base = korvu.read(HPFILTER)
    circuits = [base.with_values({"R 2 4": 500 + 100 * k}) for k in range(16)]
    f = np.geomspace(10, 1e5, 500)
    alone = [c.sweep(f, precision=precision, threads=1) for c in circuits]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        together = list(pool.map(lambda c: c.sweep(f, precision=precision), circuits))
    many = korvu.sweep_many(circuits, f, precision=precision)
    for a, b, m in zip(alone, together, many):
        for name in ("gain_db", "phase_deg", "zin_ohm", "zout_ohm", "y"):
            same_bits(getattr(b, name), getattr(a, name))
            same_bits(getattr(m, name), getattr(a, name))
    assert not np.array_equal(alone[0].gain_db, alone[1].gain_db)


def test_file_round_trip(tmp_path):
    c = korvu.read(HPFILTER)
    c.write(tmp_path / "COPY.DAT")
    assert (tmp_path / "COPY.DAT").read_bytes() == open(HPFILTER, "rb").read()
    assert korvu.read(tmp_path / "COPY.DAT") == c


def test_lines_tuples_and_files_agree(tmp_path):
    by_lines = korvu.Circuit(HP_LINES, in_=1, out=3, com=4)
    by_tuples = korvu.Circuit([("C", (1, 2), (1e-6,)), ("R", [2, 4], [1000]), ("C", (2, 3), (1e-6,)),
                               ("R", (3, 4), (10000,))], in_=1, out=3, com=4)
    assert by_lines.components == korvu.read(HPFILTER).components == by_tuples.components
    assert (by_lines.nodes, by_lines.in_, by_lines.out, by_lines.com) == (4, 1, 3, 4)
    # What korvu reads of a written circuit is what was made.
    by_lines.write(tmp_path / "MADE.DAT")
    assert korvu.read(tmp_path / "MADE.DAT") == by_lines
    listing = subprocess.run([LAUNCHER, "netlist", str(tmp_path / "MADE.DAT")], capture_output=True, text=True)
    assert listing.returncode == 0, listing.stderr


def test_with_values_makes_a_new_circuit():
    c = korvu.Circuit(HP_LINES + ["B 5 6 7 100 1"], in_=1, out=3, com=4)
    d = c.with_values({"R 2 4": 1200, "b 5 6 7 beta": 150})
    assert dict(zip(c.lines, c.components))["R 2 4"][2] == (1000.0,)
    parts = dict(zip(d.lines, d.components))
    assert parts["R 2 4"][2] == (1200.0,)
    assert parts["B 5 6 7"][2][0] == 150.0
    assert d.components[:1] == c.components[:1]


def test_from_spice_matches_the_file():
    deck = "high-pass\nC1 1 2 1u\nR1 2 0 1k\nC2 2 3 1u\nR2 3 0 10k\nV1 1 0 AC 1\n.end\n"
    c = korvu.from_spice(deck, out="3")
    f = np.geomspace(10, 1e4, 31)
    ref = korvu.read(HPFILTER).sweep(f)
    same_bits(c.sweep(f).gain_db, ref.gain_db)


def test_bad_input_raises_value_error(tmp_path, precision):
    (tmp_path / "EMPTY.DAT").write_bytes(b"")
    (tmp_path / "ODD.DAT").write_bytes(b"x" * 100)
    os.mkfifo(tmp_path / "PIPE.DAT")
    cases = [
        (lambda: korvu.read(tmp_path / "NONE.DAT"), "cannot open"),
        (lambda: korvu.read(tmp_path / "EMPTY.DAT"), "is not a circuit file"),
        (lambda: korvu.read(tmp_path / "ODD.DAT"), "is not a circuit file"),
        (lambda: korvu.read(tmp_path / "PIPE.DAT"), "not a regular file"),
        (lambda: korvu.read(tmp_path), "it is a folder"),
        (lambda: korvu.Circuit(["R 1 2"], in_=1, out=2, com=3), ""),
        (lambda: korvu.Circuit(["Q 1 2 3"], in_=1, out=2, com=3), ""),
        (lambda: korvu.Circuit([("X", (1, 2), (1,))], in_=1, out=2, com=3), "no component kind"),
        (lambda: korvu.Circuit(HP_LINES, in_=1, out=3, com=9), ""),
        (lambda: korvu.Circuit(HP_LINES), "in_=, out=, com="),
        (lambda: korvu.read(HPFILTER).with_values({"R 9 9": 1}), "names no component value"),
        (lambda: korvu.from_spice("t\nQ1 1 2 3 mod\n.end\n"), "line 2"),
        (lambda: korvu.read(HPFILTER).sweep([[1, 2]], precision=precision), "1-D"),
        (lambda: korvu.read(HPFILTER).sweep([0, 10], precision=precision), "frequency 0 Hz"),
        (lambda: korvu.read(HPFILTER).sweep([10, np.nan], precision=precision), "not a number"),
        (lambda: korvu.read(HPFILTER).sweep([1e31], precision=precision), "beyond"),
        (lambda: korvu.Circuit([5], in_=1, out=3, com=4), "a line or"),
        (lambda: korvu.Circuit([("R", "x", (1,))], in_=1, out=3, com=4), "a line or"),
        (lambda: korvu.Circuit([("R", (1, 2), (1e50,))], in_=1, out=2, com=3), "beyond"),
        (lambda: korvu.read(HPFILTER).sweep([10], precision="single"), "precision"),
        (lambda: korvu.read(HPFILTER).sweep([10], precision=precision, threads=0), "threads"),
    ]
    for call, words in cases:
        with pytest.raises(ValueError, match=words):
            call()


def test_read_errors_say_what_the_command_says(tmp_path):
    (tmp_path / "ODD.DAT").write_bytes(b"x" * 100)
    cli = subprocess.run([LAUNCHER, "sweep", str(tmp_path / "ODD.DAT"), "--csv", str(tmp_path / "o.csv")],
                         capture_output=True, text=True)
    with pytest.raises(ValueError) as e:
        korvu.read(tmp_path / "ODD.DAT")
    assert str(e.value) in cli.stderr


def test_points_the_analysis_cannot_hold_are_counted():
    # At 1e29 Hz the 6-byte real overflows; the extended build still answers.
    f = [10, 1e29]
    ext, real = (korvu.read(HPFILTER).sweep(f, precision=p) for p in ("ext", "real"))
    assert (ext.errors, real.errors) == (0, 1)
    assert np.isnan(real.gain_db[1]) and np.isnan(real.h[1]) and np.all(np.isnan(real.y[1]))
    assert np.isclose(float(real.gain_db[0]), float(ext.gain_db[0]), rtol=1e-9)


def test_empty_sweep(precision):
    r = korvu.read(HPFILTER).sweep(np.array([]), precision=precision)
    assert len(r) == 0 and r.y.shape == (0, 2, 2)
