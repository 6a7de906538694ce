from os import PathLike
from typing import Any, Iterable, Literal, Mapping, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

Precision = Literal["ext", "real"]
ManyPrecision = Literal["ext", "real", "batch"]
Component = Union[str, Tuple[str, Sequence[int], Sequence[float]]]
Frequencies = npt.ArrayLike
Resistance = Union[float, str, np.longdouble]
Tolerances = Union[str, Sequence[str]]

class SweepResult:
    f: npt.NDArray[np.longdouble]
    gain_db: npt.NDArray[np.longdouble]
    phase_deg: npt.NDArray[np.longdouble]
    zin_ohm: npt.NDArray[np.longdouble]
    zout_ohm: npt.NDArray[np.longdouble]
    h: npt.NDArray[np.clongdouble]
    zin: npt.NDArray[np.clongdouble]
    zout: npt.NDArray[np.clongdouble]
    y: npt.NDArray[np.clongdouble]
    group_delay: npt.NDArray[np.longdouble]
    zero_gain: npt.NDArray[np.bool_]
    errors: int
    bad_records: int
    precision: ManyPrecision
    def __len__(self) -> int: ...
    def s_params(self, z0: Resistance = ...) -> npt.NDArray[np.clongdouble]: ...
    def to_skrf(self, z0: Resistance = ..., name: str | None = ...) -> Any: ...  # skrf.Network
    def to_pandas(self) -> Any: ...  # pandas.DataFrame

class Stats:
    min: npt.NDArray[np.longdouble]
    p1: npt.NDArray[np.longdouble]
    p50: npt.NDArray[np.longdouble]
    p99: npt.NDArray[np.longdouble]
    max: npt.NDArray[np.longdouble]
    argmin: npt.NDArray[np.uint64]
    argmax: npt.NDArray[np.uint64]

class ToleranceResult:
    method: Literal["monte-carlo", "worst-case"]
    seed: int
    dist: str | None
    f: npt.NDArray[np.longdouble]
    gain: npt.NDArray[np.longdouble]
    phase: npt.NDArray[np.longdouble]
    nominal_gain: npt.NDArray[np.longdouble]
    nominal_phase: npt.NDArray[np.longdouble]
    ok: npt.NDArray[np.bool_]
    refused: list[Tuple[int, str]]
    values: list[str]
    nominal: npt.NDArray[np.longdouble]
    low: npt.NDArray[np.longdouble]
    high: npt.NDArray[np.longdouble]
    gain_stats: Stats
    phase_stats: Stats
    min: npt.NDArray[np.longdouble]
    p1: npt.NDArray[np.longdouble]
    p50: npt.NDArray[np.longdouble]
    p99: npt.NDArray[np.longdouble]
    max: npt.NDArray[np.longdouble]
    corners: list[str] | None
    exhaustive: bool | None
    @property
    def runs(self) -> int: ...
    @property
    def analysed(self) -> int: ...

class SensitivityResult:
    f: npt.NDArray[np.longdouble]
    value: list[str]
    nominal: npt.NDArray[np.longdouble]
    gain_per_pct: npt.NDArray[np.longdouble]
    phase_per_pct: npt.NDArray[np.longdouble]
    step_pct: npt.NDArray[np.longdouble]
    error: list[str]
    def __len__(self) -> int: ...

class Circuit:
    def __init__(self, components: Iterable[Component] = ..., in_: int | None = ..., out: int | None = ...,
                 com: int | None = ...) -> None: ...
    @property
    def components(self) -> list[Tuple[str, Tuple[int, ...], Tuple[float, ...]]]: ...
    @property
    def lines(self) -> list[str]: ...
    @property
    def nodes(self) -> int: ...
    @property
    def in_(self) -> int: ...
    @property
    def out(self) -> int: ...
    @property
    def com(self) -> int: ...
    @property
    def message(self) -> str: ...
    def to_bytes(self) -> bytes: ...
    def write(self, path: Union[str, PathLike[str]]) -> None: ...
    def with_values(self, values: Mapping[str, float]) -> Circuit: ...
    def sweep(self, freqs: Frequencies, precision: Precision = ..., threads: int | None = ...,
              wrap: bool = ...) -> SweepResult: ...

def read(path: Union[str, PathLike[str]]) -> Circuit: ...
def from_spice(text: str, in_: str = ..., out: str = ..., com: str = ...) -> Circuit: ...
def sweep_many(circuits: Sequence[Circuit], freqs: Frequencies, precision: ManyPrecision = ...,
               threads: int | None = ..., wrap: bool = ...) -> list[SweepResult]: ...
def tolerance(c: Circuit, freqs: Frequencies, tol: Tolerances, runs: int = ..., seed: int = ...,
              dist: Literal["uniform", "gauss"] = ..., threads: int | None = ...,
              precision: Precision = ..., client: Any = ...,
              chunk_runs: int | None = ...) -> ToleranceResult: ...
def worst_case(c: Circuit, freqs: Frequencies, tol: Tolerances, runs: int = ..., seed: int = ...,
               threads: int | None = ..., precision: Precision = ...) -> ToleranceResult: ...
def sensitivity(c: Circuit, freqs: Frequencies, step: float = ..., threads: int | None = ...,
                precision: Precision = ...) -> SensitivityResult: ...
def optimize(c: Circuit, goals: Sequence[str], vary: Sequence[str], series: str | None = ..., yield_: bool = ...,
             tol: Sequence[str] = ..., runs: int = ..., seed: int = ..., global_: bool = ..., max_evals: int | None = ...,
             dist: str = ..., threads: int | None = ..., precision: Precision = ...) -> tuple[Circuit, dict[str, Any]]: ...
