#!/usr/bin/python3
"""The estimators of the mass-weighted mean log age and [M/H] a result
holds, against the truth of known-answer mocks: of the best model (the
catalogue's log_age_mass), of the chains' average model, and the mean
over the chains' last positions; for runs of bench/known_answer.py kept
with --out (its mocks.json holds all three for every mock).

    bench/known_answer.py --base miles156 --recipe youngold --no-young --per-cell 12 --sn 10,30,100 \\
        --set 73=20 --out runs/yo156
    bench/mass_ages.py runs/yo156

Prints per run and S/N: the number of mocks, and bias ± scatter of fit -
truth (dex) of each estimator (with those of "PDF" mode for runs made
with known_answer.py --pdf). With --seeds RUN RUN ..., runs of the same
mocks fitted with other seeds (known_answer.py --idum-offset), it compares
the first seed's, the best seed's (lowest chi-square) and the seeds'
median mass-weighted age.
"""

import json
import os
import sys

import numpy as np

ESTIMATORS = [("best model", "age_M", "mh_M"), ("chains' average model", "age_M_ave", "mh_M_ave"),
              ("mean over the chains", "age_M_chains", "mh_M_chains")]
# The posterior of "PDF" mode (runs made with known_answer.py --pdf): its
# step file's mass-weighted log age, mean and median over the steps; it
# holds no mean [M/H] (only the log of the mean Z).
PDF_ESTIMATORS = [("PDF posterior mean", "age_M_pdf", None), ("PDF posterior median", "age_M_pdf_median", None)]


def main(folders):
    with_pdf = []
    for folder in folders:
        with open(os.path.join(folder, "mocks.json")) as f:
            with_pdf += [r for r in json.load(f)["rows"] if "age_M_pdf" in r["fit"]]
    estimators = ESTIMATORS + (PDF_ESTIMATORS if with_pdf else [])
    print("| run | S/N | N | " + " | ".join(f"<log t>_M, {name}" for name, _, _ in estimators) +
          " | " + " | ".join(f"<[M/H]>_M, {name}" for name, _, _ in ESTIMATORS) + " | <log t>_L |")
    print("|---|---|---|" + "---|" * (len(estimators) + len(ESTIMATORS) + 1))
    for folder in folders:
        with open(os.path.join(folder, "mocks.json")) as f:
            rows = json.load(f)["rows"]
        for sn in sorted({r["sn"] for r in rows}):
            cell = [r for r in rows if r["sn"] == sn]
            cells = []
            for which in (1, 2):
                for est in (estimators if which == 1 else ESTIMATORS):
                    key = est[which]
                    truth = "age_M" if which == 1 else "mh_M"
                    d = np.array([r["fit"][key] - r["truth"][truth] for r in cell if key in r["fit"]])
                    cells.append(f"{d.mean():+.3f} ± {d.std(ddof=1):.3f}" if len(d) > 1 else "–")
            d = np.array([r["fit"]["age_L"] - r["truth"]["age_L"] for r in cell])
            cells.append(f"{d.mean():+.3f} ± {d.std(ddof=1):.3f}")
            print(f"| {os.path.basename(folder.rstrip('/'))} | {sn:g} | {len(cell)} | " + " | ".join(cells) + " |")


def seeds(folders):
    """Runs of the same mocks fitted with other seeds (--idum-offset): per
    mock the mass-weighted age of the seed with the lowest chi-square and
    the median over the seeds, against the truth."""
    runs = []
    for folder in folders:
        with open(os.path.join(folder, "mocks.json")) as f:
            runs.append({r["name"]: r for r in json.load(f)["rows"]})
    names = sorted(set.intersection(*(set(r) for r in runs)))
    print(f"| S/N | N | <log t>_M, first seed | best of {len(runs)} seeds (lowest chi-square) | median of the "
          f"seeds | <[M/H]>_M, best of the seeds |")
    print("|---|---|---|---|---|---|")
    for sn in sorted({runs[0][n]["sn"] for n in names}):
        cell = [n for n in names if runs[0][n]["sn"] == sn]
        first, best, median, mh = [], [], [], []
        for n in cell:
            fits = [r[n] for r in runs]
            truth = fits[0]["truth"]
            top = min(fits, key=lambda r: r["chi2_fit"])
            first.append(fits[0]["fit"]["age_M"] - truth["age_M"])
            best.append(top["fit"]["age_M"] - truth["age_M"])
            median.append(float(np.median([r["fit"]["age_M"] for r in fits])) - truth["age_M"])
            mh.append(top["fit"]["mh_M"] - truth["mh_M"])
        cells = [f"{np.mean(d):+.3f} ± {np.std(d, ddof=1):.3f}" for d in (first, best, median, mh)]
        print(f"| {sn:g} | {len(cell)} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--seeds"]:
        seeds(sys.argv[2:])
    else:
        main(sys.argv[1:])
