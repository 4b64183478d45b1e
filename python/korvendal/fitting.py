"""Fits from Python: one galaxy (:func:`fit`) or a list of them in threads
(:func:`fit_many`), from arrays in memory to the result object the result
file reader gives, with no file written."""
import os
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _core
from .base import Base, _as_float_array
from .config import RECOMMENDED, Config
from .errors import KorvendalAbandoned, KorvendalError, KorvendalInputError, _raise_failure

from . import io as korvendal_io

# The run settings of a fit, with the values the grid of the example and
# korvendal-prep's grid header use.
RUN_DEFAULTS = {
    "l_ini": 3800.0, "l_fin": 7000.0, "dl": 1.0,    # fit range and step (Angstrom)
    "llow_SN": 4730.0, "lupp_SN": 4780.0,          # S/N window (Angstrom)
    "fscale_chi2": 1.0,
    "red_law": "CCM",                                # extinction law
    "v0": 0.0, "vd": 150.0,                          # starting kinematics (km/s)
    "seed": 7,                                       # the grid's idum
    "mode": "FIT",                                   # FIT, FXK or PDF
}

_thread = threading.local()


def _fitter():
    """This thread's fitter: one fit's whole state, made once per thread."""
    f = getattr(_thread, "fitter", None)
    if f is None:
        f = _thread.fitter = _core.Fitter()
    return f


def state_bytes():
    """Bytes one fit's state reserves (the memory a worker thread of
    fit_many holds); the system gives memory only to the pages a fit uses."""
    return _core.state_bytes()


def _spectrum_arrays(wavelength, flux, error, flag, name):
    """Wavelength (Angstrom), flux, error and flag arrays (error and flag
    None when absent) from arrays or from a spectrum object with units."""
    unit = None
    if hasattr(wavelength, "spectral_axis") and hasattr(wavelength, "flux"):
        spec = wavelength
        import astropy.units as u
        l = spec.spectral_axis.to_value(u.AA, equivalencies=u.spectral())
        unit = spec.flux.unit
        f = spec.flux.value
        if error is None and getattr(spec, "uncertainty", None) is not None:
            error = spec.uncertainty.represent_as(_std_dev_class()).array
        if flag is None and getattr(spec, "mask", None) is not None:
            flag = np.where(np.asarray(spec.mask, dtype=bool), 2.0, 0.0)
    else:
        l = wavelength
        f = flux
        if hasattr(l, "unit"):
            import astropy.units as u
            l = l.to_value(u.AA, equivalencies=u.spectral())
        if hasattr(f, "unit"):
            unit = f.unit
            f = f.value
        if hasattr(error, "unit"):
            error = error.to_value(unit) if unit is not None else error.value
    if f is None:
        raise KorvendalInputError("no flux given", source=name)
    arrays = {"wavelength": _as_float_array(l, "wavelength", name), "flux": _as_float_array(f, "flux", name)}
    if error is not None:
        arrays["error"] = _as_float_array(error, "error", name)
    if flag is not None:
        if error is None:
            raise KorvendalInputError("a flag array needs an error array beside it (the program reads a flag "
                                      "column only after an error column)", source=f"{name}: flag")
        arrays["flag"] = _as_float_array(flag, "flag", name)
    n = arrays["wavelength"].size
    for key, a in arrays.items():
        if a.size != n:
            raise KorvendalInputError(f"{key} has {a.size} values, the wavelength array {n}",
                                      source=f"{name}: {key}")
    return arrays, unit


def _std_dev_class():
    from astropy.nddata import StdDevUncertainty
    return StdDevUncertainty


def _masks(masks):
    """Mask windows as three float32 arrays, and the name they go by."""
    if masks is None:
        e = np.zeros(0, dtype=np.float32)
        return e, e, e, "no masks"
    if isinstance(masks, (str, os.PathLike)):
        d = _core.read_masks(os.fspath(masks))
        _raise_failure(d, source=os.fspath(masks))
        return d["low"], d["upp"], d["weight"], os.fspath(masks)
    a = np.asarray(masks, dtype=np.float64)
    if a.size == 0:
        return _masks(None)
    if a.ndim != 2 or a.shape[1] not in (2, 3):
        raise KorvendalInputError("masks must be rows of (low, upp[, weight]) wavelengths", source="masks")
    if a.shape[1] == 2:
        a = np.column_stack([a, np.zeros(len(a))])
    a = _as_float_array(a, "masks", "masks", ndim=2)
    return a[:, 0].copy(), a[:, 1].copy(), a[:, 2].copy(), "mask windows"


def _settings(kw):
    unknown = set(kw) - set(RUN_DEFAULTS)
    if unknown:
        raise TypeError(f"unknown run setting(s): {', '.join(sorted(unknown))}; "
                        f"the settings are {', '.join(RUN_DEFAULTS)}")
    s = dict(RUN_DEFAULTS, **kw)
    mode = str(s["mode"]).upper()
    if mode not in ("FIT", "FXK", "PDF"):
        raise KorvendalInputError(f"mode must be FIT, FXK or PDF, not {s['mode']!r}", setting="mode")
    s["mode"] = mode
    for key in ("l_ini", "l_fin", "dl", "llow_SN", "lupp_SN", "fscale_chi2", "v0", "vd"):
        value = s[key]
        if hasattr(value, "unit"):
            import astropy.units as u
            value = value.to_value(u.km / u.s if key in ("v0", "vd") else u.AA)
        try:
            value = float(value)
        except (TypeError, ValueError):
            raise KorvendalInputError(f"{key} must be a number, not {value!r}", setting=key) from None
        if not np.isfinite(value) or abs(value) > np.finfo(np.float32).max:
            raise KorvendalInputError(f"{key} must be a finite number, not {value!r}", setting=key)
        s[key] = value
    if not isinstance(s["seed"], (int, np.integer)) or not -2**31 <= int(s["seed"]) < 2**31:
        raise KorvendalInputError(f"seed must be a 32-bit integer, not {s['seed']!r}", setting="seed")
    if not isinstance(s["red_law"], str) or not 0 < len(s["red_law"]) <= 3:
        raise KorvendalInputError(f"red_law must be a law code of up to 3 characters, not {s['red_law']!r}",
                                  setting="red_law")
    return s


class FitResult(korvendal_io.Result):
    """The result of a fit: the members korvendal_io.read_result gives a
    result file (``header``, ``population``, ``chains``, ``spectrum``...),
    and

    - ``v0``, ``vd`` (km/s) and ``AV``, ``YAV`` (mag) as astropy quantities,
      ``quantity(name)`` for any header value with its unit;
    - ``text``: the result file's text, as the program writes it;
    - ``console``: the lines the fit wrote (warnings; the whole log when
      i_verbose_main > 0);
    - ``errors``: the catalogue's errors of the fit's quantities
      (korvendal.io.fit_errors: ``v0``, ``vd``, ``AV``, ``YAV``, the mean
      ages and [M/H], ``x``, ``m``), ``error(name)`` with its unit,
      ``v0_error``, ``vd_error``, ``AV_error``;
    - ``quality`` and ``flags``: the catalogue's quality bits of the fit and
      each flag by name (``flags["EDGE_YOUNG"]``);
    - ``certificate``: the fit's certificate of convergence (a
      korvendal.io.Certificate, as NAME.cert holds it: the fit against the
      best fractions at its own values, the profiled chi-square and its
      formal errors ``certificate.sigma_scaled``), ``certificate_text`` the
      text of NAME.cert;
    - ``plot(path)``: the korvendal-plot picture of the fit.
    """

    UNITS = {
        "v0_min": "km/s", "vd_min": "km/s", "v0_before_EX0s": "km/s", "vd_before_EX0s": "km/s",
        "AV_min": "mag", "YAV_min": "mag",
        "l_ini": "Angstrom", "l_fin": "Angstrom", "dl": "Angstrom", "l_norm": "Angstrom",
        "llow_norm": "Angstrom", "lupp_norm": "Angstrom", "llow_SN": "Angstrom", "lupp_SN": "Angstrom",
        "dl_cushion": "Angstrom",
    }

    def _finish(self, text, console, flux_unit):
        self.text = text
        self.console = console
        self.flux_unit = flux_unit
        # The catalogue's errors of the fit's quantities (korvendal.io.fit_errors,
        # by catalogue column name), and its quality bits. The certificate of
        # convergence comes with the fit (_as_result).
        self.certificate = getattr(self, "certificate", None)
        self.errors = korvendal_io.fit_errors(self)
        self.quality, self.flags = _quality(self)

    def quantity(self, name):
        import astropy.units as u
        value = self.header[name]
        if name == "fobs_norm" and self.flux_unit is not None:
            return value * self.flux_unit
        unit = self.UNITS.get(name)
        return value * u.Unit(unit) if unit else value * u.dimensionless_unscaled

    v0 = property(lambda self: self.quantity("v0_min"))
    vd = property(lambda self: self.quantity("vd_min"))
    AV = property(lambda self: self.quantity("AV_min"))
    YAV = property(lambda self: self.quantity("YAV_min"))

    def error(self, name):
        """The error of `name` ("v0", "vd", "AV", "YAV", "log_age_light",
        ...) with its unit."""
        import astropy.units as u
        unit = {"v0": u.km / u.s, "vd": u.km / u.s, "AV": u.mag, "YAV": u.mag}.get(name, u.dimensionless_unscaled)
        return self.errors[name] * unit

    v0_error = property(lambda self: self.error("v0"))
    vd_error = property(lambda self: self.error("vd"))
    AV_error = property(lambda self: self.error("AV"))

    def spectrum_table(self):
        """The spectrum block as an astropy QTable: wavelength in Angstrom,
        fluxes in units of fobs_norm (times its unit when the input had one)."""
        from astropy.table import QTable
        import astropy.units as u
        scale = self.quantity("fobs_norm") if self.flux_unit is not None else 1.0
        return QTable({"l_obs": self.spectrum["l_obs"] * u.AA, "f_obs": self.spectrum["f_obs"] * scale,
                       "f_syn": self.spectrum["f_syn"] * scale, "wei": self.spectrum["wei"]})

    def plot(self, path):
        """Writes the picture korvendal-plot draws of a result file to `path`."""
        _plot_module().plot_result(self, os.fspath(path))
        return os.fspath(path)


def _quality(result):
    """The catalogue's quality bits of a result, and each flag by name (the
    flags a fit alone can raise: those of the seeds and of the SDSS file
    need korvendal-batch and korvendal-prep)."""
    from . import catalogue as cat
    n_base = int(result.header["N_base"])
    row = cat.empty_row(n_base)
    cat.fill_from_result(row, result, n_base, None)
    cat.fill_from_certificate(row, result, n_base)
    cat.judge_converged(row, result)
    bits = cat.quality_flags(row)
    return bits, {name: bool(bits & bit) for bit, name, _ in cat.QUALITY_BITS}


class FitSteps(korvendal_io.PdfSteps):
    """The steps of a posterior-sampling fit (mode PDF): the members
    korvendal_io.read_pdf gives a step file, ``text`` and ``console``."""

    def _finish(self, text, console, flux_unit):
        self.text = text
        self.console = console
        self.flux_unit = flux_unit

    def plot(self, path):
        _plot_module().plot_pdf(self, os.fspath(path))
        return os.fspath(path)


def _plot_module():
    """The plotting code of korvendal-plot (imported on first use: matplotlib
    is loaded only by a fit that is plotted)."""
    from . import plot
    return plot


def _as_result(d, row, flux_unit, mode):
    name = row["arq_out"]
    if mode == "PDF":
        text = d["steps"].decode("latin-1")
        obj = korvendal_io.read_pdf(name, text=text)
        cls = FitSteps
    else:
        text = d["result"].decode("latin-1")
        obj = korvendal_io.read_result(name, text=text)
        cls = FitResult
    cert_text = d.get("certificate", b"").decode("latin-1")
    obj.certificate_text = cert_text
    obj.certificate = korvendal_io.read_certificate(name + korvendal_io.CERTIFICATE_SUFFIX, cert_text) \
        if cert_text else None
    result = cls.__new__(cls)
    result.__dict__.update(obj.__dict__)
    result._finish(text, d["console"], flux_unit)
    return result


def _prepare(wavelength, flux, error, flag, base, config, masks, name, settings):
    if not isinstance(base, Base):
        raise TypeError("base must be a korvendal.Base (Base.read or Base.from_arrays)")
    if config is None:
        config = Config.recommended("miles10")
    elif isinstance(config, str) and config in RECOMMENDED:
        config = Config.recommended(config)
    elif isinstance(config, (str, os.PathLike)):
        config = Config.read(config)
    if not isinstance(config, Config):
        raise TypeError("config must be a korvendal.Config, a configuration file or a recommended name")
    s = _settings(settings)
    arrays, unit = _spectrum_arrays(wavelength, flux, error, flag, name)
    low, upp, weight, masks_name = _masks(masks)
    run = {"idum": int(s["seed"]), "llow_SN": s["llow_SN"], "lupp_SN": s["lupp_SN"], "l_ini": s["l_ini"],
           "l_fin": s["l_fin"], "dl": s["dl"], "fscale_chi2": s["fscale_chi2"], "fit_mode": s["mode"]}
    row = {"arq_obs": name, "arq_config": config.source, "arq_base": base.source, "arq_masks": masks_name,
           "red_law_option": s["red_law"], "arq_out": os.path.splitext(name)[0] + ".out",
           "v0_ini": s["v0"], "vd_ini": s["vd"]}
    for key, value in row.items():
        if isinstance(value, str) and len(value) > 100:
            raise KorvendalInputError(f"the name {value!r} is longer than the 100 characters a name keeps",
                                      source=key)
    call = (run, row, config._c, arrays["wavelength"], arrays["flux"], arrays.get("error"), arrays.get("flag"),
            base._tables, low, upp, weight)
    return call, row, unit, s["mode"]


def _run(call, row, unit, mode, verbose):
    d = _fitter().fit(*call)
    if verbose and d["console"]:
        sys.stdout.write(d["console"])
        sys.stdout.flush()
    _raise_failure(d, source=row["arq_obs"])
    if d["end"] == "aborted":
        raise KorvendalAbandoned(row["arq_obs"], d["abort"], console=d["console"])
    return _as_result(d, row, unit, mode)


def fit(wavelength, flux=None, error=None, flag=None, *, base, config=None, masks=None, name="spectrum",
        verbose=False, **settings):
    """Fits one galaxy and returns its :class:`FitResult` (a :class:`FitSteps`
    in mode "PDF").

    - `wavelength`, `flux`, `error`, `flag`: numpy arrays (Angstrom; fluxes
      in any unit; error and flag optional, a flag above 1 marks a bad
      pixel), or a spectrum object with units (``Spectrum1D``) in place of
      `wavelength`, its uncertainty and mask taken as error and flag;
    - `base`: a :class:`Base`; `config`: a :class:`Config`, a configuration
      file or the name of a recommended one (default "miles10");
    - `masks`: a masks file, rows of (low, upp, weight) wavelengths, or None;
    - `name`: the galaxy's name in messages and in the result's header;
    - run settings as keywords: ``l_ini``, ``l_fin``, ``dl``, ``llow_SN``,
      ``lupp_SN``, ``fscale_chi2``, ``red_law``, ``v0``, ``vd``, ``seed``
      (the grid's idum), ``mode`` (defaults in RUN_DEFAULTS).

    The result equals what the program writes for the same inputs and seed.
    Nothing is printed unless `verbose`. A refused input raises
    KorvendalInputError; an abandoned galaxy KorvendalAbandoned."""
    call, row, unit, mode = _prepare(wavelength, flux, error, flag, base, config, masks, name, settings)
    return _run(call, row, unit, mode, verbose)


def fit_many(spectra, *, base, config=None, masks=None, workers=1, verbose=False, errors="return",
             **settings):
    """Fits a list of galaxies in `workers` threads; returns their results in
    order, each equal to the galaxy's own :func:`fit` with the same settings.

    Each item of `spectra` is a spectrum object, a tuple (wavelength, flux[,
    error[, flag]]) or a dict with those keys and optionally ``name`` and any
    per-galaxy run setting (``seed``, ``v0``, ``vd``...). The shared settings
    come as keywords. With ``errors="return"`` a galaxy that cannot be fitted
    gives its exception in its place; with "raise" the first one is raised.
    Each worker holds one fit's state (see state_bytes)."""
    if errors not in ("return", "raise"):
        raise ValueError("errors must be 'return' or 'raise'")
    if not isinstance(workers, int) or workers < 1:
        raise ValueError("workers must be a positive integer")

    def one(k, item):
        try:
            kw = dict(settings)
            name = f"spectrum {k + 1}"
            err = flag = flux = None
            if isinstance(item, dict):
                item = dict(item)
                wavelength = item.pop("wavelength")
                flux = item.pop("flux", None)
                err = item.pop("error", None)
                flag = item.pop("flag", None)
                name = item.pop("name", name)
                kw.update(item)
            elif isinstance(item, (tuple, list)):
                wavelength, flux, err, flag = (tuple(item) + (None,) * 3)[:4]
            else:
                wavelength = item
            call, row, unit, mode = _prepare(wavelength, flux, err, flag, base, config, masks, name, kw)
            return _run(call, row, unit, mode, verbose)
        except KorvendalError as exc:
            if errors == "raise":
                raise
            return exc

    spectra = list(spectra)
    if workers == 1:
        return [one(k, s) for k, s in enumerate(spectra)]
    pool = ThreadPoolExecutor(max_workers=workers, thread_name_prefix="korvendal-fit")
    try:
        futures = [pool.submit(one, k, s) for k, s in enumerate(spectra)]
        return [f.result() for f in futures]
    finally:
        # On an interrupt or a raised error the galaxies not yet started are
        # dropped; those running end with their fit.
        pool.shutdown(wait=True, cancel_futures=True)
