"""korvendal from Python.

Fits on arrays in memory, through the compiled core of the program (no file
is written), with the same numbers as the program for the same inputs and
seed:

    import korvendal
    base = korvendal.Base.read("base/miles10.base", "base/")
    cfg = korvendal.Config.recommended("miles10")
    cfg.N_loops_FF = 20
    result = korvendal.fit(wavelength, flux, error, flag, base=base, config=cfg, masks="masks.txt")
    print(result.vd)
    results = korvendal.fit_many(spectra, base=base, config=cfg, workers=4)

The companion tools are modules of this package, by concern: ``files``
(what stands at an output name, writes through a temporary), ``grid`` (the
grid as the program reads it, galaxies as records), ``io`` (result and step
files, the prep table), ``catalogue`` (the survey's table), ``state`` (what
a galaxy has come to), and one module per command, each with a ``main()``:
``prep``, ``plot``, ``batch`` (a package: ``python -m korvendal.batch``)
and ``collect``. Importing the package loads none of them, nor the compiled
core: ``fit``, ``Base``, ``Config`` and the rest below are loaded when first
used, so the tools run from a checkout where the core is not built.
"""

import importlib

# Name -> module of this package that defines it, loaded when first asked for.
_LAZY = {
    "Base": "base", "Config": "config", "RECOMMENDED": "config",
    "KorvendalAbandoned": "errors", "KorvendalError": "errors", "KorvendalInputError": "errors",
    "RUN_DEFAULTS": "fitting", "FitResult": "fitting", "FitSteps": "fitting", "fit": "fitting",
    "fit_many": "fitting", "state_bytes": "fitting",
}


def __getattr__(name):
    if name in _LAZY:
        value = getattr(importlib.import_module(f".{_LAZY[name]}", __name__), name)
        globals()[name] = value
        return value
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


try:
    from importlib.metadata import PackageNotFoundError, version as _version
    __version__ = _version("korvendal-tools")
except Exception:  # a checkout that was not installed
    __version__ = "1.0.0"
version = __version__

__all__ = ["Base", "Config", "RECOMMENDED", "RUN_DEFAULTS", "FitResult", "FitSteps", "KorvendalAbandoned",
           "KorvendalError", "KorvendalInputError", "fit", "fit_many", "state_bytes", "version"]
