"""Reading helpers shared by the scripts that check our PST stores with pypff and pffexport.

Every difference a script finds goes into `problems` through problem().
"""

problems = []


def problem(text):
    problems.append(text)


def norm_text(s):
    if s is None:
        return ''
    if isinstance(s, bytes):
        s = s.decode('utf-8', 'replace')
    return s.rstrip('\x00')


def entry_map(obj):
    """The property entries of a pypff item by property id (the first of each)."""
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


def read_text(path):
    """A text file pffexport wrote: UTF-16 with a byte-order mark, or UTF-8."""
    with open(path, 'rb') as f:
        data = f.read()
    if data.startswith(b'\xff\xfe'):
        return data[2:].decode('utf-16le', 'replace')
    if data.startswith(b'\xef\xbb\xbf'):
        data = data[3:]
    return data.decode('utf-8', 'replace')
