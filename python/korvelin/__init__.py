"""Analysis of thin-wire antennas: arrays of dipoles and structures of straight wires.

    import numpy as np
    import korvelin

    # Two parallel half-wave dipoles a quarter wavelength apart, fed in quadrature.
    a = korvelin.Array(centres=[[0, 0, 0], [0, 0.25, 0]],
                       orientations=[[0, 0, 1], [0, 0, 1]],
                       feeds=[1, -1j])
    r = korvelin.analyse(a, directions=[[90, 270], [90, 90]])
    print(r.zin, r.ddb, r.theta_max, r.phi_max, r.gains)

    # The same array by the segment model, and a folded dipole as wires.
    s = korvelin.analyse(a, model="segments")
    w = korvelin.Wires(a=[[-0.24, 0, 0], [-0.24, 0, 0.02], [-0.24, 0, 0], [0.24, 0, 0]],
                       b=[[0.24, 0, 0], [0.24, 0, 0.02], [-0.24, 0, 0.02], [0.24, 0, 0.02]],
                       radius=1e-3, feeds=[(0, 0.5, 1.0)])
    print(korvelin.analyse(w).zin[0])

Two models:

* ``model="dipole"`` (the default for an Array): one sinusoidal current per dipole and the
  closed-form induced-EMF mutual impedances, in single precision: the korvelin program's
  model, bit for bit, and the fastest. Good for thin dipoles near half a wavelength long.
* ``model="segments"``: every wire cut into segments carrying piecewise-sinusoidal basis
  currents (Galerkin testing, double precision): any length and thickness within the
  thin-wire limits, bent and joined wires, feeds and loads anywhere along a wire, and the
  current along every wire. A Wires structure is always analysed by it; an Array can be
  analysed by either, so that the two can be compared on one design.

An Array holds the dipoles (centre and orientation vector; the dipole runs from
centre - orientation/4 to centre + orientation/4, so a unit vector in wavelengths is a
half-wave dipole), the generator voltage and the centre load of every dipole, and the wire
radius. A Wires structure holds straight wires by their end points. analyse() returns a
Result whose properties are numpy arrays and floats; sweep() analyses one input over a list
of frequencies. Every refusal (a wire outside the thin-wire limits, no solution, a bad
argument) raises korvelin.Error (a ValueError) with the message, and so does a failed
self-check (status 'failed_check': single precision's reach from the origin, finite
results, or the power balance, which a 0.02-wavelength dipole or two wires a few radii apart
fail); with accept_unchecked=True such a result is returned instead, with ok False, status
'failed_check' and the message naming the check.

The analyses release the GIL: a concurrent.futures.ThreadPoolExecutor over many designs
runs them on all cores (pass threads=1 to analyse() there), and analyse_many() analyses a
whole batch in one call. For small designs (tens of microseconds each) a task of one design
costs the executor and the GIL's hand-overs as much as the analysis: give each task a chunk,
analyse_many(chunk, threads=1), or let analyse_many() use its own threads.

Dipoles and wires are counted from 0 in every name, argument and table here (feed_dipoles,
the wire of a Wires feed, Error.index, the rows of Result.z); a message gives that index in
brackets, beside the number from 1 that the korvelin report uses: "dipole 3 [2]" is
centres[2], "arrays[4]" the fifth design of analyse_many().

Lengths in metres are converted with the speed of light C_MPS = 299792458 m/s, the C++
analysis's constant, everywhere in this module; only NEC-2 decks (korvelin-nec) keep the
299.8 of that format.
"""

from __future__ import annotations

import html
import operator
import os
import warnings
import tempfile
from typing import Any, Iterable, Optional, Sequence, Union

import numpy as np

from . import _core
from ._core import Result

__version__: str = _core.__version__

__all__ = ["Array", "Error", "ModelWarning", "Result", "Wires", "analyse", "analyse_many", "arc", "helix",
           "orientations", "pattern_page", "read_kvinp", "swr", "sweep", "wavelength_m",
           "write_html", "C_MPS", "__version__"]

# The analyses' pool of worker threads does not survive a fork: in a forked child (a
# multiprocessing or ProcessPoolExecutor worker, say) every analysis runs on its caller's
# thread alone, which is what a process that is one of many wants anyway.
_forked = False


def _after_fork_in_child():
    global _forked
    _forked = True


os.register_at_fork(after_in_child=_after_fork_in_child)


def _threads(threads):
    return 1 if _forked else threads


C_MPS: float = _core.CLIGHT * 1e6
"""Speed of light in m/s, 299792458: the wavelength in metres is 299.792458 / frequency in
MHz, the constant of the C++ analysis (every conversion of metres in this module and in it).
NEC-2 decks (korvelin-nec) keep the 299.8 of that format, with which a wavelength is 1 m at
299.8 MHz."""


def wavelength_m(frequency_mhz):
    """Free-space wavelength in metres.

    Parameters
    ----------
    frequency_mhz : float or array_like
        Frequency, MHz.

    Returns
    -------
    float or numpy.ndarray
        ``C_MPS / 1e6 / frequency_mhz``, metres.
    """
    return C_MPS / 1e6 / np.asarray(frequency_mhz, dtype=float)


class Error(ValueError):
    """An argument refused, or an analysis that failed.

    ``str()`` is the message; ``.status`` the kind of failure ('bad_argument',
    'unsupported', 'thin_wire', 'no_solution', 'failed_check': a self-check, reach,
    finiteness or the power balance); ``.frequency_mhz`` the failing frequency of a
    sweep and ``.index`` the failing design of analyse_many (else None)."""

    def __init__(self, message, status="bad_argument", frequency_mhz=None, index=None):
        super().__init__(message)
        self.message = message
        self.status = status
        self.frequency_mhz = frequency_mhz   # the failing frequency of a sweep
        self.index = index                   # the failing array of analyse_many


_FLOAT = np.dtype(float)
_COMPLEX = np.dtype(complex)


def _numbers(value, dtype, ndmin, name):
    if type(value) is np.ndarray and value.dtype == dtype and value.ndim >= ndmin:
        # The common case, cheaply: numpy arrays of the right type are copied as they are.
        return value.copy()
    try:
        if dtype is float and np.iscomplexobj(np.asarray(value)):
            # Converted, they would lose their imaginary parts without a word.
            raise Error(f"{name}: complex numbers where real ones are wanted")
        return np.array(value, dtype=dtype, ndmin=ndmin)
    except (TypeError, ValueError) as e:
        if isinstance(e, Error):
            raise
        raise Error(f"{name}: not numbers ({e})") from None


def _real(value, name):
    """VALUE as one real number (a float), or Error naming NAME."""
    if type(value) is float or type(value) is int:
        return float(value)
    a = _numbers(value, float, 0, name)
    if a.shape != ():
        raise Error(f"{name} must be one number, not of shape {a.shape}")
    return float(a)


def _count(value, name):
    """VALUE as an integer, or Error naming NAME."""
    if type(value) is int:
        return value
    if isinstance(value, (bool, np.bool_)):
        raise Error(f"{name} must be an integer, not {type(value).__name__}")
    try:
        return operator.index(value)
    except TypeError:
        raise Error(f"{name} must be an integer, not {type(value).__name__}") from None


def _units(value):
    if not isinstance(value, str) or value not in ("wavelengths", "metres"):
        raise Error(f"units must be 'wavelengths' or 'metres', not {value!r}")
    return value


def _vectors(value, n, name):
    if (type(value) is np.ndarray and value.dtype is _FLOAT and value.ndim == 2
            and value.shape[1] == 3 and (n is None or value.shape[0] == n)):
        return value.copy()   # the common case, cheaply
    a = _numbers(value, float, 2, name)
    if a.ndim != 2 or a.shape[1] != 3 or (n is not None and a.shape[0] != n):
        want = "(n, 3)" if n is None else f"({n}, 3)"
        raise Error(f"{name} must have shape {want}, not {np.shape(value)}")
    return a


def _per_dipole(value, n, name, default=None):
    if value is None:
        return default
    if type(value) is np.ndarray and value.dtype is _COMPLEX and value.shape == (n,):
        return value.copy()   # the common case, cheaply
    a = _numbers(value, complex, 1, name)
    if a.shape != (n,):
        raise Error(f"{name} must have shape ({n},), not {np.shape(value)}")
    return a


_NO_DIRECTIONS = np.empty((0, 2))
_NO_RLC = np.empty((0, 3))
_NO_DIRECTIONS.flags.writeable = False
_NO_RLC.flags.writeable = False


def _directions(value, keep=True):
    """VALUE as directions (m, 2); a copy when KEEP (an attribute), else, for an analysis
    that reads them at once, numpy directions as they are."""
    if value is None:
        return _NO_DIRECTIONS
    if (not keep and type(value) is np.ndarray and value.dtype is _FLOAT and value.ndim == 2
            and value.shape[1] == 2):
        return value
    a = _numbers(value, float, 0, "directions")
    if a.shape == (2,):
        a = a.reshape(1, 2)
    if a.ndim != 2 or a.shape[1] != 2:
        raise Error(f"directions must have shape (m, 2) (theta, phi in degrees), "
                    f"not {np.shape(value)}")
    return a


def _ground(value):
    """(kind, eps_r, sigma) of a ground given as None, 'free', 'perfect' or (eps_r, sigma)."""
    if value is None or (isinstance(value, str) and value in ("free", "free_space")):
        return 0, 1.0, 0.0
    if isinstance(value, str) and value == "perfect":
        return 1, 1.0, 0.0
    if not isinstance(value, str):
        try:
            eps_r, sigma = value
            return 2, _real(eps_r, "ground eps_r"), _real(sigma, "ground sigma")
        except (TypeError, ValueError):
            pass
    raise Error(f"ground must be None, 'perfect' or (eps_r, sigma_S_per_m), not {value!r}")


def orientations(axes, lengths):
    """Orientation vectors of dipoles of given lengths along given axes.

    Parameters
    ----------
    axes : array_like, shape (n, 3) or (3,)
        Directions of the dipoles (any non-zero length); one (3,) axis serves all.
    lengths : array_like, shape (n,), or float
        Lengths of the dipoles, in any unit.

    Returns
    -------
    numpy.ndarray, shape (n, 3)
        ``2 * length * axis / |axis|``, as Array takes them.

    Raises
    ------
    Error
        When the shapes do not match or an axis is zero.
    """
    lengths = _numbers(lengths, float, 0, "lengths")
    axes = _numbers(axes, float, 1, "axes")
    n = lengths.size if lengths.ndim else (axes.shape[0] if axes.ndim == 2 else 1)
    try:
        axes = np.broadcast_to(axes, (n, 3))
        lengths = np.broadcast_to(lengths, (n,))
    except ValueError:
        raise Error(f"axes {axes.shape} and lengths {lengths.shape} do not match "
                    f"(want (n, 3) or (3,) and (n,) or one length)") from None
    norms = np.linalg.norm(axes, axis=1)
    if np.any(norms == 0.0):
        raise Error("a dipole axis has zero length")
    return 2.0 * lengths[:, None] * axes / norms[:, None]


def _abbreviated(indices):
    """A list of indices, the long ones shortened: [0, 1, 2, ..., 59]."""
    if len(indices) <= 6:
        return str(list(indices))
    return f"[{indices[0]}, {indices[1]}, {indices[2]}, ..., {indices[-1]}]"


def _plural(count, word):
    return f"{count} {word}" + ("" if count == 1 else "s")


class _Checked:
    """A class whose _arguments() are kept until an attribute is set again: the checks of
    the constructor are not repeated for every analysis. The tables are the object's own
    copies, so a change in place (a.centres[0, 2] = 1) reaches the next analysis too."""

    def __setattr__(self, name, value):
        object.__setattr__(self, name, value)
        if name != "_cache":
            object.__setattr__(self, "_cache", None)

    def _arguments(self):
        if self._cache is None:
            object.__setattr__(self, "_cache", self._check())
        return self._cache


class Array(_Checked):
    """An array of n dipoles (1 to 10,000 for the dipole model; above 60 in double precision).

    Parameters
    ----------
    centres : array_like, shape (n, 3)
        The centre (the feed point) of every dipole, in wavelengths (units='wavelengths', as
        in KVINP) or in metres (units='metres', with frequency_mhz; see Array.from_metres).
    orientations : array_like, shape (n, 3)
        The orientation vector U of every dipole: it runs from centre - U/4 to centre + U/4,
        so it is |U|/2 long (see korvelin.orientations).
    feeds : array_like of complex, shape (n,), optional
        The generator voltage of every dipole, volts (peak); 0 leaves a dipole closed at its
        centre. Default: 1 V on dipole 0, the others closed.
    loads : array_like of complex, shape (n,), optional
        The load in series at every dipole's centre, ohms (0: none).
    radius : float
        The wire radius, in the array's units.
    ground : None, 'perfect' or (eps_r, sigma)
        None (free space), 'perfect' or a real ground (relative permittivity, conductivity in
        S/m; needs frequency_mhz): the plane z = 0, every dipole above it (or a vertical
        dipole centred on it: a monopole against the plane). Over a real ground the
        impedances are those over the perfect one and the far field is weighted by the
        plane's reflection coefficients.
    rlc_loads : array_like, shape (n, 3), optional
        Series R (ohm), L (H), C (F; 0 means no capacitor) at every dipole's centre,
        evaluated at the frequency of each analysis (needs frequency_mhz); in series with
        loads.
    units : {'wavelengths', 'metres'}
    frequency_mhz : float, optional
        Needed for metres, rlc_loads and a real ground; for a wavelength array, the
        frequency at which its dimensions are wavelengths (sweep()).
    directions : array_like, shape (m, 2), optional
        Default directions for analyse(): theta, phi in degrees (read_kvinp() fills them
        in from the file).
    name, design : str
        The antenna's name and design text (pages, read_kvinp()).

    Raises
    ------
    Error
        When an argument is of the wrong type or shape.

    Examples
    --------
    >>> a = korvelin.Array([[0, -0.2, 0], [0, 0, 0], [0, 0.2, 0]],
    ...                    korvelin.orientations([0, 0, 1], [0.49, 0.47, 0.44]), feeds=[0, 1, 0])
    >>> a
    korvelin.Array(3 dipoles in wavelengths, fed [1], radius 0.0001)
    """

    def __init__(self, centres, orientations, feeds=None, loads=None, radius=1e-4,
                 ground=None, *, rlc_loads=None, units="wavelengths", frequency_mhz=None,
                 directions=None, name="", design=""):
        # The checks of _check() in one pass, its result kept as the cache: the first
        # analysis does not check the same tables again.
        # The tables of numpy arrays of the right types and shapes are copied by the
        # extension in one call; anything else is converted and checked here.
        d = self.__dict__
        tables = _core.array_tables(centres, orientations, feeds, loads)
        if tables is None:
            c = _vectors(centres, None, "centres")
            n = c.shape[0]
            u = _vectors(orientations, n, "orientations")
            if feeds is None:
                fe = np.zeros(n, dtype=complex)
                if n:
                    fe[0] = 1.0
            else:
                fe = _per_dipole(feeds, n, "feeds")
                if n and not np.count_nonzero(fe):
                    raise Error("no dipole is fed: every feed voltage is 0")
            zl = (np.zeros(n, dtype=complex) if loads is None
                  else _per_dipole(loads, n, "loads"))
        else:
            c, u, fe, zl = tables
            n = c.shape[0]
        d["centres"], d["orientations"], d["feeds"], d["loads"] = c, u, fe, zl
        if rlc_loads is None:
            d["rlc_loads"] = None
            rlc = _NO_RLC
        else:
            rlc = _numbers(rlc_loads, float, 2, "rlc_loads")
            if rlc.shape != (n, 3):
                raise Error(f"rlc_loads must have shape ({n}, 3) (R, L, C), "
                            f"not {np.shape(rlc_loads)}")
            d["rlc_loads"] = rlc
        d["radius"] = r = _real(radius, "radius")
        d["units"] = _units(units)
        d["frequency_mhz"] = f = (None if frequency_mhz is None
                                  else _real(frequency_mhz, "frequency_mhz"))
        metres = units == "metres"
        if metres and f is None:
            raise Error("an array in metres needs frequency_mhz")
        d["ground"] = ground
        g = _ground(ground)
        d["directions"] = _directions(directions)
        d["name"] = name
        d["design"] = design
        d["_cache"] = ("array", (c, u, fe, zl, rlc, r, metres, 0.0 if f is None else f) + g)

    @classmethod
    def from_metres(cls, centres, orientations, frequency_mhz, feeds=None, loads=None,
                    radius=None, ground=None, **keywords):
        """An array with centres, orientation vectors and radius in metres.

        It is analysed at FREQUENCY_MHZ (and at the frequencies of a sweep). Without a
        radius the wire is 1E-4 wavelength thick at FREQUENCY_MHZ (a fixed number of
        metres). The other parameters are those of Array."""
        if radius is None:
            radius = 1e-4 * float(wavelength_m(frequency_mhz))
        return cls(centres, orientations, feeds, loads, radius, ground, units="metres",
                   frequency_mhz=frequency_mhz, **keywords)

    @property
    def n(self) -> int:
        """The number of dipoles."""
        return self.centres.shape[0]

    @property
    def lengths(self) -> np.ndarray:
        """The length of every dipole (n,), in the array's units: |orientation| / 2."""
        return np.linalg.norm(self.orientations, axis=1) / 2.0

    def copy(self) -> "Array":
        """A deep copy."""
        b = Array.__new__(Array)
        b.__dict__.update({k: (v.copy() if isinstance(v, np.ndarray) else v)
                           for k, v in self.__dict__.items()})
        b.__dict__["_cache"] = None
        return b

    def _check(self):
        """The arrays and numbers the extension takes, every attribute checked again as the
        constructor checks it (one set to a wrong type or shape since: Error)."""
        centres = _vectors(self.centres, None, "centres")
        n = centres.shape[0]
        orients = _vectors(self.orientations, n, "orientations")
        default_feeds = np.zeros(n, dtype=complex)
        if n:
            default_feeds[0] = 1.0
        feeds = _per_dipole(self.feeds, n, "feeds", default_feeds)
        loads = _per_dipole(self.loads, n, "loads", np.zeros(n, dtype=complex))
        if self.rlc_loads is None:
            rlc = _NO_RLC
        else:
            rlc = _numbers(self.rlc_loads, float, 2, "rlc_loads")
            if rlc.shape != (n, 3):
                raise Error(f"rlc_loads must have shape ({n}, 3) (R, L, C), "
                            f"not {np.shape(self.rlc_loads)}")
        units = _units(self.units)
        frequency = None if self.frequency_mhz is None else _real(self.frequency_mhz,
                                                                   "frequency_mhz")
        if units == "metres" and frequency is None:
            raise Error("an array in metres needs frequency_mhz")
        ground_kind, eps_r, sigma = _ground(self.ground)
        # The checked copies take the place of the attributes, so that later changes in
        # place reach the analysis (the cache holds the same objects).
        d = self.__dict__
        d["centres"], d["orientations"] = centres, orients
        if self.feeds is not None:
            d["feeds"] = feeds
        if self.loads is not None:
            d["loads"] = loads
        if self.rlc_loads is not None:
            d["rlc_loads"] = rlc
        return ("array", (centres, orients, feeds, loads, rlc, _real(self.radius, "radius"),
                          units == "metres", 0.0 if frequency is None else frequency,
                          ground_kind, eps_r, sigma))

    def __repr__(self):
        f = "" if self.frequency_mhz is None else f", {self.frequency_mhz:g} MHz"
        fed = np.flatnonzero(self.feeds).tolist()
        return (f"korvelin.Array({_plural(self.n, 'dipole')} in {self.units}{f}, "
                f"fed {_abbreviated(fed)}, radius {self.radius:g})")


_LOAD_KINDS = {"series": 1, "series_rlc": 1, "parallel": 2, "parallel_rlc": 2}


class Wires(_Checked):
    """A structure of n straight wires, analysed by the segment model.

    Wire ends that coincide (within a thousandth of a segment) are joined, and current flows
    through the junction; an end on another wire's interior joins that wire there; wires
    that cross or touch elsewhere are refused, naming both. Over a ground, a wire end on the
    plane z = 0 is joined to its image (a monopole, a wire run to ground).

    Parameters
    ----------
    a, b : array_like, shape (n, 3)
        The two ends of every wire, in the structure's units.
    radii : array_like, shape (n,), or float, optional
        Every wire's radius (0: RADIUS).
    segments : array_like of int, shape (n,), or int, optional
        Every wire's segment count (0: automatic, pieces of about segment_length
        wavelengths, at least two).
    feeds : sequence of (wire, position[, voltage]), optional
        Voltage generators: the wire's index, the position as the fraction of its length
        from a (0 and 1 are its ends), the complex voltage (default 1 V) driving current
        from a to b. Default: 1 V at the centre of wire 0.
    loads : sequence of tuples, optional
        Lumped loads: (wire, position, z) an impedance in ohms, or (wire, position, kind,
        R, L, C) with kind 'series' (Z = R + j(wL - 1/(wC)), a zero C a short) or
        'parallel' (a zero value leaves its element out), ohms, henries, farads.
    radius : float
        The default wire radius, in the structure's units.
    conductivity : float
        The wires' conductivity, S/m (skin-effect loss; needs frequency_mhz); 0: perfect.
    ground : None, 'perfect' or (eps_r, sigma)
        As for Array.
    units : {'wavelengths', 'metres'}
    frequency_mhz : float, optional
        Needed for metres, R-L-C loads, conductivity and a real ground; for a wavelength
        structure, the frequency at which its dimensions are wavelengths (sweep()).
    directions : array_like, shape (m, 2), optional
        Default directions for analyse().
    name, design : str

    Raises
    ------
    Error
        When an argument is of the wrong type or shape.

    Examples
    --------
    A monopole a quarter wavelength high fed at its base on a perfect ground:

    >>> w = korvelin.Wires([[0, 0, 0]], [[0, 0, 0.25]], feeds=[(0, 0.0)], ground="perfect")
    >>> round(korvelin.analyse(w, sphere=False).zin[0].real)
    40
    """

    def __init__(self, a, b, radii=None, segments=None, feeds=None, loads=None,
                 radius=1e-4, ground=None, *, conductivity=0.0, units="wavelengths",
                 frequency_mhz=None, directions=None, name="", design=""):
        d = self.__dict__
        d["_cache"] = None
        d["a"] = _vectors(a, None, "a")
        n = d["a"].shape[0]
        d["b"] = _vectors(b, n, "b")
        d["radii"] = self._radii(radii, n)
        d["segments"] = self._segments(segments, n)
        d["feeds"] = [] if feeds is None else list(feeds)
        d["loads"] = [] if loads is None else list(loads)
        self._feed_tables(d["feeds"])
        self._load_tables(d["loads"])
        d["radius"] = _real(radius, "radius")
        d["conductivity"] = _real(conductivity, "conductivity")
        d["units"] = _units(units)
        d["frequency_mhz"] = (None if frequency_mhz is None
                              else _real(frequency_mhz, "frequency_mhz"))
        if units == "metres" and d["frequency_mhz"] is None:
            raise Error("a structure in metres needs frequency_mhz")
        d["ground"] = ground
        _ground(ground)
        d["directions"] = _directions(directions)
        d["name"] = name
        d["design"] = design

    @staticmethod
    def _radii(value, n):
        if value is None:
            return np.zeros(n)
        r = _numbers(value, float, 0, "radii")
        if r.ndim == 0:
            return np.full(n, float(r))
        if r.shape != (n,):
            raise Error(f"radii must have shape ({n},) or be one number, not {r.shape}")
        return r

    @staticmethod
    def _segments(value, n):
        if value is None:
            return np.zeros(n, dtype=np.intc)
        s = np.asarray(value)
        if s.dtype.kind not in "iu" and not (s.dtype.kind == "f" and np.all(s == np.round(s))):
            raise Error(f"segments must be integers, not {s.dtype}")
        if s.ndim == 0:
            s = np.full(n, s)
        if s.shape != (n,):
            raise Error(f"segments must have shape ({n},) or be one integer, not {s.shape}")
        if np.any(np.abs(s) > 2**30):
            raise Error("segments: a count out of range")
        return s.astype(np.intc)

    @staticmethod
    def _feed_tables(feeds):
        wire, position, voltage = [], [], []
        for k, f in enumerate(feeds):
            try:
                f = tuple(f)
                if len(f) not in (2, 3):
                    raise TypeError
            except TypeError:
                raise Error(f"feeds[{k}] must be (wire, position[, voltage]), not {f!r}") from None
            wire.append(_count(f[0], f"feeds[{k}] wire"))
            position.append(_real(f[1], f"feeds[{k}] position"))
            v = _numbers(f[2] if len(f) == 3 else 1.0, complex, 0, f"feeds[{k}] voltage")
            if v.shape != ():
                raise Error(f"feeds[{k}] voltage must be one number")
            voltage.append(complex(v))
        return (np.array(wire, dtype=np.intc), np.array(position, dtype=float),
                np.array(voltage, dtype=complex))

    @staticmethod
    def _load_tables(loads):
        wire, position, kind, z, rlc = [], [], [], [], []
        for k, L in enumerate(loads):
            try:
                L = tuple(L)
                if len(L) not in (3, 6):
                    raise TypeError
            except TypeError:
                raise Error(f"loads[{k}] must be (wire, position, z) or (wire, position, "
                            f"'series' or 'parallel', R, L, C), not {L!r}") from None
            wire.append(_count(L[0], f"loads[{k}] wire"))
            position.append(_real(L[1], f"loads[{k}] position"))
            if len(L) == 3:
                v = _numbers(L[2], complex, 0, f"loads[{k}] z")
                if v.shape != ():
                    raise Error(f"loads[{k}] z must be one number")
                kind.append(0)
                z.append(complex(v))
                rlc.append((0.0, 0.0, 0.0))
            else:
                if not isinstance(L[2], str) or L[2] not in _LOAD_KINDS:
                    raise Error(f"loads[{k}] kind must be 'series' or 'parallel', not {L[2]!r}")
                kind.append(_LOAD_KINDS[L[2]])
                z.append(0j)
                rlc.append(tuple(_real(x, f"loads[{k}] {e}") for x, e in zip(L[3:], "RLC")))
        return (np.array(wire, dtype=np.intc), np.array(position, dtype=float),
                np.array(kind, dtype=np.intc), np.array(z, dtype=complex),
                np.array(rlc, dtype=float).reshape(len(rlc), 3))

    @property
    def n(self) -> int:
        """The number of wires."""
        return self.a.shape[0]

    @property
    def lengths(self) -> np.ndarray:
        """The length of every wire (n,), in the structure's units."""
        return np.linalg.norm(self.b - self.a, axis=1)

    def copy(self) -> "Wires":
        """A deep copy."""
        w = Wires.__new__(Wires)
        w.__dict__.update({k: (v.copy() if isinstance(v, (np.ndarray, list)) else v)
                           for k, v in self.__dict__.items()})
        w.__dict__["_cache"] = None
        return w

    def __add__(self, other: "Wires") -> "Wires":
        """The wires of both structures, OTHER's after these (its feeds and loads renumbered);
        the radius, units, frequency, ground and the rest are this one's."""
        if not isinstance(other, Wires):
            return NotImplemented
        if other.units != self.units:
            raise Error(f"wires in {self.units} and in {other.units} cannot be joined")
        n = self.n
        w = self.copy()
        d = w.__dict__
        d["a"] = np.vstack([self.a, other.a])
        d["b"] = np.vstack([self.b, other.b])
        d["radii"] = np.concatenate([self.radii, np.where(other.radii > 0, other.radii,
                                                          other.radius)])
        d["segments"] = np.concatenate([self.segments, other.segments]).astype(np.intc)
        d["feeds"] = list(self.feeds) + [(f[0] + n,) + tuple(f[1:]) for f in other.feeds]
        d["loads"] = list(self.loads) + [(L[0] + n,) + tuple(L[1:]) for L in other.loads]
        return w

    def _check(self):
        a = _vectors(self.a, None, "a")
        n = a.shape[0]
        b = _vectors(self.b, n, "b")
        radii = self._radii(self.radii, n)
        segments = self._segments(self.segments, n)
        feeds = self._feed_tables(self.feeds)
        loads = self._load_tables(self.loads)
        units = _units(self.units)
        frequency = None if self.frequency_mhz is None else _real(self.frequency_mhz,
                                                                   "frequency_mhz")
        if units == "metres" and frequency is None:
            raise Error("a structure in metres needs frequency_mhz")
        ground_kind, eps_r, sigma = _ground(self.ground)
        d = self.__dict__
        d["a"], d["b"], d["radii"], d["segments"] = a, b, radii, segments
        return ("wires", (a, b, radii, segments) + feeds + loads +
                (_real(self.radius, "radius"), units == "metres",
                 0.0 if frequency is None else frequency,
                 _real(self.conductivity, "conductivity"), ground_kind, eps_r, sigma))

    def __repr__(self):
        f = "" if self.frequency_mhz is None else f", {self.frequency_mhz:g} MHz"
        fed = sorted({int(x[0]) for x in self.feeds}) if self.feeds else [0]
        return (f"korvelin.Wires({_plural(self.n, 'wire')} in {self.units}{f}, "
                f"fed {_abbreviated(fed)}, radius {self.radius:g})")


def arc(segments: int, radius: float, a1: float, a2: float, wire_radius: float = 0.0,
        **keywords) -> Wires:
    """An arc cut into straight wires of one segment each, as NEC-2 cuts it (its GA card).

    Parameters
    ----------
    segments : int
        The number of wires (segments).
    radius : float
        The arc's radius, about the origin in the xz plane.
    a1, a2 : float
        The angles of its ends, degrees from +x towards +z.
    wire_radius : float
        The wire radius (0: the structure's radius).
    **keywords
        Passed on to Wires (feeds, loads, radius, ground, units, frequency_mhz, ...).

    Returns
    -------
    Wires
        Consecutive wires share their ends and are joined. Join it to other wires with +.

    Examples
    --------
    A one-wavelength circular loop of 36 segments:

    >>> loop = korvelin.arc(36, 1 / (2 * np.pi), 0, 360, 1e-3)
    """
    n = _count(segments, "segments")
    if n < 1:
        raise Error(f"segments must be 1 or more, not {n}")
    a, b, r = _core.arc(n, _real(radius, "radius"), _real(a1, "a1"), _real(a2, "a2"),
                        _real(wire_radius, "wire_radius"))
    return Wires(a, b, r, 1, **keywords)


def helix(segments: int, turn_spacing: float, length: float, r_start: float, r_end: float,
          wire_radius: float = 0.0, **keywords) -> Wires:
    """A helix cut into straight wires of one segment each, as NEC-2 cuts it (its GH card).

    Parameters
    ----------
    segments : int
        The number of wires (segments).
    turn_spacing : float
        The rise per turn (> 0).
    length : float
        Along +z from z = 0 to LENGTH.
    r_start, r_end : float
        The radius at the start and the end (growing linearly), starting on +x.
    wire_radius : float
        The wire radius (0: the structure's radius).
    **keywords
        Passed on to Wires.

    Returns
    -------
    Wires
    """
    n = _count(segments, "segments")
    if n < 1:
        raise Error(f"segments must be 1 or more, not {n}")
    spacing = _real(turn_spacing, "turn_spacing")
    if not spacing > 0:
        raise Error(f"turn_spacing must be positive, not {spacing:g}")
    a, b, r = _core.helix(n, spacing, _real(length, "length"), _real(r_start, "r_start"),
                          _real(r_end, "r_end"), _real(wire_radius, "wire_radius"))
    return Wires(a, b, r, 1, **keywords)


_Input = Union[Array, Wires]


def _core_call(function, *arguments):
    """FUNCTION of the extension; the arguments of an input changed after it was made
    (a list of the wrong length, say) are refused there: Error too."""
    try:
        return function(*arguments)
    except (TypeError, ValueError) as e:
        if isinstance(e, Error):
            raise
        raise Error(f"the input's attributes do not fit together: {e}") from None


class ModelWarning(UserWarning):
    """The model's results are less certain for this input: the dipole model outside the
    region where it agrees with the segment model within 0.5 dB and 10 % (thick elements,
    dipoles near a full wave, close coupling, long Yagis; the message names the segment
    model to use instead), or the segment model's segments of a few radii."""


def _warn(results):
    seen = set()
    for r in results:
        for w in r.warnings:
            if w not in seen:
                seen.add(w)
                warnings.warn(w, ModelWarning, stacklevel=3)


def _checked(result, frequency_mhz=None, accept_unchecked=False):
    if not result.ok and not (accept_unchecked and result.status == "failed_check"):
        message = result.message
        if frequency_mhz is not None:
            message = f"at {frequency_mhz:g} MHz: {message}"
        raise Error(message, result.status, frequency_mhz)
    return result


def _input(value, what):
    if not isinstance(value, (Array, Wires)):
        raise Error(f"{what} needs a korvelin.Array or korvelin.Wires, not "
                    f"{type(value).__name__}")
    return value


def _model(model, value):
    if model is None:
        return 0 if isinstance(value, Array) else 1
    if not isinstance(model, str) or model not in ("dipole", "segments"):
        raise Error(f"model must be 'dipole' or 'segments', not {model!r}")
    if model == "dipole" and isinstance(value, Wires):
        raise Error("model: a Wires structure is analysed by the segment model only")
    return 0 if model == "dipole" else 1


def _options(value, sphere, directions, z0, threads, model, segment_length,
             segments_per_dipole, keep_matrix, accept_unchecked=False):
    d = _directions(value.directions if directions is None else directions, False)
    return (bool(sphere), d, _real(z0, "z0"), threads, _model(model, value),
            _real(segment_length, "segment_length"),
            _count(segments_per_dipole, "segments_per_dipole"), bool(keep_matrix),
            bool(accept_unchecked))


def _thread_count(threads):
    n = _count(threads, "threads")
    if n < 0:
        raise Error(f"threads must be 0 or more, not {n}")
    return n


def analyse(array: _Input, sphere: bool = True, directions=None, z0: float = 50.0,
            threads: int = 0, *, model: Optional[str] = None, segment_length: float = 0.05,
            segments_per_dipole: int = 0, keep_matrix: bool = True,
            accept_unchecked: bool = False) -> Result:
    """Analyses an Array or a Wires structure.

    Parameters
    ----------
    array : Array or Wires
        What to analyse.
    sphere : bool
        Also sample the whole 5-degree sphere (d, ddb, directivity, theta_max, phi_max, the
        37 x 73 gain grid and the three cuts); without it those are None and only the
        DIRECTIONS are sampled.
    directions : array_like, shape (m, 2), optional
        Theta, phi in degrees where the gains and fields are wanted (default:
        array.directions).
    z0 : float
        The reference impedance of the SWR, ohms.
    threads : int
        How many threads this one analysis may use, from a process-wide pool: 0, the pool
        for inputs large enough to gain from it; 1, only the calling thread (right when many
        analyses run at once on threads of their own); N, up to N. The dipole model gives
        the same results bit for bit for every value, the segment model within 1E-12.
    model : {'dipole', 'segments'}, optional
        The model: default 'dipole' for an Array, 'segments' (the only one) for Wires.
    segment_length : float
        Model 'segments': the length of automatic segments, wavelengths.
    segments_per_dipole : int
        Model 'segments', an Array: the segments of every dipole (0: automatic; an odd count
        puts NEC-2's segment centres on basis centres).
    keep_matrix : bool
        Model 'segments': keep the impedance matrix in Result.z (16 n^2 bytes).
    accept_unchecked : bool
        Return a result that fails a self-check (reach, finiteness, the power balance)
        instead of raising: ok is then False, status 'failed_check' and message names the
        check; its values are not to be trusted.

    Returns
    -------
    Result
        The impedances, currents, feeds, powers and gains (see Result).

    Raises
    ------
    Error
        When an argument is wrong, the input is refused (status 'bad_argument',
        'thin_wire', 'unsupported'), has no solution ('no_solution') or fails a self-check
        ('failed_check').

    Examples
    --------
    >>> a = korvelin.Array([[0, 0, 0]], [[0, 0, 1]])
    >>> r = korvelin.analyse(a)
    >>> round(r.zin[0].real, 1), round(r.ddb, 2)
    (73.1, 2.15)
    >>> s = korvelin.analyse(a, model="segments", sphere=False)
    >>> s.model, s.segment_currents.shape[1]
    ('segments', 3)
    """
    _input(array, "analyse()")
    options = _options(array, sphere, directions, z0, _threads(_thread_count(threads)), model,
                       segment_length, segments_per_dipole, keep_matrix, accept_unchecked)
    result = _checked(_core_call(_core.analyse, array._arguments(), options),
                      accept_unchecked=accept_unchecked)
    _warn([result])
    return result


# Designs per worker below which analyse_many's threads cost more than they save: a thread
# starts in some 30 microseconds, the smallest analyses take some 10 (bench/python_bench.py).
_DESIGNS_PER_THREAD = 32


def _batch_threads(inputs, sphere):
    """analyse_many's default thread count for INPUTS: one per _DESIGNS_PER_THREAD units of
    work (the square of the size; a sphere counts 25 times, a wire four dipoles)."""
    work = 0.0
    for x in inputs:
        size = x.n if isinstance(x, Array) else 4 * x.n
        work += (1.0 + size * size / 36.0) * (25.0 if sphere else 1.0)
    return max(1, min(os.cpu_count() or 1, int(work / _DESIGNS_PER_THREAD)))


def analyse_many(arrays: Iterable[_Input], sphere: bool = True, directions=None,
                 z0: float = 50.0, threads: Optional[int] = None, *,
                 model: Optional[str] = None, segment_length: float = 0.05,
                 segments_per_dipole: int = 0, keep_matrix: bool = True,
                 accept_unchecked: bool = False) -> list:
    """Analyses many designs at once, each on one thread, without holding the GIL.

    A batch costs the interpreter once, where a thread pool calling analyse() pays for every
    design (some microseconds each, as much as a small analysis).

    Parameters
    ----------
    arrays : iterable of Array or Wires
        The designs.
    threads : int, optional
        How many designs at a time; default: chosen by the size of the batch, from 1 for a
        few small designs (threads would cost more than they save) up to the cores.
    sphere, directions, z0, model, segment_length, segments_per_dipole, keep_matrix,
    accept_unchecked
        As for analyse(), for every design.

    Returns
    -------
    list of Result
        In the order of ARRAYS; the same as analyse() one after the other.

    Raises
    ------
    Error
        For the first design that fails (Error.index says which).
    """
    arrays = list(arrays)
    for k, a in enumerate(arrays):
        if not isinstance(a, (Array, Wires)):
            raise Error(f"analyse_many() needs korvelin.Arrays or korvelin.Wires; arrays[{k}] "
                        f"is a {type(a).__name__}")
    common = None if directions is None else _directions(directions, False)
    options = [_options(a, sphere, common, z0, 1, model, segment_length, segments_per_dipole,
                        keep_matrix, accept_unchecked) for a in arrays]
    if threads is None:
        threads = _batch_threads(arrays, sphere)
    threads = _threads(_thread_count(threads))
    results = _core_call(_core.analyse_many, [a._arguments() for a in arrays], options,
                         threads)
    for k, r in enumerate(results):
        if not r.ok and not (accept_unchecked and r.status == "failed_check"):
            raise Error(f"arrays[{k}]: {r.message}", r.status, index=k)
    _warn(results)
    return results


def sweep(array: _Input, frequencies_mhz, sphere: bool = True, directions=None,
          z0: float = 50.0, threads: int = 0, *, model: Optional[str] = None,
          segment_length: float = 0.05, segments_per_dipole: int = 0,
          keep_matrix: bool = True, accept_unchecked: bool = False) -> list:
    """Analyses one input at every frequency of a list.

    Parameters
    ----------
    array : Array or Wires
        An input in metres as it is; one in wavelengths scaled from its frequency_mhz.
    frequencies_mhz : array_like, shape (k,)
        The frequencies, MHz.
    sphere, directions, z0, threads, model, segment_length, segments_per_dipole, keep_matrix,
    accept_unchecked
        As for analyse().

    Returns
    -------
    list of Result
        One per frequency, in order.

    Raises
    ------
    Error
        For the first frequency that fails (Error.frequency_mhz says which).
    """
    _input(array, "sweep()")
    f = _numbers(frequencies_mhz, float, 1, "frequencies_mhz")
    if f.ndim != 1:
        raise Error("frequencies_mhz must be one-dimensional")
    options = _options(array, sphere, directions, z0, _threads(_thread_count(threads)), model,
                       segment_length, segments_per_dipole, keep_matrix, accept_unchecked)
    results = _core_call(_core.sweep, array._arguments(), options, f)
    for freq, r in zip(f, results):
        _checked(r, freq, accept_unchecked)
    _warn(results)
    return results


def read_kvinp(path) -> Array:
    """Reads a KVINP file as the korvelin program does.

    Parameters
    ----------
    path : str or os.PathLike

    Returns
    -------
    Array
        Wavelength units, 1 V on dipole 0, no loads, radius 1E-4, the file's directions in
        Array.directions, its antenna name and design text in Array.name and Array.design.

    Raises
    ------
    Error
        Naming the file, the line and what was expected.
    """
    try:
        name = os.fspath(path)
    except TypeError:
        raise Error(f"read_kvinp() needs a path, not {type(path).__name__}") from None
    # The file's name as the system has it; its texts are bytes too (a KVINP may hold
    # any bytes), shown here as UTF-8.
    k = _core.read_kvinp(os.fsencode(name))
    text = {key: k[key].decode("utf-8", "backslashreplace" if key == "message" else "replace")
            for key in ("message", "antenna", "design")}
    if k["status"] != "ok":
        raise Error(text["message"], k["status"])
    return Array(k["centres"], k["orientations"], radius=k["radius"],
                 directions=k["directions"], name=text["antenna"], design=text["design"])


def swr(z, z0=50.0):
    """The standing-wave ratio of impedances against a reference impedance, vectorised.

    Parameters
    ----------
    z : complex or array_like of complex
        Impedances, ohms.
    z0 : float or array_like
        Reference impedance(s), ohms (> 0), broadcast against Z.

    Returns
    -------
    float or numpy.ndarray
        ``(1 + |G|) / (1 - |G|)`` with ``G = (z - z0) / (z + z0)``; inf when |G| is 1 or more;
        NaN for NaN (a dipole not fed).

    Raises
    ------
    Error
        When Z or Z0 are not numbers, Z0 is not positive or the shapes do not broadcast.
    """
    z = _numbers(z, complex, 0, "z")
    z0 = _numbers(z0, float, 0, "z0")
    if np.any(~(z0 > 0)):
        raise Error("z0 must be positive")
    try:
        zz, zz0 = np.broadcast_arrays(z, z0)
    except ValueError:
        raise Error(f"z {z.shape} and z0 {z0.shape} do not broadcast") from None
    with np.errstate(all="ignore"):
        g = np.abs((zz - zz0) / (zz + zz0))
        out = np.where(g < 1.0, (1.0 + g) / (1.0 - g), np.inf)
    out[np.isnan(zz)] = np.nan
    return float(out) if out.ndim == 0 else out


def _elevation_cut(result, array):
    """The gains of the elevation plane through RESULT's maximum (361, one degree apart:
    theta = m at phi_max for m < 180, theta = 360 - m at phi_max + 180 beyond), from a
    second analysis of ARRAY in those directions; Error when ARRAY is not the input of
    RESULT."""
    m = np.arange(361.0)
    near = m < 180
    phi = result.phi_max
    directions = np.column_stack([np.where(near, m, 360 - m),
                                  np.where(near, phi, (phi + 180) % 360)])
    model = result.model
    if result.frequency_mhz and array.frequency_mhz != result.frequency_mhz:
        again = sweep(array, [result.frequency_mhz], sphere=False, directions=directions,
                      model=model)[0]
    else:
        again = analyse(array, sphere=False, directions=directions, model=model)
    if not np.array_equal(again.currents, result.currents):
        raise Error("the array is not the one of the result: its currents differ")
    return np.ascontiguousarray(again.gains, dtype=float)


def pattern_page(result: Result, array: _Input, name=None, design=None,
                 z0: float = 50.0) -> bytes:
    """The web page of korvelin-plot --html for a result, as bytes of UTF-8 HTML.

    The 3D pattern to turn with the mouse, the array (or the wires) in the same view (the
    fed ones marked), the three cuts and the summary. NAME and DESIGN (default: the
    input's) head the page, escaped. With losses or a ground the summary gives gain,
    directivity and efficiency; over a ground the array is drawn at its height above the
    plane, and the elevation plane through the maximum (from a second analysis of ARRAY in
    its 361 directions) takes the place of the horizontal one; with several feeds it gives
    each feed's impedance and SWR. The page is self-contained: it needs no network when it
    is viewed.

    Parameters
    ----------
    result : Result
        An analysis of ARRAY with the sphere.
    array : Array or Wires
    name, design : str, optional
    z0 : float
        The reference impedance of the summary's SWR, ohms.

    Returns
    -------
    bytes

    Raises
    ------
    Error
        When the result has no sphere or does not fit the input.
    """
    if not isinstance(result, Result):
        raise Error("pattern_page needs a korvelin.Result")
    _input(array, "pattern_page")
    kind, arguments = array._arguments()
    scale = 1.0
    if array.units == "metres":
        scale = 1.0 / float(wavelength_m(result.frequency_mhz or array.frequency_mhz))
    if kind == "array":
        centres, orients = arguments[0], arguments[1]
        fed = [bool(v != 0) for v in arguments[2].tolist()]
        ground_kind, eps_r, sigma = arguments[8:11]
    else:
        # A straight wire is the dipole from centre - U/4 to centre + U/4, U = 2 (b - a).
        a, b = arguments[0], arguments[1]
        centres, orients = (a + b) / 2.0, 2.0 * (b - a)
        wires = set(arguments[4].tolist()) if len(arguments[4]) else {0}
        fed = [k in wires for k in range(a.shape[0])]
        ground_kind, eps_r, sigma = arguments[16:19]
    centres = np.ascontiguousarray(centres * scale, dtype=float)
    orients = np.ascontiguousarray(orients * scale, dtype=float)
    elevation = np.empty(0)
    if ground_kind != 0 and result.ok and result.has_sphere:
        elevation = _elevation_cut(result, array)
    try:
        return _core.pattern_page(result, centres, orients, fed,
                                  array.name if name is None else str(name),
                                  array.design if design is None else str(design),
                                  _real(z0, "z0"), ground_kind, eps_r, sigma, elevation)
    except ValueError as e:
        raise Error(str(e)) from None


def write_html(result: Result, array: _Input, directory=".", name=None, design=None,
               z0: float = 50.0) -> str:
    """Writes pattern_page(RESULT, ARRAY, ...) as DIRECTORY/PATTERN.html.

    As korvelin-plot --html does: into a temporary file beside it first, renamed over the
    old page only when complete (a symbolic link of that name is replaced, not followed).

    Returns
    -------
    str
        The path of the page.
    """
    page = pattern_page(result, array, name, design, z0)
    directory = os.fspath(directory)
    target = os.path.join(directory, "PATTERN.html")
    fd, temporary = tempfile.mkstemp(prefix=".PATTERN.html.", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(page)
        os.chmod(temporary, 0o644)
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return target


def _cut_svg(result, size=220):
    """The largest of the three cuts as a small polar plot (inline SVG), dB scale over 30 dB."""
    cuts = result.cuts
    c = int(np.argmax(cuts.max(axis=1)))
    g = cuts[c]
    top = g.max()
    with np.errstate(divide="ignore"):
        db = np.clip(10 * np.log10(np.maximum(g, 1e-300) / top), -30, 0)
    r = (db + 30) / 30 * (size / 2 - 10)
    t = np.radians(np.arange(361.0))
    x = size / 2 + r * np.cos(t)
    y = size / 2 - r * np.sin(t)
    points = " ".join(f"{a:.1f},{b:.1f}" for a, b in zip(x, y))
    names = ["xy plane (phi)", "yz plane (theta)", "xz plane (theta)"]
    rings = "".join(f'<circle cx="{size / 2}" cy="{size / 2}" r="{k * (size / 2 - 10) / 3:.1f}" '
                    f'fill="none" stroke="#ccc"/>' for k in (1, 2, 3))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size + 16}" '
            f'viewBox="0 0 {size} {size + 16}">{rings}'
            f'<polyline points="{points}" fill="none" stroke="#1f77b4" stroke-width="1.5"/>'
            f'<text x="4" y="{size + 12}" font-size="11">{names[c]}, 0 to -30 dB</text></svg>')


def _result_html(self):
    """The summary of a result as an HTML table, with a small cut as inline SVG."""
    if not self.ok:
        return (f"<p><b>korvelin.Result {html.escape(self.status)}</b>: "
                f"{html.escape(self.message)}</p>")
    rows = [("model", self.model), ("unknowns", str(self.n))]
    if self.frequency_mhz:
        rows.append(("frequency", f"{self.frequency_mhz:g} MHz"))
    for k, w in enumerate(self.feed_dipoles.tolist()):
        z = self.feed_impedances[k]
        kind = "dipole" if self.model == "dipole" else "wire"
        rows.append((f"feed [{k}]: {kind} {w + 1} [{w}]",
                     f"{z.real:.2f} {'+' if z.imag >= 0 else '-'} j{abs(z.imag):.2f} ohm, "
                     f"SWR {self.feed_swrs[k]:.2f}"))
    rows.append(("input power", f"{self.power:.4g} W"))
    rows.append(("efficiency", f"{100 * self.efficiency:.2f} %"))
    svg = ""
    if self.has_sphere:
        rows.append(("gain", f"{self.ddb:.2f} dBi at theta {self.theta_max:g}, "
                             f"phi {self.phi_max:g}"))
        rows.append(("directivity", f"{self.directivity_db:.2f} dBi"))
        rows.append(("radiated fraction", f"{self.radiated_fraction:.4f}"))
        svg = _cut_svg(self)
    body = "".join(f"<tr><th style=\"text-align:left\">{html.escape(a)}</th>"
                   f"<td>{html.escape(b)}</td></tr>" for a, b in rows)
    return (f'<div style="display:flex;gap:1em;align-items:flex-start">'
            f'<table><caption>korvelin.Result</caption>{body}</table>{svg}</div>')


Result._repr_html_ = _result_html

from .sweeps import SweepArrays, sweep_arrays  # noqa: E402  (after the names it uses)

# Design spaces, goals and optimisers (korvelin.design); the Dask layer (korvelin.dask) is
# imported when it is first used, as it loads the distributed library.
from . import design  # noqa: E402
from .design import optimise  # noqa: E402

__all__ += ["design", "optimise"]


def __getattr__(name):
    if name == "dask":
        import importlib
        return importlib.import_module(".dask", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
