import json
import subprocess
import warnings

import numpy as np
import pytest

import korvu
from conftest import HPFILTER, LAUNCHER

AMPLIFIER = (["R 1 2 1000", "B 2 3 4 100 1", "R 3 5 4700", "R 4 5 470", "C 4 5 100", "R 2 5 47000"], 1, 3, 5)


def command(precision, *args):
    cmd = [LAUNCHER] + (["--real"] if precision == "real" else []) + [str(a) for a in args]
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def written(precision):
    # The type the commands write numbers in: the long double, or the double that holds a
    # 6-byte real exactly (its long doubles computed beyond a real are rounded to it).
    return np.longdouble if precision == "ext" else np.float64


def number(x):
    # Text as written, parsed when compared; the JSON's null is a NaN.
    return "nan" if x is None else x


def tolerance_json(path, precision, *args):
    # Read with the numbers as text, so each parses to the long double it was written from.
    # The module's studies run every sample on the engine, as --exact does.
    text = command(precision, "tolerance", path, "--exact", "--json", "-", *args)
    return json.loads(text, parse_float=str, parse_int=str)


def same(a, b, precision="ext"):
    t = written(precision)
    a, b = np.asarray(a).astype(t), np.asarray(b).astype(t)
    assert a.shape == b.shape
    assert np.array_equal(a, b, equal_nan=True)


def check_against_json(res, js, method, precision):
    assert js["method"] == method
    assert res.runs == int(js["runs"]) and res.analysed == int(js["analysed"])
    assert res.values == [t["value"] for t in js["tolerances"]]
    for got, key in ((res.nominal, "nominal"), (res.low, "low"), (res.high, "high")):
        same(got, [number(t[key]) for t in js["tolerances"]], precision)
    assert [(r, w) for r, w in res.refused] == [(int(x["run"]), x["why"]) for x in js["refused"]]
    pts = js["points"]
    same(res.f, [number(p["frequency"]) for p in pts], precision)
    stats = ("min", "max") if method == "worst-case" else ("min", "p1", "p50", "p99", "max")
    for name, st, nominal in (("gain", res.gain_stats, res.nominal_gain), ("phase", res.phase_stats, res.nominal_phase)):
        same(nominal, [number(p[name]["nominal"]) for p in pts], precision)
        for k in stats:
            same(getattr(st, k), [number(p[name][k]) for p in pts], precision)
        if method == "worst-case":
            assert [res.corners[i] for i in st.argmin] == [p[name]["min_corner"] for p in pts]
            assert [res.corners[i] for i in st.argmax] == [p[name]["max_corner"] for p in pts]


def test_monte_carlo_against_korvu_tolerance(precision):
    js = tolerance_json(HPFILTER, precision, "--tol", "R=5%", "--tol", "C=10%", "--runs", "300", "--seed", "7",
                        "--range", "35", "--dist", "gauss")
    f = np.array([number(p["frequency"]) for p in js["points"]]).astype(written(precision)).astype(np.longdouble)
    res = korvu.tolerance(korvu.read(HPFILTER), freqs=f, tol=["R=5%", "C=10%"], runs=300, seed=7, dist="gauss",
                          threads=3, precision=precision)
    check_against_json(res, js, "monte-carlo", precision)
    assert res.gain.shape == res.phase.shape == (300, len(f))
    # The samples are the runs the percentiles come from.
    same(res.max, res.gain.max(axis=0))
    same(res.phase_stats.min, res.phase.min(axis=0))
    assert np.all(res.gain_stats.p1 <= res.p50) and np.all(res.p50 <= res.p99)


def test_worst_case_against_korvu_tolerance(tmp_path, precision):
    lines, i, o, c = AMPLIFIER
    circuit = korvu.Circuit(lines, in_=i, out=o, com=c)
    path = tmp_path / "AMP.DAT"
    circuit.write(path)
    tols = ["R=5%", "B 2 3 4 Beta=50..200"]
    args = [a for t in tols for a in ("--tol", t)]
    js = tolerance_json(path, precision, *args, "--worst-case", "--from", "10", "--to", "1e8", "--points-per-decade", "5")
    f = np.array([number(p["frequency"]) for p in js["points"]]).astype(written(precision)).astype(np.longdouble)
    res = korvu.worst_case(circuit, freqs=f, tol=tols, precision=precision)
    assert res.exhaustive and res.runs == 2 ** len(res.values)
    check_against_json(res, js, "worst-case", precision)


def test_sampled_corners_and_the_seed(precision):
    c = korvu.read(HPFILTER)
    f = np.geomspace(10, 1e4, 7)
    a = korvu.worst_case(c, f, tol="R=5%", precision=precision)
    assert a.exhaustive and a.runs == 4
    # Results do not depend on the threads; a seed gives its own stream.
    one = korvu.tolerance(c, f, ["R=5%", "C=10%"], runs=50, seed=3, threads=1, precision=precision)
    many = korvu.tolerance(c, f, ["R=5%", "C=10%"], runs=50, seed=3, threads=8, precision=precision)
    other = korvu.tolerance(c, f, ["R=5%", "C=10%"], runs=50, seed=4, precision=precision)
    same(one.gain, many.gain)
    assert not np.array_equal(one.gain, other.gain)


@pytest.mark.parametrize("kwargs, words", [
    (dict(tol=["R=x%"]), "tolerance 'R=x%': the tolerance 'x%' is no percentage of 0 or more"),
    (dict(tol=["R 1 9=1%"]), "tolerance 'R 1 9=1%': the circuit has no such component"),
    (dict(tol=["R=150%"]), "tolerance 'R=150%' takes R 2 4 to -500: that value must stay above 0"),
    (dict(tol=[]), "give at least one tolerance"),
    (dict(tol=["L=5%"]), "no value of the circuit has a tolerance: nothing varies"),
    (dict(tol=["R=5%"], runs=0), "runs must lie in 1..100000000"),
    (dict(tol=["R=5%"], dist="flat"), "dist is uniform or gauss, not 'flat'"),
    (dict(tol=["R=5%"], threads=2000), "threads must lie in 1..1024"),
    (dict(tol=["R=5%"], runs=10 ** 6), "points of runs to keep, more than 50 000 000"),
])
def test_bad_tolerances(precision, kwargs, words):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(ValueError) as e:
            korvu.tolerance(korvu.read(HPFILTER), freqs=np.geomspace(1, 1e6, 100), precision=precision, **kwargs)
    assert words in str(e.value)


def test_a_rule_matching_nothing_warns(precision):
    with pytest.warns(UserWarning, match="'L=5%' matches no value of the circuit"):
        res = korvu.tolerance(korvu.read(HPFILTER), [1000], ["R=5%", "L=5%"], runs=10, precision=precision)
    assert res.values == ["R 2 4", "R 3 4"]


@pytest.mark.parametrize("step", [0.1, 2.5])
def test_sensitivity_against_korvu_sensitivity(tmp_path, precision, step):
    lines, i, o, c = AMPLIFIER
    circuit = korvu.Circuit(lines, in_=i, out=o, com=c)
    path = tmp_path / "AMP.DAT"
    circuit.write(path)
    freqs = ["10", "1k", "4.7e6"]
    text = command(precision, "sensitivity", path, "--exact", *[a for f in freqs for a in ("-f", f)], "--step", step, "--csv", "-")
    rows = [line.split(",", 6) for line in text.splitlines()[1:]]
    res = korvu.sensitivity(circuit, freqs=[10, 1000, 4.7e6], step=step, threads=2, precision=precision)
    assert len(res) == len(rows) and res.value == [r[1] for r in rows] and res.error == [r[6] for r in rows]
    for k, got in ((0, res.f), (2, res.nominal), (3, res.gain_per_pct), (4, res.phase_per_pct), (5, res.step_pct)):
        same(got, [r[k] or "nan" for r in rows], precision)


@pytest.mark.parametrize("kwargs, words", [
    (dict(step=0), "step must lie above 0 and at most 10 (%)"),
    (dict(step=11), "step must lie above 0 and at most 10 (%)"),
    (dict(freqs=[-1]), "frequency -1 Hz"),
])
def test_bad_sensitivity(precision, kwargs, words):
    args = dict(freqs=[1000])
    args.update(kwargs)
    with pytest.raises(ValueError, match=None) as e:
        korvu.sensitivity(korvu.read(HPFILTER), precision=precision, **args)
    assert words in str(e.value)


def test_a_batch_studys_named_runs_are_the_engines_own(tmp_path, precision):
    # korvu tolerance in batches (korvu-ext; korvu-real runs the engine throughout): each
    # frequency's lowest and highest run, rebuilt from --export-runs, swept by the module,
    # gives the JSON's min and max to the bit.
    runs_csv = tmp_path / "runs.csv"
    js = json.loads(command(precision, "tolerance", HPFILTER, "--tol", "R=5%", "--tol", "C=10%", "--runs", "400",
                            "--range", "35", "--json", "-", "--export-runs", runs_csv),
                    parse_float=str, parse_int=str)
    assert js["precision"] == ("double" if precision == "ext" else "real6")
    with open(runs_csv) as f:
        head = f.readline().strip().split(",")
        rows = [line.strip().split(",") for line in f]
    labels = head[1:head.index("pass")]
    circuit = korvu.read(HPFILTER)
    f_all = np.array([number(p["frequency"]) for p in js["points"]]).astype(written(precision)).astype(np.longdouble)
    for i in (0, 7, len(js["points"]) - 1):
        p = js["points"][i]
        for name, stat in (("gain", "min"), ("gain", "max"), ("phase", "min")):
            run = int(p[name][stat + "_run"])
            values = {label: float(v) for label, v in zip(labels, rows[run][1:1 + len(labels)])}
            res = circuit.with_values(values).sweep(f_all[i:i + 1], precision=precision, threads=1)
            got = res.gain_db if name == "gain" else res.phase_deg
            nominal = np.asarray([number(p["phase"]["nominal"])]).astype(written(precision))
            if name == "phase":
                # Within half a turn of the nominal, as the study takes each run's phase.
                d = got - nominal
                while d[0] > 180:
                    d = d - 360
                while d[0] <= -180:
                    d = d + 360
                got = nominal + d
            same(got, [number(p[name][stat])], precision)
