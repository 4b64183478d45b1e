"""One table of a survey's fits: one row per galaxy, from its result file
(or abort file) and its row of the korvendal-prep table, with numpy and
astropy.

The columns are ``COLUMNS`` (name, numpy type, unit, description) plus the
two array columns ``x`` and ``m`` (the light and mass fraction of each base
element, as fractions, NaN past a galaxy's own base). ``status`` is one of
``STATUSES``: "done" (a whole result), "aborted" (an abort file; ``reason``
gives its reason), "failed" (a result file that cannot be read, a fit that
stopped: ``reason`` says why) and "missing" (nothing written yet); for a
grid's rows (korvendal-collect, see korvendal_state) also "running" (being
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

import korvendal_io as kio
from korvendal_files import cut, encode, output_kind

STATUSES = ("done", "aborted", "failed", "missing", "running", "foreign", "reseeded", "changed")
# The statuses the summary line names even when no galaxy has them.
SUMMARY_STATUSES = STATUSES[:4]
PATH_WIDTH = 100  # the program's paths are at most 100 characters
REASON_WIDTH = 200
STATUS_PREFIX = "korvendal-batch: exit status "
SPREAD_TABLE = ".spread"  # korvendal-batch --seeds: beside the output file
SPREAD_COLUMNS = ["chi2", "v0", "vd", "AV", "log_age_light", "log_age_mass"]
# A fit is converged when its seeds' chi-squares lie within this of each
# other (see the user guide, korvendal-collect).
CONVERGED_CHI2 = 10.0

# name, numpy type, unit, description
COLUMNS = [
    ("row", "i4", "", "row of the grid (from 1; 0 when read from a folder)"),
    ("spectrum", f"U{PATH_WIDTH}", "", "observed spectrum file"),
    ("output", f"U{PATH_WIDTH}", "", "result file"),
    ("config", f"U{PATH_WIDTH}", "", "configuration file"),
    ("base", f"U{PATH_WIDTH}", "", "base file"),
    ("masks", f"U{PATH_WIDTH}", "", "masks file"),
    ("status", "U8", "", "done, aborted, failed, missing, running, foreign, reseeded or changed"),
    ("reason", f"U{REASON_WIDTH}", "", "why a galaxy was aborted or failed, or is not done"),
    ("seed", "i4", "", "the seed the grid gives the row (0 when read from a folder)"),
    ("fit_seed", "i4", "", "the seed the result was fitted with (0 when unknown)"),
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
    ("converged", "i2", "", f"1: the seeds agree (chi-square spread at most {CONVERGED_CHI2}); 0: they do not; "
     "-1: fewer than two seeds"),
    ("z", "f8", "", "redshift (korvendal-prep table)"),
    ("zwarning", "i4", "", "ZWARNING (korvendal-prep table; -1 when unknown)"),
    ("class", "U12", "", "CLASS (korvendal-prep table)"),
    ("fwhm_inst", "f8", "Angstrom", "rest-frame instrumental FWHM (korvendal-prep table)"),
    ("flagged", "i4", "", "pixels flagged by korvendal-prep (-1 when unknown)"),
]
ARRAY_COLUMNS = [("x", "light fraction of each base element"), ("m", "mass fraction of each base element")]


def empty_row(n_base: int) -> dict:
    row = {}
    for name, kind, _, _ in COLUMNS:
        row[name] = "" if kind.startswith("U") else (np.nan if kind == "f8" else (-1 if name in (
            "zwarning", "flagged", "converged") else 0))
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
    if h.get("idum_orig") is not None:
        row["fit_seed"] = int(h["idum_orig"])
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


def fill_from_spread(row: dict, output: str) -> None:
    """The spreads over seeds of OUTPUT.spread (written by korvendal-batch
    --seeds), and the converged flag, when it is there."""
    try:
        with open(output + SPREAD_TABLE, encoding="utf-8", errors="surrogateescape") as f:
            lines = [l.split() for l in f.read().split("\n") if l.strip() and not l.startswith("#")]
    except OSError:
        return
    if not lines or lines[-1][0] != "spread" or len(lines[-1]) != 1 + len(SPREAD_COLUMNS):
        return
    try:
        seeds = [l for l in lines[:-1] if all(np.isfinite(float(v)) for v in l[1:1 + len(SPREAD_COLUMNS)])]
        spreads = [float(v) for v in lines[-1][1:]]
    except ValueError:
        return  # not a table the batch tool wrote: no spreads
    row["n_seeds"] = len(seeds)
    for name, value in zip(SPREAD_COLUMNS, spreads):
        row[f"seeds_{name}"] = value
    if len(seeds) >= 2:
        row["converged"] = int(row["seeds_chi2"] <= CONVERGED_CHI2)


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


def _fill_from_status(row: dict, status, output: str, n_base: int, prep: Optional[dict]) -> dict:
    """The row of a grid row's galaxy whose status korvendal_state decided."""
    row["status"], row["reason"] = status.status, cut(status.reason, REASON_WIDTH)
    if status.fit_seed is not None:
        row["fit_seed"] = status.fit_seed
    # Another spectrum's values are not this row's; a fit with another seed
    # or of changed inputs is this spectrum's, flagged by its status.
    if status.result is not None and status.status in ("done", "reseeded", "changed") and \
            hasattr(status.result, "population"):
        fill_from_result(row, status.result, n_base, prep)
        fill_from_spread(row, output)
    return row


def galaxy_row(output: str, n_base: int, prep: Optional[dict] = None, abort_file: Optional[str] = None,
               log: Optional[str] = None, fit_mode: str = "FIT", status=None) -> dict:
    """The row of one galaxy whose result goes to `output` (paths as they
    are to be opened); never raises for what stands (or not) at `output`.
    `status` (a korvendal_state.Status) gives the status decided for a grid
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
            kio.read_pdf(output)
        else:
            fill_from_result(row, kio.read_result(output), n_base, prep)
            fill_from_spread(row, output)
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
        t = table(self.block, self.n_base)
        if self.ext == ".fits":
            from astropy.io import fits
            # Text columns as bytes: names pass through unchanged, whatever
            # they hold (a FITS text column is ASCII to astropy).
            for name, kind, _, _ in COLUMNS:
                if kind.startswith("U"):
                    width = int(kind[1:])
                    data = np.array([encode(cut(str(v), width)) for v in t[name]], dtype=f"S{width}")
                    t.replace_column(name, type(t[name])(data, name=name, unit=t[name].unit,
                                                         description=t[name].description))
            hdu = fits.table_to_hdu(t)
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
