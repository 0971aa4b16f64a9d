"""Reads the subject, sender name, recipient names, submit and delivery times and
attachment names of saved items with outside readers: olefile for a folder of MSG files,
pypff for a PST store. Prints one line per item, sorted:
  subject | sender name | recipient names joined by ';' (PST: its display-to list) |
  submit time (UTC, ISO) | delivery time (UTC, ISO) | attachment names joined by ';'
(a time the item does not hold is empty)
Usage: check_header_fields.py msg FOLDER | pst STORE
"""

import datetime
import os
import struct
import sys


def filetime_text(ticks):
    when = datetime.datetime(1601, 1, 1) + datetime.timedelta(microseconds=ticks // 10)
    return when.strftime('%Y-%m-%d %H:%M:%S')


def msg_items(folder):
    import olefile
    rows = []
    files = [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names if n.lower().endswith('.msg')]
    for path in sorted(files):
        ole = olefile.OleFileIO(path)

        def text(path):
            if not ole.exists(path):
                return ''
            return ole.openstream(path).read().decode('utf-16le').rstrip('\x00')

        props = ole.openstream('__properties_version1.0').read()
        submit = delivery = ''
        for off in range(32, len(props) - 15, 16):
            tag, = struct.unpack_from('<I', props, off)
            if tag == 0x00390040:
                submit = filetime_text(struct.unpack_from('<Q', props, off + 8)[0])
            if tag == 0x0E060040:
                delivery = filetime_text(struct.unpack_from('<Q', props, off + 8)[0])
        recips, attachments = [], []
        for entry in ole.listdir(storages=True, streams=False):
            top = entry[0]
            if len(entry) != 1:
                continue
            if top.startswith('__recip_version1.0_'):
                recips.append(text(top + '/__substg1.0_3001001F'))
            if top.startswith('__attach_version1.0_'):
                attachments.append(text(top + '/__substg1.0_3707001F'))
        rows.append(' | '.join([text('__substg1.0_0037001F'), text('__substg1.0_0C1A001F'),
                                ';'.join(sorted(recips)), submit, delivery, ';'.join(sorted(attachments))]))
        ole.close()
    return rows


def pst_items(store):
    import pypff
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'common'))
    import pff_read
    f = pypff.file()
    f.open(store)
    rows = []

    def entry_time(entries, tag_id):
        e = entries.get(tag_id)
        if e is None or not e.data:
            return ''
        return filetime_text(struct.unpack('<Q', e.data[:8])[0])

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            m = folder.get_sub_message(i)
            entries = pff_read.entry_map(m)
            # pypff gives no recipient table: the names as the message's display-to lists them.
            recips = [n.strip() for n in (pff_read.entry_string(entries, 0x0E04) or '').split(';') if n.strip()]
            attachments = []
            for a in range(m.number_of_attachments):
                attachments.append(pff_read.entry_string(pff_read.entry_map(m.get_attachment(a)), 0x3707) or '')
            rows.append(' | '.join([pff_read.entry_string(entries, 0x0037) or '',
                                    pff_read.entry_string(entries, 0x0C1A) or '', ';'.join(sorted(recips)),
                                    entry_time(entries, 0x0039), entry_time(entries, 0x0E06),
                                    ';'.join(sorted(attachments))]))
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    walk(f.get_root_folder())
    f.close()
    return rows


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rows = msg_items(path) if kind == 'msg' else pst_items(path)
    for row in sorted(rows):
        print(row)


if __name__ == '__main__':
    main()
