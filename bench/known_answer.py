#!/usr/bin/python3
"""Known-answer galaxies: mock spectra built from a base's own spectra, fitted
by korvendal, compared with the truth.

Each mock galaxy mixes one to four elements of the base (any age and
metallicity the base holds), light fractions at l_norm drawn from a flat
Dirichlet distribution, dust with one of the program's built-in extinction
laws (AV 0..1 mag; the young elements, age below 1.9 Gyr, are marked in the
base file and get YAV 0..0.5 mag more), a velocity shift v0 of -300..300 km/s
and a dispersion vd of 50..350 km/s. The spectrum is made by
korvendal_mock_galaxy with the program's own extinction term and Gaussian
broadening, on a 1 A grid, with Gaussian noise of the chosen S/N per pixel.
The same galaxies are made at every S/N, each with its own noise.

The fit uses the example configuration (examples/config) unless --set
changes lines of it, the mock's law, a starting v0 of 0 and vd of 150 km/s,
the fit range 3800-7000 A and no masks.

Compared with the truth: v0, vd, AV (mocks with at least 10 % of the light on
elements that are not young only: AV reddens only those), YAV (mocks with a
young element of at least 10 % of the light only), the light- and
mass-weighted mean log age
(log10 yr) and [M/H] = log10(Z / 0.019). The weights are those of the result
file: the light fractions x_j at l_norm and the mass fractions Mcor_j, which
follow from x_j, the element's extinction at l_norm and its light-to-mass
ratio (the base flux at l_norm per solar mass, the LtoM_j column):
m_j ~ x_j 10^(0.4 AV_j q_norm) / LtoM_j. The fit's chi-square is compared
with that of the noiseless input model on the same pixels (dchi2 =
chi2_fit - chi2_true, per fitted pixel, summed: negative when the fit
matches the noise better than the truth does).

Examples (build first: cmake --build build -j2 --target korvendal korvendal_mock_galaxy):

    bench/known_answer.py --base examples/base/miles10.base --per-cell 4 --sn 30
    bench/known_answer.py --base miles42 --per-cell 8 --sn 5,10,20,50,100
    bench/known_answer.py --base miles42 --recipe oldmix --per-cell 10 --sn 30 --set 73=20
    bench/known_answer.py --base miles156 --recipe youngold --per-cell 10 --sn 10,30,100 --set 73=20
    bench/known_answer.py --base miles156 --per-cell 4 --sn 30 --set 48=14 --set 75=40
    bench/known_answer.py --base miles42 --recipe youngold --no-young --per-cell 12 --sn 10,30,100 --set 73=20 --pdf

With --pdf every mock is fitted a second time in "PDF" mode with the same
seed, and the posterior mean, median and spread of its step file's mass-
and light-weighted mean log age are kept beside the result's estimators
(age_M_pdf, age_M_pdf_median, age_M_pdf_sd, age_L_pdf, ...).

Prints a table per S/N (bias = mean of fit - truth, scatter = standard
deviation) and writes every mock's truth and fit to OUT/mocks.json.
Runs of the same mocks with different settings, kept with --out, are put
side by side with

    bench/known_answer.py --compare OUT1 OUT2 ...

and one run judged against a reference (is it worse in bias or scatter than
the reference beyond the mocks' own noise, by paired resampling?) with

    bench/known_answer.py --judge OUT_FAST OUT_RECOMMENDED
"""

import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
from korvendal import io as korvendal_io  # noqa: E402

SOLAR_Z = korvendal_io.SOLAR_Z
LAWS = ["CCM", "CAL", "HZ1", "HZ2", "HZ3", "HZ4", "HZ5", "GD1", "GD2", "GD3"]
YOUNG_AGE = 1.9e9  # elements younger than this are marked for YAV
L_NORM = 4020.0
QUANTITIES = ["v0", "vd", "AV", "YAV", "age_L", "age_M", "mh_L", "mh_M"]


def measured(q, row):
    """Whether a mock measures q: AV only reddens the elements that are not
    young, YAV only the young ones, so each is judged on the mocks with at
    least 10 % of the light on the elements it reddens."""
    if q == "AV":
        return row["young_light"] <= 0.9
    if q == "YAV":
        return row["young_light"] >= 0.1
    return True

# Configuration lines the script sets (examples/config numbering).
QUIET = {37: "0  [i_verbose_main]", 38: "0  [i_verbose]"}


def default_data_dir():
    return os.environ.get("KORVENDAL_DATA_DIR") or os.path.join(SOURCE_DIR, "..", "shared", "data")


def read_base(path):
    """Elements of a base file: (file, age, Z, rest of the record)."""
    with open(path) as f:
        lines = f.read().split("\n")
    n = int(lines[0].split()[0])
    elements = []
    for line in lines[1:1 + n]:
        v = line.split()
        elements.append({"file": v[0], "age": float(v[1]), "Z": float(v[2]), "component": v[3],
                         "mstars": float(v[4]), "afe": float(v[6])})
    return elements


def write_base(path, elements, mark_young):
    with open(path, "w") as f:
        f.write(f"{len(elements)}  [N_base]\n")
        for e in elements:
            flag = 1 if (mark_young and e["age"] < YOUNG_AGE) else 0
            f.write(f"{e['file']}  {e['age']:.4e}  {e['Z']:.5f}  {e['component']}  {e['mstars']:.4f}  {flag}"
                    f"  {e['afe']:.2f}\n")


def make_recipes(elements, n, recipe, seed, law, mark_young, mix_z=None):
    """n mock galaxies (without noise): ingredients and dust and kinematics."""
    rng = np.random.default_rng(seed)
    out = []
    for k in range(n):
        if recipe == "random":
            n_pop = int(rng.integers(1, 5))
            idx = [int(i) for i in rng.choice(len(elements), size=n_pop, replace=False)]
            light = rng.dirichlet(np.ones(n_pop)) if n_pop > 1 else np.ones(1)
            this_law = law or LAWS[k % len(LAWS)]
            AV = float(rng.uniform(0.0, 1.0))
        elif recipe == "oldmix":
            # The most metal-poor elements of the base (or those of Z
            # mix_z) near 3 and 13 Gyr, half of the light each, CCM dust.
            zmix = mix_z if mix_z else min(e["Z"] for e in elements)
            poor = [i for i, e in enumerate(elements) if abs(e["Z"] - zmix) < 1e-6]
            idx = [min(poor, key=lambda i: abs(np.log10(elements[i]["age"] / t))) for t in (3e9, 13e9)]
            light = np.array([0.5, 0.5])
            this_law = law or "CCM"
            AV = float(rng.uniform(0.1, 0.5))
        elif recipe == "youngold":
            # One element of at most 2 Gyr and one of at least 6 Gyr, any
            # metallicity each, the young one with 20-80 % of the light.
            young_i = [i for i, e in enumerate(elements) if e["age"] <= 2.0e9]
            old_i = [i for i, e in enumerate(elements) if e["age"] >= 6.0e9]
            idx = [int(rng.choice(young_i)), int(rng.choice(old_i))]
            f = float(rng.uniform(0.2, 0.8))
            light = np.array([f, 1.0 - f])
            this_law = law or "CCM"
            AV = float(rng.uniform(0.0, 0.5))
        else:
            raise ValueError(recipe)
        young = [1 if (mark_young and elements[i]["age"] < YOUNG_AGE) else 0 for i in idx]
        YAV = float(rng.uniform(0.0, 0.5)) if any(young) else 0.0
        out.append({"k": k, "idx": idx, "light": [float(x) for x in light], "young": young, "law": this_law,
                    "AV": AV, "YAV": YAV, "v0": float(rng.uniform(-300.0, 300.0)),
                    "vd": float(rng.uniform(50.0, 350.0))})
    return out


def truth_means(elements, rec, ltom, q_norm):
    ages = np.log10([elements[i]["age"] for i in rec["idx"]])
    mh = np.log10([elements[i]["Z"] / SOLAR_Z for i in rec["idx"]])
    x = np.array(rec["light"])
    av = np.array([rec["AV"] + (rec["YAV"] if y else 0.0) for y in rec["young"]])
    m = x * 10.0 ** (0.4 * av * q_norm) / np.array([ltom[i] for i in rec["idx"]])
    return {"age_L": float((x * ages).sum() / x.sum()), "mh_L": float((x * mh).sum() / x.sum()),
            "age_M": float((m * ages).sum() / m.sum()), "mh_M": float((m * mh).sum() / m.sum())}


def fit_means(result):
    """The fit's means, as korvendal.io computes them for any result file,
    and the other estimators of the mass-weighted ones the result holds: of
    the chains' average model ("_ave") and the mean over the chains' last
    positions ("_chains")."""
    means = korvendal_io.mean_populations(result)
    out = {"age_L": means["light"].log_age, "mh_L": means["light"].mh,
           "age_M": means["mass"].log_age, "mh_M": means["mass"].mh}
    pop, ch = result.population, result.chains
    real = (pop["age_j"] > 0.0) & (pop["Z_j"] > 0.0)
    log_age, mh = np.log10(pop["age_j"][real]), np.log10(pop["Z_j"][real] / SOLAR_Z)

    def means_of(w):
        w = np.abs(w[real])
        return (float((w * log_age).sum() / w.sum()), float((w * mh).sum() / w.sum())) if w.sum() > 0 \
            else (float("nan"), float("nan"))
    if ch.get("m_ave") is not None:
        out["age_M_ave"], out["mh_M_ave"] = means_of(ch["m_ave"])
    if ch.get("m_chains") is not None and ch["m_chains"].ndim == 2:
        per = np.array([means_of(ch["m_chains"][:, k]) for k in range(ch["m_chains"].shape[1])])
        out["age_M_chains"], out["mh_M_chains"] = float(np.mean(per[:, 0])), float(np.mean(per[:, 1]))
    return out


def pdf_estimators(steps):
    """Posterior estimators of a "PDF" step file (korvendal_io.PdfSteps):
    the mean, median and standard deviation over every step of the
    sampling stage (a rejected step repeats its chain's line, so the mean
    over the lines is the posterior mean) of the mass- and light-weighted
    mean log age. The file gives log10(1 + age/yr), which differs from
    log10(age/yr) by less than 1e-9 dex for the base's ages (>= 1 Myr).
    Its Z columns are logs of the mean Z, not mean [M/H], and are left out."""
    out = {}
    for key, column in (("age_M_pdf", "at_mass"), ("age_L_pdf", "at_flux")):
        v = np.asarray(steps.samples[column], dtype=np.float64)
        v = v[np.isfinite(v)]
        if len(v) == 0:
            raise ValueError(f"{steps.path}: no step with a finite {column}")
        out[key] = float(v.mean())
        out[key + "_median"] = float(np.median(v))
        out[key + "_sd"] = float(v.std())
    out["pdf_steps"] = len(steps)
    return out


def run_pdf(args, work, name, grid):
    """The same fit in "PDF" mode: the posterior estimators of its step file,
    kept in out/NAME.pdf.json. The step file (about 200 MB for 42 elements
    and the recommended schedule) is removed once read."""
    summary = os.path.join(work, "out", name + ".pdf.json")
    if args.reuse and os.path.exists(summary):
        with open(summary) as f:
            return json.load(f)
    steps_name = os.path.join("out", name + ".pdf")
    with open(os.path.join(work, name + ".pdf.log"), "w") as log:
        p = subprocess.run(["nice", "-n", str(args.nice), args.program], input=grid.encode(), cwd=work,
                           stdout=log, stderr=subprocess.STDOUT)
    steps_path = os.path.join(work, steps_name)
    if p.returncode != 0 or not os.path.exists(steps_path):
        return {"pdf_error": p.returncode}
    try:
        out = pdf_estimators(korvendal_io.read_pdf(steps_path))
    finally:
        os.remove(steps_path)
    with open(summary, "w") as f:
        json.dump(out, f)
    return out


def chi2_pair(result, true_spectrum):
    """Chi-square of the fit and of the noiseless input model on the fitted pixels."""
    s = result.spectrum
    fobs_norm = result.header["fobs_norm"]
    tl, tf = true_spectrum
    f_true = np.interp(s["l_obs"], tl, tf) / fobs_norm
    use = s["wei"] > 0
    chi_fit = float((((s["f_syn"] - s["f_obs"]) * s["wei"])[use] ** 2).sum())
    chi_true = float((((f_true - s["f_obs"]) * s["wei"])[use] ** 2).sum())
    return chi_fit, chi_true, int(use.sum())


def config_text(changes, path=None):
    with open(path or os.path.join(SOURCE_DIR, "examples", "config")) as f:
        lines = f.read().split("\n")
    for number, text in {**QUIET, **changes}.items():
        lines[number - 1] = text
    return "\n".join(lines)


def grid_text(spectrum, base, law, out, idum, mode="FIT"):
    if "/" in out:
        out = f"'{out}'"  # a name with a slash is quoted in a grid row
    header = ["1  [N_fits]", "base/", "spectra/", "./", "out/", f"{idum}  [idum]", "4730.0", "4780.0", "3800.0",
              "7000.0", "1.0", "1.0", mode, "1", "1"]
    return "\n".join(header) + f"\n{spectrum}  config  {base}  masks.txt  {law}  0.0  150.0  {out}\n"


def run_one(args, work, elements, rec, sn, k_sn, base_name):
    name = f"m{rec['k']:03d}_sn{sn:g}"
    spec = os.path.join(work, "spectra", name + ".txt")
    seed = (args.seed * 7919 + rec["k"] * 104729 + k_sn * 15485863) % 4294967296
    flags = ["--program-grid"] if args.program_grid else []
    cmd = [args.mock] + flags + [spec, rec["law"], str(L_NORM), f"{rec['AV']:.6f}", f"{rec['YAV']:.6f}",
                                 f"{rec['v0']:.4f}", f"{rec['vd']:.4f}", f"{sn:g}", str(seed), "3650", "7150", "1"]
    for i, x, y in zip(rec["idx"], rec["light"], rec["young"]):
        cmd += [os.path.join(args.miles, elements[i]["file"]), f"{x:.8f}", str(y)]
    true_spec = spec + ".true"
    at_sn = 8 + len(flags)
    subprocess.run(cmd[:at_sn] + ["0"] + cmd[at_sn + 1:], check=True, stdout=subprocess.DEVNULL)
    os.replace(spec, true_spec)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    grid = grid_text(name + ".txt", base_name, args.fit_law or rec["law"], name + ".out", 1 + rec["k"] + args.idum_offset)
    done = os.path.join(work, "out", name + ".out")
    if not (args.reuse and os.path.exists(done)):
        with open(os.path.join(work, name + ".log"), "w") as log:
            p = subprocess.run(["nice", "-n", str(args.nice), args.program], input=grid.encode(), cwd=work,
                               stdout=log, stderr=subprocess.STDOUT)
        if p.returncode != 0:
            return {"name": name, "error": p.returncode}
    res = korvendal_io.read_result(os.path.join(work, "out", name + ".out"))
    tl, tf = np.loadtxt(true_spec, usecols=(0, 1), unpack=True)
    chi_fit, chi_true, n_pix = chi2_pair(res, (tl, tf))
    h = res.header
    truth = {"v0": rec["v0"], "vd": rec["vd"], "AV": rec["AV"], "YAV": rec["YAV"]}
    # The light-to-mass ratios of the mock's elements, from the fit's base
    # (another base than the mocks' with --fit-base: by file name).
    ltom = res.population["LtoM_j"]
    if args.fit_elements is not None:
        at = {e["file"]: j for j, e in enumerate(args.fit_elements)}
        ltom = {i: ltom[at[elements[i]["file"]]] for i in rec["idx"]}
    truth.update(truth_means(elements, rec, ltom, h["q_norm"]))
    fit = {"v0": h["v0_min"], "vd": h["vd_min"], "AV": h["AV_min"], "YAV": h["YAV_min"]}
    fit.update(fit_means(res))
    if args.pdf:
        pdf = run_pdf(args, work, name, grid_text(name + ".txt", base_name, args.fit_law or rec["law"],
                                                  os.path.join("out", name + ".pdf"),
                                                  1 + rec["k"] + args.idum_offset, mode="PDF"))
        if "pdf_error" in pdf:
            return {"name": name, "error": f"PDF mode: {pdf['pdf_error']}"}
        fit.update(pdf)
    young_light = sum(x for x, y in zip(rec["light"], rec["young"]) if y)
    return {"name": name, "sn": sn, "recipe": rec, "truth": truth, "fit": fit, "chi2_fit": chi_fit,
            "chi2_true": chi_true, "n_pix": n_pix, "cpu": h["wdt_UsrTime"] + h["wdt_SysTime"],
            "young_light": young_light, "chi2_per_pixel": h["chi2/Nl_eff"]}


def summarise(rows, sn_list):
    table = {}
    for sn in sn_list:
        cell = [r for r in rows if r.get("sn") == sn]
        entry = {"n": len(cell)}
        for q in QUANTITIES:
            use = [r for r in cell if measured(q, r)]
            d = np.array([r["fit"][q] - r["truth"][q] for r in use])
            entry[q] = (float(d.mean()), float(d.std(ddof=1)) if len(d) > 1 else float("nan"), len(d)) if len(d) \
                else (float("nan"), float("nan"), 0)
        dchi = np.array([r["chi2_fit"] - r["chi2_true"] for r in cell])
        entry["dchi2"] = (float(dchi.mean()), float(dchi.max())) if len(cell) else (float("nan"),) * 2
        entry["cpu"] = float(np.mean([r["cpu"] for r in cell])) if cell else float("nan")
        table[sn] = entry
    return table


def print_table(table):
    head = ["S/N", "N", "v0 (km/s)", "vd (km/s)", "AV (mag) [N]", "YAV (mag) [N]", "<log t>_L", "<log t>_M",
            "<[M/H]>_L", "<[M/H]>_M", "dchi2 mean/max", "CPU s"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for sn, e in table.items():
        cells = [f"{sn:g}", str(e["n"])]
        for q in QUANTITIES:
            b, s, n = e[q]
            fmt = "{:+.1f} ± {:.1f}" if q in ("v0", "vd") else "{:+.3f} ± {:.3f}"
            cells.append(fmt.format(b, s) + (f" [{n}]" if q in ("AV", "YAV") else ""))
        cells.append(f"{e['dchi2'][0]:+.1f} / {e['dchi2'][1]:+.1f}")
        cells.append(f"{e['cpu']:.2f}")
        print("| " + " | ".join(cells) + " |")


def compare(folders):
    """Runs of the same mocks (same --base, --per-cell, --sn, --seed) with
    different settings, side by side: each fit's chi-square above that of the
    input model (on the pixels the fit kept), the same above the lowest any
    run reached for that mock, and the quantities' bias and scatter."""
    runs = {}
    for folder in folders:
        with open(os.path.join(folder, "mocks.json")) as f:
            runs[folder] = {r["name"]: r for r in json.load(f)["rows"]}
    names = sorted(set.intersection(*(set(r) for r in runs.values())))
    if not names:
        raise SystemExit("no mock in common: the runs need the same --base, --per-cell, --sn and --seed")
    # Each fit's chi-square above the input model's on its own fitted pixels
    # (runs may clip different pixels), then above the lowest of the runs.
    above_truth = {f: {n: r[n]["chi2_fit"] - r[n]["chi2_true"] for n in names} for f, r in runs.items()}
    best = {n: min(a[n] for a in above_truth.values()) for n in names}
    head = ["run", "N", "chi2 - best (mean / max)", "chi2 - truth (mean)", "v0", "vd", "AV", "<log t>_L",
            "<log t>_M", "<[M/H]>_L", "<[M/H]>_M", "CPU s"]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for folder, rows in runs.items():
        r = [rows[n] for n in names]
        above = np.array([above_truth[folder][x["name"]] - best[x["name"]] for x in r])
        cells = [os.path.basename(folder.rstrip("/")), str(len(r)), f"{above.mean():.1f} / {above.max():.1f}",
                 f"{np.mean([x['chi2_fit'] - x['chi2_true'] for x in r]):+.1f}"]
        for q in ["v0", "vd", "AV", "age_L", "age_M", "mh_L", "mh_M"]:
            d = np.array([x["fit"][q] - x["truth"][q] for x in r if measured(q, x)])
            fmt = "{:+.1f} ± {:.1f}" if q in ("v0", "vd") else "{:+.3f} ± {:.3f}"
            cells.append(fmt.format(d.mean(), d.std(ddof=1) if len(d) > 1 else float("nan")))
        cells.append(f"{np.mean([x['cpu'] for x in r]):.2f}")
        print("| " + " | ".join(cells) + " |")


def paired_judgement(a, b, n_boot=4000, level=0.95, seed=12345):
    """Is estimator a worse than b on the same mocks, beyond the mocks' own
    noise? a and b are the fit - truth differences of one quantity, mock by
    mock. The mocks are resampled in pairs (n_boot times, a fixed seed, so
    the answer is reproducible): a is worse in scatter when sd a / sd b
    stays above 1, in bias when a's bias is beyond its own standard error
    (|mean a| > 2 sd a / sqrt(N)) and |mean a| - |mean b| stays above 0, in
    the fraction `level` of the resamplings (one-sided). Pairing keeps what
    both fits share (the mock's noise), so a mock both fits get wrong counts
    once.
    Returns (bias_worse, scatter_worse, bias_low, ratio_low, ratio)."""
    a = np.asarray(a, dtype=float)
    b = np.asarray(b, dtype=float)
    n = len(a)
    if n < 3:
        return False, False, float("nan"), float("nan"), float("nan")
    rng = np.random.default_rng(seed)
    pick = rng.integers(0, n, size=(n_boot, n))
    ra, rb = a[pick], b[pick]
    bias_gap = np.abs(ra.mean(axis=1)) - np.abs(rb.mean(axis=1))
    sd_a, sd_b = ra.std(axis=1, ddof=1), rb.std(axis=1, ddof=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        ratio = np.where(sd_b > 0, sd_a / np.where(sd_b > 0, sd_b, 1.0), np.where(sd_a > 0, np.inf, 1.0))
    q = 1.0 - level
    bias_low = float(np.quantile(bias_gap, q))
    ratio_low = float(np.quantile(ratio, q))
    sd_b0 = b.std(ddof=1)
    ratio0 = float(a.std(ddof=1) / sd_b0) if sd_b0 > 0 else float("inf")
    biased = abs(a.mean()) > 2.0 * a.std(ddof=1) / np.sqrt(n)
    return bool(biased and bias_low > 0.0), bool(ratio_low > 1.0), bias_low, ratio_low, ratio0


def judge(folder_a, folder_b):
    """Run a (for example a fast configuration) against run b (the reference)
    on the same mocks: per S/N and quantity, whether a's bias or scatter is
    worse than b's beyond the mocks' noise (paired_judgement). AV and YAV
    are judged on the mocks that measure them, as in the tables. Prints the
    rows where a is worse and returns their number. With many rows and
    quantities a few are expected by chance (about 5 % of the tests): a
    deficit of the method shows on independent sets of mocks (--seed)."""
    runs = []
    for folder in (folder_a, folder_b):
        with open(os.path.join(folder, "mocks.json")) as f:
            runs.append({r["name"]: r for r in json.load(f)["rows"]})
    names = sorted(set(runs[0]) & set(runs[1]))
    if not names:
        raise SystemExit("no mock in common: the runs need the same --base, --per-cell, --sn and --seed")
    worse = tests = 0
    for sn in sorted({runs[0][n]["sn"] for n in names}):
        cell = [n for n in names if runs[0][n]["sn"] == sn]
        for q in QUANTITIES:
            use = [n for n in cell if measured(q, runs[0][n])]
            a = [runs[0][n]["fit"][q] - runs[0][n]["truth"][q] for n in use]
            b = [runs[1][n]["fit"][q] - runs[1][n]["truth"][q] for n in use]
            if len(use) < 3:
                continue
            tests += 2
            bias_worse, scatter_worse, bias_low, ratio_low, ratio = paired_judgement(a, b)
            if bias_worse or scatter_worse:
                worse += int(bias_worse) + int(scatter_worse)
                print(f"S/N {sn:g} {q}: N {len(use)}, bias {np.mean(a):+.3f} against {np.mean(b):+.3f}"
                      f" (|bias| gap at 5 %: {bias_low:+.3f}), sd {np.std(a, ddof=1):.3f} against"
                      f" {np.std(b, ddof=1):.3f} (ratio {ratio:.2f}, at 5 %: {ratio_low:.2f})"
                      + (" BIAS" if bias_worse else "") + (" SCATTER" if scatter_worse else ""))
    print(f"{worse} of {tests} tests worse beyond the mocks' noise ({len(names)} mocks)")
    return worse


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "--compare":
        compare(argv[1:])
        return 0
    if argv and argv[0] == "--judge":
        if len(argv) != 3:
            raise SystemExit("usage: known_answer.py --judge RUN REFERENCE")
        judge(argv[1], argv[2])
        return 0
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--base", default="miles42",
                    help="miles10, miles42, miles156 (the data folder's bases/) or a base file; a base file"
                         " whose spectra lie beside it uses those")
    ap.add_argument("--data", default=default_data_dir(), help="folder with miles/ and bases/")
    ap.add_argument("--sn", default="5,10,20,50,100", help="S/N values, comma-separated")
    ap.add_argument("--per-cell", type=int, default=8, help="mock galaxies (the same at every S/N)")
    ap.add_argument("--recipe", default="random", choices=["random", "oldmix", "youngold"])
    ap.add_argument("--mix-z", type=float, default=None, help="metallicity Z of the oldmix recipe (default: lowest)")
    ap.add_argument("--law", default=None, help="make every mock with this law (default: all laws in turn)")
    ap.add_argument("--fit-law", default=None, help="fit with this law instead of the mock's")
    ap.add_argument("--fit-base", default=None,
                    help="fit with this base (it must hold the mocks' elements; by name as --base) instead of --base")
    ap.add_argument("--no-young", action="store_true", help="mark no element young (no YAV)")
    ap.add_argument("--program-grid", action="store_true",
                    help="resample the base onto the 1 A grid before broadening, as the program does")
    ap.add_argument("--config", default=None,
                    help="configuration to start from (default examples/config), e.g. examples/config_miles156_fast")
    ap.add_argument("--set", action="append", default=[], metavar="LINE=TEXT",
                    help="replace line LINE of the configuration, e.g. 73=10 (N_loops_FF)")
    ap.add_argument("--seed", type=int, default=1, help="master seed of the mocks and their noise")
    ap.add_argument("--idum-offset", type=int, default=0,
                    help="added to each fit's idum (1 + the mock's number): the same mocks fitted with other seeds")
    ap.add_argument("--pdf", action="store_true",
                    help='fit every mock also in "PDF" mode (same seed) and keep its posterior estimators')
    ap.add_argument("--reuse", action="store_true",
                    help="keep the result files already in --out (same settings: the fits are deterministic)")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--nice", type=int, default=10)
    ap.add_argument("--out", default=None, help="folder kept with spectra, results and mocks.json")
    ap.add_argument("--program", default=os.path.join(SOURCE_DIR, "build", "korvendal"))
    ap.add_argument("--mock", default=os.path.join(SOURCE_DIR, "build", "korvendal_mock_galaxy"))
    args = ap.parse_args(argv)

    args.program = os.path.abspath(args.program)
    args.mock = os.path.abspath(args.mock)
    args.miles = os.path.abspath(os.path.join(args.data, "miles"))
    base_path = args.base if os.path.exists(args.base) else os.path.join(args.data, "bases", args.base + ".base")
    elements = read_base(base_path)
    # A base file kept beside its spectra (examples/base/miles10.base) needs no data folder.
    beside = os.path.dirname(os.path.abspath(base_path))
    if os.path.exists(os.path.join(beside, elements[0]["file"])):
        args.miles = beside
    sn_list = [float(s) for s in args.sn.split(",")]
    changes = {}
    for s in args.set:
        line, text = s.split("=", 1)
        changes[int(line)] = text

    work = os.path.abspath(args.out) if args.out else tempfile.mkdtemp(prefix="known_answer_")
    for sub in ("spectra", "out"):
        os.makedirs(os.path.join(work, sub), exist_ok=True)
    if not os.path.exists(os.path.join(work, "base")):
        os.symlink(args.miles, os.path.join(work, "base"))
    args.fit_elements = None
    if args.fit_base:
        path = args.fit_base if os.path.exists(args.fit_base) else os.path.join(args.data, "bases",
                                                                                 args.fit_base + ".base")
        args.fit_elements = read_base(path)
        missing = {e["file"] for e in elements} - {e["file"] for e in args.fit_elements}
        if missing:
            raise SystemExit(f"--fit-base {path} lacks elements of the mocks' base: {sorted(missing)[:3]} ...")
    write_base(os.path.join(work, "mock.base"), args.fit_elements or elements, not args.no_young)
    with open(os.path.join(work, "config"), "w") as f:
        f.write(config_text(changes, args.config))
    with open(os.path.join(work, "masks.txt"), "w") as f:
        f.write("0  [N_masks]\n")

    recipes = make_recipes(elements, args.per_cell, args.recipe, args.seed, args.law, not args.no_young,
                           args.mix_z)
    rows = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, args, work, elements, rec, sn, k_sn, "mock.base")
                   for k_sn, sn in enumerate(sn_list) for rec in recipes]
        for fut in futures:
            rows.append(fut.result())
    failed = [r for r in rows if "error" in r]
    rows = [r for r in rows if "error" not in r]
    with open(os.path.join(work, "mocks.json"), "w") as f:
        json.dump({"args": vars(args), "rows": rows, "failed": failed}, f, indent=1)
    print(f"# base {os.path.basename(base_path)}, recipe {args.recipe}, {args.per_cell} mocks per S/N, "
          f"configuration changes {changes or 'none'}; fit - truth: mean ± standard deviation")
    print_table(summarise(rows, sn_list))
    if failed:
        print(f"# {len(failed)} fits failed: {[r['name'] for r in failed]}")
    if not args.out:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
