#!/usr/bin/python3
"""Compares the items of a PST store with the messages they were made from.

usage: check_items_pst.py STORE LIST WORKDIR

LIST has one line per item: "FOLDER<TAB>EML PATH". Each item sits alone in
folder FOLDER below "Top of Outlook data file". The store is read with pypff
and pffexport; the message is read with Python's email package (default
policy), which is the reference for subject, sender, recipients, date,
bodies and attachments. Prints every difference; exits 1 when there is one.
"""
import email
import email.policy
import hashlib
import html.parser
import os
import re
import sys

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
from pff_read import entry_map, entry_string, finish, ipm_subtree, pffexport_all, problem, read_text  # noqa: E402


def one_line(s):
    if s is None:
        return ''
    if isinstance(s, bytes):
        s = s.decode('utf-8', 'replace')
    return ' '.join(s.rstrip('\x00').split())


class TextOf(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'style', 'title'):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ('script', 'style', 'title') and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def html_text(markup):
    if isinstance(markup, bytes):
        markup = markup.decode('utf-8', 'replace')
    p = TextOf()
    p.feed(markup or '')
    p.close()
    return one_line(' '.join(p.parts)).replace('\xa0', ' ')


def clean(s):
    """A value Python decoded without guessing (no replacement characters)."""
    if s is None:
        return None
    s = str(s)
    if '\ufffd' in s or any(0xdc80 <= ord(c) <= 0xdcff for c in s):
        return None
    return s


def entry_int(entries, tag):
    e = entries.get(tag)
    if e is None or not e.data:
        return None
    return int.from_bytes(e.data[:4], 'little')


def reference(path):
    """What Python's email package reads in the message."""
    with open(path, 'rb') as f:
        data = f.read()
    # What stands before the message is no part of it: blank lines, a byte-order
    # mark, an mbox "From " line and the blank lines after it.
    data = data.lstrip(b'\r\n')
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    if data.startswith(b'From '):
        data = data.split(b'\n', 1)[1].lstrip(b'\r\n')
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    msg = email.message_from_bytes(data, policy=email.policy.default)
    ref = {'subject': None, 'from': None, 'recipients': [], 'date': None, 'plain': None, 'html': None,
           'files': [], 'embedded': 0}
    try:
        ref['subject'] = clean(msg['subject'])
    except Exception:
        pass
    try:
        if msg['from'] is not None and msg['from'].addresses:
            a = msg['from'].addresses[0]
            if clean(a.display_name) is not None and clean(a.addr_spec) is not None:
                ref['from'] = (a.display_name or a.addr_spec, a.addr_spec)
    except Exception:
        pass
    for h in ('to', 'cc', 'bcc'):
        try:
            if msg[h] is not None:
                for a in msg[h].addresses:
                    ref['recipients'].append((h, a.display_name or a.addr_spec, a.addr_spec))
        except Exception:
            pass
    try:
        if msg['date'] is not None and msg['date'].datetime is not None:
            ref['date'] = int(msg['date'].datetime.timestamp())
    except Exception:
        pass
    plain = msg.get_body(('plain',))
    html_part = msg.get_body(('html',))
    if plain is not None:
        ref['plain'] = clean(one_line(plain.get_content()))  # None when Python had to guess
    if html_part is not None:
        ref['html'] = clean(html_text(html_part.get_content()))

    def leaves(part):
        ctype = part.get_content_type()
        if ctype == 'message/rfc822':
            ref['embedded'] += 1
            return
        if part.is_multipart():
            for p in part.iter_parts():
                leaves(p)
            return
        if part is plain or part is html_part:
            return
        payload = part.get_payload(decode=True) or b''
        ref['files'].append((clean(part.get_filename()), hashlib.sha256(payload).hexdigest()))
    leaves(msg)
    return ref


def stored_subject(entries):
    # The subject's stored UTF-16 is decoded here: libpff's own decoding
    # mangles characters outside the BMP.
    return (entries[0x0037].data or b'').decode('utf-16le', 'replace').rstrip('\x00') if 0x0037 in entries else None


def unix_time(filetime):
    return (filetime - 116444736000000000) // 10000000 if filetime else None


def check_subject_class_and_to(where, entries, ref):
    """The subject, the message class and the display-to line against the reference."""
    subject = stored_subject(entries)
    if ref['subject'] is not None and one_line(subject) != one_line(ref['subject']):
        problem('%s: subject %r, expected %r' % (where, subject, ref['subject']))
    if entry_string(entries, 0x001a) != 'IPM.Note':
        problem('%s: class %r' % (where, entry_string(entries, 0x001a)))
    to = entry_string(entries, 0x0e04) or ''
    for kind, rname, raddr in ref['recipients']:
        if kind == 'to' and rname not in to:
            problem('%s: display-to %r lacks %r' % (where, to, rname))


def check_plain_body(where, m, ref):
    """The plain body against the reference; gives the stored one, on one line."""
    body = one_line(m.plain_text_body)
    if ref['plain'] is not None and body != ref['plain'].replace('\xa0', ' ') and body != ref['plain']:
        problem('%s: plain body %r, expected %r' % (where, body[:200], ref['plain'][:200]))
    return body


def stored_attachments(m):
    """The item's file attachments as (name, SHA-256 of the bytes), and the number of embedded messages."""
    files, embedded = [], 0
    for att in m.attachments:
        ae = entry_map(att)
        if entry_int(ae, 0x3705) == 5:
            embedded += 1
            continue
        data = att.read_buffer(att.size) if att.size else b''
        files.append((entry_string(ae, 0x3707), hashlib.sha256(data).hexdigest()))
    return files, embedded


def plain_missing(path):
    with open(path, 'rb') as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    return msg.get_body(('plain',)) is None


def check_pypff(store, items):
    import pypff
    f = pypff.file()
    f.open(store)
    ipm = ipm_subtree(f)
    if ipm is None:
        return
    folders = {s.name: s for s in ipm.sub_folders}
    for name, path in items:
        where = 'pypff %s (%s)' % (name, os.path.basename(path))
        folder = folders.get(name)
        if folder is None or folder.number_of_sub_messages != 1:
            problem('%s: folder missing or without exactly one item' % where)
            continue
        m = folder.get_sub_message(0)
        e = entry_map(m)
        ref = reference(path)
        check_subject_class_and_to(where, e, ref)
        flags = entry_int(e, 0x0e07) or 0
        if not flags & 1 or flags & 8:
            problem('%s: message flags 0x%x (want read, not unsent)' % (where, flags))
        if ref['from']:
            name_, addr = ref['from']
            for tag_name, tag_addr in ((0x0042, 0x0065), (0x0c1a, 0x0c1f)):
                if one_line(entry_string(e, tag_name)) != one_line(name_) or \
                        (entry_string(e, tag_addr) or '').lower() != addr.lower():
                    problem('%s: sender %r <%r>, expected %r <%r>' % (
                        where, entry_string(e, tag_name), entry_string(e, tag_addr), name_, addr))
            if one_line(m.sender_name) != one_line(name_):
                problem('%s: sender_name %r' % (where, m.sender_name))
        if ref['date'] is not None:
            unix = unix_time(m.get_client_submit_time_as_integer())
            if unix != ref['date']:
                problem('%s: submit time %r, expected %r' % (where, unix, ref['date']))
            if not m.get_delivery_time_as_integer():
                problem('%s: no delivery time' % where)
        body = check_plain_body(where, m, ref)
        if plain_missing(path) and ref['html'] and not body:
            problem('%s: no plain body for an HTML-only message' % where)
        if ref['html'] is not None:
            got = html_text(m.html_body)
            if got != ref['html']:
                problem('%s: HTML body text %r, expected %r' % (where, got[:200], ref['html'][:200]))
        files, embedded = stored_attachments(m)
        if sorted(h for _, h in files) != sorted(h for _, h in ref['files']):
            problem('%s: attachment bytes differ: %r vs %r' % (where, files, ref['files']))
        for fname, h in ref['files']:
            if fname and (fname, h) not in files:
                problem('%s: attachment %r not found by name and bytes (have %r)' % (where, fname, files))
        if embedded != ref['embedded']:
            problem('%s: %d embedded messages, expected %d' % (where, embedded, ref['embedded']))


def check_pffexport(store, items, workdir):
    base = pffexport_all(store, workdir)
    for name, path in items:
        where = 'pffexport %s (%s)' % (name, os.path.basename(path))
        fdir = os.path.join(base, name)
        msgs = sorted(d for d in os.listdir(fdir) if re.match(r'^Message\d{5}$', d)) if os.path.isdir(fdir) else []
        if len(msgs) != 1:
            problem('%s: %d exported items' % (where, len(msgs)))
            continue
        d = os.path.join(fdir, msgs[0])
        ref = reference(path)
        if ref['recipients']:
            rp = os.path.join(d, 'Recipients.txt')
            text = read_text(rp) if os.path.exists(rp) else ''
            for kind, rname, raddr in ref['recipients']:
                if raddr not in text:
                    problem('%s: Recipients.txt lacks %r' % (where, raddr))
        adir = os.path.join(d, 'Attachments')
        hashes = []
        if os.path.isdir(adir):
            for fn in sorted(os.listdir(adir)):
                fp = os.path.join(adir, fn)
                if os.path.isfile(fp):
                    with open(fp, 'rb') as fh:
                        hashes.append(hashlib.sha256(fh.read()).hexdigest())
        for fname, h in ref['files']:
            if h not in hashes:
                problem('%s: attachment %r not exported with its bytes' % (where, fname))


def main():
    store, listfile, workdir = sys.argv[1:4]
    items = []
    with open(listfile, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line:
                items.append(tuple(line.split('\t', 1)))
    check_pypff(store, items)
    check_pffexport(store, items, workdir)
    finish('%d items' % len(items))


if __name__ == '__main__':
    main()
