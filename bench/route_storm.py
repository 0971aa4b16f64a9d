#!/usr/bin/python3
"""Kills the agent of save jobs on the routes beside mailbox-to-PST and reads every output back.

usage: /usr/bin/python3 bench/route_storm.py --route msg|store|olm-pst|olm-msg [--jobs N]
           [--messages M] [--kills-min A] [--kills-max B] [--parallel P] [--busy K]
           [--bin DIR] [--work DIR] [--seed S] [--span SECONDS]

Routes (each job saves M messages, default 2,000, each with a tag of its own in its subject,
body and To line, and every fifth with an attachment named after it):
  msg      an MBOX saved as MSG files (`save_job --type msg`, items sent ahead to the agent)
  store    a PST store (made from the MBOX by an unkilled save first) saved to PST
  olm-pst  an Outlook for Mac archive saved to PST
  olm-msg  an Outlook for Mac archive saved as MSG files
While a job runs, its OutlookAgent is killed (SIGKILL) A to B times (default 1-5) at random
moments. Afterwards every output is read (PST parts with pypff, MSG files with olefile) and
the job counts, beside kill_storm.py's duplicates, torn, missing and extra:
  torn        also an output file that cannot be read or carries no tag
  leftover    files that stay behind: in the destination anything that is no output, and any
              file but ".in-use" below the job's own private runtime folder
Every job runs with a runtime folder (XDG_RUNTIME_DIR) of its own. --parallel P runs P jobs at
once (default 1). Prints one line per job and the totals; exits 1 when any job has a fault.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "olm"))
import olefile  # noqa: E402
import kill_storm  # noqa: E402
import olm_fixture  # noqa: E402

TAG = kill_storm.TAG


def make_olm(path, job, count, rng):
    entries = []
    att = olm_fixture.ATT
    for k in range(1, count + 1):
        tag = f"storm-{job}-{k}-{rng.randrange(1 << 30):08x}"
        body = "\n".join(f"line {i} of the body of {tag}" for i in range(rng.randint(2, 40)))
        attachments = ()
        if k % 5 == 0:
            attachments = (("", "application/octet-stream", f"{tag}.bin", f"{att}/{tag}.bin"),)
            entries.append((f"{att}/{tag}.bin", b"storm", False))
        entries.append((olm_fixture.ACC + "/Inbox/message_%05d.xml" % k,
                        olm_fixture.mail(tag, olm_fixture.addr("emailAddress", "sender@example.org"),
                                         to=[olm_fixture.addr("emailAddress", f"{tag}@example.com", tag)],
                                         received="2015-04-%02dT%02d:00:00" % (1 + k % 28, k % 24),
                                         body=f"{tag} says:\n{body}", attachments=attachments), False))
    olm_fixture.write_zipfile(path, entries)


def msg_text(ole, name):
    for suffix, codec in (("001F", "utf-16-le"), ("001E", "latin-1")):
        stream = f"{name}{suffix}"
        if ole.exists(stream):
            return ole.openstream(stream).read().decode(codec, "replace")
    return ""


def read_msg_files(paths):
    """(subject tag, [tags named elsewhere]) per MSG file; a file that cannot be read gives
    ("?", [])."""
    found = []
    for p in paths:
        try:
            ole = olefile.OleFileIO(p)
        except Exception:
            found.append(("?", []))
            continue
        with ole:
            subject = TAG.findall(msg_text(ole, "__substg1.0_0037"))
            others = TAG.findall(msg_text(ole, "__substg1.0_1000")) + TAG.findall(msg_text(ole, "__substg1.0_0E04"))
            storages = {e[0] for e in ole.listdir(streams=True, storages=True) if e and e[0].startswith("__attach")}
            for s in sorted(storages):
                others += TAG.findall(msg_text(ole, f"{s}/__substg1.0_3707") or msg_text(ole, f"{s}/__substg1.0_3704"))
            found.append((subject[0] if subject else "?", others))
    return found


def files_below(root):
    out = []
    for dirpath, _, names in os.walk(root):
        out += [os.path.join(dirpath, n) for n in names]
    return out


def prepare(args, job, rng, work):
    """The job's source (made before its clock starts)."""
    if args.route in ("olm-pst", "olm-msg"):
        src = os.path.join(work, f"job{job}.olm")
        make_olm(src, job, args.messages, rng)
        return src, [src]
    mbox = os.path.join(work, f"job{job}.mbox")
    kill_storm.make_mbox(mbox, job, args.messages, rng)
    if args.route != "store":
        return mbox, [mbox]
    made = os.path.join(work, f"store{job}")
    shutil.rmtree(made, ignore_errors=True)
    os.makedirs(made)
    env = dict(os.environ, XDG_RUNTIME_DIR=private_runtime(work, f"make{job}"))
    subprocess.run([os.path.join(args.bin, "save_job"), "--type", "pst", "--dest", made, mbox],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, check=False)
    stores = [os.path.join(made, n) for n in os.listdir(made) if n.lower().endswith(".pst")]
    if len(stores) != 1:
        raise RuntimeError(f"job {job}: the source store was not made ({stores})")
    store = os.path.join(work, f"job{job}.pst")
    os.replace(stores[0], store)
    shutil.rmtree(made, ignore_errors=True)
    shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    return store, [store, mbox]


def private_runtime(work, name):
    path = os.path.join(work, f"run-{name}")
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    os.chmod(path, 0o700)
    return path


def run_job(args, job, seed, work):
    rng = random.Random(seed)
    source, made = prepare(args, job, rng, work)
    dest = os.path.join(work, f"dest{job}")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    runtime = private_runtime(work, str(job))
    kind = "msg" if args.route in ("msg", "olm-msg") else "pst"
    cmd = [os.path.join(args.bin, "save_job"), "--type", kind, "--dest", dest, source]
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    output, kills, seconds, saved, failed = kill_storm.run_and_kill(cmd, args, rng, env)
    outputs = files_below(dest)
    ext = ".msg" if kind == "msg" else ".pst"
    wanted_files = [p for p in outputs if p.lower().endswith(ext)]
    leftover = [p for p in outputs if not p.lower().endswith(ext)]
    leftover += [p for p in files_below(runtime) if os.path.basename(p) != ".in-use"]
    if kind == "msg":
        found = read_msg_files(wanted_files)
    else:
        try:
            found = kill_storm.read_parts(sorted(wanted_files))
        except Exception as e:  # a part pypff cannot open
            found = [("?", [])]
            output += f"\n(pypff: {e})"
    duplicates, torn, missing, extra = kill_storm.tally(found, saved, failed, args.messages)
    bad = duplicates or torn or missing or extra or leftover or saved < 0
    if bad:
        output += "\nleft behind: " + " ".join(leftover[:10]) if leftover else ""
        keep = os.path.join(work, f"kept-{args.route}-{job}")
        shutil.rmtree(keep, ignore_errors=True)
        os.makedirs(keep)
        shutil.move(dest, os.path.join(keep, "dest"))
        shutil.move(runtime, os.path.join(keep, "run"))
        with open(os.path.join(keep, "output.txt"), "w") as f:
            f.write(output)
    else:
        shutil.rmtree(dest, ignore_errors=True)
        shutil.rmtree(runtime, ignore_errors=True)
    for p in made:
        os.remove(p)
    return dict(job=job, kills=kills, outputs=len(wanted_files), saved=saved, failed=failed, found=len(found),
                duplicates=duplicates, torn=torn, missing=missing, extra=extra, leftover=len(leftover),
                seconds=seconds, output=output if bad else "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--route", choices=("msg", "store", "olm-pst", "olm-msg"), required=True)
    ap.add_argument("--jobs", type=int, default=20)
    ap.add_argument("--messages", type=int, default=2000)
    ap.add_argument("--kills-min", type=int, default=1)
    ap.add_argument("--kills-max", type=int, default=5)
    ap.add_argument("--parallel", type=int, default=1)
    ap.add_argument("--busy", type=int, default=0)
    ap.add_argument("--span", type=float, default=0, help="seconds over which kills fall (default: a job's time)")
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build", "bin"))
    ap.add_argument("--work", default="/work/bench-data/route_storm")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    args.bin = os.path.abspath(args.bin)
    work = os.path.join(args.work, args.route)
    os.makedirs(work, exist_ok=True)
    busy = [subprocess.Popen(["yes"], stdout=subprocess.DEVNULL) for _ in range(args.busy)]
    try:
        if args.span <= 0:
            probe = argparse.Namespace(**vars(args))
            probe.kills_min = probe.kills_max = 0
            probe.span = 1
            r = run_job(probe, 0, 0, work)
            # jobs that run side by side take longer than the probe alone
            args.span = max(0.2, r["seconds"] * (1.2 if args.parallel <= 1 else 1.0))
            print(f"probe: {r['seconds']:.2f} s, saved {r['saved']}, found {r['found']}; kills fall within "
                  f"{args.span:.2f} s", flush=True)
        keys = ("kills", "saved", "failed", "duplicates", "torn", "missing", "extra", "leftover")
        totals = dict(jobs=0, **{k: 0 for k in keys})
        bad = 0
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.parallel)) as pool:
            futures = [pool.submit(run_job, args, job, args.seed * 100003 + job, work)
                       for job in range(1, args.jobs + 1)]
            for f in futures:
                r = f.result()
                print(f"job {r['job']}: kills {r['kills']} files {r['outputs']} saved {r['saved']} "
                      f"failed {r['failed']} found {r['found']} duplicates {r['duplicates']} torn {r['torn']} "
                      f"missing {r['missing']} extra {r['extra']} leftover {r['leftover']} ({r['seconds']:.1f} s)",
                      flush=True)
                if r["output"]:
                    bad += 1
                    print(r["output"][-3000:], flush=True)
                totals["jobs"] += 1
                for k in keys:
                    totals[k] += r[k]
        print("total: " + " ".join(f"{k} {v}" for k, v in totals.items()), flush=True)
        return 1 if bad else 0
    finally:
        for p in busy:
            p.kill()
            p.wait()


if __name__ == "__main__":
    sys.exit(main())
