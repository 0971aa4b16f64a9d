#!/usr/bin/python3
"""Reads the output of a save back with outside readers and prints one line per item found:
the item's text as the reader gives it, whitespace collapsed.

usage: read_back.py TYPE OUTPUT [extra...]
  eml, mbox, msg, txt, html, mhtml, rtf, doc, docx, pdf: OUTPUT is the folder the job wrote
  pst: OUTPUT is the folder holding the stores (pypff, and readpst must read each store too)
  dbx: OUTPUT is the Outlook Express store folder (undbx)
  imap: OUTPUT is unused; extra: port, CA file, user, password
"""
import email
import email.policy
import html.parser
import mailbox
import os
import re
import shutil
import subprocess
import sys
import tempfile


def files(top, *exts):
    out = []
    for d, _, names in os.walk(top):
        for n in names:
            if any(n.lower().endswith(e) for e in exts):
                out.append(os.path.join(d, n))
    return sorted(out)


def flat(text):
    return " ".join(str(text).split())


def message_text(m):
    parts = [str(m.get("Subject", ""))]
    for part in m.walk():
        if part.get_content_maintype() == "text":
            payload = part.get_payload(decode=True) or b""
            parts.append(payload.decode(part.get_content_charset() or "utf-8", "replace"))
    return flat(" ".join(parts))


class Text(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.out = []

    def handle_data(self, data):
        self.out.append(data)


def office_text(paths):
    """LibreOffice's own reading of each file, as plain text (one office run for all)."""
    out = []
    if not paths:
        return out
    with tempfile.TemporaryDirectory() as tmp:
        profile = "file://" + os.path.join(tmp, "profile")
        names = []
        for i, p in enumerate(paths):
            name = os.path.join(tmp, "%d%s" % (i, os.path.splitext(p)[1].lower()))
            shutil.copyfile(p, name)
            names.append(name)
        subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "txt:Text",
                        "--outdir", os.path.join(tmp, "text")] + names,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        for i in range(len(paths)):
            t = os.path.join(tmp, "text", "%d.txt" % i)
            out.append(flat(open(t, "rb").read().decode("utf-8", "replace")) if os.path.exists(t) else "")
    return out


def decode_text(data):
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        return data.decode("utf-16", "replace")
    return data.decode("utf-8-sig", "replace")


def main():
    kind, top = sys.argv[1], sys.argv[2]
    lines = []
    if kind == "eml":
        for p in files(top, ".eml"):
            with open(p, "rb") as f:
                lines.append(message_text(email.message_from_binary_file(f)))
    elif kind == "mbox":
        for p in files(top, ".mbox"):
            for m in mailbox.mbox(p):
                lines.append(message_text(m))
    elif kind == "mhtml":
        for p in files(top, ".mht", ".mhtml"):
            with open(p, "rb") as f:
                lines.append(message_text(email.message_from_binary_file(f)))
    elif kind == "msg":
        import olefile
        for p in files(top, ".msg"):
            o = olefile.OleFileIO(p)
            subject = ""
            if o.exists("__substg1.0_0037001F"):
                subject = o.openstream("__substg1.0_0037001F").read().decode("utf-16-le", "replace")
            body = ""
            if o.exists("__substg1.0_1000001F"):
                body = o.openstream("__substg1.0_1000001F").read().decode("utf-16-le", "replace")
            lines.append(flat(subject + " " + body))
    elif kind == "txt":
        for p in files(top, ".txt"):
            lines.append(flat(decode_text(open(p, "rb").read())))
    elif kind == "html":
        for p in files(top, ".html", ".htm"):
            t = Text()
            t.feed(decode_text(open(p, "rb").read()))
            lines.append(flat(" ".join(t.out)))
    elif kind in ("rtf", "doc"):
        lines = office_text(files(top, "." + kind))
    elif kind == "docx":
        for p in files(top, ".docx"):
            xml = subprocess.run(["unzip", "-p", p, "word/document.xml"], capture_output=True).stdout
            lines.append(flat(re.sub(r"<[^>]+>", " ", xml.decode("utf-8", "replace"))))
    elif kind == "pdf":
        for p in files(top, ".pdf"):
            r = subprocess.run(["pdftotext", "-enc", "UTF-8", p, "-"], capture_output=True)
            if r.returncode != 0:
                print("pdftotext failed on", p, file=sys.stderr)
                return 1
            lines.append(flat(r.stdout.decode("utf-8", "replace")))
    elif kind == "pst":
        import pypff
        stores = files(top, ".pst")
        if not stores:
            print("no store", file=sys.stderr)
            return 1
        for p in stores:
            with tempfile.TemporaryDirectory() as tmp:
                r = subprocess.run(["readpst", "-q", "-o", tmp, p], capture_output=True)
                if r.returncode != 0:
                    print("readpst failed on", p, file=sys.stderr)
                    return 1
            f = pypff.file()
            f.open(p)

            def walk(folder):
                for i in range(folder.number_of_sub_messages):
                    m = folder.get_sub_message(i)
                    lines.append(flat((m.subject or "") + " " + (m.plain_text_body or b"").decode("utf-8", "replace")))
                for i in range(folder.number_of_sub_folders):
                    walk(folder.get_sub_folder(i))
            walk(f.get_root_folder())
            f.close()
    elif kind == "dbx":
        with tempfile.TemporaryDirectory() as tmp:
            for p in files(top, ".dbx"):
                if os.path.basename(p).lower() == "folders.dbx":
                    continue
                subprocess.run(["undbx", p, tmp], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for p in files(tmp, ".eml"):
                with open(p, "rb") as f:
                    lines.append(message_text(email.message_from_binary_file(f)))
    elif kind == "imap":
        import imaplib
        import ssl
        port, ca, user, password = sys.argv[3:7]
        c = imaplib.IMAP4_SSL("127.0.0.1", int(port), ssl_context=ssl.create_default_context(cafile=ca))
        c.login(user, password)
        typ, boxes = c.list()
        for line in boxes:
            m = re.match(rb'\((.*?)\) (NIL|"(?:[^"\\]|\\.)*") (.*)', line)
            if not m or b"\\Noselect" in m.group(1):
                continue
            name = m.group(3).decode()
            if not name.startswith('"'):
                name = '"' + name + '"'
            if c.select(name, readonly=True)[0] != "OK":
                continue
            for num in c.search(None, "ALL")[1][0].split():
                data = c.fetch(num, "(BODY.PEEK[])")[1][0][1]
                lines.append(message_text(email.message_from_bytes(data)))
        c.logout()
    else:
        print("unknown type", kind, file=sys.stderr)
        return 2
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
