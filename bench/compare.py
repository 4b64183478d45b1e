#!/usr/bin/python3
"""Runs two builds' benchmarks side by side, alternating, and prints for each
benchmark the minimum CPU time over all repetitions of each and their ratio.

    bench/compare.py BEFORE_BENCH AFTER_BENCH [ROUNDS] [FILTER]

The machine may be shared and loaded: alternating the two builds round by
round and keeping minima makes the ratio the trustworthy figure."""
import json
import subprocess
import sys
import tempfile

before, after = sys.argv[1], sys.argv[2]
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
flt = sys.argv[4] if len(sys.argv) > 4 else "."
best = {}
for r in range(rounds):
    for tag, exe in (("before", before), ("after", after)):
        # The results go to a file of their own: the routines may print
        # messages on the console.
        with tempfile.NamedTemporaryFile(suffix=".json") as f:
            subprocess.run([exe, "--benchmark_filter=" + flt, "--benchmark_out=" + f.name,
                            "--benchmark_out_format=json", "--benchmark_min_time=0.2"],
                           capture_output=True, text=True, check=True)
            out = open(f.name).read()
        for b in json.loads(out)["benchmarks"]:
            if b.get("run_type") == "aggregate" or "error_occurred" in b and b["error_occurred"]:
                continue
            name = b["run_name"]
            t = b["cpu_time"]
            key = (name, tag)
            best[key] = min(best.get(key, float("inf")), t)
            best[(name, "unit")] = b["time_unit"]
names = sorted({k[0] for k in best})
print(f"{'benchmark':48s} {'before':>12s} {'after':>12s} {'ratio':>7s}")
for n in names:
    b, a, u = best.get((n, "before")), best.get((n, "after")), best[(n, "unit")]
    if b is None or a is None:
        continue
    print(f"{n:48s} {b:10.4g} {u:2s} {a:9.4g} {u:2s} {b / a:7.2f}")
