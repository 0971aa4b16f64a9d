#!/usr/bin/python3
"""Every speed and memory figure of the save routes with its reference from the same run.

usage: /usr/bin/python3 bench/run_speed.py BUILD [--quick] [--runs N] [--busy K] [--data DIR]
                                           [--work DIR] [--skip ROWS] [--runs5 N]
                                           [--settings quiet,busy]

BUILD is a build folder (BUILD/bin holds save_job, OutlookAgent, pstdump, big_attachment,
oe_export). The rows, each printed once quiet and once beside K busy loops (`yes >/dev/null`,
default 16, ended by their ids), side by side in one table:
  split    save_job --type pst --split 1 (1 GB: no split happens) / unsplit, 0.4 GB   (<= 1.1)
  msg      save_job --type msg / --type eml, 0.4 GB                                 (<= 2)
  gmime    save_job --type pst / gmime-scan --decode, 0.4 GB                        (<= 1.5)
  5gb      the 5 GB mailbox: split into 1 GB parts / unsplit (<= 1.2); every part read back by
           pstdump --folders and pypff, the item counts summed against the saved count;
           save_job pst / gmime-scan at 5 GB and the time per GB against 0.4 GB (within 10 %)
Quiet only (memory does not depend on the load):
  big      bench/big_attachment, sources eml, pst and olm, 100 and 500 MiB, routes pst, msg,
           pdf (the leftover check: the runtime folder must be empty after the run), and the
           preview rows (the window showing the 100 and 500 MiB message, its peak, nothing left
           after its close)
  items    memory per item: the agent (its peak at 0.4 and 5 GB over the items saved), the
           Outlook for Mac route (save_job --type eml on archives of 20,000 and 100,000 mails),
           the Outlook Express reader (oe_export with 5,000 and 25,000 messages)
Each 0.4 GB figure is the median of N runs (default 3), each 5 GB figure the median of
--runs5 runs (default 3), each 5 GB run started with the mailbox read once, untimed, into the
page cache. The stores of the first quiet 5 GB round are read back while the busy rows run
(their readers then add to the load of the busy rows).
--quick leaves out the 5 GB rows and the 100,000-mail archive. --skip takes a comma list of
row names; --settings quiet (or busy) runs one setting alone. Outputs go below --work
(default DATA/run_speed) and are removed after each job.
The mailboxes are DATA/mbox400.mbox and DATA/mbox4880.mbox (DATA default /work/bench-data);
gmime-scan is built from ../shared/bench/gmime-scan.c beside the source tree.
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.dirname(HERE)


def log(*a):
    print(*a, flush=True)


class Runner:
    def __init__(self, args):
        self.a = args
        self.bin = os.path.join(os.path.abspath(args.build), "bin")
        self.work = args.work or os.path.join(args.data, "run_speed")
        os.makedirs(self.work, exist_ok=True)
        self.mbox400 = os.path.join(args.data, "mbox400.mbox")
        self.mbox5 = os.path.join(args.data, "mbox4880.mbox")
        self.table = []  # (row, setting, figure, value, reference, ratio, target)
        self.readers = []  # threads reading the quiet 5 GB stores back
        self.gmime = self.build_gmime()

    def build_gmime(self):
        for c in (os.path.join(SRC, "..", "shared", "bench", "gmime-scan.c"),
                  os.path.join(SRC, "..", "..", "shared", "bench", "gmime-scan.c"),
                  "/work/shared/bench/gmime-scan.c"):
            if os.path.isfile(c):
                out = os.path.join(self.work, "gmime-scan")
                flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gmime-3.0"], capture_output=True,
                                       text=True, check=True).stdout.split()
                subprocess.run(["gcc", "-O2", "-o", out, c] + flags, check=True)
                return out
        sys.exit("no gmime-scan.c beside the source tree")

    def save_job(self, args, mailbox):
        """Runs save_job; returns (seconds, saved, failed, own MB, agent MB, dest)."""
        dest = os.path.join(self.work, "dest")
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        cmd = [os.path.join(self.bin, "save_job")] + args + ["--dest", dest, mailbox]
        start = time.monotonic()
        out = subprocess.run(cmd, capture_output=True, text=True)
        seconds = time.monotonic() - start
        text = out.stdout + out.stderr
        num = lambda pat: (lambda m: float(m.group(1)) if m else float("nan"))(re.search(pat, text, re.M))
        saved, failed = num(r"^saved: ([0-9]+)"), num(r"^failed: ([0-9]+)")
        own, agent = num(r"^peak memory: ([0-9.]+) MB"), num(r"agent and other children: ([0-9.]+) MB\)")
        if out.returncode != 0 or failed != 0:
            log(f"  save_job {' '.join(args)} failed (rc {out.returncode}, failed {failed}):", text[-1500:])
        return seconds, saved, failed, own, agent, dest

    def warm(self, path):
        """Reads a file once, untimed, so that every timed run starts with it in the page cache:
        at 5 GB the disk (about 230 MB/s here) would otherwise set both the save's time and the
        reference's."""
        with open(path, "rb") as f:
            while f.read(1 << 24):
                pass

    def timed(self, cmd):
        start = time.monotonic()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return time.monotonic() - start

    def add(self, row, setting, figure, value, ref, target=""):
        ratio = value / ref if ref else float("nan")
        self.table.append((row, setting, figure, value, ref, ratio, target))
        log(f"  {row} {setting}: {figure} {value:.2f} / {ref:.2f} = {ratio:.2f} {target}")

    # ---- rows
    def rows_400(self, setting):
        runs = self.a.runs
        t = {k: [] for k in ("pst", "split", "eml", "msg", "gmime")}
        agent400 = []
        for r in range(runs):
            for name, args in (("pst", ["--type", "pst"]), ("split", ["--type", "pst", "--split", "1"]),
                               ("eml", ["--type", "eml"]), ("msg", ["--type", "msg"])):
                if name in ("eml", "msg") and "msg" in self.skip:
                    continue
                s, saved, failed, own, agent, dest = self.save_job(args, self.mbox400)
                shutil.rmtree(dest, ignore_errors=True)
                t[name].append(s)
                if name == "pst":
                    agent400.append((agent, saved))
                log(f"  round {r + 1} {name}: {s:.2f} s, saved {saved:.0f}, failed {failed:.0f}")
            t["gmime"].append(self.timed([self.gmime, self.mbox400, "--decode"]))
        med = {k: statistics.median(v) for k, v in t.items() if v}
        if "split" not in self.skip:
            self.add("1 split, no split happens 0.4 GB", setting, "split/unsplit s", med["split"], med["pst"], "<= 1.1")
        if "msg" not in self.skip:
            self.add("2 MSG vs EML 0.4 GB", setting, "msg/eml s", med["msg"], med["eml"], "<= 2")
        self.add("7 save_job pst vs gmime-scan 0.4 GB", setting, "pst/gmime s", med["pst"], med["gmime"], "<= 1.5")
        return med, agent400[-1]

    def count_parts(self, dest):
        """Reads every store below dest back with pstdump --folders and pypff, every part at once."""
        # The first part keeps the name's own ending; the next parts are named "NAME(n).PST".
        parts = sorted(p for p in glob.glob(os.path.join(dest, "**", "*"), recursive=True)
                       if p.lower().endswith(".pst") and os.path.isfile(p))
        dumps = [subprocess.Popen([os.path.join(self.bin, "pstdump"), p, "--folders"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True) for p in parts]
        pyffs = [subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "pypff_count.py"), p],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) for p in parts]
        dumped = sum(sum(int(x) for x in re.findall(r" items=([0-9]+)", d.communicate()[0])) for d in dumps)
        pyff = sum(int(q.communicate()[0].strip() or -1) for q in pyffs)
        return len(parts), dumped, pyff

    def read_back(self, label, dest, saved):
        """Counts the stores of dest in a thread of its own, started after the quiet rows; the
        folder is removed after."""
        def run():
            n, d, p = self.count_parts(dest)
            ok = "every item once" if d == p == saved else "COUNTS DIFFER"
            log(f"  read back, {label}: {n} stores, saved {saved:.0f}, pstdump {d}, pypff {p}: {ok}")
            self.table.append((f"1/7 5 GB read back, {label}", "quiet", f"{n} stores: saved/pstdump/pypff",
                               saved, d, p / saved if saved else 0, ok))
            shutil.rmtree(dest, ignore_errors=True)
        # Started once the quiet rows are over, so that no quiet round runs beside them.
        self.readers.append(threading.Thread(target=run))

    def keep(self, dest, name):
        kept = os.path.join(self.work, name)
        shutil.rmtree(kept, ignore_errors=True)
        os.rename(dest, kept)
        return kept

    def rows_5g(self, setting, med400, readback):
        gb400 = os.path.getsize(self.mbox400) / 1e9
        gb5 = os.path.getsize(self.mbox5) / 1e9
        t = {k: [] for k in ("pst", "split", "gmime")}
        agent5 = saved = None
        for r in range(self.a.runs5):
            self.warm(self.mbox5)
            s_pst, saved, _, _, agent, dest = self.save_job(["--type", "pst"], self.mbox5)
            t["pst"].append(s_pst)
            agent5 = agent5 or agent
            log(f"  5 GB round {r + 1} pst: {s_pst:.2f} s, saved {saved:.0f}")
            if readback and r == 0:
                self.read_back("unsplit", self.keep(dest, "kept-unsplit"), saved)
            shutil.rmtree(dest, ignore_errors=True)
            self.warm(self.mbox5)
            s_split, saved_s, _, _, _, dest = self.save_job(["--type", "pst", "--split", "1"], self.mbox5)
            t["split"].append(s_split)
            log(f"  5 GB round {r + 1} split 1 GB: {s_split:.2f} s, saved {saved_s:.0f}")
            if readback and r == 0:
                self.read_back("1 GB parts", self.keep(dest, "kept-split"), saved_s)
            shutil.rmtree(dest, ignore_errors=True)
            self.warm(self.mbox5)
            t["gmime"].append(self.timed([self.gmime, self.mbox5, "--decode"]))
            log(f"  5 GB round {r + 1} gmime-scan: {t['gmime'][-1]:.2f} s")
        med = {k: statistics.median(v) for k, v in t.items()}
        self.add("1 split into 1 GB parts 5 GB", setting, "split/unsplit s", med["split"], med["pst"], "<= 1.2")
        self.add("7 save_job pst vs gmime-scan 5 GB", setting, "pst/gmime s", med["pst"], med["gmime"], "<= 1.5")
        self.add("7 time per GB 5 GB vs 0.4 GB", setting, "s/GB", med["pst"] / gb5, med400["pst"] / gb400, "0.9-1.1")
        return agent5, saved

    def rows_big(self):
        runtime = tempfile.mkdtemp(prefix="run_speed_runtime.", dir=self.work)
        os.chmod(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        out = subprocess.run([os.path.join(self.bin, "big_attachment"), "--sources", "eml,pst,olm",
                              "--types", self.a.big_types, "--work", os.path.join(self.work, "big")],
                             capture_output=True, text=True, env=env)
        log(out.stdout + out.stderr[-2000:])
        left = [os.path.relpath(os.path.join(d, f), runtime) for d, _, fs in os.walk(runtime) for f in fs]
        left = [f for f in left if not os.path.basename(f).startswith(".")]
        log(f"  leftovers in the runtime folder after the big_attachment jobs: {len(left)} {left[:5]}")
        self.table.append(("3-5 big attachments, 4 the preview (peaks above)", "quiet", "exit status / leftover files",
                           out.returncode, len(left), 0, "0 / 0"))
        shutil.rmtree(runtime, ignore_errors=True)

    def rows_items(self, agent400, agent5):
        # The agent: its peak over the items saved, 0.4 GB against 5 GB.
        if agent5 and agent400 and agent5[1] != agent400[1]:
            (m1, n1), (m2, n2) = agent400, agent5
            per = (m2 - m1) * 1e6 / (n2 - n1)
            self.add("6 agent bytes per item (pst 0.4 vs 5 GB)", "quiet", "B/item", per, 1, "x500k < 100 MB")
        # Outlook for Mac archives.
        sizes = [5000, 20000] if self.a.quick else [20000, 100000]
        peaks = []
        for n in sizes:
            olm = os.path.join(self.work, f"many{n}.olm")
            if not os.path.exists(olm):
                subprocess.run(["/usr/bin/python3", os.path.join(SRC, "tests", "olm", "olm_fixture.py"), olm,
                                "many", "M", str(n)], check=True)
            s, saved, failed, own, _, dest = self.save_job(["--type", "eml"], olm)
            shutil.rmtree(dest, ignore_errors=True)
            log(f"  archive of {n} mails: saved {saved:.0f}, failed {failed:.0f}, peak {own:.1f} MB, {s:.1f} s")
            peaks.append((own, n))
            os.remove(olm)
        (m1, n1), (m2, n2) = peaks
        self.add("6 Outlook for Mac route bytes per item", "quiet", "B/item", (m2 - m1) * 1e6 / (n2 - n1), 1,
                 "x500k < 100 MB")
        peaks = []
        for n in (5000, 25000):
            fig = os.path.join(self.work, "oe.fig")
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", fig, os.path.join(self.bin, "oe_export"),
                            "--messages", str(n), "--folder", os.path.join(self.work, "oe")],
                           stdout=subprocess.DEVNULL, check=True)
            shutil.rmtree(os.path.join(self.work, "oe"), ignore_errors=True)
            kb = float(open(fig).read().split()[-1])
            log(f"  Outlook Express folder of {n}: peak {kb / 1024:.1f} MB")
            peaks.append((kb * 1024, n))
        (m1, n1), (m2, n2) = peaks
        self.add("6 Outlook Express reader bytes per message", "quiet", "B/item", (m2 - m1) / (n2 - n1), 1,
                 "x500k < 100 MB")

    def run(self):
        a = self.a
        self.skip = set(filter(None, a.skip.split(",")))
        log(f"build {self.bin}, {os.cpu_count()} cores, load {open('/proc/loadavg').read().split()[:3]}")
        agent400 = agent5 = None
        for setting in a.settings.split(","):
            busy = []
            if setting == "busy":
                busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(a.busy)]
            try:
                log(f"== {setting} ({len(busy)} busy loops), load {open('/proc/loadavg').read().split()[:3]}")
                med, ag = self.rows_400(setting)
                if setting == "quiet":
                    agent400 = ag
                if not a.quick and "5gb" not in self.skip:
                    r = self.rows_5g(setting, med, readback=setting == "quiet")
                    if setting == "quiet":
                        agent5 = r
            finally:
                for p in busy:
                    p.kill()
                    p.wait()
            if setting == "quiet":
                for t in self.readers:
                    t.start()
        for t in self.readers:
            t.join()
        if "big" not in self.skip:
            self.rows_big()
        if "items" not in self.skip:
            self.rows_items(agent400, agent5)
        log("\n| item / figure | setting | what | value | reference | ratio | target |")
        log("|---|---|---|---|---|---|---|")
        for row, setting, fig, v, ref, ratio, target in self.table:
            log(f"| {row} | {setting} | {fig} | {v:.2f} | {ref:.2f} | {ratio:.2f} | {target} |")
        log(f"load at end {open('/proc/loadavg').read().split()[:3]}")




def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--busy", type=int, default=16)
    ap.add_argument("--data", default="/work/bench-data")
    ap.add_argument("--work", default="")
    ap.add_argument("--runs5", type=int, default=3)
    ap.add_argument("--settings", default="quiet,busy")
    ap.add_argument("--skip", default="")
    ap.add_argument("--big-types", default="pst,msg,pdf")
    started = time.monotonic()
    Runner(ap.parse_args()).run()
    log(f"run time {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()
