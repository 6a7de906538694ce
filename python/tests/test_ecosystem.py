import subprocess

import numpy as np
import pytest

import korvu
from conftest import HPFILTER, LAUNCHER

TRANSFORMER = (["R 1 2 50", "T 2 5 3 5 2", "R 3 5 600", "L 3 4 10 1", "R 4 5 1000"], 1, 4, 5)


def touchstone(path, precision, out, *args):
    cmd = [LAUNCHER] + (["--real"] if precision == "real" else []) + ["sweep", str(path), "--touchstone", str(out)]
    subprocess.run(cmd + [str(a) for a in args], check=True, capture_output=True)


@pytest.mark.parametrize("z0", [50, 75, "0.001"])
@pytest.mark.parametrize("which", ["filter", "transformer"])
def test_to_skrf_is_the_s2p_read_back(tmp_path, precision, which, z0):
    skrf = pytest.importorskip("skrf")
    if which == "filter":
        c, path = korvu.read(HPFILTER), HPFILTER
    else:
        lines, i, o, m = TRANSFORMER
        c, path = korvu.Circuit(lines, in_=i, out=o, com=m), tmp_path / "T.DAT"
        c.write(path)
    out = tmp_path / "r.s2p"
    touchstone(path, precision, out, "--z0", z0, "--from", "1", "--to", "1e8", "--points-per-decade", "20")
    filed = skrf.Network(str(out))
    f = np.array([line.split()[0] for line in out.read_text().splitlines() if line[:1] not in "!#"])
    f = f.astype(np.longdouble if precision == "ext" else np.float64).astype(np.longdouble)
    net = c.sweep(f, precision=precision).to_skrf(z0=z0)
    assert np.array_equal(net.z0, filed.z0)
    if precision == "real":
        # The file holds the doubles the 6-byte build's numbers are.
        assert np.array_equal(net.f, filed.f) and np.array_equal(net.s, filed.s)
        return
    # The file's long double text read as a double: within the double's last bit.
    for a, b in ((net.f, filed.f), (net.s.real, filed.s.real), (net.s.imag, filed.s.imag)):
        assert np.all(np.abs(a - b) <= np.spacing(np.maximum(np.abs(a), np.abs(b))))


def test_s_params_are_the_s2p_numbers(tmp_path, precision):
    # In the build's own numbers, the file's text is the result's S to the last bit.
    with_digits = np.longdouble if precision == "ext" else np.float64
    out = tmp_path / "r.s2p"
    touchstone(HPFILTER, precision, out, "--z0", "0.001", "--range", "40")
    rows = [line.split() for line in out.read_text().splitlines() if line[:1] not in "!#"]
    num = np.array(rows).astype(with_digits)
    r = korvu.read(HPFILTER).sweep(num[:, 0].astype(np.longdouble), precision=precision)
    s = r.s_params(z0="0.001")
    # Touchstone's order: 11 21 12 22.
    for k, (i, j) in enumerate(((0, 0), (1, 0), (0, 1), (1, 1))):
        assert np.array_equal(s[:, i, j].real.astype(with_digits), num[:, 1 + 2 * k])
        assert np.array_equal(s[:, i, j].imag.astype(with_digits), num[:, 2 + 2 * k])


def test_s_params_left_out_where_the_file_leaves_them_out(precision):
    pytest.importorskip("skrf")
    # A point the analysis refuses has no parameters; the network has the others.
    r = korvu.read(HPFILTER).sweep(np.geomspace(10, 1e5, 9), precision=precision)
    r.y[3] = np.nan
    s = r.s_params()
    assert np.isnan(s[3]).all() and not np.isnan(np.delete(s, 3, axis=0)).any()
    net = r.to_skrf()
    assert len(net.f) == 8 and 10 ** 2.5 not in net.f
    with pytest.raises(ValueError, match="z0 is a resistance above 0 ohm"):
        r.s_params(z0=0)


def test_to_pandas(precision):
    pd = pytest.importorskip("pandas")
    r = korvu.read(HPFILTER).sweep(np.geomspace(10, 1e5, 9), precision=precision)
    df = r.to_pandas()
    assert isinstance(df, pd.DataFrame) and len(df) == 9
    assert np.array_equal(df.index.to_numpy(), r.f)
    assert np.array_equal(df["gain_db"].to_numpy(), r.gain_db)
    assert np.array_equal(df["y21"].to_numpy(), r.y[:, 1, 0])


def test_stubs_and_docstrings_cover_the_package():
    import ast
    import inspect
    import os

    stub = ast.parse(open(os.path.join(os.path.dirname(korvu.__file__), "__init__.pyi")).read())
    stubbed = {n.name: n for n in stub.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    for name in korvu.__all__:
        obj = getattr(korvu, name)
        assert name in stubbed, name
        assert inspect.getdoc(obj), name
        if inspect.isclass(obj):
            members = {m.name for m in stubbed[name].body if isinstance(m, ast.FunctionDef)}
            for m, f in vars(obj).items():
                if m.startswith("_") or not callable(getattr(f, "fget", f)):
                    continue
                assert m in members, name + "." + m
                assert inspect.getdoc(f) or isinstance(f, property), name + "." + m
