import os
import subprocess

import numpy as np
import pytest

import korvu

SOURCE = os.environ.get("KORVU_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
LAUNCHER = os.environ.get("KORVU_LAUNCHER", os.path.join(SOURCE, "build", "korvu"))
HPFILTER = os.path.join(SOURCE, "dist", "DATFILES", "HPFILTER.DAT")


@pytest.fixture(params=["ext", "real"])
def precision(request):
    return request.param


def sweep_csv(path, precision, *args):
    """korvu sweep's CSV rows for one file, each field read as the build's number: the
    extended build writes long doubles, the 6-byte one the doubles that hold its reals."""
    cmd = [LAUNCHER] + (["--real"] if precision == "real" else []) + ["sweep", str(path), "--csv", "-"] + list(args)
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = [line.split(",") for line in out.splitlines()[1:]]
    return np.array(rows).astype(np.longdouble if precision == "ext" else np.float64).astype(np.longdouble).T
