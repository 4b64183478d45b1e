#!/usr/bin/python3
"""The resolution correction of the fitted dispersion against a fit with the
base matched to the instrument pixel by pixel, on mock galaxies observed
with a line width that varies over the spectrum.

Each mock mixes one to three elements of the base (light fractions at
l_norm from a flat Dirichlet distribution), no dust, v0 of -100..100 km/s
and the stellar dispersion sigma of the run, observed with an instrument
whose rest-frame FWHM rises linearly from --fwhm-blue at 3800 A to
--fwhm-red at 7000 A (SDSS-like: sharper than the base in the blue,
broader in the red), with Gaussian noise of the chosen S/N per pixel.

The spectrum is made on a grid uniform in ln(wavelength) (--dv km/s a
pixel): the base's spectra (FWHM 2.51 A) are broadened pixel by pixel by a
Gaussian of variance sigma^2 + s(l), s(l) = (FWHM_inst(l)^2 - 2.51^2) /
(8 ln 2) (c / l)^2 (where that is below zero, as for sigma = 50 km/s in the
far blue, by nothing), shifted by v0 and resampled onto a 1 A grid from
3650 to 7150 A. Each mock is fitted twice with the same configuration
(default examples/config_miles42) and the same noise:

* as observed, against the base itself; its vd is then corrected with
  korvendal.io: with the line width pixel by pixel (lsf_corrected_dispersion,
  the catalogue's default) and with one median width at mid-range
  (result_corrected_dispersion, the former way);
* matched: the base broadened pixel by pixel by max(s, 0) and the spectrum
  by max(-s, 0) (both brought to the broader of the two resolutions at each
  wavelength), so the fitted vd is the stellar dispersion itself.

Prints per sigma the corrected dispersions less the matched fit's (mean,
scatter and largest), the matched fit less the truth, and the cost of each
way.

    bench/resolution.py --per-sigma 6 --sn 50 --out runs/resolution
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
from korvendal import io as kio  # noqa: E402
from known_answer import QUIET, default_data_dir, read_base  # noqa: E402

C = kio.SPEED_OF_LIGHT
FWHM_BASE = kio.MILES_FWHM
SIG2 = 8.0 * np.log(2.0)
L_NORM = 4020.0


def read_element(path):
    data = np.loadtxt(path, comments="#")
    return data[:, 0], data[:, 1]


def lsf_fwhm(lam, blue, red):
    return np.clip(blue + (red - blue) * (lam - 3800.0) / 3200.0, min(blue, red), max(blue, red))


def instrument_term(lam, blue, red):
    """s(l), km^2/s^2: the instrument's Gaussian variance beyond the base's."""
    f = lsf_fwhm(lam, blue, red)
    return (f * f - FWHM_BASE * FWHM_BASE) / SIG2 * (C / lam) ** 2


def broaden(x, flux, var, dv):
    """flux on the ln grid x broadened pixel by pixel by a Gaussian of
    variance var (km^2/s^2, per pixel; 0: not at all)."""
    sig = np.sqrt(np.maximum(var, 0.0)) / dv  # pixels
    k_max = int(np.ceil(5.0 * sig.max())) + 1
    out = np.zeros_like(flux)
    norm = np.zeros_like(flux)
    n = len(flux)
    safe = np.where(sig > 1e-3, sig, 1.0)
    for k in range(-k_max, k_max + 1):
        w = np.where(sig > 1e-3, np.exp(-0.5 * (k / safe) ** 2), 1.0 if k == 0 else 0.0)
        lo, hi = max(0, -k), min(n, n - k)
        out[lo:hi] += w[lo:hi] * flux[lo + k:hi + k]
        norm[lo:hi] += w[lo:hi]
    return out / norm


def write_spectrum(path, lam, flux, err):
    with open(path, "w") as f:
        for l, v, e in zip(lam, flux, err):
            f.write(f"{l:10.3f}{v:14.6e}{e:14.6e}   0\n")


def fit(program, work, spectrum, base, out, config, idum):
    grid = "\n".join(["1  [N_fits]", "base/", "spectra/", "./", "out/", f"{idum}  [idum]", "4730.0", "4780.0",
                      "3800.0", "7000.0", "1.0", "1.0", "FIT", "1", "1"])
    grid += f"\n{spectrum}  {config}  {base}  masks.txt  CCM  0.0  150.0  {out}\n"
    p = subprocess.run(["nice", "-n", "10", program], input=grid.encode(), cwd=work, stdout=subprocess.DEVNULL,
                       stderr=subprocess.STDOUT)
    if p.returncode != 0:
        raise RuntimeError(f"{out}: exit status {p.returncode}")
    return kio.read_result(os.path.join(work, "out", out))


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--base", default="miles42")
    ap.add_argument("--data", default=default_data_dir())
    ap.add_argument("--config", default=os.path.join(SOURCE_DIR, "examples", "config_miles42"))
    ap.add_argument("--sigmas", default="50,80,150,300")
    ap.add_argument("--per-sigma", type=int, default=6)
    ap.add_argument("--sn", type=float, default=50.0)
    ap.add_argument("--fwhm-blue", type=float, default=2.0)
    ap.add_argument("--fwhm-red", type=float, default=3.5)
    ap.add_argument("--dv", type=float, default=5.0, help="pixel of the ln grid, km/s")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--out", default=None)
    ap.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "korvendal"))
    args = ap.parse_args(argv)

    miles = os.path.join(args.data, "miles")
    base_path = args.base if os.path.exists(args.base) else os.path.join(args.data, "bases", args.base + ".base")
    elements = read_base(base_path)
    work = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="resolution_")
    for sub in ("spectra", "out", "base", "base/matched"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    with open(args.config) as f:
        lines = f.read().split("\n")
    for number, text in QUIET.items():
        lines[number - 1] = text
    with open(os.path.join(work, "config"), "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(work, "masks.txt"), "w") as f:
        f.write("0  [N_masks]\n")

    # The base's spectra on the ln grid, and the matched base.
    raw = [read_element(os.path.join(miles, e["file"])) for e in elements]
    x = np.arange(np.log(raw[0][0][0]), np.log(raw[0][0][-1]), args.dv / C)
    lam_x = np.exp(x)
    s_x = instrument_term(lam_x, args.fwhm_blue, args.fwhm_red)
    on_x = [np.interp(lam_x, l, f) for l, f in raw]
    t0 = time.process_time()
    matched = [broaden(x, f, np.maximum(s_x, 0.0), args.dv) for f in on_x]
    match_cpu = (time.process_time() - t0) / len(elements)
    with open(os.path.join(work, "plain.base"), "w") as fp, open(os.path.join(work, "matched.base"), "w") as fm:
        fp.write(f"{len(elements)}  [N_base]\n")
        fm.write(f"{len(elements)}  [N_base]\n")
        for e, (l, f), m in zip(elements, raw, matched):
            shutil.copy(os.path.join(miles, e["file"]), os.path.join(work, "base", e["file"]))
            with open(os.path.join(work, "base", "matched", e["file"]), "w") as out:
                out.write("#\n#\n#\n")
                for a, b in zip(l, np.interp(l, lam_x, m)):
                    out.write(f"{a:.2f}  {b:.6e}\n")
            rest = f"{e['age']:.4e}  {e['Z']:.5f}  {e['component']}  {e['mstars']:.4f}  0  {e['afe']:.2f}\n"
            fp.write(f"{e['file']}  {rest}")
            fm.write(f"'matched/{e['file']}'  {rest}")

    rng = np.random.default_rng(args.seed)
    lam_out = np.arange(3650.0, 7150.5, 1.0)
    sigmas = [float(s) for s in args.sigmas.split(",")]
    jobs = []
    for sigma in sigmas:
        for k in range(args.per_sigma):
            n_pop = int(rng.integers(1, 4))
            idx = [int(i) for i in rng.choice(len(elements), size=n_pop, replace=False)]
            light = rng.dirichlet(np.ones(n_pop)) if n_pop > 1 else np.ones(1)
            v0 = float(rng.uniform(-100.0, 100.0))
            galaxy = sum(xj * on_x[i] / np.interp(L_NORM, lam_x, on_x[i]) for i, xj in zip(idx, light))
            observed = broaden(x, galaxy, sigma * sigma + s_x, args.dv)
            reference = broaden(x, galaxy, sigma * sigma + np.maximum(s_x, 0.0), args.dv)
            # Shift by v0: the model at l is the rest-frame spectrum at l / (1 + v0/c).
            at = np.log(lam_out) - np.log1p(v0 / C)
            f_obs, f_ref = np.interp(at, x, observed), np.interp(at, x, reference)
            err = f_obs / args.sn
            noise = rng.standard_normal(len(lam_out)) * err
            name = f"s{sigma:g}_{k}"
            write_spectrum(os.path.join(work, "spectra", name + ".txt"), lam_out, f_obs + noise, err)
            write_spectrum(os.path.join(work, "spectra", name + "_m.txt"), lam_out, f_ref + noise, err)
            jobs.append({"name": name, "sigma": sigma, "v0": v0, "idx": idx, "light": [float(v) for v in light]})

    lsf = (lam_out, lsf_fwhm(lam_out, args.fwhm_blue, args.fwhm_red))
    inside = (lam_out >= 3800.0) & (lam_out <= 7000.0)
    fwhm_median = float(np.median(lsf[1][inside]))

    def run(job):
        r = fit(args.program, work, job["name"] + ".txt", "plain.base", job["name"] + ".out", "config", 7)
        m = fit(args.program, work, job["name"] + "_m.txt", "matched.base", job["name"] + "_m.out", "config", 7)
        t0 = time.process_time()
        by_pixel = kio.lsf_corrected_dispersion(r, *lsf)
        lsf_cpu = time.process_time() - t0
        median = kio.result_corrected_dispersion(r, fwhm_median)
        return dict(job, vd=r.header["vd_min"], vd_lsf=by_pixel.vd_corrected, vd_median=median.vd_corrected,
                    vd_matched=m.header["vd_min"], lsf_cpu=lsf_cpu,
                    fit_cpu=r.header["wdt_UsrTime"] + r.header["wdt_SysTime"],
                    matched_cpu=m.header["wdt_UsrTime"] + m.header["wdt_SysTime"])

    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        rows = list(pool.map(run, jobs))
    with open(os.path.join(work, "resolution.json"), "w") as f:
        json.dump({"args": vars(args), "rows": rows, "match_cpu_per_element": match_cpu}, f, indent=1)

    print(f"# base {os.path.basename(base_path)}, S/N {args.sn:g}, FWHM {args.fwhm_blue:g} A at 3800 A to "
          f"{args.fwhm_red:g} A at 7000 A, {args.per_sigma} mocks per sigma (km/s; mean ± scatter, largest |.|)")
    print("| sigma | N | vd fitted − matched | pixel-by-pixel correction − matched | median-width correction − "
          "matched | matched − truth |")
    print("|---|---|---|---|---|---|")
    for sigma in sigmas:
        cell = [r for r in rows if r["sigma"] == sigma]

        def stat(key, ref="vd_matched"):
            d = np.array([r[key] - (r[ref] if isinstance(ref, str) else sigma) for r in cell])
            return f"{d.mean():+.2f} ± {d.std(ddof=1):.2f} ({np.abs(d).max():.2f})"
        print(f"| {sigma:g} | {len(cell)} | {stat('vd')} | {stat('vd_lsf')} | {stat('vd_median')} | "
              f"{stat('vd_matched', None)} |")
    print(f"# cost: pixel-by-pixel correction {1e3 * np.mean([r['lsf_cpu'] for r in rows]):.1f} ms a galaxy; "
          f"a matched base {match_cpu * len(elements):.2f} s a galaxy ({len(elements)} elements) before its fit; "
          f"fits {np.mean([r['fit_cpu'] for r in rows]):.2f} s (as observed), "
          f"{np.mean([r['matched_cpu'] for r in rows]):.2f} s (matched)")
    if not args.out:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
