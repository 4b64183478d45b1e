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
truth (dex) of each estimator.
"""

import json
import os
import sys

import numpy as np

ESTIMATORS = [("best model", "age_M", "mh_M"), ("chains' average model", "age_M_ave", "mh_M_ave"),
              ("mean over the chains", "age_M_chains", "mh_M_chains")]


def main(folders):
    print("| run | S/N | N | " + " | ".join(f"<log t>_M, {name}" for name, _, _ in ESTIMATORS) +
          " | " + " | ".join(f"<[M/H]>_M, {name}" for name, _, _ in ESTIMATORS) + " | <log t>_L |")
    print("|---|---|---|" + "---|" * (2 * len(ESTIMATORS) + 1))
    for folder in folders:
        with open(os.path.join(folder, "mocks.json")) as f:
            rows = json.load(f)["rows"]
        for sn in sorted({r["sn"] for r in rows}):
            cell = [r for r in rows if r["sn"] == sn]
            cells = []
            for which in (1, 2):
                for est in ESTIMATORS:
                    key = est[which]
                    truth = "age_M" if which == 1 else "mh_M"
                    d = np.array([r["fit"][key] - r["truth"][truth] for r in cell if key in r["fit"]])
                    cells.append(f"{d.mean():+.3f} ± {d.std(ddof=1):.3f}" if len(d) > 1 else "–")
            d = np.array([r["fit"]["age_L"] - r["truth"]["age_L"] for r in cell])
            cells.append(f"{d.mean():+.3f} ± {d.std(ddof=1):.3f}")
            print(f"| {os.path.basename(folder.rstrip('/'))} | {sn:g} | {len(cell)} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
