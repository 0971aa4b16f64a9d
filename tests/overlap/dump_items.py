"""Prints every message of every folder of a PST store, in the store's order, with every property
(of the message, its recipients and its attachments, embedded messages included) as read by pypff.

usage: dump_items.py STORE.pst   (one line per property; differences show with diff)

Properties that a writer sets from the clock or makes unique per store (times of creation and
change, search and record keys, entry ids) are printed without their value.
"""
import hashlib
import sys

import pypff

# Made per store or per run, not from the message.
VARYING = {
    0x3007, 0x3008,  # PR_CREATION_TIME, PR_LAST_MODIFICATION_TIME
    0x300B,          # PR_SEARCH_KEY
    0x0FF9,          # PR_RECORD_KEY
    0x0FFF,          # PR_ENTRYID
}


def value(entry):
    if entry.entry_type in VARYING:
        return '(varies)'
    try:
        data = entry.data or b''
    except (IOError, OSError) as ex:
        return 'unreadable: %s' % ex
    if len(data) > 64:
        return '%d bytes sha1 %s' % (len(data), hashlib.sha1(data).hexdigest())
    return data.hex()


def dump_record_sets(obj, prefix, out):
    for n, rs in enumerate(obj.record_sets):
        for e in rs.entries:
            out.append('%s rs%d %04x:%04x %s' % (prefix, n, e.entry_type, e.value_type, value(e)))


def dump_message(msg, prefix, out):
    out.append('%s subject %r' % (prefix, msg.subject))
    dump_record_sets(msg, prefix, out)
    try:  # the recipient table and whatever else the message holds below it
        for i in range(msg.number_of_sub_items):
            sub = msg.get_sub_item(i)
            if hasattr(sub, 'record_sets'):
                dump_record_sets(sub, '%s sub%d' % (prefix, i), out)
    except (IOError, OSError) as ex:
        out.append('%s sub-items unreadable: %s' % (prefix, ex))
    for i in range(msg.number_of_attachments):
        att = msg.get_attachment(i)
        dump_record_sets(att, '%s att%d' % (prefix, i), out)
        try:
            size = att.get_size()
            data = att.read_buffer(size) if size else b''
            out.append('%s att%d data %d sha1 %s' % (prefix, i, size, hashlib.sha1(data).hexdigest()))
        except (IOError, OSError):
            pass
        try:
            embedded = att.get_item() if hasattr(att, 'get_item') else None
        except (IOError, OSError):
            embedded = None
        if embedded is not None:
            dump_message(embedded, '%s att%d.item' % (prefix, i), out)


def dump_folder(folder, path, out):
    for i in range(folder.number_of_sub_messages):
        dump_message(folder.get_sub_message(i), '%s/%d' % (path, i), out)
    for i in range(folder.number_of_sub_folders):
        sub = folder.get_sub_folder(i)
        dump_folder(sub, '%s/%s' % (path, sub.name), out)


def main():
    f = pypff.file()
    f.open(sys.argv[1])
    out = []
    dump_folder(f.get_root_folder(), '', out)
    sys.stdout.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
