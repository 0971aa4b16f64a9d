#!/usr/bin/python3
"""Kills the agent of PST save jobs at random moments and reads every part back.

usage: /usr/bin/python3 bench/kill_storm.py [--jobs N] [--messages M] [--kills-min A]
           [--kills-max B] [--busy K] [--bin DIR] [--work DIR] [--seed S] [--split N]
           [--parallel P]

Each job saves an MBOX of M messages (default 2,000), each with a subject of its own and a
body, a To line and an attachment name that name that subject, with `save_job --type pst`;
while it runs, the OutlookAgent of the job is killed (SIGKILL) A to B times (default 1-5) at
random moments. Afterwards every part the job wrote is read with pypff, and the job counts:
  duplicates  messages found more than once across the parts
  torn        messages whose body, To line or attachment names another message
  missing     messages neither found nor counted as failed (saved + failed != M, or found
              messages != saved)
  extra       found messages that were counted as failed (found > saved)
--busy K runs K busy loops (`yes >/dev/null`) beside the jobs (ended by their ids at the end).
--parallel P runs P jobs at once (default 1); each job draws from a random source of its own.
Prints one line per job and the totals; exits 1 when any job has a fault.
"""
import argparse
import concurrent.futures
import os
import random
import re
import signal
import subprocess
import sys
import time

import pypff


def make_mbox(path, job, count, rng):
    with open(path, "w") as out:
        for k in range(1, count + 1):
            tag = f"storm-{job}-{k}-{rng.randrange(1 << 30):08x}"
            lines = "\n".join(f"line {i} of the body of {tag}" for i in range(rng.randint(2, 40)))
            out.write(f"From sender@example.org Mon Jan  1 00:00:00 2024\n"
                      f"From: Sender <sender@example.org>\nTo: {tag} <{tag}@example.com>\n"
                      f"Subject: {tag}\nDate: Mon, 1 Jan 2024 00:00:00 +0000\nMIME-Version: 1.0\n")
            if k % 5 == 0:
                out.write(f'Content-Type: multipart/mixed; boundary="b{k}"\n\n--b{k}\n'
                          f"Content-Type: text/plain; charset=utf-8\n\n{tag} says:\n{lines}\n--b{k}\n"
                          f'Content-Type: application/octet-stream; name="{tag}.bin"\n'
                          f'Content-Disposition: attachment; filename="{tag}.bin"\n'
                          f"Content-Transfer-Encoding: base64\n\nc3Rvcm0=\n--b{k}--\n\n")
            else:
                out.write(f"Content-Type: text/plain; charset=utf-8\n\n{tag} says:\n{lines}\n\n")


TAG = re.compile(r"storm-\d+-\d+-[0-9a-f]{8}")


def text(value):
    if value is None:
        return ""
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return value


def read_parts(paths):
    """(subject tag, [tags named elsewhere in the message]) for every message of the parts."""
    found = []

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            m = folder.get_sub_message(i)
            subject = TAG.findall(text(m.subject))
            others = TAG.findall(text(m.plain_text_body)) + TAG.findall(text(m.transport_headers))
            for a in range(m.number_of_attachments):
                try:
                    others += TAG.findall(text(m.get_attachment(a).name))
                except Exception:
                    pass
            found.append((subject[0] if subject else "?", others))
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    for p in paths:
        f = pypff.file()
        f.open(p)
        walk(f.get_root_folder())
        f.close()
    return found


def agent_pids(parent):
    out = subprocess.run(["pgrep", "-P", str(parent), "-x", "OutlookAgent"], capture_output=True, text=True)
    return [int(x) for x in out.stdout.split()]


def run_and_kill(cmd, args, rng, env=None):
    """Runs the save job CMD and kills its agent at A to B random moments within args.span
    seconds; (output, kills, seconds, saved, failed), the counts -1 when not printed."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    wanted = rng.randint(args.kills_min, args.kills_max)
    # the moments, spread over the time a job takes on this machine
    moments = sorted(rng.uniform(0.05, args.span) for _ in range(wanted))
    kills = 0
    for at in moments:
        while proc.poll() is None and time.monotonic() - start < at:
            time.sleep(0.005)
        if proc.poll() is not None:
            break
        for pid in agent_pids(proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
                kills += 1
            except ProcessLookupError:
                pass
    output, _ = proc.communicate()
    seconds = time.monotonic() - start
    saved = re.search(r"^saved: ([0-9]+)", output, re.M)
    failed = re.search(r"^failed: ([0-9]+)", output, re.M)
    return (output, kills, seconds, int(saved.group(1)) if saved else -1, int(failed.group(1)) if failed else -1)


def tally(found, saved, failed, messages):
    """(duplicates, torn, missing, extra) of the messages FOUND ((subject tag, other tags) each;
    "?" for one without a tag or that could not be read) against the job's counts."""
    seen = {}
    torn = 0
    for subject, others in found:
        seen[subject] = seen.get(subject, 0) + 1
        if subject == "?" or any(o != subject for o in others) or not others:
            torn += 1
    duplicates = sum(n - 1 for s, n in seen.items() if n > 1 and s != "?")
    missing = 0
    if saved + failed != messages:
        missing += abs(messages - saved - failed)
    if len(found) < saved:
        missing += saved - len(found)
    extra = max(0, len(found) - saved)
    return duplicates, torn, missing, extra


def run_job(args, job, rng, work):
    mbox = os.path.join(work, f"job{job}.mbox")
    dest = os.path.join(work, f"dest{job}")
    os.makedirs(dest, exist_ok=True)
    make_mbox(mbox, job, args.messages, rng)
    cmd = [os.path.join(args.bin, "save_job"), "--type", "pst", "--dest", dest]
    if args.split:
        cmd += ["--split", str(args.split)]
    cmd.append(mbox)
    output, kills, seconds, saved, failed = run_and_kill(cmd, args, rng)
    parts = sorted(os.path.join(dest, n) for n in os.listdir(dest) if n.lower().endswith(".pst"))
    found = read_parts(parts)
    duplicates, torn, missing, extra = tally(found, saved, failed, args.messages)
    os.remove(mbox)
    for p in parts:
        os.remove(p)
    os.rmdir(dest)
    return dict(job=job, kills=kills, parts=len(parts), saved=saved, failed=failed, found=len(found),
                duplicates=duplicates, torn=torn, missing=missing, extra=extra, seconds=seconds,
                output=output if (duplicates or torn or missing or extra or saved < 0) else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=50)
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--kills-min", type=int, default=1)
    ap.add_argument("--kills-max", type=int, default=5)
    ap.add_argument("--busy", type=int, default=0)
    ap.add_argument("--span", type=float, default=0, help="seconds over which kills fall (default: a job's time)")
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin"))
    ap.add_argument("--work", default="/work/bench-data/kill_storm")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--split", type=int, default=0)
    ap.add_argument("--parallel", type=int, default=1)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(args.busy)]
    try:
        if args.span <= 0:
            # one job without kills tells how long a job takes here
            probe = argparse.Namespace(**vars(args))
            probe.kills_min = probe.kills_max = 0
            probe.span = 1
            r = run_job(probe, 0, random.Random(0), args.work)
            # jobs that run side by side take longer than the probe alone
            args.span = max(0.2, r["seconds"] * (1.2 if args.parallel <= 1 else 1.0))
            print(f"probe: {r['seconds']:.2f} s, saved {r['saved']}, found {r['found']}; kills fall within "
                  f"{args.span:.2f} s", flush=True)
        totals = dict(jobs=0, kills=0, duplicates=0, torn=0, missing=0, extra=0, failed=0, saved=0)
        bad = 0
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.parallel))
        futures = [pool.submit(run_job, args, job, random.Random(args.seed * 100003 + job), args.work)
                   for job in range(1, args.jobs + 1)]
        for f in futures:
            r = f.result()
            job = r["job"]
            print(f"job {job}: kills {r['kills']} parts {r['parts']} saved {r['saved']} failed {r['failed']} "
                  f"found {r['found']} duplicates {r['duplicates']} torn {r['torn']} missing {r['missing']} "
                  f"extra {r['extra']} ({r['seconds']:.1f} s)", flush=True)
            if r["output"]:
                bad += 1
                print(r["output"], flush=True)
            totals["jobs"] += 1
            for k in ("kills", "duplicates", "torn", "missing", "extra", "failed", "saved"):
                totals[k] += r[k]
        pool.shutdown()
        print("total: " + " ".join(f"{k} {v}" for k, v in totals.items()), flush=True)
        return 1 if bad else 0
    finally:
        for p in busy:
            p.kill()
            p.wait()


if __name__ == "__main__":
    sys.exit(main())
