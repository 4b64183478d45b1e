"""One table of a survey's fits: one row per galaxy, from its result file
(or abort file) and its row of the korvendal-prep table, with numpy and
astropy.

The columns are ``COLUMNS`` (name, numpy type, unit, description) plus the
two array columns ``x`` and ``m`` (the light and mass fraction of each base
element, as fractions, NaN past a galaxy's own base). ``status`` is one of
``STATUSES``: "done" (a whole result), "aborted" (an abort file; ``reason``
gives its reason), "failed" (a result file that cannot be read, a fit that
stopped: ``reason`` says why) and "missing" (nothing written yet).

:class:`CatalogueWriter` writes the rows to a FITS binary table or an ECSV
file block by block, so that its memory does not grow with the number of
rows; :func:`table` makes an astropy ``Table`` of rows in memory.
"""

import os
from typing import Dict, Iterable, List, Optional

import numpy as np

import korvendal_io as kio
from korvendal_files import output_kind

STATUSES = ("done", "aborted", "failed", "missing")
PATH_WIDTH = 100  # the program's paths are at most 100 characters
REASON_WIDTH = 200
STATUS_PREFIX = "korvendal-batch: exit status "
SPREAD_TABLE = ".spread"  # korvendal-batch --seeds: beside the output file
SEEDS_FOLDER = ".seeds"   # korvendal-batch --seeds: OUTPUT.seeds/s.out
SPREAD_COLUMNS = ["chi2", "v0", "vd", "AV", "log_age_light", "log_age_mass"]
# The converged rule (see the user guide, "Is a fit converged?"). A fit is
# converged when its certificate shows it at the minimum in what matters
# and its seeds agree within the fit's errors:
#  - the certificate's best fractions give the same light-weighted mean log
#    age and [M/H] as the fit's, within CONVERGED_AGE and CONVERGED_MH;
#  - the kinematics are measured: the chi-square profiled over the
#    fractions is curved in v0 and vd (finite errors), and a Newton step in
#    (v0, vd, AV, YAV) would gain at most CONVERGED_JOINT in chi-square,
#    scaled by the reduced chi-square;
#  - with two seeds or more: the spreads of v0, vd and AV over the seeds are
#    at most CONVERGED_SIGMAS times the fit's errors (sigma_scaled of the
#    certificate), and those of the mean log ages at most CONVERGED_AGE.
CONVERGED_AGE = 0.05     # dex, light-weighted mean log age
CONVERGED_MH = 0.05      # dex, light-weighted mean [M/H]
CONVERGED_JOINT = 4.0    # chi-square / chi2_red
CONVERGED_SIGMAS = 2.0
CERTIFICATE_ERRORS = ("v0", "vd", "AV", "YAV")

# name, numpy type, unit, description
COLUMNS = [
    ("row", "i4", "", "row of the grid (from 1; 0 when read from a folder)"),
    ("spectrum", f"U{PATH_WIDTH}", "", "observed spectrum file"),
    ("output", f"U{PATH_WIDTH}", "", "result file"),
    ("config", f"U{PATH_WIDTH}", "", "configuration file"),
    ("base", f"U{PATH_WIDTH}", "", "base file"),
    ("masks", f"U{PATH_WIDTH}", "", "masks file"),
    ("status", "U7", "", "done, aborted, failed or missing"),
    ("reason", f"U{REASON_WIDTH}", "", "why a galaxy was aborted or failed"),
    ("v0", "f8", "km / s", "velocity shift of the best model"),
    ("vd", "f8", "km / s", "velocity dispersion of the best model"),
    ("vd_corr", "f8", "km / s", "dispersion corrected for the resolution difference to the base"),
    ("sigma_inst", "f8", "km / s", "instrumental term of the correction (negative: spectrum sharper than base)"),
    ("AV", "f8", "mag", "V-band extinction"),
    ("YAV", "f8", "mag", "extra V-band extinction of the flagged elements"),
    ("chi2_Nl_eff", "f8", "", "chi-square per effective pixel"),
    ("adev", "f8", "", "mean relative deviation of model and spectrum, percent"),
    ("Nl_eff", "i4", "", "pixels in the fit"),
    ("SN", "f8", "", "S/N in the S/N window"),
    ("fobs_norm", "f8", "", "normalisation flux, in the spectrum's flux units"),
    ("log_age_light", "f8", "", "light-weighted mean log10(age / yr)"),
    ("log_age_light_spread", "f8", "", "its spread over the chains"),
    ("mh_light", "f8", "", "light-weighted mean [M/H]"),
    ("mh_light_spread", "f8", "", "its spread over the chains"),
    ("log_age_mass", "f8", "", "mass-weighted mean log10(age / yr)"),
    ("log_age_mass_spread", "f8", "", "its spread over the chains"),
    ("mh_mass", "f8", "", "mass-weighted mean [M/H]"),
    ("mh_mass_spread", "f8", "", "its spread over the chains"),
    ("Mcor_tot", "f8", "solMass", "stellar mass now (in the program's units: scales with flux unit and distance)"),
    ("Mini_tot", "f8", "solMass", "stellar mass formed (same units)"),
    ("flag_clip", "i2", "", "clipping warning flag"),
    ("flag_rc_crash", "i2", "", "extinction-series warning flag"),
    ("flag_burn_in", "i2", "", "burn-in warning flag"),
    ("n_censored", "i4", "", "censored pixel weights"),
    ("n_seeds", "i2", "", "seeds the galaxy was fitted with (korvendal-batch --seeds; 0: its first alone)"),
    ("seeds_chi2", "f8", "", "spread (largest less smallest) of the chi-square over the seeds"),
    ("seeds_v0", "f8", "km / s", "spread of v0 over the seeds"),
    ("seeds_vd", "f8", "km / s", "spread of vd over the seeds"),
    ("seeds_AV", "f8", "mag", "spread of AV over the seeds"),
    ("seeds_log_age_light", "f8", "", "spread of the light-weighted mean log age over the seeds"),
    ("seeds_log_age_mass", "f8", "", "spread of the mass-weighted mean log age over the seeds"),
    ("seed_reported", "i2", "", "which seed's fit the row reports: 1 the galaxy's own (its OUTPUT), s > 1 its "
     "s-th seed of korvendal-batch --seeds (OUTPUT.seeds/s.out), taken for the lowest chi-square"),
    ("seeds_delta_chi2", "f8", "", "chi-square of the galaxy's own fit less that of the reported (best) seed"),
    ("converged", "i2", "", "1: certificate and seeds agree within the errors (user guide, Is a fit converged?); "
     "0: they do not; -1: no certificate and fewer than two seeds"),
    ("converged_why", "U60", "", "what failed the converged test, empty when converged"),
    ("cert_chi2_fit", "f8", "", "exact chi-square of the reported fit (certificate OUTPUT.cert)"),
    ("cert_chi2_min", "f8", "", "minimum of the chi-square over the light fractions at the fit's AV, YAV, v0, vd"),
    ("cert_delta_chi2_x", "f8", "", "cert_chi2_fit less cert_chi2_min: how far the fractions are from their best"),
    ("cert_delta_chi2_joint", "f8", "", "chi-square a Newton step in v0, vd, AV (YAV) would still gain"),
    ("cert_chi2_red", "f8", "", "cert_chi2_min per degree of freedom"),
    ("cert_err_v0", "f8", "km / s", "formal 1-sigma error of v0 (profiled chi-square, scaled by cert_chi2_red)"),
    ("cert_err_vd", "f8", "km / s", "formal 1-sigma error of vd (same)"),
    ("cert_err_AV", "f8", "mag", "formal 1-sigma error of AV (same)"),
    ("cert_err_YAV", "f8", "mag", "formal 1-sigma error of YAV (same; NaN when not fitted)"),
    ("cert_log_age_light", "f8", "", "light-weighted mean log10(age / yr) of the certificate's best fractions"),
    ("cert_mh_light", "f8", "", "light-weighted mean [M/H] of the certificate's best fractions"),
    ("z", "f8", "", "redshift (korvendal-prep table)"),
    ("zwarning", "i4", "", "ZWARNING (korvendal-prep table; -1 when unknown)"),
    ("class", "U12", "", "CLASS (korvendal-prep table)"),
    ("fwhm_inst", "f8", "Angstrom", "rest-frame instrumental FWHM (korvendal-prep table)"),
    ("flagged", "i4", "", "pixels flagged by korvendal-prep (-1 when unknown)"),
]
ARRAY_COLUMNS = [("x", "light fraction of each base element"), ("m", "mass fraction of each base element"),
                 ("cert_x", "light fraction of each base element in the certificate's best fractions")]


def empty_row(n_base: int) -> dict:
    row = {}
    for name, kind, _, _ in COLUMNS:
        row[name] = "" if kind.startswith("U") else (np.nan if kind == "f8" else (-1 if name in (
            "zwarning", "flagged", "converged") else (1 if name == "seed_reported" else 0)))
    for name, _ in ARRAY_COLUMNS:
        row[name] = np.full(n_base, np.nan)
    return row


def _log_status(log: str) -> Optional[str]:
    try:
        with open(log, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 200))
            last = f.read().decode("latin-1").rstrip("\n").split("\n")[-1]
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
    if prep is not None and prep.get("fwhm_inst_rest") is not None:
        corr = kio.result_corrected_dispersion(result, prep["fwhm_inst_rest"])
        row["vd_corr"] = corr.vd_corrected
        row["sigma_inst"] = corr.sigma_inst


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
        with open(output + SPREAD_TABLE) as f:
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


def judge_converged(row: dict, result: "kio.Result") -> None:
    """`converged` and `converged_why` of the row (rule above)."""
    c = result.certificate
    n_seeds = row["n_seeds"]
    if c is None and n_seeds < 2:
        row["converged"], row["converged_why"] = -1, "no certificate and fewer than two seeds"
        return
    why = []
    if c is not None:
        if c.solver_status != "solved":
            why.append(f"certificate solver {c.solver_status}")
        light = kio.mean_population(result, "light")
        if not abs(row["cert_log_age_light"] - light.log_age) <= CONVERGED_AGE:
            why.append("fractions: age")
        if not abs(row["cert_mh_light"] - light.mh) <= CONVERGED_MH:
            why.append("fractions: [M/H]")
        kin = [p for p in ("v0", "vd") if p in c.profiled]
        if any(not np.isfinite(c.sigma_scaled.get(p, np.nan)) for p in kin):
            why.append("kinematics unmeasured")
        red = c.chi2_red if np.isfinite(getattr(c, "chi2_red", np.nan)) and c.chi2_red > 0 else 1.0
        if not c.delta_chi2_joint / red <= CONVERGED_JOINT:
            why.append("kinematics/extinction off the minimum")
    if n_seeds >= 2:
        for p in ("v0", "vd", "AV"):
            err = c.sigma_scaled.get(p, np.nan) if c is not None else np.nan
            if np.isfinite(err) and not row[f"seeds_{p}"] <= CONVERGED_SIGMAS * err:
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
    if prep.get("fwhm_inst_rest") is not None:
        row["fwhm_inst"] = prep["fwhm_inst_rest"]
    if prep.get("flagged") is not None:
        row["flagged"] = prep["flagged"]


def galaxy_row(output: str, n_base: int, prep: Optional[dict] = None, abort_file: Optional[str] = None,
               log: Optional[str] = None, fit_mode: str = "FIT") -> dict:
    """The row of one galaxy whose result goes to `output` (paths as they
    are to be opened); never raises for what stands (or not) at `output`."""
    row = empty_row(n_base)
    fill_from_prep(row, prep)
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
            spread = read_spread(output)
            fill_from_spread(row, spread)
            s, best_file, gap = best_seed(spread)
            result = kio.read_result(best_file if s > 1 else output)
            row["seed_reported"], row["seeds_delta_chi2"] = s, gap
            fill_from_result(row, result, n_base, prep)
            fill_from_certificate(row, result, n_base)
            judge_converged(row, result)
    except (kio.KorvendalFileError, ValueError, KeyError, IndexError) as exc:
        row["status"], row["reason"] = "failed", str(exc)[:REASON_WIDTH]
        for name, _ in ARRAY_COLUMNS:
            row[name][:] = np.nan
        return row
    if status not in (None, "", "0"):
        row["status"], row["reason"] = "failed", f"exit status {status}"
        return row
    row["status"] = "done"
    return row


def table(rows: Iterable[dict], n_base: int):
    """An astropy Table of `rows` with the catalogue's columns and units."""
    from astropy.table import Column, Table
    rows = list(rows)
    cols = []
    for name, kind, unit, description in COLUMNS:
        data = np.array([r[name] for r in rows], dtype=kind) if rows else np.zeros(0, dtype=kind)
        cols.append(Column(data, name=name, unit=unit or None, description=description))
    for name, description in ARRAY_COLUMNS:
        data = np.array([r[name] for r in rows], dtype="f8").reshape(len(rows), n_base)
        cols.append(Column(data, name=name, description=description))
    return Table(cols)


class CatalogueWriter:
    """Writes a catalogue of `n_rows` rows to `path` (.fits or .ecsv) block
    by block: add() rows, then close()."""

    BLOCK = 500

    def __init__(self, path: str, n_rows: int, n_base: int):
        ext = os.path.splitext(path)[1].lower()
        if ext not in (".fits", ".ecsv"):
            raise ValueError(f"{path}: the catalogue's name must end in .fits or .ecsv")
        self.path, self.ext, self.n_rows, self.n_base = path, ext, n_rows, n_base
        self.tmp = f"{path}.{os.getpid()}.tmp"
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
        t = table(self.block, self.n_base)
        if self.ext == ".fits":
            from astropy.io import fits
            hdu = fits.table_to_hdu(t)
            if self.stream is None:
                header = hdu.header.copy()
                header["NAXIS2"] = self.n_rows
                header["EXTNAME"] = "CATALOGUE"
                self.stream = fits.StreamingHDU(self.tmp, header)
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
            t.write(buf, format="ascii.ecsv")
            text = buf.getvalue()
            if self.out is None:
                self.out = open(self.tmp, "w")
                self.out.write(text)
            else:
                lines = text.split("\n")
                # Leave out the header (comment lines) and the line of column names.
                start = next(i for i, l in enumerate(lines) if not l.startswith("#")) + 1
                self.out.write("\n".join(lines[start:]))
        self.written += len(self.block)
        self.block = []

    def close(self) -> None:
        self._flush()
        if self.written != self.n_rows:
            raise ValueError(f"{self.path}: {self.written} rows written, {self.n_rows} announced")
        if self.stream is not None:
            self.stream.close()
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
            os.remove(self.tmp)
        except OSError:
            pass
