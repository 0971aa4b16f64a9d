#!/usr/bin/python3
"""Times the agent routes that send items ahead against their references, side by side.

usage: /usr/bin/python3 bench/pipeline_bench.py [--runs N] [--busy K] [--bin DIR] [--work DIR]
           [--split-index I] [--routes a,b,...] MAILBOX

Each round runs `save_job` on MAILBOX once per route, one after the other:
  pst        --type pst                   (the unsplit store)
  pst-split  --type pst --split I         (a split size, default index 1 = 1 GB)
  eml        --type eml                   (the reference of the per-item files)
  msg        --type msg                   (MSG files through the agent)
Every output is removed after its run. After N rounds (default 3) it prints each route's
median time and the ratios pst-split / pst and msg / eml. --busy K runs K busy loops
(`yes >/dev/null`) beside the rounds, ended by their ids at the end.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

ROUTES = {
    "pst": ["--type", "pst"],
    "pst-split": None,  # filled from --split-index
    "eml": ["--type", "eml"],
    "msg": ["--type", "msg"],
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mailbox")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--busy", type=int, default=0)
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin"))
    ap.add_argument("--work", default="/work/bench-data/pipeline_bench")
    ap.add_argument("--split-index", type=int, default=1)
    ap.add_argument("--routes", default="pst,pst-split,eml,msg")
    args = ap.parse_args()
    ROUTES["pst-split"] = ["--type", "pst", "--split", str(args.split_index)]
    routes = args.routes.split(",")
    os.makedirs(args.work, exist_ok=True)
    busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(args.busy)]
    times = {r: [] for r in routes}
    try:
        for run in range(args.runs):
            for route in routes:
                dest = os.path.join(args.work, route)
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                cmd = [os.path.join(args.bin, "save_job")] + ROUTES[route] + ["--dest", dest, args.mailbox]
                start = time.monotonic()
                out = subprocess.run(cmd, capture_output=True, text=True)
                seconds = time.monotonic() - start
                saved = re.search(r"^saved: ([0-9]+)", out.stdout, re.M)
                failed = re.search(r"^failed: ([0-9]+)", out.stdout, re.M)
                print(f"round {run + 1} {route}: {seconds:.2f} s, saved {saved.group(1) if saved else '?'}, "
                      f"failed {failed.group(1) if failed else '?'}", flush=True)
                if out.returncode != 0:
                    print(out.stdout[-2000:], out.stderr[-2000:], flush=True)
                times[route].append(seconds)
                shutil.rmtree(dest, ignore_errors=True)
    finally:
        for p in busy:
            p.kill()
            p.wait()
    med = {r: statistics.median(t) for r, t in times.items()}
    for r in routes:
        print(f"median {r}: {med[r]:.2f} s ({', '.join(f'{t:.2f}' for t in times[r])})")
    if "pst" in med and "pst-split" in med:
        print(f"pst-split / pst: {med['pst-split'] / med['pst']:.2f}")
    if "eml" in med and "msg" in med:
        print(f"msg / eml: {med['msg'] / med['eml']:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
