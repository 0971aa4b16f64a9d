#!/usr/bin/python3
"""Reads an item file or an EML with libraries written elsewhere and prints
what it finds as "key=value" lines for the item-file tests.

  inspect_item.py olefile FILE [STREAM EXPECTED_BYTES_FILE]...
  inspect_item.py eml FILE
"""
import sys


def olefile_mode(path, pairs):
    import olefile
    # DEFECT_POTENTIAL: refuse even the defects olefile would normally let pass.
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_POTENTIAL)
    print("issues=%d" % len(ole.parsing_issues))
    print("clsid=%s" % ole.root.clsid)
    for entry in ole.listdir(streams=True, storages=True):
        name = "/".join(entry)
        kind = ole.get_type(entry)
        size = ole.get_size(name) if kind == olefile.STGTY_STREAM else -1
        print("entry=%s:%d" % (name, size))
    props = ole.openstream("__properties_version1.0").read()
    tags = []
    for off in range(32, len(props) - 15, 16):
        tags.append("%08X" % int.from_bytes(props[off:off + 4], "little"))
    print("tags=" + ",".join(tags))
    print("subject=" + ole.openstream("__substg1.0_0037001F").read().decode("utf-16-le"))
    for i in range(0, len(pairs), 2):
        data = ole.openstream(pairs[i]).read()
        expected = open(pairs[i + 1], "rb").read()
        print("match %s=%d" % (pairs[i], int(data == expected)))


def eml_mode(path):
    import email
    import email.policy
    msg = email.message_from_bytes(open(path, "rb").read(), policy=email.policy.default)
    for header in ("subject", "from", "to", "cc"):
        print("%s=%s" % (header, msg[header] or ""))
    body = msg.get_body(preferencelist=("plain",))
    print("plain=" + (body.get_content().replace("\r", "").replace("\n", " ") if body else ""))
    html = msg.get_body(preferencelist=("html",))
    print("has_html=%d" % int(html is not None))
    for part in msg.walk():
        if part.get_filename():
            print("attachment=%s:%d" % (part.get_filename(), len(part.get_payload(decode=True) or b"")))
        if part.get_content_type() == "message/rfc822":
            inner = part.get_payload()[0]
            print("embedded_subject=%s" % inner["subject"])


if __name__ == "__main__":
    if sys.argv[1] == "olefile":
        olefile_mode(sys.argv[2], sys.argv[3:])
    else:
        eml_mode(sys.argv[2])
