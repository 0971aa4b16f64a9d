#!/usr/bin/python3
"""Reads a PST store with an outside reader and compares it with a manifest.

usage: pst_check.py READER STORE MANIFEST WORKDIR
READER: pypff | pffinfo | pffexport | readpst

The manifest (written by the C++ tests) lists the folders below the IPM
subtree with their container class and their messages (class, subject, plain
and HTML body, sender, recipients, dates, attachments by name, size and
SHA-256). Prints every difference and exits 1 when there is one; exits 0 when
the reader sees exactly what the manifest says, with no warning.
"""
import datetime
import email
import email.policy
import hashlib
import json
import os
import re
import subprocess
import sys

problems = []


def problem(text):
    problems.append(text)


def norm_text(s):
    if s is None:
        return ''
    if isinstance(s, bytes):
        s = s.decode('utf-8', 'replace')
    return s.rstrip('\x00')


def run(argv, **kw):
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


# ---------------------------------------------------------------- pypff
def entry_map(obj):
    out = {}
    try:
        for rs in obj.record_sets:
            for e in rs.entries:
                out.setdefault(e.entry_type, e)
    except (IOError, OSError) as ex:
        problem('pypff: cannot read properties: %s' % ex)
    return out


def entry_string(entries, tag_id):
    e = entries.get(tag_id)
    if e is None:
        return None
    try:
        return norm_text(e.data_as_string)
    except Exception:
        d = e.data or b''
        return norm_text(d.decode('utf-16le', 'replace'))


def check_pypff(store, manifest):
    import pypff
    f = pypff.file()
    f.open(store)
    root = f.root_folder
    ipm = None
    for sub in root.sub_folders:
        if sub.name == manifest['ipm']:
            ipm = sub
    if ipm is None:
        problem('pypff: no folder %r below the root (has %r)' % (manifest['ipm'], [s.name for s in root.sub_folders]))
        return
    seen = {}

    def walk(folder, path):
        for sub in folder.sub_folders:
            p = sub.name if not path else path + '/' + sub.name
            seen[p] = sub
            walk(sub, p)
    walk(ipm, '')
    expected = {fo['path']: fo for fo in manifest['folders']}
    for p in sorted(set(seen) - set(expected)):
        problem('pypff: unexpected folder %r' % p)
    for p in sorted(set(expected) - set(seen)):
        problem('pypff: missing folder %r' % p)
    for p, fo in expected.items():
        folder = seen.get(p)
        if folder is None:
            continue
        if fo['class']:
            cls = entry_string(entry_map(folder), 0x3613)
            if cls != fo['class']:
                problem('pypff: folder %r class %r, expected %r' % (p, cls, fo['class']))
        got = list(folder.sub_messages)
        if len(got) != len(fo['messages']):
            problem('pypff: folder %r has %d items, expected %d' % (p, len(got), len(fo['messages'])))
        by_subject = {}
        for m in got:
            by_subject.setdefault(norm_text(m.subject), []).append(m)
        for em in fo['messages']:
            ms = by_subject.get(em['subject'])
            if not ms:
                problem('pypff: folder %r lacks item %r' % (p, em['subject']))
                continue
            check_pypff_message(p, ms.pop(0), em)


def pypff_attachment_name(att):
    e = entry_map(att)
    for tag in (0x3707, 0x3704, 0x3001):
        s = entry_string(e, tag)
        if s:
            return s
    return None


def check_pypff_message(path, m, em):
    where = 'pypff: %s/%s' % (path, em['subject'])
    entries = entry_map(m)
    cls = entry_string(entries, 0x001a)
    if cls != em['class']:
        problem('%s: class %r, expected %r' % (where, cls, em['class']))
    if em['body']:
        # The raw UTF-16 value: libpff's own conversion garbles characters
        # outside the BMP (surrogate pairs), which is the reader's fault.
        raw = entries.get(0x1000)
        body = norm_text(raw.data.decode('utf-16le', 'replace')) if raw is not None and raw.data else ''
        if body != em['body']:
            problem('%s: plain body differs (%d chars, expected %d)' % (where, len(body), len(em['body'])))
    if em['html']:
        html = norm_text(m.html_body)
        if html != em['html']:
            problem('%s: HTML body differs (%d chars, expected %d)' % (where, len(html), len(em['html'])))
    if em['sender_name'] and norm_text(m.sender_name) != em['sender_name']:
        problem('%s: sender %r, expected %r' % (where, m.sender_name, em['sender_name']))
    if em['sender_email']:
        addr = entry_string(entries, 0x0c1f)
        if addr != em['sender_email']:
            problem('%s: sender address %r, expected %r' % (where, addr, em['sender_email']))
    if em['delivery']:
        t = m.get_delivery_time_as_integer()
        unix = (t - 116444736000000000) // 10000000 if t else None
        if unix != em['delivery']:
            problem('%s: delivery time %r, expected %r' % (where, unix, em['delivery']))
    if em['submit']:
        t = m.get_client_submit_time_as_integer()
        unix = (t - 116444736000000000) // 10000000 if t else None
        if unix != em['submit']:
            problem('%s: submit time %r, expected %r' % (where, unix, em['submit']))
    if em['keywords']:
        found = False
        for tag, e in entries.items():
            if e.value_type == 0x101f:
                parts = [x for x in (e.data or b'').decode('utf-16le', 'replace').split('\x00') if x]
                if all(k in ''.join(parts) for k in em['keywords']):
                    found = True
        if not found:
            problem('%s: no named multi-valued string holding %r' % (where, em['keywords']))
    if em['recipients']:
        to = entry_string(entries, 0x0e04) or ''
        for r in em['recipients']:
            if r['type'] == 1 and r['name'] not in to:
                problem('%s: display-to %r lacks %r' % (where, to, r['name']))
    atts = list(m.attachments)
    if len(atts) != len(em['attachments']):
        problem('%s: %d attachments, expected %d' % (where, len(atts), len(em['attachments'])))
    for att, ea in zip(atts, em['attachments']):
        name = pypff_attachment_name(att)
        if name != ea['name']:
            problem('%s: attachment name %r, expected %r' % (where, name, ea['name']))
        size = att.size
        data = att.read_buffer(size) if size else b''
        if size != ea['size'] or hashlib.sha256(data).hexdigest() != ea['sha256']:
            problem('%s: attachment %r bytes differ (size %d, expected %d)' % (where, ea['name'], size, ea['size']))


# ---------------------------------------------------------------- pffinfo
def check_pffinfo(store, manifest):
    rc, out, err = run(['pffinfo', '-v', store])
    if rc != 0:
        problem('pffinfo: exit code %d: %s' % (rc, err.strip()))
    if err.strip():
        problem('pffinfo: warnings: %s' % err.strip()[:2000])
    if 'Personal Storage Tables (PST)' not in out or '64-bit' not in out:
        problem('pffinfo: not seen as a 64-bit PST:\n%s' % out)


# ---------------------------------------------------------------- pffexport
def check_pffexport(store, manifest, workdir):
    target = os.path.join(workdir, 'pffexport')
    rc, out, err = run(['pffexport', '-q', '-f', 'all', '-t', target, store])
    if rc != 0:
        problem('pffexport: exit code %d: %s' % (rc, err.strip()[:2000]))
    if err.strip():
        problem('pffexport: warnings: %s' % err.strip()[:2000])
    base = target + '.export'
    ipm = os.path.join(base, manifest['ipm'])
    if not os.path.isdir(ipm):
        problem('pffexport: no folder %r in %r' % (manifest['ipm'], sorted(os.listdir(base)) if os.path.isdir(base) else base))
        return
    expected = {fo['path']: fo for fo in manifest['folders']}
    seen = {}
    item_dir = re.compile(r'^(Message|Appointment|Contact|Task|Note|Meeting|Activity|Document|Item|Distribution list|Journal|Sticky note|Email)\d{5}$', re.I)
    for dirpath, dirnames, filenames in os.walk(ipm):
        rel = os.path.relpath(dirpath, ipm)
        if rel == '.':
            rel = ''
        parts = rel.split(os.sep) if rel else []
        if any(item_dir.match(x) for x in parts):
            continue
        items = [d for d in dirnames if item_dir.match(d)]
        if rel:
            seen[rel.replace(os.sep, '/')] = (dirpath, sorted(items))
    for p in sorted(set(seen) - set(expected)):
        problem('pffexport: unexpected folder %r' % p)
    for p in sorted(set(expected) - set(seen)):
        problem('pffexport: missing folder %r' % p)
    for p, fo in expected.items():
        if p not in seen:
            continue
        dirpath, items = seen[p]
        if len(items) != len(fo['messages']):
            problem('pffexport: folder %r has %d items, expected %d' % (p, len(items), len(fo['messages'])))
        found = {}
        for it in items:
            d = os.path.join(dirpath, it)
            subject = pffexport_subject(d)
            found.setdefault(subject, []).append(d)
        for em in fo['messages']:
            ds = found.get(em['subject'])
            if not ds:
                problem('pffexport: folder %r lacks item %r (has %r)' % (p, em['subject'], sorted(k for k in found if k)[:10]))
                continue
            check_pffexport_item(p, ds.pop(0), em)


def read_text(path):
    with open(path, 'rb') as f:
        data = f.read()
    if data.startswith(b'\xff\xfe'):
        return data[2:].decode('utf-16le', 'replace')
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    return data.decode('utf-8', 'replace')


def pffexport_subject(d):
    for name in ('OutlookHeaders.txt', 'Appointment.txt', 'Contact.txt', 'Task.txt', 'Note.txt', 'Activity.txt',
                 'InternetHeaders.txt'):
        fp = os.path.join(d, name)
        if os.path.exists(fp):
            for line in read_text(fp).splitlines():
                m = re.match(r'^\s*Subject:\s*(.*)$', line)
                if m:
                    return m.group(1).strip()
    return None


def without_astral(s):
    # libpff turns characters outside the BMP into other characters; compare the rest.
    return ''.join(c for c in s if ord(c) < 0x10000)


def check_pffexport_item(path, d, em):
    where = 'pffexport: %s/%s' % (path, em['subject'])
    files = set(os.listdir(d))
    if em['body'] and em['class'].startswith('IPM.Note'):
        if 'Message.txt' not in files:
            problem('%s: no Message.txt (has %r)' % (where, sorted(files)))
        else:
            body = read_text(os.path.join(d, 'Message.txt')).rstrip('\x00')
            if without_astral(body.replace('\r\n', '\n').strip()) != without_astral(em['body'].replace('\r\n', '\n').strip()):
                problem('%s: Message.txt differs from the plain body' % where)
    if em['html']:
        if 'Message.html' not in files:
            problem('%s: no Message.html (has %r)' % (where, sorted(files)))
        else:
            html = read_text(os.path.join(d, 'Message.html')).rstrip('\x00')
            if html.strip() != em['html'].strip():
                problem('%s: Message.html differs from the HTML body' % where)
    if em['recipients']:
        rp = os.path.join(d, 'Recipients.txt')
        if not os.path.exists(rp):
            problem('%s: no Recipients.txt' % where)
        else:
            text = read_text(rp)
            for r in em['recipients']:
                if r['email'] not in text:
                    problem('%s: Recipients.txt lacks %r' % (where, r['email']))
    adir = os.path.join(d, 'Attachments')
    got = []
    if os.path.isdir(adir):
        for name in sorted(os.listdir(adir)):
            fp = os.path.join(adir, name)
            if os.path.isfile(fp):
                with open(fp, 'rb') as f:
                    got.append((name, hashlib.sha256(f.read()).hexdigest()))
    if len(got) != len(em['attachments']):
        problem('%s: %d attachments exported, expected %d' % (where, len(got), len(em['attachments'])))
    hashes = {h for _, h in got}
    names = ' '.join(n for n, _ in got)
    for ea in em['attachments']:
        if ea['sha256'] not in hashes:
            problem('%s: attachment %r not exported with its bytes' % (where, ea['name']))
        if ea['name'] not in names:
            problem('%s: attachment name %r not among %r' % (where, ea['name'], names))


# ---------------------------------------------------------------- readpst
def check_readpst(store, manifest, workdir):
    out_dir = os.path.join(workdir, 'readpst')
    os.makedirs(out_dir, exist_ok=True)
    # -j 0: readpst's parallel jobs race on the numbered output files.
    rc, out, err = run(['readpst', '-j', '0', '-q', '-8', '-S', '-D', '-o', out_dir, store])
    if rc != 0:
        problem('readpst: exit code %d: %s' % (rc, (out + err).strip()[:2000]))
    if err.strip():
        problem('readpst: warnings: %s' % err.strip()[:2000])
    # -S writes one folder per PST folder, one file per item ("1", "2", ...) and
    # each attachment beside it as "<n>-<name>".
    top = os.path.join(out_dir, manifest['ipm'])
    if not os.path.isdir(top):
        candidates = sorted(os.listdir(out_dir))
        if len(candidates) == 1 and os.path.isdir(os.path.join(out_dir, candidates[0], manifest['ipm'])):
            top = os.path.join(out_dir, candidates[0], manifest['ipm'])
        elif len(candidates) == 1 and os.path.isdir(os.path.join(out_dir, candidates[0])):
            top = os.path.join(out_dir, candidates[0])
    expected = {fo['path']: fo for fo in manifest['folders']}
    for p, fo in expected.items():
        d = os.path.join(top, *p.split('/'))
        items = []
        if os.path.isdir(d):
            items = sorted(f for f in os.listdir(d) if re.match(r'^\d+(\.eml)?$', f) and os.path.isfile(os.path.join(d, f)))
        events = [em for em in fo['messages'] if em['class'].startswith('IPM.Appointment')]
        if events:
            summaries = []
            for it in items:
                with open(os.path.join(d, it), 'rb') as f:
                    text = f.read().decode('utf-8', 'replace')
                summaries += [x.strip() for x in re.findall(r'^SUMMARY:(.*)$', text, re.M)]
            for em in events:
                if em['subject'] not in summaries:
                    problem('readpst: folder %r has no event %r (has %r)' % (p, em['subject'], summaries))
        mail = [em for em in fo['messages'] if em['class'].startswith('IPM.Note')]
        if not mail:
            continue
        if not os.path.isdir(d):
            problem('readpst: missing folder %r' % p)
            continue
        if len(items) != len(mail):
            problem('readpst: folder %r has %d mail items, expected %d' % (p, len(items), len(mail)))
        parsed = {}
        for it in items:
            with open(os.path.join(d, it), 'rb') as f:
                msg = email.message_from_binary_file(f, policy=email.policy.default)
            parsed.setdefault(str(msg.get('Subject', '')), []).append((it, msg))
        for em in mail:
            got = parsed.get(em['subject'])
            if not got:
                problem('readpst: folder %r lacks item %r (has %r)' % (p, em['subject'], sorted(parsed)[:10]))
                continue
            it, msg = got.pop(0)
            check_readpst_item(p, d, it, msg, em)


def check_readpst_item(path, d, it, msg, em):
    where = 'readpst: %s/%s' % (path, em['subject'])
    if em['sender_email'] and em['sender_email'] not in str(msg.get('From', '')):
        problem('%s: From %r lacks %r' % (where, str(msg.get('From', '')), em['sender_email']))
    to = str(msg.get('To', '')) + ' ' + str(msg.get('Cc', ''))
    for r in em['recipients']:
        if r['type'] in (1, 2) and r['email'] not in to and r['name'] not in to:
            problem('%s: To/Cc %r lacks %r' % (where, to, r['email']))
    if em['body']:
        part = msg.get_body(preferencelist=('plain',))
        text = part.get_content() if part is not None else ''
        if text.replace('\r\n', '\n').strip() != em['body'].replace('\r\n', '\n').strip():
            problem('%s: plain body differs' % where)
    if em['html']:
        part = msg.get_body(preferencelist=('html',))
        text = part.get_content() if part is not None else ''
        if text.replace('\r\n', '\n').strip() != em['html'].replace('\r\n', '\n').strip():
            problem('%s: HTML body differs' % where)
    hashes = {}
    for name in os.listdir(d):
        if name.startswith(it + '-'):
            with open(os.path.join(d, name), 'rb') as f:
                hashes[hashlib.sha256(f.read()).hexdigest()] = name
    for ea in em['attachments']:
        if ea['sha256'] not in hashes:
            problem('%s: attachment %r not written with its bytes (files %r)' % (where, ea['name'], sorted(hashes.values())))
        elif ea['name'] not in hashes[ea['sha256']]:
            problem('%s: attachment %r written as %r' % (where, ea['name'], hashes[ea['sha256']]))


def main():
    reader, store, manifest_path, workdir = sys.argv[1:5]
    with open(manifest_path, encoding='utf-8') as f:
        manifest = json.load(f)
    if reader == 'pypff':
        check_pypff(store, manifest)
    elif reader == 'pffinfo':
        check_pffinfo(store, manifest)
    elif reader == 'pffexport':
        check_pffexport(store, manifest, workdir)
    elif reader == 'readpst':
        check_readpst(store, manifest, workdir)
    else:
        print('unknown reader %s' % reader)
        return 2
    for p in problems[:200]:
        print(p)
    if len(problems) > 200:
        print('... and %d more' % (len(problems) - 200))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
