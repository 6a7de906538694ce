# Reads korvu's outputs the way other tools do and checks them against its CSV:
#   sweep_readback.py json CSV JSON
#   sweep_readback.py touchstone CSV S_FILE Y_FILE Z_FILE Z0   (each FILE.s2p)
#   sweep_readback.py strict JSON...   (RFC 8259 alone: UTF-8, no NaN or Infinity, no key twice)
# Exits 0 when they agree, else prints the first disagreement and exits 1.
import csv
import json
import math
import sys


def close(a, b, rel=1e-9):
    return a == b or abs(a - b) <= rel * max(abs(a), abs(b))


def fail(why):
    print(why)
    sys.exit(1)


def csv_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], [[float(v) for v in r] for r in rows[1:]]


def refuse_constant(name):
    raise ValueError("%s is no JSON number" % name)


def unique_keys(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError("a key twice in %r" % keys)
    return dict(pairs)


def strict_load(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    return json.loads(text, parse_constant=refuse_constant, object_pairs_hook=unique_keys)


def check_strict(paths):
    for path in paths:
        try:
            strict_load(path)
        except ValueError as e:
            fail("%s: %s" % (path, e))


# A row's nulls are the CSV's -inf (a zero gain) and are named in its last column.
def check_json(csv_path, json_path):
    header, rows = csv_rows(csv_path)
    doc = strict_load(json_path)
    if doc["columns"] != header + ["why_null"]:
        fail("columns %r, the CSV's %r" % (doc["columns"], header))
    if len(doc["rows"]) != len(rows):
        fail("%d rows, the CSV's %d" % (len(doc["rows"]), len(rows)))
    for got, want in zip(doc["rows"], rows):
        why = got[-1]
        for name, g, w in zip(header, got, want):
            if g is None:
                if w != -math.inf or why is None or name + ": " not in why:
                    fail("row %r, the CSV's %r" % (got, want))
            elif not close(float(g), w):
                fail("row %r, the CSV's %r" % (got, want))
        if why is not None and None not in got[:-1]:
            fail("row %r says why but holds no null" % got)


# The S file as a scikit-rf network; the Y and Z files through its Touchstone reader, which
# takes their numbers as they stand (Y times R, Z over R) and any .sNp name whatever the
# parameters. A frequency without Z parameters is a comment line in the Z file.
def check_touchstone(csv_path, s_path, y_path, z_path, z0):
    import numpy as np
    import skrf
    import skrf.io.touchstone

    _, rows = csv_rows(csv_path)
    s_net = skrf.Network(s_path)
    files = {}
    for want, path in (("y", y_path), ("z", z_path)):
        t = skrf.io.touchstone.Touchstone(path)
        if t.parameter != want or not close(float(t.resistance), z0):
            fail("%s says %r, R %r" % (path, t.parameter, t.resistance))
        files[want] = t.get_sparameter_arrays()
    y_f, y_norm = files["y"]
    z_f, z_norm = files["z"]
    if len(s_net.f) != len(rows) or len(y_f) != len(rows):
        fail("%d and %d frequencies, the CSV's %d" % (len(s_net.f), len(y_f), len(rows)))
    if not close(float(np.real(s_net.z0[0][0])), z0):
        fail("reference %r, not %r" % (s_net.z0[0][0], z0))
    z_at = {float(f): k for k, f in enumerate(z_f)}
    one = np.eye(2)
    for k, row in enumerate(rows):
        freq, gain, phase, zin, zout = row
        if not close(s_net.f[k], freq) or not close(y_f[k], freq):
            fail("frequency %r / %r, the CSV's %r" % (s_net.f[k], y_f[k], freq))
        y_of_s = np.linalg.solve(one + s_net.s[k], one - s_net.s[k]) / z0
        y = y_norm[k] / z0
        if not np.allclose(y_of_s, y, rtol=1e-9, atol=1e-15):
            fail("at %r Hz Y from S %r, the Y file's %r" % (freq, y_of_s, y))
        if freq in z_at:
            z = z_norm[z_at.pop(freq)] * z0
            if not np.allclose(z @ y, one, rtol=1e-9, atol=1e-9):
                fail("at %r Hz Z %r is not the inverse of Y %r" % (freq, z, y))
        elif abs(np.linalg.det(y)) > 1e-9 * abs(y[0, 0] * y[1, 1]):
            fail("at %r Hz no Z row, but Y %r has an inverse" % (freq, y))
        if y[1, 0] == 0:
            continue
        av = -y[1, 0] / y[1, 1]
        z_in = 1 / (y[0, 0] - y[0, 1] * y[1, 0] / y[1, 1])
        for name, got, want, rel in (("gain", 20 * math.log10(abs(av)), gain, 1e-9),
                                     ("phase", math.degrees(np.angle(av)), phase, 1e-9),
                                     ("zin", abs(z_in), zin, 1e-9),
                                     ("zout", abs(1 / y[1, 1]), zout, 1e-9)):
            if not (close(got, want, rel) or abs(got - want) < 1e-9):
                fail("at %r Hz %s %r, the CSV's %r" % (freq, name, got, want))
    if z_at:
        fail("Z rows at frequencies the CSV has not: %r" % sorted(z_at))


if sys.argv[1] == "json":
    check_json(sys.argv[2], sys.argv[3])
elif sys.argv[1] == "strict":
    check_strict(sys.argv[2:])
else:
    check_touchstone(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], float(sys.argv[6]))
