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
"""
from .base import Base
from .config import RECOMMENDED, Config
from .errors import KorvendalAbandoned, KorvendalError, KorvendalInputError
from .fitting import RUN_DEFAULTS, FitResult, FitSteps, fit, fit_many, state_bytes

try:
    from importlib.metadata import PackageNotFoundError, version as _version
    __version__ = _version("korvendal-tools")
except Exception:  # a checkout that was not installed
    __version__ = "1.0.0"
version = __version__

__all__ = ["Base", "Config", "RECOMMENDED", "RUN_DEFAULTS", "FitResult", "FitSteps", "KorvendalAbandoned",
           "KorvendalError", "KorvendalInputError", "fit", "fit_many", "state_bytes", "version"]
