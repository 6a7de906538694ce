import pickle

import numpy as np
import pytest

import korvu
from conftest import HPFILTER
from test_korvu import STAGES, same_bits

FIELDS = ("f", "gain_db", "phase_deg", "zin_ohm", "zout_ohm", "group_delay", "h", "zin", "zout", "y", "zero_gain")


def variants(n=40):
    base = korvu.read(HPFILTER)
    return [base.with_values({"R 2 4": 600 + 20 * k, "C 2 3": 1e-6 * (1 + k / 50)}) for k in range(n)]


def test_batch_is_within_its_bound_of_the_exact_numbers():
    f = np.geomspace(1, 1e7, 300)
    cs = variants()
    exact, batch = korvu.sweep_many(cs, f), korvu.sweep_many(cs, f, precision="batch")
    assert [r.precision for r in batch] == ["batch"] * len(cs)
    for e, b in zip(exact, batch):
        same_bits(b.f, e.f)
        assert np.max(np.abs(b.gain_db - e.gain_db)) < 1e-6
        assert np.max(np.abs(b.phase_deg - e.phase_deg)) < 1e-5
        for name in ("h", "zin", "zout", "y"):
            np.testing.assert_allclose(getattr(b, name).astype(complex), getattr(e, name).astype(complex), rtol=1e-9)
        np.testing.assert_allclose(b.group_delay.astype(float), e.group_delay.astype(float), rtol=1e-6)
        assert b.errors == 0 and b.bad_records == 0
    assert not np.array_equal(batch[0].gain_db, batch[1].gain_db)


def stage(name, **values):
    lines, i, o, c = STAGES[name]
    circuit = korvu.Circuit(lines, in_=i, out=o, com=c)
    return circuit.with_values(values) if values else circuit


@pytest.mark.parametrize("circuits", [
    # Not variants of one circuit: other records, other nodes.
    lambda: [korvu.read(HPFILTER), stage("amplifier"), stage("transformer")],
    lambda: [korvu.read(HPFILTER), korvu.Circuit(["C 1 2 1", "R 2 4 1000", "C 2 3 1", "R 3 2 10000"], in_=1, out=3, com=4)],
    # One circuit alone, and none.
    lambda: [stage("amplifier", **{"B 2 3 4 Beta": 150})],
    lambda: [],
], ids=["kinds", "nodes", "one", "none"])
def test_batch_falls_back_to_exact(circuits):
    cs = circuits()
    f = np.geomspace(10, 1e6, 50)
    exact, batch = korvu.sweep_many(cs, f), korvu.sweep_many(cs, f, precision="batch")
    assert len(batch) == len(cs)
    for e, b in zip(exact, batch):
        if b.precision == "ext":
            for name in FIELDS:
                same_bits(getattr(b, name), getattr(e, name))
        else:
            assert np.max(np.abs(b.gain_db - e.gain_db)) < 1e-6
    if len(cs) > 1:
        assert {b.precision for b in batch} == {"ext"}


@pytest.mark.parametrize("precision", ["ext", "real", "batch"])
def test_sweep_many_raises_for_the_first_bad_circuit(precision):
    cs = variants(5)
    cs[3] = korvu.Circuit(_bytes=b"x" * 100)
    with pytest.raises(ValueError, match="not a circuit file"):
        korvu.sweep_many(cs, [10, 100], precision=precision)
    with pytest.raises(ValueError, match="precision"):
        korvu.sweep_many(variants(2), [10], precision="double")


def test_results_keep_their_own_numbers(precision):
    # A result's arrays are views of the blocks its call filled, whose memory is used again
    # only once every array of them is gone.
    c = korvu.read(HPFILTER)
    f = np.geomspace(10, 1e6, 2000)
    r = c.sweep(f, precision=precision)
    gain = c.sweep(f, precision=precision).gain_db
    many = korvu.sweep_many(variants(3), f, precision=precision)
    copies = {name: getattr(r, name).copy() for name in FIELDS}
    kept = gain.copy(), many[1].y.copy()
    del many[0], many[1:]
    for k in range(20):
        c.with_values({"R 2 4": 500 + k}).sweep(f, precision=precision)
        korvu.sweep_many(variants(4), f, precision=precision)
    for name in FIELDS:
        same_bits(getattr(r, name), copies[name])
    same_bits(gain, kept[0])
    same_bits(many[0].y, kept[1])
    # Pickled, a result holds its own arrays, not its call's blocks.
    back = pickle.loads(pickle.dumps(r))
    for name in FIELDS:
        same_bits(getattr(back, name), copies[name])
    assert (back.errors, back.bad_records, back.precision) == (0, 0, precision)
    assert len(pickle.dumps(korvu.sweep_many(variants(30), f, precision=precision)[0])) < 2 * len(pickle.dumps(r))


def test_continuous_phase_is_whole_turns_from_the_wrapped(precision):
    # Three RC low-pass sections: the phase goes on past -180 degrees, and every point's
    # turns are the rounded steps of the wrapped phase summed up, to the last bit.
    c = korvu.Circuit(["R 1 2 1000", "C 2 5 1", "R 2 3 1000", "C 3 5 1", "R 3 4 1000", "C 4 5 1"], in_=1, out=4, com=5)
    f = np.geomspace(1, 1e7, 3000)
    wrapped = c.sweep(f, precision=precision, wrap=True).phase_deg
    turns = np.concatenate([[np.longdouble(0)], -np.cumsum(np.rint(np.diff(wrapped) / 360))])
    assert turns.min() < 0
    same_bits(c.sweep(f, precision=precision).phase_deg, wrapped + turns * 360)


def test_a_forked_child_sweeps_on_threads_of_its_own():
    # The pool kept between calls has no threads in a child: it must start its own.
    import os

    cs, f = variants(8), np.geomspace(10, 1e6, 126)
    before = korvu.sweep_many(cs, f, threads=4)
    pid = os.fork()
    if pid == 0:
        again = korvu.sweep_many(cs, f, threads=4)
        os._exit(0 if all(np.array_equal(a.y, b.y) for a, b in zip(before, again)) else 1)
    assert os.waitpid(pid, 0)[1] == 0
