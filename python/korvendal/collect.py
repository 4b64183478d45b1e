"""korvendal-collect: one catalogue of a grid's fits.

  korvendal-collect GRID -o CATALOGUE.fits     (or .ecsv; GRID '-' or none: standard input)

Reads, for every row of the grid, the galaxy's result file, its abort file,
the log korvendal-batch keeps beside it and its row of the korvendal-prep
table (by default DIR_OBS/korvendal-prep.tsv of the grid, when it is there;
--prep names another), and writes one table with one row per grid row, in
the grid's order: the galaxy's files and row number, its status and the
reason, the grid's seed of the row and the result's own, the fitted values, the
light- and mass-weighted mean log age and [M/H] with their spread over the
chains, the resolution-corrected dispersion, the masses, the warning flags,
the spreads over seeds (from OUTPUT.spread, written by korvendal-batch
--seeds; the row's values are then the seed's of the lowest chi-square),
the certificate of the reported fit (OUTPUT.cert) and the converged flag
decided from both (user guide, "Is a fit converged?"),
the prep table's redshift, ZWARNING, CLASS and instrumental FWHM, and the
light and mass fraction of each base element as array columns. The columns
are those of korvendal.catalogue.COLUMNS, with units (km/s, mag, solMass,
Angstrom) in the FITS and ECSV headers; korvendal.catalogue.read_folder() gives
the same columns for a folder of results.

A galaxy's status is decided as korvendal-batch decides it (see
korvendal.state): "done" only for a whole result of the spectrum the row
names, fitted with the row's seed and, where korvendal-batch recorded them,
the inputs the row names today; otherwise "aborted", "failed", "missing",
"running" (being fitted now), "foreign" (another spectrum's result: its
values are left out), "reseeded" (another seed) or "changed" (other
inputs), with the reason.

The catalogue is written block by block (its memory does not grow with the
number of galaxies) to a temporary file renamed to CATALOGUE at the end. A
result file that is malformed or cut short is a "failed" row with the
reader's message. Names are bytes, stored as they are (UTF-8 in the FITS
catalogue's byte columns). Progress goes to standard error.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import time
from typing import List, Optional

from . import catalogue as cat
from . import files as korvendal_files
from . import io as kio
from . import state
from .grid import GridError, GridReader, one_galaxy_grid, open_grid

EXIT_STATUSES = """exit status:
  0  the catalogue is written (whatever its galaxies' statuses)
  2  the grid or the prep table cannot be read, or the catalogue cannot be written
"""
STDIN_NAME = "standard input"


def base_elements(workdir: str, base_file: str, cache: dict) -> list:
    """The elements of a base file (file, age, Z, component, mstars,
    yav_flag, afe), [] when it cannot be read."""
    if base_file not in cache:
        elements = []
        try:
            reader = GridReader(os.path.join(workdir, base_file), what="the base file")
            n = max(0, int(reader.record(1, "N_base")[0][0]))
            for _ in range(n):
                v = reader.record(7, "a base element")[0]
                elements.append({"file": v[0] or "", "age": float(v[1]), "Z": float(v[2]),
                                 "component": (v[3] or "")[:20], "mstars": float(v[4]),
                                 "yav_flag": int(float(v[5])), "afe": float(v[6])})
        except (GridError, ValueError, TypeError, IndexError):
            elements = []
        cache[base_file] = elements
    return cache[base_file]


def power_law(workdir: str, config: str, cache: dict) -> bool:
    """Whether a configuration adds the built-in power law to the base
    (i_FitPowerLaw, its line 41, 1 or 2)."""
    if config not in cache:
        try:
            with open(os.path.join(workdir, config), encoding="latin-1") as f:
                lines = f.read().split("\n")
            cache[config] = lines[40].split()[0] in ("1", "2")
        except (OSError, IndexError):
            cache[config] = False
    return cache[config]


def digest(paths, workdir: str) -> str:
    """The first 16 hexadecimal digits of the SHA-256 of the files' contents
    (name and bytes of each, in name order); 'unreadable' for a file that
    cannot be read stands in its place."""
    h = hashlib.sha256()
    for p in sorted(set(paths)):
        h.update(p.encode("utf-8", "replace") + b"\0")
        try:
            with open(os.path.join(workdir, p), "rb") as f:
                h.update(f.read())
        except OSError:
            h.update(b"unreadable")
    return h.hexdigest()[:16]


def tool_version() -> str:
    try:
        from importlib.metadata import version
        return version("korvendal")
    except Exception:  # not installed: the source folder's
        return "source"


def source_commit() -> str:
    """The commit of the tools' source folder when it is a git checkout."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        out = subprocess.run(["git", "-C", here, "rev-parse", "--short=12", "HEAD"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, timeout=10)
        return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else "unknown"
    except (OSError, subprocess.SubprocessError):
        return "unknown"


def provenance(grid_path: str, text: Optional[str], grid, configs, bases, flux_unit: str, workdir: str) -> list:
    """The catalogue's provenance cards: (keyword, value, comment)."""
    h = hashlib.sha256()
    if text is not None:
        h.update(text.encode("latin-1", "replace"))
    else:
        with open(grid_path, "rb") as f:
            h.update(f.read())
    return [
        ("PROGRAM", kio.RESULT_TITLE.split()[-2], "the program's version (result files' title)"),
        ("TOOLVER", tool_version(), "korvendal package version"),
        ("TOOLCOMM", source_commit(), "git commit of the tools"),
        ("GRID", os.path.basename(grid_path)[:60], "grid file"),
        ("GRIDDIG", h.hexdigest()[:16], "SHA-256 of the grid, first 16 digits"),
        ("CONFDIG", digest(configs, workdir), "SHA-256 of the configuration files"),
        ("BASEDIG", digest(bases, workdir), "SHA-256 of the base files"),
        ("IDUM", int(grid.idum), "idum of the grid"),
        ("SEEDRULE", "row k: -|idum| - (k - 1); idum 0: -123456", "seed of a serial fit"),
        ("FLUXUNIT", flux_unit[:60], "flux unit of the spectra"),
        ("DATE", time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime()), "UTC time the catalogue was written"),
    ]


def collect(grid_path: str, text: Optional[str], catalogue: str, workdir: str = ".", prep: Optional[str] = None,
            quiet: bool = False, flux_unit: str = cat.SDSS_FLUX_UNIT) -> int:
    grid = open_grid(grid_path, text)
    # The bases of the grid (their elements and the power law their
    # configuration adds) set the width of the array columns and the BASES
    # table: one pass over the rows, reading each base file once.
    elements: dict = {}
    laws: dict = {}
    bases = cat.Bases()
    configs, base_files = [], []
    for g in grid.galaxies():
        f = g.files
        bases.add(f["base file"], base_elements(workdir, f["base file"], elements),
                  power_law(workdir, f["configuration"], laws))
        configs.append(f["configuration"])
        base_files.append(f["base file"])
    n_base = max([bases.size(*key) for key in bases.ids] or [0])
    header = provenance(grid_path, text, grid, configs, base_files, flux_unit, workdir)
    grid = open_grid(grid_path, text)
    if prep is None:
        candidate = os.path.join(workdir, grid.dirs[1], kio.PREP_TABLE)
        prep = candidate if os.path.isfile(candidate) else None
    prep_rows = kio.read_prep_table(prep) if prep else {}
    writer = cat.CatalogueWriter(catalogue, grid.n_fits, n_base, header, bases, flux_unit)
    counts = {s: 0 for s in cat.STATUSES}
    last = time.time()
    full_workdir = os.path.abspath(workdir)
    digests = state.Digests(full_workdir)
    locks = state.GalaxyLocks(state.default_state_dir(full_workdir, None if grid_path == STDIN_NAME else grid_path),
                              create=False)
    try:
        for gal in grid.galaxies():
            gal.grid_text = one_galaxy_grid(grid.header, gal)
            status = state.galaxy_status(full_workdir, gal, grid.fit_mode, digests, locks)
            row = cat.galaxy_row(os.path.join(workdir, gal.output), n_base,
                                 prep_rows.get(os.path.basename(gal.arq_obs)), fit_mode=grid.fit_mode,
                                 status=status)
            row["row"] = gal.k
            row["grid_seed"] = gal.seed
            row["output"] = gal.output[:cat.PATH_WIDTH]
            for col, key in (("spectrum", "observed spectrum"), ("config", "configuration"), ("base", "base file"),
                             ("masks", "masks")):
                row[col] = gal.files[key][:cat.PATH_WIDTH]
            row["base_id"] = bases.ids[(gal.files["base file"],
                                        power_law(workdir, gal.files["configuration"], laws))]
            writer.add(row)
            counts[row["status"]] += 1
            if not quiet and time.time() - last > 5:
                print(f"korvendal-collect: {gal.k} of {grid.n_fits} rows", file=sys.stderr, flush=True)
                last = time.time()
        writer.close()
    except BaseException:
        writer.abandon()
        raise
    print(f"korvendal-collect: {grid.n_fits} rows in {catalogue}: " +
          ", ".join(f"{counts[s]} {s}" for s in cat.STATUSES if s in cat.SUMMARY_STATUSES or counts[s]))
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="korvendal-collect", formatter_class=argparse.RawDescriptionHelpFormatter,
                                description="Write one catalogue (FITS or ECSV) of a grid's fits, one row per "
                                "grid row, with each galaxy's status.", epilog=EXIT_STATUSES)
    p.add_argument("grid", nargs="?", default="-", help="the grid file ('-' or none: standard input)")
    p.add_argument("-o", "--output", required=True, help="the catalogue, CATALOGUE.fits or CATALOGUE.ecsv")
    p.add_argument("--workdir", default=".", help="folder the grid's paths are relative to (default: .)")
    p.add_argument("--prep", default=None, help="the korvendal-prep table (default: DIR_OBS/korvendal-prep.tsv)")
    p.add_argument("--flux-unit", default=cat.SDSS_FLUX_UNIT,
                   help=f"flux unit of the spectra, for the units of fobs_norm and the masses (default: "
                   f"'{cat.SDSS_FLUX_UNIT}', korvendal-prep's)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress output")
    args = p.parse_args(argv)
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.stderr.reconfigure(errors="surrogateescape")
    if os.path.splitext(args.output)[1].lower() not in (".fits", ".ecsv"):
        p.error("the catalogue's name must end in .fits or .ecsv")
    try:
        import astropy.units as u
        u.Unit(args.flux_unit)
    except ValueError as exc:
        p.error(f"--flux-unit {args.flux_unit!r} is not a unit astropy reads ({exc})")
    try:
        if args.grid == "-":
            return collect(STDIN_NAME, korvendal_files.decode(sys.stdin.buffer.read()), args.output, args.workdir,
                           args.prep, args.quiet, args.flux_unit)
        return collect(args.grid, None, args.output, args.workdir, args.prep, args.quiet, args.flux_unit)
    except (GridError, kio.KorvendalFileError, OSError, ValueError) as exc:
        print(f"korvendal-collect: {exc}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
