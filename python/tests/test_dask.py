import os

import numpy as np
import pytest

import korvu
from conftest import HPFILTER

# An amplifier whose 1.6e38 ohms, 10% either way, passes a 6-byte real's range in some runs:
# refused runs land in the chunks, with their numbers.
BIG = korvu.Circuit(["R 1 2 1000", "B 2 3 4 100 1", "R 3 5 4700", "R 4 5 470", "C 4 5 100", ("R", [2, 5], [1.6e38])],
                    in_=1, out=3, com=5)
STUDIES = {
    "hpfilter gauss": (lambda: korvu.read(HPFILTER), ["R=5%", "C=10%"], 203, 7, "gauss"),
    "refusals uniform": (lambda: BIG, ["R 2 5=10%", "R=1%"], 57, 3, "uniform"),
}
FREQS = np.geomspace(10, 1e6, 37)


class InlineClient:
    """The part of a dask Client the study uses, running each task here and now."""

    def __init__(self, workers=3):
        self.workers, self.tasks = workers, []

    def scheduler_info(self):
        return {"workers": {f"w{i}": {} for i in range(self.workers)}}

    def submit(self, fn, *args, pure=True):
        self.tasks.append(args[-2:])
        return fn(*args)

    def gather(self, futures):
        return list(futures)


def same_result(a, b):
    for k in ("f", "gain", "phase", "ok", "nominal_gain", "nominal_phase", "nominal", "low", "high"):
        x, y = getattr(a, k), getattr(b, k)
        assert x.shape == y.shape and np.array_equal(x, y, equal_nan=True), k
    for st in ("gain_stats", "phase_stats"):
        for k in ("min", "p1", "p50", "p99", "max", "argmin", "argmax"):
            x, y = getattr(getattr(a, st), k), getattr(getattr(b, st), k)
            assert np.array_equal(x, y, equal_nan=True), (st, k)
    assert a.refused == b.refused and a.values == b.values and a.runs == b.runs


@pytest.mark.parametrize("study", STUDIES)
@pytest.mark.parametrize("chunk_runs", [None, 1, 50, 10_000])
def test_chunks_merge_into_the_local_run(precision, study, chunk_runs):
    circuit, tol, runs, seed, dist = STUDIES[study]
    c = circuit()
    local = korvu.tolerance(c, FREQS, tol, runs=runs, seed=seed, dist=dist, threads=2, precision=precision)
    client = InlineClient()
    spread = korvu.tolerance(c, FREQS, tol, runs=runs, seed=seed, dist=dist, threads=3, precision=precision,
                             client=client, chunk_runs=chunk_runs)
    same_result(spread, local)
    # Consecutive chunks covering every run once, a dozen by default over three workers.
    first = [a for a, _ in client.tasks]
    assert first == sorted(first) and sum(n for _, n in client.tasks) == runs
    assert all(a + n == b for (a, n), b in zip(client.tasks, first[1:] + [runs]))
    if chunk_runs is None:
        assert len(client.tasks) == 12


@pytest.mark.parametrize("kwargs, words", [
    ({"chunk_runs": 0}, "chunk_runs must be at least 1"),
    ({"runs": 0}, "runs must lie in 1..100000000"),
    ({"tol": ["X=5%"]}, "neither R, C, L"),
    ({"dist": "flat"}, "dist is uniform or gauss"),
])
def test_bad_studies_fail_before_any_work_is_sent(precision, kwargs, words):
    client = InlineClient()
    args = {"tol": ["R=5%"], "runs": 10, **kwargs}
    with pytest.raises(ValueError, match=words):
        korvu.tolerance(korvu.read(HPFILTER), FREQS, precision=precision, client=client, **args)
    assert client.tasks == []


@pytest.fixture(scope="module")
def dask_client():
    distributed = pytest.importorskip("distributed")
    # The workers are new processes: they find the module where this test found it.
    path = os.path.dirname(os.path.dirname(os.path.abspath(korvu.__file__)))
    env = {"PYTHONPATH": os.pathsep.join([path] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])}
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  env=env) as cluster, distributed.Client(cluster) as client:
        yield client


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_a_local_cluster_gives_the_local_numbers(dask_client, precision):
    assert len(dask_client.scheduler_info()["workers"]) == 2
    c = korvu.read(HPFILTER)
    args = dict(tol=["R=5%", "C=10%"], runs=301, seed=11, dist="gauss", precision=precision)
    local = korvu.tolerance(c, FREQS, **args)
    same_result(korvu.tolerance(c, FREQS, client=dask_client, threads=1, **args), local)
    same_result(korvu.tolerance(c, FREQS, client=dask_client, chunk_runs=40, **args), local)
