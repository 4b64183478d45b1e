"""The base: the spectra of the simple stellar populations a galaxy is
fitted with, as numpy arrays."""
import os

import numpy as np

from . import _core
from .errors import KorvendalInputError, _raise_failure


class Base:
    """A base of ``N_base`` elements on one wavelength grid.

    ``wavelength`` (Angstrom, ``Nl``), ``flux`` (``N_base`` x ``Nl``),
    ``age`` (yr), ``Z``, ``Mstars``, ``YAV_flag``, ``aFe``, ``component``
    (names of up to 15 characters) and ``names`` (each element's spectrum),
    ``source`` the base file or "arrays". Read a base file and its spectra
    as the program reads them with :meth:`read`, or give the arrays to
    :meth:`from_arrays`."""

    def __init__(self, tables, source):
        self._tables = tables
        self.source = source

    @classmethod
    def read(cls, base_file, folder=""):
        """Reads the base file and the spectra it names in `folder`."""
        folder = os.fspath(folder)
        if folder and not folder.endswith("/"):
            folder += "/"
        d = _core.read_base(os.fspath(base_file), folder)
        _raise_failure(d, source=os.fspath(base_file))
        tables = {k: d[k] for k in ("l", "f", "age", "Z", "Mstars", "YAV_flag", "aFe", "component", "name")}
        return cls(tables, os.fspath(base_file))

    @classmethod
    def from_arrays(cls, wavelength, flux, age, Z, names=None, component=None, Mstars=None, YAV_flag=None,
                    aFe=None, source="base arrays"):
        """A base from arrays: `flux` holds one spectrum per row on the shared
        `wavelength` grid; Mstars defaults to 1, YAV_flag and aFe to 0."""
        l = _as_float_array(wavelength, "wavelength", source)
        f = np.asarray(flux, dtype=np.float64)
        if f.ndim == 1:
            f = f[np.newaxis, :]
        if f.ndim != 2 or f.shape[1] != l.size:
            raise KorvendalInputError(f"flux must be N_base x {l.size} (one spectrum per row on the wavelength "
                                      f"grid), not {f.shape}", source=f"{source}: flux")
        n = f.shape[0]
        f = _as_float_array(f, "flux", source, ndim=2)

        def column(values, name, default, dtype=np.float32):
            if values is None:
                return np.full(n, default, dtype=dtype)
            a = np.asarray(values)
            if a.shape != (n,):
                raise KorvendalInputError(f"{name} must have one value per element ({n}), not shape {a.shape}",
                                          source=f"{source}: {name}")
            if dtype is np.float32:
                return _as_float_array(a, name, source)
            if not np.all(np.isin(a, (0, 1))):
                raise KorvendalInputError(f"{name} must be 0 or 1", source=f"{source}: {name}")
            return a.astype(np.int32)

        tables = {
            "l": l, "f": f,
            "age": column(age, "age", 0.0), "Z": column(Z, "Z", 0.0),
            "Mstars": column(Mstars, "Mstars", 1.0),
            "YAV_flag": column(YAV_flag, "YAV_flag", 0, dtype=np.int32),
            "aFe": column(aFe, "aFe", 0.0),
            "component": [str(c) for c in component] if component is not None else ["none"] * n,
            "name": [str(s) for s in names] if names is not None else [f"element {j + 1}" for j in range(n)],
        }
        if len(tables["component"]) != n or len(tables["name"]) != n:
            raise KorvendalInputError(f"names and component must have one entry per element ({n})", source=source)
        return cls(tables, source)

    @property
    def N_base(self):
        return int(self._tables["age"].size)

    wavelength = property(lambda self: self._tables["l"])
    flux = property(lambda self: self._tables["f"])
    age = property(lambda self: self._tables["age"])
    Z = property(lambda self: self._tables["Z"])
    Mstars = property(lambda self: self._tables["Mstars"])
    YAV_flag = property(lambda self: self._tables["YAV_flag"])
    aFe = property(lambda self: self._tables["aFe"])
    component = property(lambda self: list(self._tables["component"]))
    names = property(lambda self: list(self._tables["name"]))

    def __repr__(self):
        l = self.wavelength
        return (f"<korvendal.Base {self.source}: {self.N_base} elements, {l.size} pixels "
                f"{l[0]:.1f}-{l[-1]:.1f} A>")


def _as_float_array(values, name, source, ndim=1):
    """The values as a contiguous float32 array of `ndim` dimensions, every
    one a finite number."""
    a = np.asarray(values, dtype=np.float64) if not hasattr(values, "unit") else np.asarray(values.value)
    if a.ndim != ndim:
        raise KorvendalInputError(f"{name} must be a {ndim}-dimensional array, not shape {a.shape}",
                                  source=f"{source}: {name}" if source else name)
    bad = ~np.isfinite(a)
    if bad.any():
        i = np.argwhere(bad)[0]
        raise KorvendalInputError(f"{name} holds {int(bad.sum())} values that are not finite numbers "
                                  f"(the first at index {tuple(int(k) for k in i) if ndim > 1 else int(i[0])})",
                                  source=f"{source}: {name}" if source else name)
    big = np.abs(a) > np.finfo(np.float32).max
    if big.any():
        raise KorvendalInputError(f"{name} holds values beyond the float range", source=name)
    return np.ascontiguousarray(a, dtype=np.float32)
