#!/usr/bin/python3
"""Compares the EML files that pstsave wrote from a store with what outside
readers make of the same store (pffexport's export, readpst's EML files) and,
when given, with the source messages (a manifest of the store, or the EML files
the store was made from).

  pstsave_check.py OURS PFFEXPORT READPST [--manifest JSON | --sources DIR]
  pstsave_check.py --stores ORIGINAL_EXPORT SAVED_EXPORT PREFIX
  pstsave_check.py --props SAVED_STORE MANIFEST

OURS: pstsave's output folder; PFFEXPORT: the "<target>.export" folder of
pffexport -t; READPST: readpst -e -o output. Prints one line per difference and
"checked N messages" at the end; the exit status is 1 when anything differs.
"""
import email
import email.policy
import glob
import hashlib
import json
import os
import re
import sys

PREFIX = re.compile(r"^(CALENDER|TASK|CONTACT|JOURNAL):")
problems = []
notes = []


def fail(text):
    problems.append(text)


def norm_text(t):
    return "\n".join(line.rstrip() for line in t.replace("\r\n", "\n").replace("\r", "\n").strip().split("\n"))


def sha(b):
    return hashlib.sha256(b).hexdigest()


def read_eml_bytes(data):
    return email.message_from_bytes(data, policy=email.policy.default)


def eml_record(m):
    """subject, sender address, to/cc addresses, UTC date, plain and html bodies,
    attachments (name, sha256) and attached messages (name, record)."""
    rec = {"subject": str(m["subject"] or ""), "from": "", "to": set(), "cc": set(), "date": None,
           "plain": None, "html": None, "attachments": [], "messages": []}
    if m["from"] is not None and m["from"].addresses:
        rec["from"] = m["from"].addresses[0].addr_spec.lower()
    for kind in ("to", "cc"):
        if m[kind] is not None:
            rec[kind] = {a.addr_spec.lower() for a in m[kind].addresses if a.addr_spec}
    if m["date"] is not None and m["date"].datetime is not None:
        rec["date"] = int(m["date"].datetime.timestamp())
    b = m.get_body(preferencelist=("plain",))
    if b is not None:
        rec["plain"] = norm_text(b.get_content())
    b = m.get_body(preferencelist=("html",))
    if b is not None:
        rec["html"] = norm_text(b.get_content())
    bodies = {id(p) for p in (m.get_body(preferencelist=("plain",)), m.get_body(preferencelist=("html",)))
              if p is not None}

    def leaves(part):
        if part.get_content_type() == "message/rfc822":
            yield part
        elif part.is_multipart():
            for sub in part.iter_parts():
                yield from leaves(sub)
        elif id(part) not in bodies:
            yield part
    for a in leaves(m) if m.is_multipart() else []:
        if a.get_content_type() == "message/rfc822":
            inner = a.get_content()
            if not isinstance(inner, email.message.Message):
                inner = read_eml_bytes(inner)
            rec["messages"].append((a.get_filename(), eml_record(inner)))
        elif a.get_filename() != "rtf-body.rtf":  # readpst's copy of an RTF body
            rec["attachments"].append((a.get_filename(), sha(a.get_payload(decode=True) or b"")))
    return rec


def ours(folder):
    out = {}
    for path in sorted(glob.glob(os.path.join(folder, "**", "*.eml"), recursive=True)):
        with open(path, "rb") as f:
            rec = eml_record(read_eml_bytes(f.read()))
        rec["item"] = bool(PREFIX.match(rec["subject"]))
        # folders below the source's own folder (ours) and below the store's top folder (pffexport)
        rel = os.path.relpath(os.path.dirname(path), folder)
        rec["key"] = (rel.split(os.sep, 1)[1] if os.sep in rel else "", int(os.path.basename(path).split(".")[0]))
        rec["subject"] = PREFIX.sub("", rec["subject"])
        rec["path"] = path
        out.setdefault(rec["subject"], []).append(rec)
    return out


def pff_fields(path):
    fields = {}
    if os.path.exists(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            if ":" in line:
                k, v = line.split(":", 1)
                fields.setdefault(k.strip(), v.strip())
    return fields


def pff_message(d):
    rec = {"subject": "", "from": "", "to": set(), "cc": set(), "body": None, "attachments": [], "messages": []}
    headers = next((p for p in glob.glob(os.path.join(d, "*.txt"))
                    if os.path.basename(p) in ("OutlookHeaders.txt",)), None)
    main = next((p for p in glob.glob(os.path.join(d, "*.txt"))
                 if os.path.basename(p) in ("Appointment.txt", "Task.txt", "Contact.txt", "Activity.txt")), None)
    f = pff_fields(headers or main or "")
    rec["subject"] = f.get("Subject", "")
    rec["from"] = f.get("Sender email address", "").lower()
    body = os.path.join(d, "Message.txt")
    if os.path.exists(body):
        rec["body"] = norm_text(open(body, "rb").read().decode("utf-8", "replace"))
    recips = os.path.join(d, "Recipients.txt")
    if os.path.exists(recips):
        block = {}
        for line in open(recips, encoding="utf-8", errors="replace").read().split("\n") + [""]:
            if not line.strip():
                if block.get("Email address"):
                    kind = {"To": "to", "CC": "cc"}.get(block.get("Recipient type"))
                    if kind:
                        rec[kind].add(block["Email address"].lower())
                block = {}
            elif ":" in line:
                k, v = line.split(":", 1)
                block[k.strip()] = v.strip()
    att = os.path.join(d, "Attachments")
    if os.path.isdir(att):
        def order(n):
            m = re.match(r"(?:Attachment)?(\d+)", n)
            return int(m.group(1)) if m else 0
        for name in sorted(os.listdir(att), key=order):
            p = os.path.join(att, name)
            if os.path.isdir(p):
                for sub in sorted(os.listdir(p)):
                    rec["messages"].append(pff_message(os.path.join(p, sub)))
            elif name.lower().endswith(".msg"):
                rec.setdefault("msgfiles", []).append(p)
            else:
                rec["attachments"].append((name.split("_", 1)[1], sha(open(p, "rb").read())))
    return rec


def pff(folder):
    out = {}
    for d in sorted(glob.glob(os.path.join(folder, "**", "*"), recursive=True)):
        if not re.match(r"^[A-Za-z]+\d{5}$", os.path.basename(d)):
            continue
        if not os.path.isdir(d) or "Attachments" in d.split(os.sep):
            continue
        rec = pff_message(d)
        out[(os.path.relpath(os.path.dirname(d), folder), int(re.sub(r"\D", "", os.path.basename(d))))] = rec
    return out


def pff_by_folder(folder):
    out = {}
    for (rel, n), rec in pff(folder).items():
        out[(rel.split(os.sep, 1)[1] if os.sep in rel else "", n)] = rec
    return out


def readpst(folder):
    out = {}
    for path in sorted(glob.glob(os.path.join(folder, "**", "*.eml"), recursive=True)):
        with open(path, "rb") as f:
            rec = eml_record(read_eml_bytes(f.read()))
        out.setdefault(rec["subject"], []).append(rec)
    return out


def manifest(path):
    data = json.load(open(path, encoding="utf-8"))
    out = {}

    def conv(m):
        return {"subject": m["subject"], "from": m["sender_email"].lower(),
                "to": {r["email"].lower() for r in m["recipients"] if r["type"] == 1},
                "cc": {r["email"].lower() for r in m["recipients"] if r["type"] == 2},
                # items that are not mail are dated by their delivery time
                "date": (m["submit"] if m["class"] == "IPM.Note" else m["delivery"]) or None,
                "body": norm_text(m["body"]) if m["body"] else None,
                "html": norm_text(m["html"]) if m["html"] else None,
                "attachments": [(a["name"], a["sha256"]) for a in m["attachments"] if "embedded" not in a],
                "messages": [conv(a["embedded"]) for a in m["attachments"] if "embedded" in a]}
    for f in data["folders"]:
        for m in f["messages"]:
            rec = conv(m)
            out.setdefault(rec["subject"], []).append(rec)
    return out


def source_bytes(data):
    """A source file as a message: without a byte-order mark or an mbox "From "
    line, its 8-bit header text (UTF-8 when valid, else windows-1252) as UTF-8."""
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    data = data.lstrip(b"\r\n")
    if data.startswith(b"From "):
        data = data.split(b"\n", 1)[1].lstrip(b"\r\n")
    cut = data.find(b"\r\n\r\n")
    cut = cut if cut >= 0 else data.find(b"\n\n")
    head, body = (data[:cut], data[cut:]) if cut >= 0 else (data, b"")
    try:
        head.decode("utf-8")
    except UnicodeDecodeError:
        head = head.decode("cp1252", "replace").encode("utf-8")
    return head + body


def sources(folder):
    out = {}
    for path in sorted(glob.glob(os.path.join(folder, "*.eml"))):
        with open(path, "rb") as f:
            rec = eml_record(read_eml_bytes(source_bytes(f.read())))
        if rec["plain"] is not None and "\ufffd" in rec["plain"]:
            rec["plain"] = None  # an undeclared 8-bit body Python cannot read
        rec["body"] = rec["plain"]
        out.setdefault(rec["subject"], []).append(rec)
    return out


def compare(where, mine, other, keys, depth=0):
    for k in keys:
        if k == "messages" or k not in other or other[k] is None:
            continue
        a, b = mine.get(k), other[k]
        if k == "body":
            a = mine["plain"] if mine["plain"] is not None else mine["html"]
            if mine["html"] is not None and other.get("html") is not None:
                a, b = mine["html"], other["html"]
            elif mine["html"] is not None and mine["plain"] is None:
                continue  # an HTML body beside the store's text body
        if k == "attachments":
            a = sorted(h for _, h in a)
            b = sorted(h for _, h in b)
        if a != b:
            fail("%s: %s differs: ours %r, theirs %r" % (where, k, str(a)[:200], str(b)[:200]))
    if "messages" in keys and "messages" in other:
        if len(mine["messages"]) != len(other["messages"]):
            fail("%s: %d attached messages, theirs %d" % (where, len(mine["messages"]), len(other["messages"])))
        for (name, m), o in zip(mine["messages"], other["messages"]):
            if isinstance(o, tuple):
                o = o[1]  # an EML record's attached message: (file name, record)
            compare(where + " > " + str(name), m, o, keys, depth + 1)


def compare_stores(original, saved, prefix):
    """The items of a store (pffexport's export) against the store the save wrote
    from it (its folders below PREFIX), matched by folder and subject."""
    orig = pff(original)
    new = pff(saved)
    by_folder = {}
    for (folder, _), rec in new.items():
        by_folder.setdefault(folder, []).append(rec)
    checked = 0
    for (folder, n), rec in sorted(orig.items()):
        rel = folder.split(os.sep, 1)[1] if os.sep in folder else ""
        target = os.path.join(folder.split(os.sep, 1)[0], prefix, rel)
        found = [r for r in by_folder.get(target, []) if r["subject"] == rec["subject"]]
        checked += 1
        where = "%r (%s)" % (rec["subject"], folder)
        if not found:
            fail("%s: not in the saved store's folder %s" % (where, target))
            continue
        mine = dict(found[0], plain=found[0]["body"], html=None)
        # On the agent route an attached message becomes an MSG file attachment: its
        # subject (read with olefile) stands for the attached message.
        if mine.get("msgfiles"):
            import olefile
            subjects = []
            for path in mine["msgfiles"]:
                ole = olefile.OleFileIO(path)
                subjects.append(ole.openstream("__substg1.0_0037001F").read().decode("utf-16-le").rstrip("\0"))
            theirs = [m["subject"] for m in rec["messages"]]
            if sorted(subjects) != sorted(theirs):
                fail("%s: attached messages %r, theirs %r" % (where, subjects, theirs))
            compare(where + " vs saved store", mine, rec, ["from", "to", "cc", "body", "attachments"])
            continue
        compare(where + " vs saved store", mine, rec, ["from", "to", "cc", "body", "attachments", "messages"])
    for p in problems:
        print(p)
    print("checked %d items" % checked)
    return 1 if problems else 0


def saved_props(store, manifest_path):
    """The properties the manifest lists for each item, read with pypff from a store the
    agent wrote (items found by subject in any folder)."""
    import pypff
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pst"))
    import pst_check
    f = pypff.file()
    f.open(store)
    names = pst_check.name_to_id(f)
    found = {}

    def walk(folder):
        for m in folder.sub_messages:
            found.setdefault(pst_check.norm_text(m.subject), []).append(m)
        for sub in folder.sub_folders:
            walk(sub)
    walk(f.root_folder)
    checked = 0
    data = json.load(open(manifest_path, encoding="utf-8"))
    for fo in data["folders"]:
        for em in fo["messages"]:
            wanted = [p for p in em.get("props", []) if p["value"] is not None]
            if not wanted:
                continue
            got = found.get(em["subject"])
            if not got:
                fail("%r: not in the saved store" % em["subject"])
                continue
            checked += len(wanted)
            pst_check.check_pypff_props("pypff: %r" % em["subject"], pst_check.entry_map(got[0]), {"props": wanted}, names)
    problems.extend(pst_check.problems)
    for p in problems:
        print(p)
    print("checked %d properties" % checked)
    return 1 if problems else 0


def main():
    args = sys.argv[1:]
    if args and args[0] == "--stores":
        return compare_stores(args[1], args[2], args[3])
    if args and args[0] == "--props":
        return saved_props(args[1], args[2])
    if len(args) < 3:
        print(__doc__)
        return 2
    our = ours(args[0])
    pffx = pff_by_folder(args[1]) if args[1] != "-" else {}
    rps = readpst(args[2]) if args[2] != "-" else {}
    source = {}
    if len(args) >= 5 and args[3] == "--manifest":
        source = manifest(args[4])
    elif len(args) >= 5 and args[3] == "--sources":
        source = sources(args[4])
    checked = 0
    for subject, recs in our.items():
        for i, rec in enumerate(recs):
            checked += 1
            where = "%r (%s)" % (subject, rec["path"])
            if pffx:
                theirs = pffx.get(rec["key"])
                if theirs is None:
                    fail("%s: not in pffexport's export" % where)
                else:
                    # pffexport's text files lose non-ASCII characters: ASCII subjects only
                    if subject.isascii() and theirs["subject"] != subject:
                        fail("%s: pffexport's subject is %r" % (where, theirs["subject"]))
                    compare(where + " vs pffexport", rec, theirs,
                            ["from", "to", "cc", "body", "attachments", "messages"])
            before = len(problems)
            if source:
                if subject not in source or len(source[subject]) <= i:
                    fail("%s: not among the source messages" % where)
                else:
                    compare(where + " vs source", rec, source[subject][i],
                            ["from", "to", "cc", "date", "body", "attachments", "messages"])
            agrees_with_source = bool(source) and len(problems) == before
            before = len(problems)
            if rps and subject in rps and len(rps[subject]) > i:
                other = rps[subject][i]
                keys = ["from", "date"]
                if other["attachments"]:
                    keys.append("attachments")
                if other["plain"] is not None and rec["html"] is None:
                    other = dict(other, body=other["plain"])
                    keys.append("body")
                compare(where + " vs readpst", rec, other, keys)
            elif rps and not rec["item"] and subject not in rps:
                fail("%s: not among readpst's messages" % where)
            if agrees_with_source and len(problems) > before:
                # readpst alone differs from the source and from us: its own fault
                notes.extend(problems[before:])
                del problems[before:]
    for subject in source:
        if subject not in our:
            fail("source message %r was not saved" % subject)
    for p in notes:
        print("note (readpst differs from the source): " + p[:300])
    for p in problems:
        print(p)
    print("checked %d messages, %d readpst faults noted" % (checked, len(notes)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
