"""One table of a survey's fits: one row per galaxy, from its result file
(or abort file) and its row of the korvendal-prep table, with numpy and
astropy.

The columns are ``COLUMNS`` (name, numpy type, unit, description) plus the
two array columns ``x`` and ``m`` (the light and mass fraction of each base
element, as fractions, NaN past a galaxy's own base). ``status`` is one of
``STATUSES``: "done" (a whole result), "aborted" (an abort file; ``reason``
gives its reason), "failed" (a result file that cannot be read, a fit that
stopped: ``reason`` says why) and "missing" (nothing written yet); for a
grid's rows (korvendal-collect, see korvendal.state) also "running" (being
fitted), "foreign" (the result of another spectrum: its values are not
taken), "reseeded" (fitted with another seed than the grid's) and
"changed" (inputs changed since the fit).

Names are bytes: a FITS catalogue stores its text columns as bytes (UTF-8
names as they are), an ECSV catalogue is UTF-8.

:class:`CatalogueWriter` writes the rows to a FITS binary table or an ECSV
file block by block, so that its memory does not grow with the number of
rows; :func:`table` makes an astropy ``Table`` of rows in memory.
"""

import os
from typing import Dict, Iterable, List, Optional

import numpy as np

from . import io as kio
from .files import cut, encode, output_kind

STATUSES = ("done", "aborted", "failed", "missing", "running", "foreign", "reseeded", "changed")
# The statuses the summary line names even when no galaxy has them.
SUMMARY_STATUSES = STATUSES[:4]
PATH_WIDTH = 100  # the program's paths are at most 100 characters
REASON_WIDTH = 200
STATUS_PREFIX = "korvendal-batch: exit status "
SPREAD_TABLE = ".spread"  # korvendal-batch --seeds: beside the output file
SEEDS_FOLDER = ".seeds"   # korvendal-batch --seeds: OUTPUT.seeds/s.out
SPREAD_COLUMNS = ["chi2", "v0", "vd", "AV", "log_age_light", "log_age_mass"]
# The converged rule (see the user guide, "Is a fit converged?"). A fit is
# converged when its certificate shows it at the minimum within its errors
# and its seeds agree within those errors:
#  - fractions: the certificate's best fractions give the fit's
#    light-weighted mean log age and [M/H] within CONVERGED_AGE and
#    CONVERGED_MH, or the fit's fractions are within CONVERGED_DCHI2_X of
#    their minimum in chi-square (as good as the best ones within one
#    formal sigma: the fast fit's spread fractions, whose ages may differ
#    from the best ones' by more at low S/N);
#  - kinematics measured: the chi-square profiled over the fractions is
#    curved in v0 and vd, with errors below CONVERGED_V0_ERR and
#    CONVERGED_VD_ERR times vd (a profile flat over +-100 km/s is not);
#  - at the joint minimum: the Newton step of the profile moves neither v0
#    nor vd by more than CONVERGED_SIGMAS times its error, nor AV or YAV by
#    more than that or CONVERGED_AV_FLOOR, whichever is larger (below the
#    0.07-0.08 mag that the extinction law or the fit range alone move AV);
#  - seeds (two or more): the spreads of v0, vd and AV over the seeds are
#    at most CONVERGED_SIGMAS times the errors, those of the mean log ages
#    at most CONVERGED_AGE.
# Errors are the certificate's sigma_scaled (formal, scaled by the reduced
# chi-square).
CONVERGED_AGE = 0.05      # dex
CONVERGED_MH = 0.05       # dex
CONVERGED_SIGMAS = 3.0
CONVERGED_V0_ERR = 30.0   # km/s
CONVERGED_VD_ERR = 0.5    # of vd
CONVERGED_AV_FLOOR = 0.05  # mag
CONVERGED_DCHI2_X = 1.0
CERTIFICATE_ERRORS = ("v0", "vd", "AV", "YAV")

# The flux unit of the spectra korvendal-prep writes (SDSS's); the masses'
# unit follows from it (korvendal-collect --flux-unit names another).
SDSS_FLUX_UNIT = "1e-17 erg / (s cm2 Angstrom)"
# The masses are the spectrum's flux at l_norm divided by the base's
# light-to-mass ratio (L_sun / Angstrom per M_sun for the MILES base).
MASS_PER_FLUX = "Angstrom solMass / solLum"
LSUN_ERG_S = 3.828e33  # the nominal solar luminosity, erg/s

# name, numpy type, unit (astropy's text, "" for a dimensionless number or a
# text), description. Descriptions say "(dimensionless)" or "(text)" where
# the column has no unit.
COLUMNS = [
    ("row", "i4", "", "row of the grid (from 1; 0 when read from a folder) (dimensionless)"),
    ("spectrum", f"U{PATH_WIDTH}", "", "observed spectrum file (text)"),
    ("output", f"U{PATH_WIDTH}", "", "result file (text)"),
    ("config", f"U{PATH_WIDTH}", "", "configuration file (text)"),
    ("base", f"U{PATH_WIDTH}", "", "base file (text)"),
    ("masks", f"U{PATH_WIDTH}", "", "masks file (text)"),
    ("base_id", "i2", "", "row of the BASES table (HDU 2) whose elements the x and m arrays follow, from 1; "
     "0 unknown (dimensionless)"),
    ("seed", "i8", "", "seed the fit started from (idum_orig of the result file) (dimensionless)"),
    ("grid_seed", "i8", "", "seed the grid gives the row (0 when read from a folder): a fit whose seed differs "
     "is reseeded (dimensionless)"),
    ("status", "U8", "", "done, aborted, failed, missing, running, foreign, reseeded or changed (text)"),
    ("reason", f"U{REASON_WIDTH}", "", "why a galaxy was aborted or failed, or is not done (text)"),
    ("quality", "i4", "", "quality flags, a sum of bits (QUALITY_BITS; the QFLAGn cards of the FITS header); "
     "0 for a clean fit (dimensionless)"),
    ("v0", "f8", "km / s", "velocity shift of the best model"),
    ("v0_err", "f8", "km / s", "error of v0: the curvature of the chi-square, continuum marginalised (docs/validation.md)"),
    ("vd", "f8", "km / s", "velocity dispersion of the best model (stellar and instrumental difference)"),
    ("vd_err", "f8", "km / s", "error of vd: as v0_err, and 1.5 km/s in quadrature (docs/validation.md)"),
    ("vd_corr", "f8", "km / s", "dispersion corrected for the resolution difference to the base"),
    ("vd_corr_err", "f8", "km / s", "error of vd_corr (vd_err x vd / vd_corr)"),
    ("sigma_inst", "f8", "km / s", "instrumental term of the correction (negative: spectrum sharper than base)"),
    ("vd_corr_source", "U6", "", "lsf: the line width pixel by pixel, weighted where the information of the fit "
     "on vd lies; fwhm: one median line width at mid-range; empty: none (text)"),
    ("AV", "f8", "mag", "V-band extinction"),
    ("AV_err", "f8", "mag", "error of AV: the RMS of the known-answer mocks at this S/N"),
    ("YAV", "f8", "mag", "extra V-band extinction of the flagged elements"),
    ("YAV_err", "f8", "mag", "error of YAV: the RMS of the known-answer mocks at this S/N"),
    ("chi2_Nl_eff", "f8", "", "chi-square per effective pixel (dimensionless)"),
    ("adev", "f8", "%", "mean relative deviation of model and spectrum, per cent"),
    ("Nl_eff", "i4", "", "pixels in the fit (dimensionless)"),
    ("SN", "f8", "", "S/N per pixel in the S/N window (dimensionless)"),
    ("fobs_norm", "f8", "FLUX", "normalisation flux, in the flux unit of the spectrum"),
    ("log_age_light", "f8", "", "light-weighted mean log10(age / yr) (dimensionless, log yr)"),
    ("log_age_light_spread", "f8", "", "its spread over the chains, dex (dimensionless)"),
    ("log_age_light_err", "f8", "", "error of log_age_light: the RMS of the known-answer mocks at this S/N, dex (dimensionless)"),
    ("mh_light", "f8", "", "light-weighted mean [M/H] = log10(Z / 0.019), dex (dimensionless)"),
    ("mh_light_spread", "f8", "", "its spread over the chains, dex (dimensionless)"),
    ("mh_light_err", "f8", "", "error of mh_light: the RMS of the known-answer mocks at this S/N, dex (dimensionless)"),
    ("log_age_mass", "f8", "", "mass-weighted mean log10(age / yr) (dimensionless, log yr)"),
    ("log_age_mass_spread", "f8", "", "its spread over the chains, dex (dimensionless)"),
    ("log_age_mass_err", "f8", "", "error of log_age_mass: the RMS of the known-answer mocks at this S/N, dex (dimensionless)"),
    ("mh_mass", "f8", "", "mass-weighted mean [M/H] = log10(Z / 0.019), dex (dimensionless)"),
    ("mh_mass_spread", "f8", "", "its spread over the chains, dex (dimensionless)"),
    ("mh_mass_err", "f8", "", "error of mh_mass: the RMS of the known-answer mocks at this S/N, dex (dimensionless)"),
    ("Mcor_tot", "f8", "MASS", "stellar mass now, in the units of the fit (flux unit x Angstrom x M_sun / L_sun): "
     "times 4 pi d_L^2 (1 + z) / (3.828e33 erg/s) gives M_sun"),
    ("Mini_tot", "f8", "MASS", "stellar mass formed, same units as Mcor_tot"),
    ("flag_clip", "i2", "", "clipping warning flag of the result file (dimensionless)"),
    ("flag_rc_crash", "i2", "", "extinction-series warning flag of the result file (dimensionless)"),
    ("flag_burn_in", "i2", "", "burn-in warning flag of the result file (dimensionless)"),
    ("n_censored", "i4", "", "censored pixel weights (dimensionless)"),
    ("light_young", "f8", "", "fraction (0-1) of the stellar light at the youngest age of the base (dimensionless)"),
    ("light_mh_low", "f8", "", "fraction (0-1) of the stellar light at the lowest [M/H] of the base (dimensionless)"),
    ("light_mh_high", "f8", "", "fraction (0-1) of the stellar light at the highest [M/H] of the base "
     "(dimensionless)"),
    ("light_power_law", "f8", "", "fraction (0-1) of the light at l_norm in the power law (dimensionless)"),
    ("n_clipped", "i4", "", "pixels clipped by the fit (dimensionless)"),
    ("clipped_fraction", "f8", "", "fraction (0-1) of the fitted pixels clipped (dimensionless)"),
    ("clipped_on_lines", "i4", "", "clipped pixels within 10 A of an emission line (dimensionless)"),
    ("no_data_pixels", "i4", "", "pixels of the fit range beyond the observed spectrum (dimensionless)"),
    ("n_seeds", "i2", "", "seeds the galaxy was fitted with (korvendal-batch --seeds; 0: its first alone) "
     "(dimensionless)"),
    ("seeds_chi2", "f8", "", "spread (largest less smallest) of the chi-square over the seeds (dimensionless)"),
    ("seeds_v0", "f8", "km / s", "spread of v0 over the seeds"),
    ("seeds_vd", "f8", "km / s", "spread of vd over the seeds"),
    ("seeds_AV", "f8", "mag", "spread of AV over the seeds"),
    ("seeds_log_age_light", "f8", "", "spread of the light-weighted mean log age over the seeds, dex "
     "(dimensionless)"),
    ("seeds_log_age_mass", "f8", "", "spread of the mass-weighted mean log age over the seeds, dex "
     "(dimensionless)"),
    ("seed_reported", "i2", "", "which seed's fit the row reports: 1 the galaxy's own (its OUTPUT), s > 1 its "
     "s-th seed of korvendal-batch --seeds (OUTPUT.seeds/s.out), taken for the lowest chi-square (dimensionless)"),
    ("seeds_delta_chi2", "f8", "", "chi-square of the galaxy's own fit less that of the reported (best) seed "
     "(dimensionless)"),
    ("converged", "i2", "", "1: certificate and seeds agree within the errors (user guide, Is a fit converged?); "
     "0: they do not; -1: no certificate and fewer than two seeds (dimensionless)"),
    ("converged_why", "U60", "", "what failed the converged test, empty when converged (text)"),
    ("cert_chi2_fit", "f8", "", "exact chi-square of the reported fit (its certificate OUTPUT.cert) "
     "(dimensionless)"),
    ("cert_chi2_min", "f8", "", "minimum of the chi-square over the light fractions at the fit's AV, YAV, v0, vd "
     "(dimensionless)"),
    ("cert_delta_chi2_x", "f8", "", "cert_chi2_fit less cert_chi2_min: how far the fit's fractions are from their "
     "best (dimensionless)"),
    ("cert_delta_chi2_joint", "f8", "", "chi-square a Newton step in v0, vd, AV (and YAV) would still gain "
     "(dimensionless)"),
    ("cert_chi2_red", "f8", "", "cert_chi2_min per degree of freedom (dimensionless)"),
    ("cert_err_v0", "f8", "km / s", "formal 1-sigma error of v0 (profiled chi-square, scaled by cert_chi2_red)"),
    ("cert_err_vd", "f8", "km / s", "formal 1-sigma error of vd (same)"),
    ("cert_err_AV", "f8", "mag", "formal 1-sigma error of AV (same)"),
    ("cert_err_YAV", "f8", "mag", "formal 1-sigma error of YAV (same; NaN when not fitted)"),
    ("cert_log_age_light", "f8", "", "light-weighted mean log10(age / yr) of the certificate's best fractions "
     "(dimensionless, log yr)"),
    ("cert_mh_light", "f8", "", "light-weighted mean [M/H] of the certificate's best fractions, dex "
     "(dimensionless)"),
    ("z", "f8", "", "redshift (korvendal-prep table) (dimensionless)"),
    ("zwarning", "i4", "", "SDSS ZWARNING (korvendal-prep table; -1 when unknown) (dimensionless)"),
    ("class", "U12", "", "SDSS CLASS (korvendal-prep table) (text)"),
    ("subclass", "U24", "", "SDSS SUBCLASS (korvendal-prep table) (text)"),
    ("plate", "i4", "", "SDSS PLATE (korvendal-prep table; -1 when unknown) (dimensionless)"),
    ("mjd", "i4", "", "SDSS MJD of the observation (korvendal-prep table; -1 when unknown) (dimensionless)"),
    ("fiberid", "i4", "", "SDSS FIBERID (korvendal-prep table; -1 when unknown) (dimensionless)"),
    ("ra", "f8", "deg", "right ascension of the object (korvendal-prep table)"),
    ("dec", "f8", "deg", "declination of the object (korvendal-prep table)"),
    ("specobjid", "U20", "", "SDSS SPECOBJID (korvendal-prep table) (text)"),
    ("sdss_vdisp", "f8", "km / s", "velocity dispersion VDISP of the SDSS pipeline (korvendal-prep table)"),
    ("sdss_vdisp_err", "f8", "km / s", "its error VDISP_ERR (korvendal-prep table)"),
    ("fwhm_inst", "f8", "Angstrom", "rest-frame instrumental FWHM, median over the fit range (korvendal-prep "
     "table)"),
    ("flagged", "i4", "", "pixels flagged by korvendal-prep (-1 when unknown) (dimensionless)"),
]
ARRAY_COLUMNS = [("x", "light fraction (0-1) of each base element at l_norm, in the order of the base of the "
                       "galaxy (BASES rows of its base_id) (dimensionless)"),
                 ("m", "current mass fraction (0-1) of each base element, same order (dimensionless)"),
                 ("x_err", "spread of x over the chains, 0-1: a lower bound of its error (dimensionless)"),
                 ("m_err", "spread of m over the chains, 0-1: a lower bound of its error (dimensionless)"),
                 ("cert_x", "light fraction (0-1) of each base element in the certificate's best fractions, same "
                            "order (dimensionless)")]
_MINUS_ONE = {"zwarning", "flagged", "converged", "plate", "mjd", "fiberid"}

# Quality flags: bit, name, meaning. The thresholds are measured on the
# SDSS fixtures and on the example galaxy (see the user guide, "Quality
# flags"); an age or metallicity axis with fewer than three values has no
# edge of its own and raises no edge flag.
EDGE_YOUNG_SHARE = 0.30
EDGE_MH_SHARE = 0.75
POWER_LAW_SHARE = 0.15
CLIPPED_FRACTION_LIMIT = 0.05
CLIPPED_LINES_MIN = 10
CLIPPED_LINES_SHARE = 1.0 / 3.0
LOW_SN = 10.0
# The certificate's Δχ²_x above which a fit's fractions are taken to have
# stopped well short of their minimum: the recommended schedules end at
# 1-20 on the known-answer mocks and the mock plate and at 9-34 on NGC 3522
# (docs/validation.md, "The certificate"); the tests' quick schedule at
# 60-80 on the SDSS spectra and NGC 3522.
DELTA_CHI2_X_LIMIT = 50.0
QUALITY_BITS = [
    (1, "EDGE_YOUNG", f"more than {EDGE_YOUNG_SHARE:.0%} of the stellar light at the youngest age of the base: "
     "the galaxy may hold light younger than the base"),
    (2, "EDGE_MH_LOW", f"more than {EDGE_MH_SHARE:.0%} of the stellar light at the lowest [M/H] of the base"),
    (4, "EDGE_MH_HIGH", f"more than {EDGE_MH_SHARE:.0%} of the stellar light at the highest [M/H] of the base"),
    (8, "POWER_LAW", f"the power law carries more than {POWER_LAW_SHARE:.0%} of the light at l_norm"),
    (16, "NOT_CONVERGED", "the certificate or the seeds of korvendal-batch --seeds say the fit has not "
     "converged (converged 0; converged_why says why)"),
    (32, "SDSS_WARNING", "SDSS ZWARNING set or CLASS not GALAXY: not a galaxy, or its redshift in doubt"),
    (64, "RANGE", "the observed spectrum does not cover the whole fit range"),
    (128, "CLIPPED_MANY", f"more than {CLIPPED_FRACTION_LIMIT:.0%} of the fitted pixels clipped"),
    (256, "CLIPPED_LINES", f"at least {CLIPPED_LINES_MIN} clipped pixels, and {CLIPPED_LINES_SHARE:.0%} of "
     "them, within 10 A of emission lines: refit without clipping and mask the lines"),
    (512, "LOW_SN", f"S/N below {LOW_SN:g} in the S/N window"),
    (1024, "DELTA_CHI2_X", f"the certificate's delta chi-square of the fractions above {DELTA_CHI2_X_LIMIT:g}: "
     "the light fractions stopped short of their minimum; refit with a longer or the fast configuration"),
]
# Rest-frame (air) wavelengths of the strong optical emission lines, A.
EMISSION_LINES = [3726.0, 3728.8, 3868.8, 3889.0, 3967.5, 3970.1, 4101.7, 4340.5, 4861.3, 4958.9, 5006.8, 5197.9,
                  5200.3, 5875.6, 6300.3, 6363.8, 6548.0, 6562.8, 6583.5, 6716.4, 6730.8]
EMISSION_HALF_WIDTH = 10.0


def column_unit(unit: str, flux_unit: str = SDSS_FLUX_UNIT) -> str:
    """A column's unit with the flux and mass units filled in."""
    if unit == "FLUX":
        return flux_unit
    if unit == "MASS":
        import astropy.units as u
        return (u.Unit(flux_unit) * u.Unit(MASS_PER_FLUX)).to_string()
    return unit


def quality_header() -> List[tuple]:
    """The quality bits as FITS header cards (QFLAGn = name / meaning)."""
    return [(f"QFLAG{k}", name, meaning[:47]) for k, (bit, name, meaning) in
            ((b.bit_length() - 1, (b, n, m)) for b, n, m in QUALITY_BITS)]


def empty_row(n_base: int) -> dict:
    row = {}
    for name, kind, _, _ in COLUMNS:
        row[name] = "" if kind.startswith("U") else (np.nan if kind == "f8" else (-1 if name in _MINUS_ONE
                                                                                    else 0))
    row["seed_reported"] = 1
    for name, _ in ARRAY_COLUMNS:
        row[name] = np.full(n_base, np.nan)
    return row


def _log_status(log: str) -> Optional[str]:
    try:
        with open(log, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 200))
            last = f.read().decode("utf-8", "surrogateescape").rstrip("\n").split("\n")[-1]
    except OSError:
        return None
    return last[len(STATUS_PREFIX):].strip() if last.startswith(STATUS_PREFIX) else None


def fill_from_result(row: dict, result: "kio.Result", n_base: int, prep: Optional[dict]) -> None:
    """The values of a whole result (and of its prep row) into `row`."""
    h = result.header
    for col, key in (("spectrum", "arq_obs"), ("config", "arq_config"), ("base", "arq_base"), ("masks", "arq_masks")):
        if not row[col] and h.get(key):
            row[col] = str(h[key])[:PATH_WIDTH]
    for col, key in (("v0", "v0_min"), ("vd", "vd_min"), ("AV", "AV_min"), ("YAV", "YAV_min"),
                     ("chi2_Nl_eff", "chi2/Nl_eff"), ("adev", "adev"), ("SN", "SN_snwin"),
                     ("fobs_norm", "fobs_norm"), ("Mcor_tot", "Mcor_tot"), ("Mini_tot", "Mini_tot")):
        value = h.get(key)
        row[col] = np.nan if value is None else float(value)
    for col, key in (("Nl_eff", "Nl_eff"), ("flag_clip", "i_Clip_Bug_FLAG"), ("flag_rc_crash", "i_RC_Crash_FLAG"),
                     ("flag_burn_in", "i_Burn_In_FLAG"), ("n_censored", "n_censored_weights")):
        value = h.get(key)
        row[col] = 0 if value is None else int(value)
    for weighting in ("light", "mass"):
        means = kio.mean_population(result, weighting)
        row[f"log_age_{weighting}"] = means.log_age
        row[f"log_age_{weighting}_spread"] = means.log_age_spread
        row[f"mh_{weighting}"] = means.mh
        row[f"mh_{weighting}_spread"] = means.mh_spread
    n = min(n_base, len(result.population["x_j"]))
    row["x"][:n] = result.population["x_j"][:n] / 100.0
    row["m"][:n] = result.population["Mcor_j"][:n] / 100.0
    if h.get("idum_orig") is not None:
        row["seed"] = int(h["idum_orig"])
    fill_shares(row, result)
    if prep is not None:
        corr = None
        if prep.get("lsf_path"):
            try:
                corr = kio.lsf_corrected_dispersion(result, *kio.read_lsf(prep["lsf_path"]))
                row["vd_corr_source"] = "lsf"
            except kio.KorvendalFileError:
                corr = None  # no line-width file: the median below
        if corr is None and prep.get("fwhm_inst_rest") is not None:
            corr = kio.result_corrected_dispersion(result, prep["fwhm_inst_rest"])
            row["vd_corr_source"] = "fwhm"
        if corr is not None:
            row["vd_corr"] = corr.vd_corrected
            row["sigma_inst"] = corr.sigma_inst
    fill_errors(row, result, n)


def fill_errors(row: dict, result: "kio.Result", n: int) -> None:
    """The errors of korvendal.io.fit_errors into `row` (n: the elements kept)."""
    errors = kio.fit_errors(result)
    for col in ("v0", "vd", "AV", "YAV", "log_age_light", "mh_light", "log_age_mass", "mh_mass"):
        row[f"{col}_err"] = errors[col]
    if np.isfinite(row["vd_corr"]) and row["vd_corr"] > 0.0:
        row["vd_corr_err"] = errors["vd"] * row["vd"] / row["vd_corr"]
    row["x_err"][:n] = errors["x"][:n]
    row["m_err"][:n] = errors["m"][:n]


def fill_shares(row: dict, result: "kio.Result") -> None:
    """The shares of the light at the base's edges and in the power law, and
    the clipped and missing pixels, of a whole result."""
    pop = result.population
    x = np.abs(np.asarray(pop["x_j"], dtype=np.float64))
    real = (pop["age_j"] > 0.0) & (pop["Z_j"] > 0.0)
    total, stellar = x.sum(), x[real].sum()
    row["light_power_law"] = float(x[~real].sum() / total) if total > 0.0 else np.nan
    if stellar > 0.0:
        ages, zs = pop["age_j"][real], pop["Z_j"][real]
        xs = x[real] / stellar
        for col, axis, at in (("light_young", ages, ages.min()), ("light_mh_low", zs, zs.min()),
                              ("light_mh_high", zs, zs.max())):
            # An axis of fewer than three values has no edge of its own.
            row[col] = float(xs[np.isclose(axis, at, rtol=1e-4)].sum()) if len(np.unique(axis)) >= 3 else np.nan
    s = result.spectrum
    wei, lam = np.asarray(s["wei"]), np.asarray(s["l_obs"])
    clipped = wei == kio.WEI_CLIPPED
    fitted = int(np.count_nonzero(wei > 0.0)) + int(np.count_nonzero(clipped))
    row["n_clipped"] = int(np.count_nonzero(clipped))
    row["clipped_fraction"] = float(row["n_clipped"] / fitted) if fitted else np.nan
    near = np.zeros(len(lam), dtype=bool)
    for line in EMISSION_LINES:
        near |= np.abs(lam - line) <= EMISSION_HALF_WIDTH
    row["clipped_on_lines"] = int(np.count_nonzero(clipped & near))
    inside = (lam >= result.header["l_ini"]) & (lam <= result.header["l_fin"])
    row["no_data_pixels"] = int(np.count_nonzero(inside & (wei == kio.WEI_NO_DATA)))


def quality_flags(row: dict) -> int:
    """The quality bits (QUALITY_BITS) of a filled row."""
    def above(col, limit):
        return np.isfinite(row[col]) and row[col] > limit
    raised = {
        "EDGE_YOUNG": above("light_young", EDGE_YOUNG_SHARE),
        "EDGE_MH_LOW": above("light_mh_low", EDGE_MH_SHARE),
        "EDGE_MH_HIGH": above("light_mh_high", EDGE_MH_SHARE),
        "POWER_LAW": above("light_power_law", POWER_LAW_SHARE),
        "NOT_CONVERGED": row["converged"] == 0,
        "SDSS_WARNING": row["zwarning"] > 0 or (bool(row["class"]) and row["class"].strip().upper() != "GALAXY"),
        "RANGE": row["no_data_pixels"] > 0,
        "CLIPPED_MANY": above("clipped_fraction", CLIPPED_FRACTION_LIMIT),
        "CLIPPED_LINES": row["clipped_on_lines"] >= max(CLIPPED_LINES_MIN, CLIPPED_LINES_SHARE * row["n_clipped"]),
        "LOW_SN": np.isfinite(row["SN"]) and row["SN"] < LOW_SN,
        "DELTA_CHI2_X": bool(np.isfinite(row["cert_delta_chi2_x"]) and row["cert_delta_chi2_x"] > DELTA_CHI2_X_LIMIT),
    }
    return sum(bit for bit, name, _ in QUALITY_BITS if raised[name])


def fill_from_certificate(row: dict, result: "kio.Result", n_base: int) -> None:
    """The certificate of the reported fit, when it has one."""
    c = result.certificate
    for name in ("cert_chi2_fit", "cert_chi2_min", "cert_delta_chi2_x", "cert_delta_chi2_joint", "cert_chi2_red",
                 "cert_log_age_light", "cert_mh_light") + tuple(f"cert_err_{p}" for p in CERTIFICATE_ERRORS):
        row[name] = np.nan
    row["cert_x"][:] = np.nan
    if c is None:
        return
    row["cert_chi2_fit"], row["cert_chi2_min"] = c.chi2_fit, c.chi2_min
    row["cert_delta_chi2_x"], row["cert_delta_chi2_joint"] = c.delta_chi2_x, c.delta_chi2_joint
    row["cert_chi2_red"] = getattr(c, "chi2_red", np.nan)
    for p in CERTIFICATE_ERRORS:
        row[f"cert_err_{p}"] = c.sigma_scaled.get(p, np.nan)
    n = min(n_base, len(c.x_min))
    row["cert_x"][:n] = c.x_min[:n]
    pop = getattr(result, "population", None)  # a step file has none
    if not pop:
        return
    real = (pop["age_j"] > 0.0) & (pop["Z_j"] > 0.0)
    if len(c.x_min) == len(real):
        w = c.x_min[real]
        if w.sum() > 0:
            row["cert_log_age_light"] = float((w * np.log10(pop["age_j"][real])).sum() / w.sum())
            row["cert_mh_light"] = float((w * np.log10(pop["Z_j"][real] / kio.SOLAR_Z)).sum() / w.sum())


def read_spread(output: str) -> Optional[tuple]:
    """OUTPUT.spread (korvendal-batch --seeds): ([(seed number s, values,
    file)], spreads) for the seeds that ended, or None."""
    try:
        with open(output + SPREAD_TABLE, encoding="utf-8", errors="surrogateescape") as f:
            lines = [l.split() for l in f.read().split("\n") if l.strip() and not l.startswith("#")]
    except OSError:
        return None
    if not lines or lines[-1][0] != "spread" or len(lines[-1]) != 1 + len(SPREAD_COLUMNS):
        return None
    try:
        seeds = []
        for s, l in enumerate(lines[:-1], start=1):
            values = [float(v) for v in l[1:1 + len(SPREAD_COLUMNS)]]
            if all(np.isfinite(values)):
                seeds.append((s, values, output if s == 1 else f"{output}{SEEDS_FOLDER}/{s}.out"))
        spreads = [float(v) for v in lines[-1][1:]]
    except ValueError:
        return None  # not a table the batch tool wrote: no spreads
    return seeds, spreads


def fill_from_spread(row: dict, spread: Optional[tuple]) -> None:
    """The spreads over seeds of OUTPUT.spread, when it is there."""
    if spread is None:
        return
    seeds, spreads = spread
    row["n_seeds"] = len(seeds)
    for name, value in zip(SPREAD_COLUMNS, spreads):
        row[f"seeds_{name}"] = value


def best_seed(spread: Optional[tuple]) -> tuple:
    """(s, file, chi-square of seed 1 less the lowest) of the seed with the
    lowest chi-square (the first of equals); (1, None, nan) without seeds."""
    if spread is None or not spread[0]:
        return 1, None, np.nan
    seeds = spread[0]
    best = min(seeds, key=lambda t: (t[1][0], t[0]))
    own = next((t for t in seeds if t[0] == 1), None)
    return best[0], best[2], (own[1][0] - best[1][0]) if own else np.nan


def newton_step(cert: "kio.Certificate") -> dict:
    """The step -H^-1 g of the certificate's profile over the parameters it
    measured (finite errors), by name."""
    keep = [i for i, p in enumerate(cert.profiled) if np.isfinite(cert.sigma.get(p, np.nan))]
    if not keep or not hasattr(cert, "hessian") or not hasattr(cert, "gradient"):
        return {}
    try:
        step = -np.linalg.solve(cert.hessian[np.ix_(keep, keep)], cert.gradient[keep])
    except np.linalg.LinAlgError:
        return {}
    return {cert.profiled[i]: float(d) for i, d in zip(keep, step)}


def judge_converged(row: dict, result: "kio.Result") -> None:
    """`converged` and `converged_why` of the row (rule above)."""
    c = result.certificate
    n_seeds = row["n_seeds"]
    if c is None and n_seeds < 2:
        row["converged"], row["converged_why"] = -1, "no certificate and fewer than two seeds"
        return
    why = []
    err = c.sigma_scaled if c is not None else {}
    if c is not None:
        if c.solver_status != "solved":
            why.append(f"certificate solver {c.solver_status}")
        light = kio.mean_population(result, "light")
        at_minimum = bool(c.delta_chi2_x <= CONVERGED_DCHI2_X)  # False when not a number
        if not at_minimum and not abs(row["cert_log_age_light"] - light.log_age) <= CONVERGED_AGE:
            why.append("fractions: age")
        if not at_minimum and not abs(row["cert_mh_light"] - light.mh) <= CONVERGED_MH:
            why.append("fractions: [M/H]")
        if "v0" in c.profiled and not err.get("v0", np.nan) <= CONVERGED_V0_ERR:
            why.append("v0 unmeasured")
        if "vd" in c.profiled and not err.get("vd", np.nan) <= CONVERGED_VD_ERR * max(abs(c.vd), 1.0):
            why.append("vd unmeasured")
        step = newton_step(c)
        def allowed(p):
            a = CONVERGED_SIGMAS * err.get(p, np.nan)
            return max(a, CONVERGED_AV_FLOOR) if p in ("AV", "YAV") else a
        off = [p for p, d in step.items() if not abs(d) <= allowed(p)]
        if off:
            why.append("off the minimum: " + ",".join(off))
    if n_seeds >= 2:
        for p in ("v0", "vd", "AV"):
            e = err.get(p, np.nan)
            if np.isfinite(e) and not row[f"seeds_{p}"] <= CONVERGED_SIGMAS * e:
                why.append(f"seeds: {p}")
        for p in ("log_age_light", "log_age_mass"):
            if not row[f"seeds_{p}"] <= CONVERGED_AGE:
                why.append(f"seeds: {p.replace('log_', '')}")
    row["converged"] = 0 if why else 1
    row["converged_why"] = "; ".join(why)[:60]


def fill_from_prep(row: dict, prep: Optional[dict]) -> None:
    if prep is None:
        return
    if prep.get("z") is not None:
        row["z"] = prep["z"]
    if prep.get("zwarning") is not None:
        row["zwarning"] = prep["zwarning"]
    row["class"] = (prep.get("class") or "")[:12]
    row["subclass"] = (prep.get("subclass") or "")[:24]
    row["specobjid"] = (prep.get("specobjid") or "")[:20]
    for col, key in (("fwhm_inst", "fwhm_inst_rest"), ("flagged", "flagged"), ("plate", "plate"), ("mjd", "mjd"),
                     ("fiberid", "fiberid"), ("ra", "ra"), ("dec", "dec"), ("sdss_vdisp", "sdss_vdisp"),
                     ("sdss_vdisp_err", "sdss_vdisp_err")):
        if prep.get(key) is not None:
            row[col] = prep[key]


def fill_fitted(row: dict, own: "kio.Result", output: str, n_base: int, prep: Optional[dict]) -> None:
    """A fitted galaxy's row from its own result `own` (at `output`): its
    seeds' spreads, the values of the seed of the lowest chi-square, that
    fit's certificate and the converged verdict."""
    spread = read_spread(output)
    fill_from_spread(row, spread)
    s, best_file, gap = best_seed(spread)
    result = kio.read_result(best_file) if s > 1 else own
    row["seed_reported"], row["seeds_delta_chi2"] = s, gap
    fill_from_result(row, result, n_base, prep)
    fill_from_certificate(row, result, n_base)
    judge_converged(row, result)


def _fill_from_status(row: dict, status, output: str, n_base: int, prep: Optional[dict]) -> dict:
    """The row of a grid row's galaxy whose status korvendal.state decided."""
    row["status"], row["reason"] = status.status, cut(status.reason, REASON_WIDTH)
    if status.fit_seed is not None:
        row["seed"] = status.fit_seed
    # Another spectrum's values are not this row's; a fit with another seed
    # or of changed inputs is this spectrum's, flagged by its status.
    if status.result is not None and status.status in ("done", "reseeded", "changed") and \
            hasattr(status.result, "population"):
        try:
            fill_fitted(row, status.result, output, n_base, prep)
        except (kio.KorvendalFileError, ValueError, KeyError, IndexError) as exc:
            row["status"], row["reason"] = "failed", cut(str(exc), REASON_WIDTH)
            for name, _ in ARRAY_COLUMNS:
                row[name][:] = np.nan
            return row
        row["quality"] = quality_flags(row)
    return row


def galaxy_row(output: str, n_base: int, prep: Optional[dict] = None, abort_file: Optional[str] = None,
               log: Optional[str] = None, fit_mode: str = "FIT", status=None) -> dict:
    """The row of one galaxy whose result goes to `output` (paths as they
    are to be opened); never raises for what stands (or not) at `output`.
    `status` (a korvendal.state.Status) gives the status decided for a grid
    row, with the result it read."""
    row = empty_row(n_base)
    fill_from_prep(row, prep)
    if status is not None:
        return _fill_from_status(row, status, output, n_base, prep)
    try:
        kind, detail = output_kind(output)
        if kind == "missing" and abort_file and abort_file != output:
            akind, areason = output_kind(abort_file)
            if akind == "abort":
                kind, detail = akind, areason
    except OSError as exc:
        kind, detail = "unreadable", exc.strerror
    if kind == "abort":
        row["status"], row["reason"] = "aborted", (detail or "")[:REASON_WIDTH]
        return row
    if kind == "unreadable":
        row["status"], row["reason"] = "failed", f"cannot read {output}: {detail}"[:REASON_WIDTH]
        return row
    status = _log_status(log) if log else None
    if kind == "missing":
        if status not in (None, "0"):
            row["status"], row["reason"] = "failed", f"exit status {status}"
        elif status == "0":
            row["status"], row["reason"] = "failed", "exit status 0 but no output file"
        else:
            row["status"] = "missing"
        return row
    if kind == "placeholder":
        row["status"], row["reason"] = "failed", "only the placeholder of an unfinished or stopped fit"
        return row
    try:
        if fit_mode == "PDF":
            fill_from_certificate(row, kio.read_pdf(output), n_base)
        else:
            fill_fitted(row, kio.read_result(output), output, n_base, prep)
    except (kio.KorvendalFileError, ValueError, KeyError, IndexError) as exc:
        row["status"], row["reason"] = "failed", str(exc)[:REASON_WIDTH]
        for name, _ in ARRAY_COLUMNS:
            row[name][:] = np.nan
        return row
    if status not in (None, "", "0"):
        row["status"], row["reason"] = "failed", f"exit status {status}"
        return row
    row["status"] = "done"
    if fit_mode != "PDF":
        row["quality"] = quality_flags(row)
    return row


def table(rows: Iterable[dict], n_base: int, flux_unit: str = SDSS_FLUX_UNIT):
    """An astropy Table of `rows` with the catalogue's columns, units and
    descriptions."""
    from astropy.table import Column, Table
    rows = list(rows)
    cols = []
    for name, kind, unit, description in COLUMNS:
        data = np.array([r[name] for r in rows], dtype=kind) if rows else np.zeros(0, dtype=kind)
        unit = column_unit(unit, flux_unit)
        cols.append(Column(data, name=name, unit=unit or None, description=description))
    for name, description in ARRAY_COLUMNS:
        data = np.array([r[name] for r in rows], dtype="f8").reshape(len(rows), n_base)
        cols.append(Column(data, name=name, description=description))
    return Table(cols)


# The table of the bases a catalogue's rows were fitted with (HDU 2 of the
# FITS catalogue, the "bases" entry of the ECSV header): one row per element
# of each base, in the order of the x and m arrays of the rows with its
# base_id.
BASE_COLUMNS = [
    ("base_id", "i2", "", "base id of the catalogue rows fitted with this base (dimensionless)"),
    ("base", f"U{PATH_WIDTH}", "", "base file (text)"),
    ("j", "i2", "", "index of the element in the x and m arrays, from 1 (dimensionless)"),
    ("file", f"U{PATH_WIDTH}", "", "spectrum file of the element; (power law) for the built-in one (text)"),
    ("age", "f8", "yr", "age of the element; 0 for the power law"),
    ("log_age", "f8", "", "log10(age / yr) (dimensionless, log yr)"),
    ("Z", "f8", "", "metallicity Z (dimensionless)"),
    ("mh", "f8", "", "[M/H] = log10(Z / 0.019), dex (dimensionless)"),
    ("component", "U20", "", "component name (text)"),
    ("yav_flag", "i2", "", "extra-extinction flag: not 0, the element gets YAV too (dimensionless)"),
    ("mstars", "f8", "", "fraction of the initial mass still in stars (dimensionless)"),
    ("afe", "f8", "", "[alpha/Fe], dex (dimensionless)"),
]


class Bases:
    """The distinct bases of a catalogue, each with its id (from 1): a base
    file as a configuration uses it (with or without the built-in power
    law, which follows the file's elements)."""

    def __init__(self):
        self.ids: Dict[tuple, int] = {}
        self.rows: List[dict] = []

    def add(self, base: str, elements: List[dict], power_law: bool) -> int:
        key = (base, bool(power_law))
        if key not in self.ids:
            self.ids[key] = len(self.ids) + 1
            listed = list(elements) + ([{"file": "(power law)", "age": 0.0, "Z": 0.0, "component": "PowerLaw",
                                         "yav_flag": 0, "mstars": 0.0, "afe": 0.0}] if power_law else [])
            for j, e in enumerate(listed, 1):
                row = dict(e, base_id=self.ids[key], base=base[:PATH_WIDTH], j=j)
                row["log_age"] = float(np.log10(e["age"])) if e["age"] > 0.0 else np.nan
                row["mh"] = float(np.log10(e["Z"] / kio.SOLAR_Z)) if e["Z"] > 0.0 else np.nan
                self.rows.append(row)
        return self.ids[key]

    def size(self, base: str, power_law: bool) -> int:
        return sum(1 for r in self.rows if r["base_id"] == self.ids[(base, bool(power_law))])

    def table(self):
        from astropy.table import Column, Table
        return Table([Column(np.array([r[name] for r in self.rows], dtype=kind) if self.rows else
                             np.zeros(0, dtype=kind), name=name, unit=unit or None, description=description)
                      for name, kind, unit, description in BASE_COLUMNS])


def result_elements(result: "kio.Result") -> tuple:
    """The elements of a result's base as its population table gives them
    (no file names), and whether its last element is the built-in power law."""
    pop = result.population
    power_law = int(result.header.get("i_FitPowerLaw") or 0) in (1, 2)
    n = len(pop["age_j"]) - (1 if power_law else 0)
    elements = [{"file": "", "age": float(pop["age_j"][j]), "Z": float(pop["Z_j"][j]),
                 "component": str(pop["component_j"][j]), "yav_flag": int(pop["YAV_flag"][j]),
                 "mstars": float(pop["Mstars"][j]), "afe": float(pop["aFe_j"][j])} for j in range(n)]
    return elements, power_law


def _fits_table_hdu(t, cards=()):
    """The BinTableHDU astropy writes for `t` (descriptions kept in the
    header for astropy's reader), with each description also as TCOMMn and
    as the comment of TTYPEn, and `cards` added."""
    import io

    from astropy.io import fits
    buf = io.BytesIO()
    t.write(buf, format="fits")
    buf.seek(0)
    with fits.open(buf) as hdul:
        hdu = hdul[1].copy()
    def fitted(key, value, comment):
        # The comment cut to what the card holds (80 characters).
        room = 80 - max(30, len(fits.Card(key, value).image.rstrip())) - 3
        return comment[:max(0, room)]

    for k, name in enumerate(t.colnames, 1):
        description = t[name].description or ""
        unitless = t[name].unit is None and t[name].dtype.kind not in "US"
        key = f"TTYPE{k}"
        hdu.header.comments[key] = fitted(key, name, "dimensionless" if unitless else description)
        hdu.header.insert(key, (f"TCOMM{k}", description), after=True)
    for key, value, *comment in cards:
        hdu.header[key] = (value, fitted(key, value, comment[0] if comment else ""))
    return hdu


class CatalogueWriter:
    """Writes a catalogue of `n_rows` rows to `path` (.fits or .ecsv) block
    by block: add() rows, then close(). `header` holds (keyword, value,
    comment) cards of provenance for the table's header (the ECSV's meta);
    `bases`, a :class:`Bases`, becomes HDU 2 ("BASES") of a FITS catalogue
    and the "bases" entry of an ECSV header."""

    BLOCK = 500

    def __init__(self, path: str, n_rows: int, n_base: int, header=(), bases: Optional[Bases] = None,
                 flux_unit: str = SDSS_FLUX_UNIT):
        ext = os.path.splitext(path)[1].lower()
        if ext not in (".fits", ".ecsv"):
            raise ValueError(f"{path}: the catalogue's name must end in .fits or .ecsv")
        self.path, self.ext, self.n_rows, self.n_base = path, ext, n_rows, n_base
        self.header = list(header) + quality_header()
        self.bases = bases
        self.flux_unit = flux_unit
        self.tmp = None
        self.block: List[dict] = []
        self.written = 0
        self.stream = None
        self.out = None

    def add(self, row: dict) -> None:
        self.block.append(row)
        if len(self.block) >= self.BLOCK:
            self._flush()

    def _flush(self) -> None:
        if not self.block and self.written:
            return
        t = table(self.block, self.n_base, self.flux_unit)
        if self.ext == ".fits":
            from astropy.io import fits
            # Text columns as bytes: names pass through unchanged, whatever
            # they hold (a FITS text column is ASCII to astropy).
            for name in t.colnames:
                if t[name].dtype.kind == "U":
                    width = t[name].dtype.itemsize // 4
                    data = np.array([encode(cut(str(v), width)) for v in t[name]], dtype=f"S{width}")
                    t.replace_column(name, type(t[name])(data, name=name, unit=t[name].unit,
                                                         description=t[name].description))
            hdu = _fits_table_hdu(t, self.header)
            if self.stream is None:
                header = hdu.header.copy()
                header["NAXIS2"] = self.n_rows
                header["EXTNAME"] = "CATALOGUE"
                self.stream = fits.StreamingHDU(self._temporary(), header)
            if len(self.block):
                # The block's rows as FITS stores them: its data part, written
                # by astropy itself, after the primary and the table header.
                import io
                buf = io.BytesIO()
                fits.HDUList([fits.PrimaryHDU(), hdu]).writeto(buf)
                start = 2880 + len(hdu.header.tostring())
                size = hdu.header["NAXIS1"] * hdu.header["NAXIS2"]
                self.stream.write(np.frombuffer(buf.getvalue()[start:start + size], dtype=np.uint8))
        else:
            import io
            buf = io.StringIO()
            if self.out is None:
                for key, value, *comment in self.header:
                    t.meta[key] = value
                t.meta["quality_bits"] = {name: [bit, meaning] for bit, name, meaning in QUALITY_BITS}
                if self.bases is not None:
                    t.meta["bases"] = [{k: (v.item() if hasattr(v, "item") else v) for k, v in r.items()}
                                       for r in self.bases.rows]
            t.write(buf, format="ascii.ecsv")
            text = buf.getvalue()
            if self.out is None:
                self.out = open(self._temporary(), "w", encoding="utf-8", errors="surrogateescape")
                self.out.write(text)
            else:
                lines = text.split("\n")
                # Leave out the header (comment lines) and the line of column names.
                start = next(i for i, l in enumerate(lines) if not l.startswith("#")) + 1
                self.out.write("\n".join(lines[start:]))
        self.written += len(self.block)
        self.block = []

    def _temporary(self):
        """A new temporary beside the catalogue (never a link's target)."""
        import tempfile
        folder, name = os.path.split(self.path)
        fd, self.tmp = tempfile.mkstemp(prefix=f".{name[:80]}.", suffix=".tmp", dir=folder or ".")
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(fd, 0o666 & ~umask)
        if self.ext == ".fits":
            os.close(fd)  # astropy opens the (new, empty) temporary by its name
            return self.tmp
        return fd

    def close(self) -> None:
        self._flush()
        if self.written != self.n_rows:
            raise ValueError(f"{self.path}: {self.written} rows written, {self.n_rows} announced")
        if self.stream is not None:
            self.stream.close()
            if self.bases is not None:
                from astropy.io import fits
                hdu = _fits_table_hdu(self.bases.table())
                hdu.header["EXTNAME"] = "BASES"
                fits.append(self.tmp, hdu.data, hdu.header)
        if self.out is not None:
            self.out.close()
        os.replace(self.tmp, self.path)

    def abandon(self) -> None:
        for f in (self.stream, self.out):
            try:
                if f is not None:
                    f.close()
            except Exception:  # the temporary file goes anyway
                pass
        try:
            if self.tmp is not None:
                os.remove(self.tmp)
        except OSError:
            pass


# ---------------------------------------------------------------------------
# A folder of results as one table.

def read_folder(folder: str, pattern: str = "*.out", prep_table: Optional[str] = None) -> "astropy.table.Table":
    """The result and abort files in `folder` matching `pattern`, as an
    astropy ``Table`` with the columns of korvendal-collect's catalogue (see
    this module), one row per file in name order. A file that
    cannot be read is a "failed" row with its error. The korvendal-prep
    table `prep_table` (default: the one found near each result, see
    :func:`korvendal.io.find_prep_row`) gives redshift, ZWARNING, CLASS and the
    instrumental FWHM of the resolution-corrected dispersion."""
    import glob

    paths = sorted(glob.glob(os.path.join(folder, pattern)))
    prep_rows = kio.read_prep_table(prep_table) if prep_table else None
    n_base = 0
    preps = []
    for path in paths:
        prep = None
        try:
            result = kio.read_result(path)
            n_base = max(n_base, result.N_base)
            if prep_rows is not None:
                prep = kio.prep_row(result, prep_rows)
            else:
                prep = kio.find_prep_row(result)
        except kio.KorvendalFileError:
            pass
        preps.append(prep)
    rows = []
    bases = Bases()
    for path, prep in zip(paths, preps):
        row = galaxy_row(path, n_base, prep)
        row["output"] = path[:PATH_WIDTH]
        try:
            result = kio.read_result(path)
            row["base_id"] = bases.add(str(result.header.get("arq_base", "")), *result_elements(result))
        except (kio.KorvendalFileError, KeyError, ValueError):
            pass
        rows.append(row)
    t = table(rows, n_base)
    t.meta["bases"] = bases.rows
    return t
