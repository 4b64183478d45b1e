"""Fits of a galaxy with several seeds (--seeds N) and the seed a run of
consecutive galaxies starts from."""

import math
import os

from ..files import write_file
from ..grid import SEED_FOR_ZERO, galaxy_seed

def run_seed(idum: int, k: int) -> int:
    """The seed a run of consecutive galaxies of the grid, from galaxy k on,
    starts from so that its j-th galaxy gets the seed galaxy k+j-1 has in
    the serial run: galaxy k's own seed, or 0 when the grid's is 0 (which
    gives every galaxy the same seed)."""
    return 0 if idum == 0 else galaxy_seed(idum, k)


# ---------------------------------------------------------------------------
# Fits of a galaxy with several seeds (--seeds N). Seed 1 is the serial
# run's, so the galaxy's own output file is the serial result. Seed s > 1
# of galaxy k is the seed galaxy k + (s - 1) * N_fits would get in a serial
# run of the grid repeated s times (see extra_seed): never a seed of the
# serial run, and the same whatever the chunking. Seed s writes
# OUTPUT.seeds/s.out; the table OUTPUT.spread beside the output file lists
# each seed's chi-square, v0, vd, AV and mean log ages and ends with their
# spread (largest less smallest).

SEEDS_FOLDER = ".seeds"
SPREAD_TABLE = ".spread"
# chi2: chi2/Nl_eff times Nl_eff, the chi-square of the fit.
SPREAD_COLUMNS = ["chi2", "v0", "vd", "AV", "log_age_light", "log_age_mass"]


def extra_seed(idum: int, k: int, n_fits: int, s: int) -> int:
    """Seed s (from 2) of galaxy k of a grid of n_fits rows seeded idum: the
    seed of row k + (s - 1) * n_fits in the serial run of the grid repeated
    s times; with idum 0 (every galaxy seeded -123456), -123456 - (s - 1).
    The serial seeds run down one by one from the first, so these differ
    from all of them while s * n_fits stays below 2**31 - 1."""
    if idum == 0:
        return galaxy_seed(SEED_FOR_ZERO, s)
    return galaxy_seed(idum, k + (s - 1) * n_fits)


def seed_output(gal, s):
    return f"{gal.output}{SEEDS_FOLDER}/{s}.out"


def _quoted(value):
    return "'" + value.replace("'", "''") + "'"


def seed_row(gal, s):
    """The galaxy's row writing seed s's output (under dir_out './')."""
    obs, config, base, masks, law, v0, vd, _ = gal.values
    return " ".join([_quoted(obs), _quoted(config), _quoted(base), _quoted(masks), law, v0, vd,
                     _quoted(seed_output(gal, s))])


def spread_seeds(workdir, gal):
    """The number of seeds OUTPUT.spread records whole (0 without one)."""
    try:
        with open(os.path.join(workdir, gal.output + SPREAD_TABLE), encoding="utf-8",
                  errors="surrogateescape") as f:
            lines = [l for l in f.read().split("\n") if l.strip() and not l.startswith("#")]
    except OSError:
        return 0
    if not lines or not lines[-1].startswith("spread"):
        return 0
    return len(lines) - 1


def write_spread(workdir, gal, outcomes):
    """OUTPUT.spread from [(seed, output path or None, why it failed)]."""
    from .. import io as kio
    rows = []
    for seed, path, why in outcomes:
        values = [math.nan] * len(SPREAD_COLUMNS)
        if path is not None:
            try:
                r = kio.read_result(os.path.join(workdir, path))
                means = kio.mean_populations(r)
                values = [float(r.header["chi2/Nl_eff"]) * int(r.header["Nl_eff"]), float(r.header["v0_min"]), float(r.header["vd_min"]),
                          float(r.header["AV_min"]), means["light"].log_age, means["mass"].log_age]
            except (kio.KorvendalFileError, KeyError, TypeError, ValueError, IndexError) as exc:
                path, why = None, str(exc)
        rows.append((seed, values, path if path is not None else f"failed: {why}"))
    good = [v for _, v, _ in rows if not any(math.isnan(x) for x in v)]
    spread = [max(c) - min(c) if len(good) >= 2 else math.nan for c in zip(*good)] if good else \
        [math.nan] * len(SPREAD_COLUMNS)
    text = (f"# korvendal-batch: galaxy {gal.k} ({gal.arq_obs}) fitted with {len(rows)} seeds; the first "
            f"is the galaxy's own result\n# spread: largest less smallest over the seeds that ended\n"
            "# seed " + " ".join(SPREAD_COLUMNS) + " file\n")
    for seed, values, what in rows:
        text += f"{seed} " + " ".join(f"{v:.6g}" for v in values) + f" {what}\n"
    text += "spread " + " ".join(f"{v:.6g}" for v in spread) + "\n"
    write_file(os.path.join(workdir, gal.output + SPREAD_TABLE), text)
