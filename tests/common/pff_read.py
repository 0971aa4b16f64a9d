"""Reading helpers shared by the scripts that check our PST stores with pypff and pffexport.

Every difference a script finds goes into `problems` through problem().
"""

import os
import subprocess
import sys

problems = []

IPM_SUBTREE = 'Top of Outlook data file'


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


def ipm_subtree(pff_file):
    """The folder below which a store holds the user's folders; None (a problem noted) when there is none."""
    ipm = [s for s in pff_file.root_folder.sub_folders if s.name == IPM_SUBTREE]
    if not ipm:
        problem('pypff: no IPM subtree')
        return None
    return ipm[0]


def pffexport_all(store, workdir):
    """Exports every item of the store with pffexport (any failure or complaint noted); gives the exported
    folder that stands for the IPM subtree."""
    target = os.path.join(workdir, 'export')
    p = subprocess.run(['pffexport', '-q', '-f', 'all', '-t', target, store], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    if p.returncode != 0 or p.stderr.strip():
        problem('pffexport: exit %d: %s' % (p.returncode, p.stderr.decode('utf-8', 'replace')[:2000]))
    return os.path.join(target + '.export', IPM_SUBTREE)


def finish(checked):
    """Prints every problem and how much was checked ("N messages" or the like); exits 1 when there is one."""
    for p in problems:
        print(p)
    print('%s checked, %d problems' % (checked, len(problems)))
    sys.exit(1 if problems else 0)
