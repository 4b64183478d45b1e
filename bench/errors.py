#!/usr/bin/python3
"""Pulls of the catalogue's errors on known-answer mocks: (fit - truth) /
error per quantity and S/N, for the result files a run of
bench/known_answer.py kept with --out.

    bench/known_answer.py --base miles42 --per-cell 16 --sn 10,20,50,100 --set 73=20 --seed 2 --out runs/k42
    bench/errors.py runs/k42

The errors are korvendal_io.fit_errors's (the catalogue's columns). Prints
per S/N the number of mocks and, per quantity, the pulls' mean ±
standard deviation and, in brackets, their robust width (1.4826 x the
median absolute deviation from the median): a width of 1 for errors that
mean what they say, a mean away from 0 for a bias. The light
fractions' pulls are over the elements the mock holds. With --pool RUN
RUN ..., runs of other seeds are pooled into one line per S/N.
"""

import json
import os
import sys

import numpy as np

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))
from korvendal import io as kio  # noqa: E402

QUANTITIES = [("v0", "v0"), ("vd", "vd"), ("AV", "AV"), ("YAV", "YAV"), ("age_L", "log_age_light"),
              ("age_M", "log_age_mass"), ("mh_L", "mh_light"), ("mh_M", "mh_mass")]


def widths(p):
    p = np.asarray([v for v in p if np.isfinite(v)])
    if len(p) < 3:
        return "–"
    return f"{np.mean(p):+.2f} ± {np.std(p, ddof=1):.2f} ({1.4826 * np.median(np.abs(p - np.median(p))):.2f})"


def pulls_of(folder, sn_list=None):
    """Per S/N of a run: the mocks' number and the pulls of every quantity
    (and of the light fractions, key "x")."""
    with open(os.path.join(folder, "mocks.json")) as f:
        rows = json.load(f)["rows"]
    out = {}
    for sn in sorted({r["sn"] for r in rows}):
        pulls = {q: [] for q, _ in QUANTITIES}
        pulls["x"] = []
        cell = [r for r in rows if r["sn"] == sn]
        for r in cell:
            res = kio.read_result(os.path.join(folder, "out", r["name"] + ".out"))
            err = kio.fit_errors(res)
            for q, col in QUANTITIES:
                if q == "YAV" and r["young_light"] < 0.1:
                    continue
                pulls[q].append((r["fit"][q] - r["truth"][q]) / err[col])
            x = res.population["x_j"] / 100.0
            for i, light in zip(r["recipe"]["idx"], r["recipe"]["light"]):
                pulls["x"].append((x[i] - light) / err["x"][i] if err["x"][i] > 0 else np.inf)
        out[sn] = (len(cell), pulls)
    return out


def main(folders, pool=False):
    print("| run | S/N | N | " + " | ".join(q for q, _ in QUANTITIES) + " | x |")
    print("|---|---|---|" + "---|" * (len(QUANTITIES) + 1))
    runs = [(os.path.basename(f.rstrip("/")), pulls_of(f)) for f in folders]
    if pool:
        pooled = {}
        for _, per_sn in runs:
            for sn, (n, pulls) in per_sn.items():
                m, p = pooled.setdefault(sn, (0, {q: [] for q in pulls}))
                for q in pulls:
                    p[q] += pulls[q]
                pooled[sn] = (m + n, p)
        runs = [(f"{len(runs)} runs pooled", dict(sorted(pooled.items())))]
    for name, per_sn in runs:
        for sn, (n, pulls) in per_sn.items():
            print(f"| {name} | {sn:g} | {n} | " + " | ".join(widths(pulls[q]) for q, _ in QUANTITIES) +
                  f" | {widths(pulls['x'])} |")


if __name__ == "__main__":
    if sys.argv[1:2] == ["--pool"]:
        main(sys.argv[2:], pool=True)
    else:
        main(sys.argv[1:])
