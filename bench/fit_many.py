#!/usr/bin/python3
"""fit_many against the program on the same spectra: throughput on 1, 2 and
4 workers.

  python bench/fit_many.py WORK [--n 20] [--workers 1 2 4] [--program build/korvendal] [--bin DIR]

Makes the mock plate of bench/survey (N spectra of the example galaxy),
prepares it with korvendal-prep (spectrum files and a grid, the example's
configuration), then for each worker count N:

  program  korvendal-batch survey.in -j N (the program, one process per job)
  python   korvendal.fit_many on the same spectra, read from the same files,
           in N threads of one fresh Python process (its peak memory too)

and checks that every fit_many result is the program's result file, timing
line aside. Run it with the Python of the environment the package is
installed in. Prints a table and writes WORK/fit_many.json.
"""
import argparse
import json
import os
import resource
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TIMING = "[idt_all, wdt_TotTime"


def header_values(grid_path):
    from korvendal import grid as korvendal_grid
    header, galaxies, fit_mode, idum = korvendal_grid.read_grid(grid_path)
    values = {number: lines[0].split()[0] for lines, number in header}
    run = {"llow_SN": float(values[7]), "lupp_SN": float(values[8]), "l_ini": float(values[9]),
           "l_fin": float(values[10]), "dl": float(values[11]), "fscale_chi2": float(values[12]),
           "mode": fit_mode}
    return run, galaxies


def python_run(work, workers, out_json):
    """One fit_many run in this (fresh) process: the grid's galaxies from
    their spectrum files, in `workers` threads."""
    import numpy as np
    import korvendal
    os.chdir(work)
    run, galaxies = header_values("survey.in")
    base = korvendal.Base.read("survey.base", "base/")
    config = korvendal.Config.read("config")
    spectra = []
    for g in galaxies:
        v = g.values
        data = np.loadtxt(g.files["observed spectrum"], ndmin=2)
        spectra.append({"wavelength": data[:, 0], "flux": data[:, 1], "error": data[:, 2], "flag": data[:, 3],
                        "name": v[0].strip(), "seed": g.seed, "red_law": v[4].strip()[:3],
                        "v0": float(v[5]), "vd": float(v[6])})
    rss0 = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    t = time.time()
    c0 = time.process_time()
    results = korvendal.fit_many(spectra, base=base, config=config, masks="masks.txt", workers=workers, **run)
    wall = time.time() - t
    cpu = time.process_time() - c0
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    texts = {}
    for g, r in zip(galaxies, results):
        texts[g.output] = None if isinstance(r, Exception) else r.text
    with open(out_json, "w") as f:
        json.dump({"wall_s": wall, "cpu_s": cpu, "peak_rss_mb": rss / 1024.0, "rss_before_mb": rss0 / 1024.0,
                   "texts": texts}, f)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("work")
    p.add_argument("--n", type=int, default=20)
    p.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    p.add_argument("--program", default=os.path.join(SOURCE, "build", "korvendal"))
    p.add_argument("--bin", default=os.path.dirname(sys.executable))
    p.add_argument("--python-run", nargs=2, metavar=("WORKERS", "JSON"), help=argparse.SUPPRESS)
    args = p.parse_args()
    work = os.path.abspath(args.work)
    if args.python_run:
        python_run(work, int(args.python_run[0]), args.python_run[1])
        return 0
    cmd = lambda name: [os.path.join(args.bin, name)]  # noqa: E731
    program = os.path.abspath(args.program)

    subprocess.run([sys.executable, os.path.join(HERE, "survey"), work, "--n", str(args.n), "--plate-only"],
                   check=True, stdout=subprocess.DEVNULL)
    names = sorted(n for n in os.listdir(os.path.join(work, "plate")) if n.endswith(".fits"))
    subprocess.run([*cmd("korvendal-prep"), *[os.path.join("plate", n) for n in names], "-d", "sdss", "--grid",
                    "survey.in", "--base", "survey.base", "--dir-base", "base/"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, galaxies = header_values(os.path.join(work, "survey.in"))

    rows = []
    for n in args.workers:
        # The program through the batch tool, from a clean result folder.
        for name in ("out", ".korvendal-batch"):
            shutil.rmtree(os.path.join(work, name), ignore_errors=True)
        for g in galaxies:
            if os.path.exists(os.path.join(work, g.abort_file)):
                os.remove(os.path.join(work, g.abort_file))
        os.makedirs(os.path.join(work, "out"))
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        t = time.time()
        subprocess.run([*cmd("korvendal-batch"), "survey.in", "--program", program, "-q", "-j", str(n)],
                       cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        batch_wall = time.time() - t
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        batch_cpu = after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime

        out_json = os.path.join(work, f"python-{n}.json")
        subprocess.run([sys.executable, os.path.abspath(__file__), work, "--python-run", str(n), out_json],
                       check=True)
        with open(out_json) as f:
            py = json.load(f)
        same = differ = 0
        for path, text in py["texts"].items():
            if text is None:
                continue
            with open(os.path.join(work, path), encoding="latin-1") as f:
                written = f.read()
            keep = lambda s: [l for l in s.split("\n") if TIMING not in l]  # noqa: E731
            if keep(written) == keep(text):
                same += 1
            else:
                differ += 1
        rows.append({"workers": n, "program_wall_s": round(batch_wall, 2), "program_cpu_s": round(batch_cpu, 2),
                     "fit_many_wall_s": round(py["wall_s"], 2), "fit_many_cpu_s": round(py["cpu_s"], 2),
                     "fit_many_galaxies_per_s": round(len(galaxies) / py["wall_s"], 2),
                     "program_galaxies_per_s": round(len(galaxies) / batch_wall, 2),
                     "fit_many_peak_rss_mb": round(py["peak_rss_mb"]),
                     "fit_many_rss_before_mb": round(py["rss_before_mb"]),
                     "identical": same, "differ": differ})
    with open(os.path.join(work, "fit_many.json"), "w") as f:
        json.dump({"galaxies": len(galaxies), "rows": rows}, f, indent=1)
    keys = list(rows[0])
    print("  ".join(keys))
    for r in rows:
        print("  ".join(str(r[k]) for k in keys))
    return 0 if all(r["differ"] == 0 for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
