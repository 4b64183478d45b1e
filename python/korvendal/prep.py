"""korvendal-prep: SDSS spectrum FITS files to korvendal spectrum files.

Reads one or more SDSS spectra in either layout the survey has used, told
apart by their columns:

  * the `wavelength` layout: a binary table in HDU 1 with the columns
    `wavelength` (observed, vacuum, Angstrom), `flux`, `inverse_variance`
    and `and_mask`, and the redshift in the header keyword `Z` of HDU 1;
  * the `loglam` layout of the `spec-*.fits` files: the table in HDU 1 with `loglam`
    (log10 of the observed vacuum wavelength), `flux`, `ivar` and
    `and_mask`, and the redshift in the column `Z` of the table in HDU 2.

Each spectrum is written as a four-column text file the program reads with
both the error and the flag column (IsErrSpecAvailable = 1 and
IsFlagSpecAvailable = 1 in the grid):

  rest-frame wavelength (air unless --vacuum), flux, error, flag

The wavelengths are divided by 1 + z (z from the file, or --z) and then
converted from vacuum to air with the standard refractive index of air
(Morton 2000, ApJS 130, 403), the scale of the MILES base spectra. Fluxes are
copied unchanged (1e-17 erg/s/cm2/A for SDSS). The error is 1/sqrt(ivar),
and 0 where ivar <= 0; the flag is 2 (bad pixel) where ivar <= 0, where
the and_mask holds one of the bits that mark a bad value (DEFAULT_MASK_BITS,
or the bits named with --mask-bits), or where the flux or ivar is not a
finite number (the flux is then written as 0), else 0. The count of pixels
each reason flagged is reported per file.

Warnings (`korvendal-prep: warning: FILE: ...` on standard error, and as a
comment after the last value of the file's grid row): a ZWARNING that is
not 0, a CLASS that is not GALAXY, and a rest-frame spectrum that does not
cover the fit range.

Beside the spectra a table `korvendal-prep.tsv` gets one row per spectrum
(redshift, ZWARNING, CLASS, rest-frame instrumental FWHM, pixels flagged by
reason, and the survey's identifiers where the file has them: PLATE, MJD,
FIBERID, the object's RA and DEC, SPECOBJID, SUBCLASS, VDISP, VDISP_ERR);
see PREP_TABLE. A file with a dispersion column (wdisp) also gets NAME.lsf
beside NAME.txt: its rest-frame instrumental FWHM pixel by pixel, which
korvendal-collect uses for the resolution correction of the dispersion. With --sky-masks each spectrum also gets its own
masks file: the rest-frame masks file plus the observed-frame sky windows
moved to the galaxy's rest frame.

With --rows or --grid the tool also writes the grid rows for the spectra it
made (one row per spectrum, in the order given), or a whole grid with a
header, ready for `korvendal < grid`. Progress and warnings go to standard
error, so `--rows -` gives standard output to the rows alone.

Exit status: 0 when every file was converted; 2 when a file could not be
read (no such file, not FITS, columns missing, no usable redshift); each bad
file gets one line on standard error naming it, and the other files are
still converted.
"""

import argparse
import os
import sys
from typing import List, Optional

import numpy as np

from .files import AtomicFile, write_file

EXIT_BAD_INPUT = 2
# The program reads at most this many rows of an observed spectrum.
MAX_ROWS = 13999

# The bits of the SDSS spectroscopic pixel mask (and_mask, or_mask):
# name -> (bit, meaning). Bits 0-12 describe the fiber, 16-28 the pixel.
MASK_BITS = {
    "NOPLUG": (0, "fiber not listed in the plug map"),
    "BADTRACE": (1, "bad trace of the fiber on the CCD"),
    "BADFLAT": (2, "low counts in the fiber flat"),
    "BADARC": (3, "bad arc (wavelength) solution"),
    "MANYBADCOLUMNS": (4, "more than 10% of the fiber's pixels are on bad columns"),
    "MANYREJECTED": (5, "more than 10% of the fiber's pixels rejected in extraction"),
    "LARGESHIFT": (6, "large spatial shift between flat and object position"),
    "BADSKYFIBER": (7, "sky fiber with extreme residuals"),
    "NEARWHOPPER": (8, "within 2 fibers of a very bright (whopping) fiber"),
    "WHOPPER": (9, "whopping fiber: a very bright source"),
    "SMEARIMAGE": (10, "smear exposure available for both cameras"),
    "SMEARHIGHSN": (11, "smear S/N high enough for a full smear fit"),
    "SMEARMEDSN": (12, "smear S/N enough only for a scaled median fit"),
    "NEARBADPIXEL": (16, "a bad CCD pixel within 3 pixels of the trace"),
    "LOWFLAT": (17, "flat field below 0.5"),
    "FULLREJECT": (18, "pixel fully rejected in extraction (ivar 0)"),
    "PARTIALREJECT": (19, "some CCD pixels of it rejected in extraction"),
    "SCATTEREDLIGHT": (20, "scattered light significant"),
    "CROSSTALK": (21, "cross-talk from neighbouring fibers significant"),
    "NOSKY": (22, "sky level unknown at this wavelength (ivar 0)"),
    "BRIGHTSKY": (23, "sky much brighter than the object (sky > flux + 10 sigma and > 1.25 x local median)"),
    "NODATA": (24, "no data in the combined spectrum (ivar 0)"),
    "COMBINEREJ": (25, "rejected when the exposures were combined"),
    "BADFLUXFACTOR": (26, "low flux-calibration or flux-correction factor"),
    "BADSKYCHI": (27, "sky residuals at this wavelength have relative chi2 > 3"),
    "REDMONSTER": (28, "in a contiguous region of bad sky-residual chi2"),
}
# The bits that say the pixel's value is wrong, not merely that something
# happened near it: failed calibration of the fiber, no usable data, and sky
# residuals beyond the errors. Informational bits (MANYBADCOLUMNS,
# NEARBADPIXEL, PARTIALREJECT, ...) sit on pixels whose ivar is good and
# would throw away much of a spectrum.
DEFAULT_MASK_BITS = ["NOPLUG", "BADTRACE", "BADFLAT", "BADARC", "FULLREJECT", "NOSKY", "BRIGHTSKY",
                     "NODATA", "COMBINEREJ", "BADFLUXFACTOR", "BADSKYCHI", "REDMONSTER"]

# The instrumental resolution of the SDSS spectrographs, FWHM in the
# observed frame (Angstrom), used when a file has no dispersion column.
SDSS_FWHM = 2.76
# FWHM / sigma of a Gaussian.
FWHM_PER_SIGMA = 2.0 * np.sqrt(2.0 * np.log(2.0))
# The dispersion column wdisp is the line-spread sigma in pixels of 1e-4 in
# log10(wavelength).
WDISP_PIXEL = 1.0e-4

# Observed-frame windows (Angstrom, air) that hold the night sky's strongest
# lines, the Milky Way's own Na D absorption and the atmosphere's O2 bands
# (corrected only in part): they sit at fixed observed wavelengths, so each
# galaxy sees them at its own rest wavelengths.
SKY_WINDOWS = [
    (5570.0, 5585.0, "sky [OI] 5577"),
    (5883.0, 5903.0, "Milky Way Na D 5890/5896 (and sky Na D)"),
    (6295.0, 6306.0, "sky [OI] 6300"),
    (6358.0, 6369.0, "sky [OI] 6363"),
    (6865.0, 6925.0, "telluric O2 B band"),
    (7590.0, 7700.0, "telluric O2 A band"),
]

# The table written beside the spectra: its name and its fixed columns (the
# flag_<reason> columns follow, one per reason).
PREP_TABLE = "korvendal-prep.tsv"
PREP_COLUMNS = ["spectrum", "fits", "z", "zwarning", "class", "fwhm_inst_rest", "fwhm_source", "pixels",
                "flagged", "lsf", "plate", "mjd", "fiberid", "ra", "dec", "specobjid", "subclass", "sdss_vdisp",
                "sdss_vdisp_err"]
# Beside each spectrum NAME.txt with a dispersion column: NAME.lsf, its
# instrumental FWHM pixel by pixel (rest frame), for the resolution
# correction of the fitted dispersion.
LSF_SUFFIX = ".lsf"


class PrepError(Exception):
    """A file that cannot be turned into a spectrum; the message names it."""


def air_to_vacuum(wave_air: np.ndarray) -> np.ndarray:
    """Vacuum wavelengths (Angstrom) of air wavelengths: vacuum_to_air inverted
    by fixed-point steps (to far below 1e-6 Angstrom)."""
    wave_air = np.asarray(wave_air, dtype=np.float64)
    vac = wave_air.copy()
    for _ in range(6):
        vac = vac + (wave_air - vacuum_to_air(vac))
    return vac


def vacuum_to_air(wave_vac: np.ndarray) -> np.ndarray:
    """Air wavelengths (Angstrom) of vacuum wavelengths (Angstrom).

    The refractive index of standard air of Morton (2000), as used by the
    SDSS and the IAU convention for wavelengths above 2000 Angstrom.
    """
    wave_vac = np.asarray(wave_vac, dtype=np.float64)
    s2 = (1.0e4 / wave_vac) ** 2
    n = 1.0 + 8.34254e-5 + 2.406147e-2 / (130.0 - s2) + 1.5998e-4 / (38.9 - s2)
    return wave_vac / n


def _column(table, names, path, hdu):
    """The first column of `table` whose name (any case) is in `names`."""
    lower = {c.lower(): c for c in table.columns.names}
    for name in names:
        if name in lower:
            return np.asarray(table[lower[name]])
    raise PrepError(f"{path}: HDU {hdu} has no column {' or '.join(names)}")


def _redshift_value(value, path, where):
    try:
        z = float(str(value).strip())
    except ValueError:
        raise PrepError(f"{path}: the redshift {where} is not a number ({value!r}); give --z") from None
    if not np.isfinite(z):
        raise PrepError(f"{path}: the redshift {where} is not a number ({value}); give --z")
    return z


# The identifiers carried to the table beside the spectra: table column ->
# the names of the value in the file (HDU 2's columns, else the headers), in
# order of preference, and its kind.
IDENTIFIER_KEYS = {
    "plate": ("PLATE", "PLATEID"),
    "mjd": ("MJD",),
    "fiberid": ("FIBERID",),
    "ra": ("PLUG_RA", "RA"),
    "dec": ("PLUG_DEC", "DEC"),
    "specobjid": ("SPECOBJID",),
    "subclass": ("SUBCLASS",),
    "sdss_vdisp": ("VDISP",),
    "sdss_vdisp_err": ("VDISP_ERR",),
}
_IDENTIFIER_KINDS = {"plate": int, "mjd": int, "fiberid": int, "ra": float, "dec": float, "specobjid": str,
                     "subclass": str, "sdss_vdisp": float, "sdss_vdisp_err": float}


def _identifier(key, value):
    """An identifier's value as its kind (None when it is blank or not one)."""
    text = (value.decode() if isinstance(value, bytes) else str(value)).strip()
    if not text:
        return None
    try:
        kind = _IDENTIFIER_KINDS[key]
        if kind is int:
            return int(float(text))
        if kind is float:
            number = float(text)
            return number if np.isfinite(number) else None
    except ValueError:
        return None
    return text.replace("\t", " ")


class SdssSpectrum:
    """What read_sdss finds in a file: the pixel columns (observed vacuum
    wavelength, flux, ivar, and_mask, wdisp or None), the redshift (or None),
    ZWARNING and CLASS (None when the file does not give them) and the
    layout name."""

    def __init__(self, **values):
        self.__dict__.update(values)


def _header_value(hdul, key):
    for hdu in hdul[1::-1]:
        if key in hdu.header:
            return hdu.header[key]
    return None


def read_sdss(path: str) -> dict:
    """Reads an SDSS spectrum file into an SdssSpectrum."""
    from astropy.io import fits

    if not os.path.exists(path):
        raise PrepError(f"{path}: no such file")
    try:
        hdul = fits.open(path, memmap=False)
    except Exception as exc:  # astropy raises several kinds for non-FITS files
        raise PrepError(f"{path}: not a FITS file ({exc.__class__.__name__}: {exc})") from None
    try:
        try:
            if len(hdul) < 2 or not hasattr(hdul[1], "columns"):
                raise PrepError(f"{path}: HDU 1 is not a table: not an SDSS spectrum file")
            table = hdul[1].data
            if table is None:
                raise PrepError(f"{path}: the table in HDU 1 is empty")
            names = [c.lower() for c in hdul[1].columns.names]
            if "loglam" in names:
                layout = "DR9"
                wave = 10.0 ** _column(table, ["loglam"], path, 1).astype(np.float64)
                ivar = _column(table, ["ivar"], path, 1)
            elif "wavelength" in names:
                layout = "DR8"
                wave = _column(table, ["wavelength"], path, 1).astype(np.float64)
                ivar = _column(table, ["inverse_variance", "ivar"], path, 1)
            else:
                raise PrepError(f"{path}: HDU 1 has neither a wavelength nor a loglam column")
            flux = _column(table, ["flux"], path, 1).astype(np.float64)
            ivar = ivar.astype(np.float64)
            mask = _column(table, ["and_mask"], path, 1).astype(np.int64)
            wdisp = _column(table, ["wdisp"], path, 1).astype(np.float64) if "wdisp" in names else None

            z = None
            zwarning = _header_value(hdul, "ZWARNING")
            klass = _header_value(hdul, "CLASS")
            # The survey's identifiers: the header's, replaced by the
            # object's row of HDU 2 where it has them. The header's RA and DEC
            # are the object's in the wavelength layout, the plate centre's
            # in the loglam layout (whose object position is PLUG_RA/DEC).
            ids = {}
            for key, names in IDENTIFIER_KEYS.items():
                for name in names:
                    if layout == "DR9" and name in ("RA", "DEC"):
                        continue
                    value = _header_value(hdul, name)
                    if value is not None:
                        ids[key] = value
                        break
            if layout == "DR9" and len(hdul) > 2 and hasattr(hdul[2], "columns") and hdul[2].data is not None:
                cols = {c.lower(): c for c in hdul[2].columns.names}
                if len(hdul[2].data) > 0:
                    row = hdul[2].data[0]
                    if "z" in cols:
                        z = _redshift_value(row[cols["z"]], path, "in HDU 2")
                    if "zwarning" in cols:
                        zwarning = row[cols["zwarning"]]
                    if "class" in cols:
                        klass = row[cols["class"]]
                    for key, names in IDENTIFIER_KEYS.items():
                        for name in names:
                            if name.lower() in cols and name not in ("RA", "DEC"):
                                ids[key] = row[cols[name.lower()]]
                                break
            if z is None and "Z" in hdul[1].header:
                z = _redshift_value(hdul[1].header["Z"], path, "(keyword Z of HDU 1)")
            try:
                zwarning = None if zwarning is None else int(str(zwarning).strip())
            except ValueError:
                zwarning = None
            klass = None if klass is None else (klass.decode() if isinstance(klass, bytes) else str(klass)).strip()
            ids = {key: _identifier(key, value) for key, value in ids.items()}
            ids = {key: value for key, value in ids.items() if value is not None}
        except PrepError:
            raise
        except Exception as exc:
            raise PrepError(f"{path}: cannot read the spectrum ({exc.__class__.__name__}: {exc})") from None
    finally:
        hdul.close()
    return SdssSpectrum(wave=wave, flux=flux, ivar=ivar, mask=mask, wdisp=wdisp, z=z, zwarning=zwarning,
                        klass=klass or None, layout=layout, ids=ids)


def mask_bit_list(text):
    """The bit names of a --mask-bits value: names separated by commas or
    blanks, `none` (ivar alone decides) or `all` (every bit)."""
    words = [w for w in text.replace(",", " ").split() if w]
    if [w.lower() for w in words] == ["none"]:
        return []
    if [w.lower() for w in words] == ["all"]:
        return list(MASK_BITS)
    unknown = [w for w in words if w.upper() not in MASK_BITS]
    if unknown or not words:
        raise argparse.ArgumentTypeError(
            f"unknown mask bit {', '.join(unknown) or '(none given)'}; the bits are {', '.join(MASK_BITS)} "
            f"(or 'none', 'all')")
    return list(dict.fromkeys(w.upper() for w in words))


def to_rest(wave_vac_obs, z, vacuum):
    """Rest-frame wavelengths of observed vacuum wavelengths, on the scale of
    the output (air unless `vacuum`)."""
    rest = np.asarray(wave_vac_obs, dtype=np.float64) / (1.0 + z)
    return rest if vacuum else vacuum_to_air(rest)


class Prepared:
    """One converted spectrum: the four columns, the redshift and what the
    table and the warnings need (flag counts by reason, FWHM, ZWARNING,
    CLASS)."""

    def __init__(self, **values):
        self.__dict__.update(values)


def instrumental_fwhm(spec, rest, good, z, fit_range):
    """The rest-frame instrumental FWHM (Angstrom) of a spectrum and where it
    comes from: the median over the good pixels of the fit range (of the
    whole spectrum when none is in it) of the file's dispersion column, else
    the SDSS value divided by 1 + z."""
    if spec.wdisp is not None:
        fwhm = FWHM_PER_SIGMA * spec.wdisp * np.log(10.0) * WDISP_PIXEL * spec.wave / (1.0 + z)
        use = good & np.isfinite(fwhm) & (spec.wdisp > 0.0)
        inside = use & (rest >= fit_range[0]) & (rest <= fit_range[1])
        if inside.any():
            return float(np.median(fwhm[inside])), "wdisp"
        if use.any():
            return float(np.median(fwhm[use])), "wdisp"
    return SDSS_FWHM / (1.0 + z), "sdss"


def line_spread(spec, rest, z):
    """The rest-frame instrumental FWHM (Angstrom) at each pixel from the
    file's dispersion column, or None without one. Pixels with no usable
    value take their neighbours' (interpolated in wavelength)."""
    if spec.wdisp is None:
        return None
    fwhm = FWHM_PER_SIGMA * spec.wdisp * np.log(10.0) * WDISP_PIXEL * spec.wave / (1.0 + z)
    use = np.isfinite(fwhm) & (spec.wdisp > 0.0)
    if use.sum() < 2:
        return None
    return np.interp(rest, rest[use], fwhm[use])


def write_line_spread(path, rest, fwhm):
    with open(path, "w") as out:
        out.write("# rest-frame wavelength (A) and instrumental FWHM (A, rest frame) from the dispersion column\n")
        for l, f in zip(rest, fwhm):
            out.write(f"{l:10.3f}{f:9.4f}\n")


def make_spectrum(path, z_override=None, vacuum=False, mask_bits=None, fit_range=(3800.0, 7000.0)):
    """Converts one SDSS file: a Prepared with the four columns (rest,
    flux, err, flag), z and the flag counts by reason."""
    spec = read_sdss(path)
    wave, flux, ivar, mask, z = spec.wave, spec.flux, spec.ivar, spec.mask, spec.z
    if mask_bits is None:
        mask_bits = DEFAULT_MASK_BITS
    if z_override is not None:
        z = z_override
    if z is None:
        raise PrepError(f"{path}: the file holds no redshift; give --z")
    if not np.isfinite(z) or z <= -1.0:
        raise PrepError(f"{path}: unusable redshift {z}")
    if len(wave) < 2:
        raise PrepError(f"{path}: the spectrum has fewer than 2 pixels")
    if len(wave) > MAX_ROWS:
        raise PrepError(f"{path}: {len(wave)} pixels, more than the {MAX_ROWS} the program reads")
    if not np.all(np.isfinite(wave)) or np.any(wave <= 0.0):
        raise PrepError(f"{path}: the wavelengths are not all positive numbers")
    if np.any(np.diff(wave) <= 0.0):
        raise PrepError(f"{path}: the wavelengths do not increase")

    rest = to_rest(wave, z, vacuum)
    has_var = np.isfinite(ivar) & (ivar > 0.0)
    err = np.zeros_like(flux)
    err[has_var] = 1.0 / np.sqrt(ivar[has_var])
    finite = np.isfinite(flux)
    counts = {"ivar": int(np.count_nonzero(~has_var)), "flux": int(np.count_nonzero(~finite))}
    bad_bits = np.zeros(len(wave), dtype=bool)
    for name in mask_bits:
        hit = (mask & (1 << MASK_BITS[name][0])) != 0
        counts[name] = int(np.count_nonzero(hit))
        bad_bits |= hit
    good = has_var & finite & ~bad_bits
    # Bits set on pixels kept: worth a look, but not a reason to drop them.
    ignored = {}
    for name, (bit, _) in MASK_BITS.items():
        if name not in mask_bits:
            n = int(np.count_nonzero(((mask & (1 << bit)) != 0) & good))
            if n:
                ignored[name] = n
    flag = np.where(good, 0, 2)
    flux = np.where(finite, flux, 0.0)
    fwhm, fwhm_source = instrumental_fwhm(spec, rest, good, z, fit_range)
    return Prepared(rest=rest, flux=flux, err=err, flag=flag, z=z, counts=counts, ignored=ignored,
                    zwarning=spec.zwarning, klass=spec.klass, fwhm=fwhm, fwhm_source=fwhm_source,
                    wave_obs=wave, ids=spec.ids, lsf=line_spread(spec, rest, z))


def spectrum_warnings(prep, fit_range):
    """The warnings of a converted spectrum, as short texts."""
    out = []
    if prep.zwarning is not None and prep.zwarning != 0:
        out.append(f"ZWARNING = {prep.zwarning}: the survey doubts its redshift")
    if prep.klass is not None and prep.klass.upper() != "GALAXY":
        out.append(f"CLASS = {prep.klass}, not GALAXY")
    low, upp = fit_range
    first, last = float(prep.rest[0]), float(prep.rest[-1])
    short_low = max(0.0, min(first, upp) - low)
    short_upp = max(0.0, upp - max(last, low))
    if short_low > 0.0 or short_upp > 0.0:
        parts = []
        if short_low > 0.0:
            parts.append(f"{short_low:.1f} A below {first:.1f} A")
        if short_upp > 0.0:
            parts.append(f"{short_upp:.1f} A above {last:.1f} A")
        out.append(f"the rest-frame spectrum ({first:.1f}-{last:.1f} A) does not cover the fit range "
                   f"{low:g}-{upp:g} A: {' and '.join(parts)} missing")
    return out


def write_spectrum(out_path, rest, flux, err, flag):
    with AtomicFile(out_path, text=True) as out:
        for l, f, e, g in zip(rest, flux, err, flag):
            out.write(f"{l:10.3f}{f:14.5e}{e:14.5e}{g:4d}\n")


def check_printed_wavelengths(path, rest, z):
    """The rest-frame wavelengths as the spectrum file prints them (to
    0.001 A) must rise from pixel to pixel: a redshift far too large makes
    them all print alike (0.000 at z = 1e7), which the program cannot fit."""
    printed = np.round(np.asarray(rest, dtype=np.float64), 3)
    if len(printed) and (printed[0] <= 0.0 or np.any(np.diff(printed) <= 0.0)):
        raise PrepError(f"{path}: at z = {z:g} the rest-frame wavelengths ({rest[0]:.3g} to {rest[-1]:.3g} A) do "
                        "not print as rising values to 0.001 A; check the redshift (give --z)")


def grid_token(text):
    """A value of a grid row: quoted when the program would not read it as
    one token (a slash ends a record, blanks and commas separate values)."""
    if text and not any(c in text for c in " \t,/'\""):
        return text
    return "'" + text.replace("'", "''") + "'"


def grid_row(spectrum_name, args, masks=None, warnings=()):
    """One grid row; `masks` replaces the --masks value, and the warnings
    follow the last value as a comment (the program ignores the rest of the
    line after a row's eighth value)."""
    out_name = os.path.splitext(spectrum_name)[0] + ".out"
    values = [spectrum_name, args.config, args.base, masks or args.masks, args.law]
    row = "  ".join(grid_token(v) for v in values)
    comment = f"  # warning: {'; '.join(warnings)}" if warnings else ""
    return f"{row}  {args.v0}  {args.vd}  {grid_token(out_name)}{comment}\n"


# ---------------------------------------------------------------------------
# Masks files: the program's rest-frame masks and per-galaxy sky windows.

def _fail_at(path, number, what):
    raise PrepError(f"{path}, line {number}: {what}")


def read_masks_file(path):
    """The windows of a masks file in the program's format: [(low, upp,
    weight, comment)], in order."""
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().split("\n")
    except OSError as exc:
        raise PrepError(f"{path}: cannot read the masks file ({exc.strerror})") from None
    numbered = [(k + 1, l) for k, l in enumerate(lines) if l.replace(",", " ").split()]
    if not numbered:
        raise PrepError(f"{path}: an empty masks file")
    number, first = numbered[0]
    try:
        n = int(first.replace(",", " ").split()[0])
    except ValueError:
        _fail_at(path, number, "the number of windows is not an integer")
    if n < 0 or len(numbered) - 1 < n:
        _fail_at(path, number, f"{n} windows announced, {len(numbered) - 1} lines follow")
    windows = []
    for number, line in numbered[1:n + 1]:
        tokens = line.replace(",", " ").split()
        try:
            low, upp, weight = (float(t.replace("d", "e").replace("D", "E")) for t in tokens[:3])
        except ValueError:
            _fail_at(path, number, "a window needs three numbers: lower and upper wavelength, weight")
        windows.append((low, upp, weight, " ".join(tokens[3:])))
    return windows


def read_sky_windows(path):
    """Observed-frame windows of a sky-windows file: one window per line,
    lower and upper wavelength and an optional label; '#' starts a comment."""
    try:
        with open(path, encoding="latin-1") as f:
            lines = f.read().split("\n")
    except OSError as exc:
        raise PrepError(f"{path}: cannot read the sky windows ({exc.strerror})") from None
    windows = []
    for number, line in enumerate(lines, 1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        tokens = text.split()
        try:
            low, upp = float(tokens[0]), float(tokens[1])
        except (ValueError, IndexError):
            _fail_at(path, number, "a window needs a lower and an upper wavelength")
        if not (np.isfinite(low) and np.isfinite(upp) and 0.0 < low < upp):
            _fail_at(path, number, f"the window {low:g}-{upp:g} is not a positive, increasing range")
        windows.append((low, upp, " ".join(tokens[2:]) or f"sky {low:g}-{upp:g}"))
    return windows


def _merge_zero_windows(windows):
    """Weight-0 windows (low, upp, 0, label) sorted and merged where they
    overlap or touch."""
    merged = []
    for low, upp, _, label in sorted(windows):
        if merged and low <= merged[-1][1]:
            m = merged[-1]
            merged[-1] = (m[0], max(m[1], upp), 0.0, m[3] + " + " + label if label else m[3])
        else:
            merged.append((low, upp, 0.0, label))
    return merged


def galaxy_masks(rest_windows, sky_windows, z, vacuum):
    """The windows of one galaxy's masks file: the rest-frame windows plus
    the observed-frame sky windows (air, or vacuum with `vacuum`) moved to
    the galaxy's rest frame. When every rest-frame window has weight 0 all
    windows are merged where they overlap; otherwise the rest-frame windows
    keep their order and the merged sky windows follow them (a later window
    overrides an earlier one, so the sky windows win)."""
    moved = []
    for low, upp, label in sky_windows:
        edges = np.array([low, upp])
        vac = edges if vacuum else air_to_vacuum(edges)
        rest = to_rest(vac, z, vacuum)
        moved.append((float(rest[0]), float(rest[1]), 0.0, f"{label} (observed {low:g}-{upp:g})"))
    if all(w[2] == 0.0 for w in rest_windows):
        return _merge_zero_windows(list(rest_windows) + moved)
    return list(rest_windows) + _merge_zero_windows(moved)


def write_masks_file(path, windows):
    with AtomicFile(path, text=True) as out:
        out.write(f"{len(windows):<24d} [N_masks] lower and upper wavelength (A, rest frame), weight\n")
        for low, upp, weight, label in windows:
            out.write(f"{low:9.2f} {upp:9.2f} {weight:6g}      {label}\n")


# ---------------------------------------------------------------------------
# The table beside the spectra.

def _table_cell(value):
    if value is None:
        return "-"
    if isinstance(value, float):
        return f"{value:.6g}"
    return str(value).replace("\t", " ").replace("\n", " ")


def table_row(name, path, prep):
    row = {"spectrum": name, "fits": os.path.abspath(path), "z": prep.z, "zwarning": prep.zwarning,
           "class": prep.klass, "fwhm_inst_rest": round(prep.fwhm, 4), "fwhm_source": prep.fwhm_source,
           "pixels": len(prep.rest), "flagged": int(np.count_nonzero(prep.flag)),
           "lsf": getattr(prep, "lsf_name", None)}
    for key in IDENTIFIER_KEYS:
        row[key] = prep.ids.get(key)
    for key in ("ra", "dec"):  # to 0.4 milliarcseconds
        if row[key] is not None:
            row[key] = f"{row[key]:.7f}"
    for reason, n in prep.counts.items():
        row[f"flag_{reason}"] = n
    return row


def write_table(folder, rows):
    """Writes (or updates) the table in `folder`: rows of spectra converted
    before and not converted again are kept."""
    path = os.path.join(folder, PREP_TABLE)
    old = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            lines = [l for l in f.read().split("\n") if l]
        if lines and lines[0].startswith("#"):
            head = lines[0][1:].split("\t")
            old = [dict(zip(head, l.split("\t"))) for l in lines[1:]]
    names = {r["spectrum"] for r in rows}
    kept = [r for r in old if r.get("spectrum") not in names]
    all_rows = kept + rows
    columns = list(PREP_COLUMNS)
    for r in all_rows:
        columns += [c for c in r if c not in columns]
    with AtomicFile(path, text=True) as out:
        out.write("#" + "\t".join(columns) + "\n")
        for r in all_rows:
            out.write("\t".join(_table_cell(r.get(c)) for c in columns) + "\n")
    return path


def flag_report(prep):
    """The flag counts of a spectrum by reason, in brackets, for its progress line."""
    parts = [f"ivar <= 0: {prep.counts['ivar']}"]
    if prep.counts["flux"]:
        parts.append(f"flux not a number: {prep.counts['flux']}")
    parts += [f"{name}: {n}" for name, n in prep.counts.items() if name not in ("ivar", "flux") and n]
    text = ", ".join(parts)
    if prep.ignored:
        text += "; bits set on kept pixels: " + ", ".join(f"{k}: {v}" for k, v in prep.ignored.items())
    return f" ({text})"


def grid_header(n_rows, args):
    obs_dir = args.out_dir if args.out_dir.endswith("/") else args.out_dir + "/"
    lines = [
        (str(n_rows), "[N_fits]"),
        (args.dir_base, "[dir_base]"),
        (obs_dir, "[dir_obs]"),
        (args.dir_masks, "[dir_masks]"),
        (args.dir_out, "[dir_out]"),
        (str(args.seed), "[idum]"),
        (str(args.sn_window[0]), "[llow_SN]"),
        (str(args.sn_window[1]), "[lupp_SN]"),
        (str(args.fit_range[0]), "[l_ini]"),
        (str(args.fit_range[1]), "[l_fin]"),
        (str(args.dl), "[dl]"),
        ("1.0", "[fscale_chi2]"),
        (args.mode, "[fit_mode]"),
        ("1", "[IsErrSpecAvailable]"),
        ("1", "[IsFlagSpecAvailable]"),
    ]
    for value, _ in lines[1:5]:
        if "  " in value or len(value.encode("utf-8", "surrogateescape")) > 98 or "\n" in value or "\r" in value:
            raise PrepError(f"directory {value!r}: must be shorter than 99 bytes, on one line, without two blanks in a row")
    return "".join(f"{value:<33}  {comment}\n" for value, comment in lines)


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="korvendal-prep",
        description="Convert SDSS spectrum FITS files (the wavelength or the loglam layout) into "
        "korvendal's 4-column spectrum files: rest-frame air wavelength, flux, error, flag.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="exit status:\n  0  every file is converted\n"
        "  2  a file cannot be read (no such file, not FITS, columns missing, no usable redshift; one line\n"
        "     on standard error names each, and the others are still converted)\n",
    )
    p.add_argument("files", nargs="+", metavar="FITS", help="SDSS spectrum files")
    p.add_argument("--z", type=float, default=None, help="redshift to use instead of the file's")
    p.add_argument("--vacuum", action="store_true", help="keep vacuum wavelengths (default: convert to air)")
    p.add_argument("-o", "--output", help="output file name (one input file only)")
    p.add_argument("-d", "--out-dir", default=".", help="folder for the spectrum files (default: .)")
    p.add_argument("--rows", metavar="FILE", help="write one grid row per spectrum to FILE ('-' = standard output)")
    p.add_argument("--grid", metavar="FILE", help="write a whole grid (header and rows) to FILE")
    g = p.add_argument_group("grid rows and header")
    g.add_argument("--config", default="config", help="configuration file of each row (default: config)")
    g.add_argument("--base", default="base/miles10.base", help="base file of each row (default: base/miles10.base)")
    g.add_argument("--masks", default="masks.txt", help="masks file of each row (default: masks.txt)")
    g.add_argument("--law", default="CCM", help="extinction law code (default: CCM)")
    g.add_argument("--v0", default="0.0", help="starting v0, km/s (default: 0.0)")
    g.add_argument("--vd", default="150.0", help="starting vd, km/s (default: 150.0)")
    g.add_argument("--dir-base", default="base/", help="grid header: base spectra folder (default: base/)")
    g.add_argument("--dir-masks", default="./", help="grid header: masks folder (default: ./)")
    g.add_argument("--dir-out", default="out/", help="grid header: result folder (default: out/)")
    g.add_argument("--seed", type=int, default=7, help="grid header: random seed idum (default: 7)")
    g.add_argument("--sn-window", type=float, nargs=2, default=[4730.0, 4780.0], metavar=("LOW", "UPP"))
    g.add_argument("--fit-range", type=float, nargs=2, default=[3800.0, 7000.0], metavar=("LOW", "UPP"))
    g.add_argument("--dl", type=float, default=1.0, help="grid header: fit grid step (default: 1.0)")
    g.add_argument("--mode", choices=["FIT", "FXK", "PDF"], default="FIT", help="grid header: fit mode")
    p.add_argument("--mask-bits", type=mask_bit_list, default=list(DEFAULT_MASK_BITS), metavar="NAMES",
                   help="and_mask bits that flag a pixel, by name, separated by commas ('none': ivar alone; "
                   "'all': every bit); default " + ",".join(DEFAULT_MASK_BITS))
    p.add_argument("--sky-masks", nargs="?", const="", default=None, metavar="FILE",
                   help="write one masks file per galaxy: the --masks file (read under --dir-masks) plus "
                   "observed-frame sky windows moved to the galaxy's rest frame; FILE replaces the default "
                   "windows (" + "; ".join(f"{a:g}-{b:g}" for a, b, _ in SKY_WINDOWS) + " A, air)")
    args = p.parse_args(argv)
    if args.output and len(args.files) > 1:
        p.error("-o/--output needs exactly one input file; use --out-dir for several")
    return args


def output_name(path):
    name = os.path.basename(path)
    for ext in (".fits.gz", ".fit.gz", ".fits", ".fit", ".fts"):
        if name.lower().endswith(ext):
            return name[: -len(ext)] + ".txt"
    return name + ".txt"


def main(argv: Optional[List[str]] = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    status = 0
    made = []  # names of the spectrum files written, relative to out_dir
    rows = []  # their grid rows
    table = []
    seen = {}
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.stderr.reconfigure(errors="surrogateescape")
    if not args.output:
        try:
            os.makedirs(args.out_dir, exist_ok=True)
        except OSError as exc:
            print(f"korvendal-prep: {args.out_dir}: cannot make the folder ({exc.strerror})", file=sys.stderr)
            return EXIT_BAD_INPUT
    rest_windows = sky_windows = None
    if args.sky_masks is not None:
        try:
            sky_windows = read_sky_windows(args.sky_masks) if args.sky_masks else SKY_WINDOWS
            rest_windows = read_masks_file(args.dir_masks + args.masks)
            if not os.path.isdir(args.dir_masks):
                raise PrepError(f"{args.dir_masks}: no such folder (--dir-masks)")
        except PrepError as exc:
            print(f"korvendal-prep: {exc}", file=sys.stderr)
            return EXIT_BAD_INPUT
    for path in args.files:
        if args.output:
            out_path = args.output
            name = os.path.basename(out_path)
        else:
            name = output_name(path)
            out_path = os.path.join(args.out_dir, name)
        if name in seen:
            print(f"korvendal-prep: {path}: same output name {name} as {seen[name]}; skipped", file=sys.stderr)
            status = EXIT_BAD_INPUT
            continue
        masks_name = None
        try:
            if "\n" in name or "\r" in name:
                raise PrepError(f"{path!r}: the spectrum's name {name!r} holds a line break, which a grid row "
                                "cannot hold; rename the file (or give -o)")
            prep = make_spectrum(path, args.z, args.vacuum, args.mask_bits, args.fit_range)
            check_printed_wavelengths(path, prep.rest, prep.z)
            write_spectrum(out_path, prep.rest, prep.flux, prep.err, prep.flag)
            if prep.lsf is not None:
                prep.lsf_name = os.path.splitext(name)[0] + LSF_SUFFIX
                write_line_spread(os.path.join(os.path.dirname(out_path), prep.lsf_name), prep.rest, prep.lsf)
            if sky_windows is not None:
                masks_name = os.path.splitext(name)[0] + ".masks"
                write_masks_file(args.dir_masks + masks_name,
                                 galaxy_masks(rest_windows, sky_windows, prep.z, args.vacuum))
        except PrepError as exc:
            print(f"korvendal-prep: {exc}", file=sys.stderr)
            status = EXIT_BAD_INPUT
            continue
        except OSError as exc:
            print(f"korvendal-prep: {path}: cannot write {exc.filename or out_path}: {exc.strerror}",
                  file=sys.stderr)
            status = EXIT_BAD_INPUT
            continue
        rest, flag, z = prep.rest, prep.flag, prep.z
        seen[name] = path
        made.append(name)
        warnings = spectrum_warnings(prep, args.fit_range)
        rows.append(grid_row(name, args, masks_name, warnings))
        table.append(table_row(name, path, prep))
        # Progress goes to standard error: standard output may carry the rows.
        print(f"{path} -> {out_path}: {len(rest)} pixels, z = {z:.6g}, "
              f"{'vacuum' if args.vacuum else 'air'}, {int(np.count_nonzero(flag))} flagged{flag_report(prep)}", file=sys.stderr)
        for w in warnings:
            print(f"korvendal-prep: warning: {path}: {w}", file=sys.stderr)

    try:
        if table:
            write_table(os.path.dirname(args.output) or "." if args.output else args.out_dir, table)
        rows = "".join(rows)
        if args.rows:
            if args.rows == "-":
                sys.stdout.write(rows)
            else:
                write_file(args.rows, rows)
        if args.grid:
            write_file(args.grid, grid_header(len(made), args) + rows)
    except PrepError as exc:
        print(f"korvendal-prep: {exc}", file=sys.stderr)
        return EXIT_BAD_INPUT
    except OSError as exc:
        print(f"korvendal-prep: {exc.filename}: {exc.strerror}", file=sys.stderr)
        return EXIT_BAD_INPUT
    return status


if __name__ == "__main__":
    sys.exit(main())
