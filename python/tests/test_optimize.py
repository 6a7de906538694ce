import json
import os
import subprocess

import pytest

import korvu
from conftest import LAUNCHER, SOURCE

BUTTER5 = os.path.join(SOURCE, "tests", "fixtures", "BUTTER5.DAT")
GOALS = ["gain=-6.0206dB+-0.1@10..600", "gain<=-30dB@3k"]


def test_optimize_gives_the_commands_design(precision, tmp_path):
    c = korvu.read(BUTTER5)
    new, report = korvu.optimize(c, goals=GOALS, vary=["C", "L"], series="E24", precision=precision)
    cmd = [LAUNCHER] + (["--real"] if precision == "real" else []) + [
        "optimize", BUTTER5, "-o", str(tmp_path / "NEW.DAT"), "--vary", "C", "--vary", "L", "--series", "E24",
        "--json", "-"] + [a for g in GOALS for a in ("--goal", g)]
    want = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    assert [v["label"] for v in report["varied"]] == [v["label"] for v in want["varied"]]
    for stage in ("start", "fit", "series"):
        assert report[stage]["values"] == pytest.approx(want[stage]["values"], rel=1e-15)
        assert report[stage]["margins"] == pytest.approx(want[stage]["margins"], rel=1e-12)
    assert report["fit"]["meets"] and not report["start"]["meets"]
    assert report["evaluations"] == want["evaluations"]
    assert report["batch_evaluations"] == want["batch_evaluations"]
    assert report["starts"] == want["starts"]
    assert (report["batch_evaluations"] >= 32) == (precision != "real")  # the 32 E24 combinations
    # The new circuit is the file the command wrote; the old one is as it was.
    assert new.to_bytes() == (tmp_path / "NEW.DAT").read_bytes()
    assert c.to_bytes() == open(BUTTER5, "rb").read()


def test_optimize_centres_for_yield():
    c = korvu.read(BUTTER5)
    _, report = korvu.optimize(c, goals=["gain=-6.0206dB+-0.5@10..600", "gain<=-30dB@3k"], vary=["C", "L"],
                               yield_=True, tol=["C=5%", "L=5%"], runs=100, seed=3)
    y = report["yield"]
    assert y["fit"]["runs"] == 100 and y["centred"]["passed"] >= y["fit"]["passed"]
    lo, hi = y["centred"]["interval"]
    assert 0 <= lo <= y["centred"]["yield"] <= hi <= 1


@pytest.mark.parametrize("kwargs, says", [
    (dict(goals=["gain>=-1dB@10..600"], vary=["C", "L"]), "no choice of the varied values within their bounds meets it"),
    (dict(goals=GOALS, vary=["R 7 9"]), "the circuit has no such component"),
    (dict(goals=GOALS, vary=["C=1u..1n"]), "the low bound must lie below the high one"),
    (dict(goals=["gain<=-30dB@1e31"], vary=["C"]), "above the analysis' range"),
    (dict(goals=GOALS, vary=["C"], series="E7"), "series is E12"),
    (dict(goals=[], vary=["C"]), "give at least one goal"),
    (dict(goals=GOALS, vary=[]), "name at least one value to vary"),
])
def test_optimize_refuses_in_words(kwargs, says):
    with pytest.raises(ValueError, match=says):
        korvu.optimize(korvu.read(BUTTER5), **kwargs)


@pytest.mark.parametrize("name, vary, goals", [
    ("CEAMP.DAT", ["R 3 5", "R 6 7", "R 3 7", "C 3 7"], ["gain=20dB+-0.5@100..10k", "gain<=17dB@10"]),
    ("SKLP2.DAT", ["C"], ["gain=0dB+-0.5@10..500", "gain<=-10dB@2k"]),
])
def test_optimize_amplifier_stages_from_poor_values(name, vary, goals):
    c = korvu.read(os.path.join(SOURCE, "tests", "fixtures", name))
    new, report = korvu.optimize(c, goals=goals, vary=vary, series="E24")
    assert not report["start"]["meets"] and report["fit"]["meets"]
    assert min(report["fit"]["margins"]) > 0.2
    assert new.to_bytes() != c.to_bytes()
