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
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from pff_read import entry_map, entry_string, norm_text, problem, problems, read_text  # noqa: E402


def run(argv, **kw):
    p = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    return p.returncode, p.stdout.decode('utf-8', 'replace'), p.stderr.decode('utf-8', 'replace')


# ---------------------------------------------------------------- pypff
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
    names = name_to_id(f)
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
            check_pypff_message(p, ms.pop(0), em, names)


def pypff_attachment_name(att):
    e = entry_map(att)
    for tag in (0x3707, 0x3704, 0x3001):
        s = entry_string(e, tag)
        if s:
            return s
    return None


MAPI_GUIDS = {1: '{00020328-0000-0000-C000-000000000046}', 2: '{00020329-0000-0000-C000-000000000046}'}


def guid_text(b16):
    import uuid
    return '{%s}' % str(uuid.UUID(bytes_le=bytes(b16))).upper()


def name_to_id(f):
    """Property id (0x8000 + index) -> (property set, numeric id or name), from the store's map."""
    e = entry_map(f.name_to_id_map)
    guids = e.get(0x0002).data if e.get(0x0002) is not None else b''
    entries = e.get(0x0003).data if e.get(0x0003) is not None else b''
    strings = e.get(0x0004).data if e.get(0x0004) is not None else b''
    out = {}
    for i in range(0, len(entries) - 7, 8):
        prop, wguid, idx = struct.unpack_from('<IHH', entries, i)
        g = wguid >> 1
        if g in MAPI_GUIDS:
            gs = MAPI_GUIDS[g]
        elif 16 * (g - 3) + 16 <= len(guids) and g >= 3:
            gs = guid_text(guids[16 * (g - 3):16 * (g - 2)])
        else:
            problem('pypff: name-to-id entry %d has property set index %d outside the GUID stream' % (idx, g))
            continue
        if wguid & 1:
            if prop + 4 > len(strings):
                problem('pypff: name-to-id entry %d points outside the string stream' % idx)
                continue
            n = struct.unpack_from('<I', strings, prop)[0]
            key = (gs, strings[prop + 4:prop + 4 + n].decode('utf-16le', 'replace'))
        else:
            key = (gs, prop)
        out[0x8000 + idx] = key
    return out


def decode_value(vt, d):
    d = d or b''
    if vt == 0x2:
        return struct.unpack_from('<h', d)[0]
    if vt == 0x3:
        return struct.unpack_from('<i', d)[0]
    if vt in (0x14, 0x6):
        return struct.unpack_from('<q', d)[0]
    if vt == 0x40:
        return struct.unpack_from('<Q', d)[0]
    if vt == 0xb:
        return d[0] != 0
    if vt == 0x5:
        return struct.unpack_from('<d', d)[0]
    if vt == 0x1f:
        return d.decode('utf-16le', 'replace').rstrip('\x00')
    if vt == 0x1e:
        # 8-bit text, in the code page our stores use for it.
        return d.decode('cp1252', 'replace').rstrip('\x00')
    if vt in (0x102, 0x48):
        return d.hex()
    if vt in (0x1003, 0x1014, 0x1040):
        fmt, n = {0x1003: ('<i', 4), 0x1014: ('<q', 8), 0x1040: ('<Q', 8)}[vt]
        return [struct.unpack_from(fmt, d, i)[0] for i in range(0, len(d), n)]
    if vt in (0x101f, 0x101e, 0x1102):
        count = struct.unpack_from('<I', d)[0] if len(d) >= 4 else 0
        offs = [struct.unpack_from('<I', d, 4 + 4 * i)[0] for i in range(count)] + [len(d)]
        items = [d[offs[i]:offs[i + 1]] for i in range(count)]
        if vt == 0x1102:
            return [x.hex() for x in items]
        return [x.decode('utf-16le' if vt == 0x101f else 'cp1252', 'replace').rstrip('\x00') for x in items]
    return d.hex()


def check_pypff_props(where, entries, em, names):
    by_name = {v: k for k, v in names.items()}
    for ep in em.get('props', []):
        if 'tag' in ep:
            pid, label = ep['tag'], '%04x' % ep['tag']
        else:
            key = (ep['guid'], ep['name'] if 'name' in ep else ep['lid'])
            pid, label = by_name.get(key), repr(key)
            if pid is None:
                problem('%s: named property %s not in the name-to-id map' % (where, label))
                continue
        e = entries.get(pid)
        if e is None:
            problem('%s: property %s missing' % (where, label))
            continue
        if e.value_type != ep['type']:
            problem('%s: property %s has type %#x, expected %#x' % (where, label, e.value_type, ep['type']))
            continue
        got = decode_value(e.value_type, e.data)
        if got != ep['value']:
            problem('%s: property %s is %r, expected %r' % (where, label, str(got)[:80], str(ep['value'])[:80]))


def check_pypff_message(path, m, em, names=None):
    where = 'pypff: %s/%s' % (path, em['subject'])
    entries = entry_map(m)
    if em.get('props'):
        check_pypff_props(where, entries, em, names or {})
    cls = entry_string(entries, 0x001a)
    if cls != em['class']:
        problem('%s: class %r, expected %r' % (where, cls, em['class']))
    if em['body']:
        # The raw UTF-16 value: libpff's own conversion garbles characters
        # outside the BMP (surrogate pairs), which is the reader's fault.
        raw = entries.get(0x1000)
        body = norm_text(decode_value(raw.value_type, raw.data)) if raw is not None and raw.data else ''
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
        if 'embedded' in ea:
            method = entry_map(att).get(0x3705)
            if method is None or method.data_as_integer != 5:
                problem('%s: attachment %r is not an attached message' % (where, ea['name']))
            continue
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
    item_dir = re.compile(r'^(Message|Appointment|Contact|Task|Note|Meeting|Activity|Document|Item|Distribution list|DistributionList|Journal|Sticky note|Email)\d{5}$', re.I)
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


def pffexport_subject(d):
    for name in ('OutlookHeaders.txt', 'Appointment.txt', 'Contact.txt', 'Task.txt', 'Note.txt', 'Activity.txt', 'DistributionList.txt',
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
    inner = {}
    if os.path.isdir(adir):
        for name in sorted(os.listdir(adir)):
            fp = os.path.join(adir, name)
            if os.path.isfile(fp):
                with open(fp, 'rb') as f:
                    got.append((name, hashlib.sha256(f.read()).hexdigest()))
            elif os.path.isdir(fp):
                for sub in sorted(os.listdir(fp)):
                    if os.path.isdir(os.path.join(fp, sub)):
                        inner.setdefault(pffexport_subject(os.path.join(fp, sub)), []).append(os.path.join(fp, sub))
    by_value = [ea for ea in em['attachments'] if 'embedded' not in ea]
    for ea in em['attachments']:
        if 'embedded' in ea:
            ds = inner.get(ea['embedded']['subject'])
            if not ds:
                problem('%s: attached message %r not exported (has %r)' % (where, ea['embedded']['subject'], sorted(k for k in inner if k)))
            else:
                check_pffexport_item(path + '/' + em['subject'], ds.pop(0), ea['embedded'])
    if len(got) != len(by_value):
        problem('%s: %d attachments exported, expected %d' % (where, len(got), len(by_value)))
    hashes = {h for _, h in got}
    names = ' '.join(n for n, _ in got)
    for ea in by_value:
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
    for ea in em['attachments']:
        if 'embedded' not in ea:
            continue
        inner = [attached_message(p) for p in msg.iter_attachments() if p.get_content_type() == 'message/rfc822']
        match = [x for x in inner if str(x.get('Subject', '')) == ea['embedded']['subject']]
        if not match:
            problem('%s: attached message %r missing' % (where, ea['embedded']['subject']))
            continue
        check_readpst_embedded(where, match[0], ea['embedded'])
    hashes = {}
    for name in os.listdir(d):
        if name.startswith(it + '-'):
            with open(os.path.join(d, name), 'rb') as f:
                hashes[hashlib.sha256(f.read()).hexdigest()] = name
    for ea in em['attachments']:
        if 'embedded' in ea:
            continue
        if ea['sha256'] not in hashes:
            problem('%s: attachment %r not written with its bytes (files %r)' % (where, ea['name'], sorted(hashes.values())))
        elif ea['name'] not in hashes[ea['sha256']]:
            problem('%s: attachment %r written as %r' % (where, ea['name'], hashes[ea['sha256']]))


def attached_message(part):
    # readpst starts an attached message with an mbox ">From " line; drop it before parsing.
    raw = part.as_bytes()
    body = raw.split(b'\n\n', 1)[1] if b'\n\n' in raw else raw
    body = body.lstrip(b'\r\n')
    while body.startswith(b'>From ') or body.startswith(b'From '):
        body = body.split(b'\n', 1)[1] if b'\n' in body else b''
    return email.message_from_bytes(body, policy=email.policy.default)


def check_readpst_embedded(where, msg, em):
    where = '%s/%s' % (where, em['subject'])
    if em['body']:
        part = msg.get_body(preferencelist=('plain',))
        text = part.get_content() if part is not None else ''
        if text.replace('\r\n', '\n').strip() != em['body'].replace('\r\n', '\n').strip():
            problem('%s: plain body differs' % where)
    hashes = set()
    for part in msg.iter_attachments():
        if part.get_content_type() != 'message/rfc822':
            data = part.get_payload(decode=True) or b''
            hashes.add(hashlib.sha256(data).hexdigest())
    for ea in em['attachments']:
        if 'embedded' not in ea and ea['sha256'] not in hashes:
            problem('%s: attachment %r not found with its bytes' % (where, ea['name']))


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
