"""Reads back the attachments of an item written by the streamed-attachment test and
compares each with the file holding its original bytes.

  check_streamed.py pst STORE DIR   every message of the store's folders (pypff)
  check_streamed.py msg FILE DIR    the item file (olefile)

DIR holds att-N.bin, the original bytes of attachment N (0-based, in item order), and
for pst "count", the number of messages the store must hold. Prints "N attachments
match" and exits 0, or prints each difference and exits 1.
"""

import os
import sys


def originals(folder):
    out = []
    while os.path.exists(os.path.join(folder, 'att-%d.bin' % len(out))):
        with open(os.path.join(folder, 'att-%d.bin' % len(out)), 'rb') as f:
            out.append(f.read())
    return out


def describe(got, want):
    if len(got) != len(want):
        return '%d bytes, %d expected' % (len(got), len(want))
    first = next(i for i in range(len(got)) if got[i] != want[i])
    return 'differs from byte %d on' % first


def messages(folder):
    for i in range(folder.number_of_sub_messages):
        yield folder.get_sub_message(i)
    for i in range(folder.number_of_sub_folders):
        yield from messages(folder.get_sub_folder(i))


def read_pst(path, folder):
    import pypff
    store = pypff.file()
    store.open(path)
    found = list(messages(store.get_root_folder()))
    want_count = int(open(os.path.join(folder, 'count')).read())
    problems = []
    if len(found) != want_count:
        problems.append('%d messages, %d expected' % (len(found), want_count))
    got = []
    for m in found:
        for i in range(m.number_of_attachments):
            a = m.get_attachment(i)
            got.append(a.read_buffer(a.size) if a.size else b'')
    return got, problems


def read_msg(path):
    import olefile
    ole = olefile.OleFileIO(path)
    got = []
    i = 0
    while ole.exists('__attach_version1.0_#%08X' % i):
        name = '__attach_version1.0_#%08X/__substg1.0_37010102' % i
        got.append(ole.openstream(name).read() if ole.exists(name) else b'')
        i += 1
    return got, []


def main():
    kind, path, folder = sys.argv[1:4]
    got, problems = read_pst(path, folder) if kind == 'pst' else read_msg(path)
    want = originals(folder)
    if len(got) != len(want):
        problems.append('%d attachments, %d expected' % (len(got), len(want)))
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            problems.append('attachment %d (%d bytes): %s' % (i, len(w), describe(g, w)))
    for p in problems:
        print(p)
    if problems:
        return 1
    print('%d attachments match' % len(want))
    return 0


if __name__ == '__main__':
    sys.exit(main())
