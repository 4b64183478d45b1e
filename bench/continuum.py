#!/usr/bin/python3
"""What the model's lack of a multiplicative polynomial costs: a fit, then
the spectrum divided by a Legendre polynomial fitted to the ratio of the
spectrum to the model (over the fitted pixels) and fitted again, the
polynomial refitted to the new model each round. The last round stands for
a fit with a multiplicative polynomial continuum.

    bench/continuum.py SPECTRUM BASE CONFIG --dir-base DIR [--degree 8] [--rounds 3]

SPECTRUM is a four-column spectrum file (rest wavelength, flux, error,
flag); the fit range is 3800-7000 A, CCM, examples/masks.txt. Prints vd,
AV and the light- and mass-weighted log age and [M/H] of each round.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
from korvendal import io as kio  # noqa: E402


def fit(program, work, name, base, config):
    grid = "\n".join(["1  [N_fits]", os.path.abspath(args.dir_base) + "/", "./", "./", "./", "7  [idum]", "4730.0",
                      "4780.0", "3800.0", "7000.0", "1.0", "1.0", "FIT", "1", "1"])
    grid += f"\n{name}  config  base.base  masks.txt  CCM  0.0  150.0  {name}.out\n"
    p = subprocess.run([program], input=grid.encode(), cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    if p.returncode:
        raise SystemExit(f"fit of {name} failed ({p.returncode})")
    return kio.read_result(os.path.join(work, name + ".out"))


ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
ap.add_argument("spectrum")
ap.add_argument("base")
ap.add_argument("config")
ap.add_argument("--dir-base", required=True)
ap.add_argument("--degree", type=int, default=8)
ap.add_argument("--rounds", type=int, default=3)
ap.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "korvendal"))
args = ap.parse_args()
work = tempfile.mkdtemp(prefix="continuum_")
shutil.copy(args.base, os.path.join(work, "base.base"))
with open(args.config) as f:
    lines = f.read().split("\n")
lines[36], lines[37] = "0  [i_verbose_main]", "0  [i_verbose]"
with open(os.path.join(work, "config"), "w") as f:
    f.write("\n".join(lines))
shutil.copy(os.path.join(SOURCE_DIR, "examples", "masks.txt"), work)
data = np.loadtxt(args.spectrum)
np.savetxt(os.path.join(work, "s0.txt"), data, fmt=["%.3f", "%.6e", "%.6e", "%d"])
print("| round | vd (km/s) | AV | <log t>_L | <log t>_M | <[M/H]>_L | <[M/H]>_M | polynomial min-max |")
print("|---|---|---|---|---|---|---|---|")
poly = np.ones(len(data))
for k in range(args.rounds + 1):
    r = fit(args.program, work, f"s{k}.txt", "base.base", "config")
    m = kio.mean_populations(r)
    print(f"| {k} | {r.header['vd_min']:.1f} | {r.header['AV_min']:.3f} | {m['light'].log_age:.3f} | "
          f"{m['mass'].log_age:.3f} | {m['light'].mh:+.3f} | {m['mass'].mh:+.3f} | "
          f"{poly.min():.3f}-{poly.max():.3f} |")
    if k == args.rounds:
        break
    s = r.spectrum
    use = s["wei"] > 0
    t = (s["l_obs"] - 5400.0) / 1600.0
    ratio = s["f_obs"] / s["f_syn"]
    c = np.polynomial.legendre.legfit(t[use], ratio[use], args.degree, w=(s["wei"] * s["f_syn"])[use])
    # Beyond the fit range (and its cushion) the polynomial is held at its ends.
    step = np.polynomial.legendre.legval(np.clip((data[:, 0] - 5400.0) / 1600.0, -1.04, 1.04), c)
    poly = poly * step
    out = data.copy()
    out[:, 1] = data[:, 1] / poly
    out[:, 2] = data[:, 2] / poly
    np.savetxt(os.path.join(work, f"s{k + 1}.txt"), out, fmt=["%.3f", "%.6e", "%.6e", "%d"])
shutil.rmtree(work)
