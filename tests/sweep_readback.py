# Reads korvu sweep's outputs the way other tools do and checks them against its CSV:
#   sweep_readback.py json CSV JSON
#   sweep_readback.py touchstone CSV S2P Y2P Z0
# Exits 0 when they agree, else prints the first disagreement and exits 1.
import csv
import json
import math
import shutil
import sys
import tempfile


def close(a, b, rel=1e-9):
    return a == b or abs(a - b) <= rel * max(abs(a), abs(b))


def fail(why):
    print(why)
    sys.exit(1)


def csv_rows(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], [[float(v) for v in r] for r in rows[1:]]


def check_json(csv_path, json_path):
    header, rows = csv_rows(csv_path)
    with open(json_path) as f:
        doc = json.load(f)
    if doc["columns"] != header:
        fail("columns %r, the CSV's %r" % (doc["columns"], header))
    if len(doc["rows"]) != len(rows):
        fail("%d rows, the CSV's %d" % (len(doc["rows"]), len(rows)))
    for got, want in zip(doc["rows"], rows):
        for g, w in zip(got, want):
            if not close(float(g), w):
                fail("row %r, the CSV's %r" % (got, want))


def check_touchstone(csv_path, s2p, y2p, z0):
    import numpy as np
    import skrf
    import skrf.io.touchstone

    _, rows = csv_rows(csv_path)
    s_net = skrf.Network(s2p)
    # Debian's scikit-rf makes networks of S files alone: a Y file is read by its
    # Touchstone reader, which takes the numbers as they stand. It knows only .sNp names.
    with tempfile.TemporaryDirectory() as d:
        y_copy = d + "/y.s2p"
        shutil.copy(y2p, y_copy)
        y_file = skrf.io.touchstone.Touchstone(y_copy)
        y_f, y_norm = y_file.get_sparameter_arrays()
    if y_file.parameter != "y" or not close(float(y_file.resistance), z0):
        fail("the Y file says %r, R %r" % (y_file.parameter, y_file.resistance))
    if len(s_net.f) != len(rows) or len(y_f) != len(rows):
        fail("%d and %d frequencies, the CSV's %d" % (len(s_net.f), len(y_f), len(rows)))
    if not close(float(np.real(s_net.z0[0][0])), z0):
        fail("reference %r, not %r" % (s_net.z0[0][0], z0))
    one = np.eye(2)
    for k, row in enumerate(rows):
        freq, gain, phase, zin, zout = row
        if not close(s_net.f[k], freq) or not close(y_f[k], freq):
            fail("frequency %r / %r, the CSV's %r" % (s_net.f[k], y_f[k], freq))
        y_of_s = np.linalg.solve(one + s_net.s[k], one - s_net.s[k]) / z0
        y = y_norm[k] / z0
        if not np.allclose(y_of_s, y, rtol=1e-9, atol=1e-15):
            fail("at %r Hz Y from S %r, the Y file's %r" % (freq, y_of_s, y))
        av = -y[1, 0] / y[1, 1]
        z_in = 1 / (y[0, 0] - y[0, 1] * y[1, 0] / y[1, 1])
        for name, got, want, rel in (("gain", 20 * math.log10(abs(av)), gain, 1e-9),
                                     ("phase", math.degrees(np.angle(av)), phase, 1e-9),
                                     ("zin", abs(z_in), zin, 1e-9),
                                     ("zout", abs(1 / y[1, 1]), zout, 1e-9)):
            if not (close(got, want, rel) or abs(got - want) < 1e-9):
                fail("at %r Hz %s %r, the CSV's %r" % (freq, name, got, want))


if sys.argv[1] == "json":
    check_json(sys.argv[2], sys.argv[3])
else:
    check_touchstone(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))
