#!/usr/bin/python3
"""Checks a PST store that OutlookAgent wrote from an MBOX through the channel.

usage: check_agent_pst.py STORE MBOX READ WORKDIR

The store must hold, below "Top of Outlook data file": "Inbox" with every
message of MBOX twice (selected as "Inbox\\" and again as "INBOX\\"),
"Archive" (IPF.Note, no items) and "Archive\\2020" (IPF.Appointment) with
every message once, in mailbox order. READ is 1 when every item must be
read, 0 when every item must be unread; no item may be an unsent draft.
Items are compared with Python's email package reading the same message
(subject, sender, recipients, submit time, bodies, attachment bytes) through
pypff, and counted and named through pffexport and readpst.
"""
import email
import email.policy
import mailbox
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, '..', 'common'))
sys.path.insert(0, os.path.join(here, '..', 'items'))
from pff_read import entry_map, entry_string, finish, ipm_subtree, pffexport_all, problem  # noqa: E402
from check_items_pst import (check_plain_body, check_subject_class_and_to, entry_int, html_text,  # noqa: E402
                             one_line, reference, stored_attachments, unix_time)


def split_mbox(path, workdir):
    """The messages of an mboxrd file, each written to its own file (">From " unquoted)."""
    with open(path, 'rb') as f:
        data = f.read()
    msgs, cur = [], None
    prev_blank = True
    for line in data.split(b'\n'):
        if line.startswith(b'From ') and prev_blank:
            if cur is not None:
                msgs.append(cur)
            cur = []
        elif cur is not None:
            if re.match(rb'^>+From ', line):
                line = line[1:]
            cur.append(line)
        prev_blank = line in (b'', b'\r')
    if cur is not None:
        msgs.append(cur)
    paths = []
    for i, lines in enumerate(msgs):
        body = b'\n'.join(lines)
        if body.endswith(b'\n\n'):
            body = body[:-1]
        p = os.path.join(workdir, 'ref%03d.eml' % i)
        with open(p, 'wb') as f:
            f.write(body)
        paths.append(p)
    return paths


def check_item(where, m, path, want_read):
    e = entry_map(m)
    ref = reference(path)
    check_subject_class_and_to(where, e, ref)
    flags = entry_int(e, 0x0e07) or 0
    if bool(flags & 1) != want_read or flags & 8:
        problem('%s: message flags 0x%x (want read=%d, not unsent)' % (where, flags, want_read))
    if ref['from']:
        name_, addr = ref['from']
        if one_line(m.sender_name) != one_line(name_) or (entry_string(e, 0x0c1f) or '').lower() != addr.lower():
            problem('%s: sender %r <%r>, expected %r <%r>' % (where, m.sender_name, entry_string(e, 0x0c1f), name_, addr))
    nrec = m.number_of_recipients if hasattr(m, 'number_of_recipients') else None
    if nrec is not None and nrec != len(ref['recipients']):
        problem('%s: %d recipients, expected %d' % (where, nrec, len(ref['recipients'])))
    if ref['date'] is not None:
        for label, t in (('submit', m.get_client_submit_time_as_integer()), ('delivery', m.get_delivery_time_as_integer())):
            unix = unix_time(t)
            if unix != ref['date']:
                problem('%s: %s time %r, expected %r' % (where, label, unix, ref['date']))
    check_plain_body(where, m, ref)
    if ref['html'] is not None and html_text(m.html_body) != ref['html']:
        problem('%s: HTML body differs' % where)
    files, embedded = stored_attachments(m)
    if sorted(h for _, h in files) != sorted(h for _, h in ref['files']):
        problem('%s: attachment bytes differ' % where)
    if embedded != ref['embedded']:
        problem('%s: %d embedded messages, expected %d' % (where, embedded, ref['embedded']))


def folder_class(folder):
    return entry_string(entry_map(folder), 0x3613)


def check_pypff(store, paths, want_read):
    import pypff
    f = pypff.file()
    f.open(store)
    ipm = ipm_subtree(f)
    if ipm is None:
        return
    top = {s.name: s for s in ipm.sub_folders}
    names = [s.name for s in ipm.sub_folders]
    if names.count('Inbox') != 1 or 'INBOX' in names:
        problem('pypff: top folders %r (one Inbox wanted)' % names)
    inbox, archive = top.get('Inbox'), top.get('Archive')
    if inbox is None or archive is None:
        problem('pypff: Inbox or Archive missing: %r' % names)
        return
    if folder_class(archive) != 'IPF.Note':
        problem('pypff: Archive class %r' % folder_class(archive))
    if archive.number_of_sub_messages != 0:
        problem('pypff: Archive holds %d items' % archive.number_of_sub_messages)
    subs = {s.name: s for s in archive.sub_folders}
    y2020 = subs.get('2020')
    if y2020 is None:
        problem('pypff: Archive\\2020 missing')
        return
    if folder_class(y2020) != 'IPF.Appointment':
        problem('pypff: 2020 class %r' % folder_class(y2020))
    for folder, expected, label in ((inbox, paths + paths, 'Inbox'), (y2020, paths, 'Archive/2020')):
        if folder.number_of_sub_messages != len(expected):
            problem('pypff: %s holds %d items, expected %d' % (label, folder.number_of_sub_messages, len(expected)))
            continue
        for i, path in enumerate(expected):
            check_item('pypff %s #%d (%s)' % (label, i, os.path.basename(path)), folder.get_sub_message(i), path,
                       want_read)


def check_pffexport(store, paths, workdir):
    base = pffexport_all(store, workdir)
    for sub, n in (('Inbox', 2 * len(paths)), (os.path.join('Archive', '2020'), len(paths))):
        d = os.path.join(base, sub)
        got = [x for x in os.listdir(d) if re.match(r'^Message\d{5}$', x)] if os.path.isdir(d) else []
        if len(got) != n:
            problem('pffexport: %s has %d items, expected %d' % (sub, len(got), n))


def check_readpst(store, paths, workdir):
    out = os.path.join(workdir, 'readpst')
    os.makedirs(out, exist_ok=True)
    p = subprocess.run(['readpst', '-j', '0', '-D', '-r', '-o', out, store], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if p.returncode != 0:
        problem('readpst: exit %d: %s' % (p.returncode, p.stderr.decode('utf-8', 'replace')[:2000]))
    roots = [os.path.join(out, d) for d in os.listdir(out) if os.path.isdir(os.path.join(out, d))]
    if len(roots) != 1:
        problem('readpst: %r' % os.listdir(out))
        return
    want_subjects = [one_line(reference(p)['subject'] or '') for p in paths]
    for sub, n in (('Inbox', 2), (os.path.join('Archive', '2020'), 1)):
        mb = os.path.join(roots[0], sub, 'mbox')
        if not os.path.exists(mb):
            problem('readpst: no %s' % sub)
            continue
        subjects = []
        for msg in mailbox.mbox(mb, factory=lambda f: email.message_from_binary_file(f, policy=email.policy.default)):
            subjects.append(one_line(msg['subject'] or ''))
        if sorted(subjects) != sorted(want_subjects * n):
            problem('readpst: %s subjects %r, expected %r' % (sub, subjects, want_subjects * n))


def main():
    store, mbox_path, want_read, workdir = sys.argv[1], sys.argv[2], sys.argv[3] == '1', sys.argv[4]
    paths = split_mbox(mbox_path, workdir)
    check_pypff(store, paths, want_read)
    check_pffexport(store, paths, workdir)
    check_readpst(store, paths, workdir)
    finish('%d messages' % len(paths))


if __name__ == '__main__':
    main()
