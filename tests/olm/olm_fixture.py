#!/usr/bin/env python3
"""Builds small Outlook for Mac archives for the converter's tests.

    olm_fixture.py OUT.olm [standard|descriptors|zip64|boundary|hostile-names|truncated|
                            overlap|lying-size|bomb|bad-crc|cut-standard|cut-descriptors|
                            cut-zip64|cut-bad-data]
    olm_fixture.py OUT.olm big MIB [SMALL]
    olm_fixture.py OUT.olm many NAME COUNT

"big" holds one message with an attachment of MIB MiB of pseudo-random bytes (written in
pieces, stored), then SMALL (default 3) short messages.

"many" holds COUNT mails in one Inbox, each with the subject "NAME n" and the body
"Body of NAME n." (n from 1).

"standard" holds two account folders of mail (with attachments, one of them a stored .docx
package), an address book, a calendar, tasks and notes. The other variants change how the
same kind of content is packed, or damage it.
"""
import io
import os
import random
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

ACC = "Accounts/alice@example.com/com.microsoft.__Messages"
ATT = ACC + "/Inbox/com.microsoft.__Attachments"


def addr(tag, address, name=None, kind=None):
    attrs = ' OPFContactEmailAddressAddress="%s"' % address
    if name is not None:
        attrs += ' OPFContactEmailAddressName="%s"' % name
    if kind is not None:
        attrs += ' OPFContactEmailAddressType="%s"' % kind
    return "<%s%s/>" % (tag, attrs)


def mail(subject, frm, to=(), cc=(), received=None, sent=None, body=None, html=None,
         has_html="0", is_read="1", priority="3", attachments=(), message_id=None, sender=None):
    x = ['<?xml version="1.0" encoding="UTF-8"?>', "<emails><email>"]
    x.append("<OPFMessageCopySubject>%s</OPFMessageCopySubject>" % subject)
    x.append("<OPFMessageCopyFromAddresses>%s</OPFMessageCopyFromAddresses>" % frm)
    if sender is not None:
        x.append("<OPFMessageCopySenderAddress>%s</OPFMessageCopySenderAddress>" % sender)
    if message_id is not None:
        x.append("<OPFMessageCopyMessageID>%s</OPFMessageCopyMessageID>" % message_id)
    if to:
        x.append("<OPFMessageCopyToAddresses>%s</OPFMessageCopyToAddresses>" % "".join(to))
    if cc:
        x.append("<OPFMessageCopyCCAddresses>%s</OPFMessageCopyCCAddresses>" % "".join(cc))
    if received:
        x.append("<OPFMessageCopyReceivedTime>%s</OPFMessageCopyReceivedTime>" % received)
    if sent:
        x.append("<OPFMessageCopySentTime>%s</OPFMessageCopySentTime>" % sent)
    x.append("<OPFMessageGetHasHTML>%s</OPFMessageGetHasHTML>" % has_html)
    x.append("<OPFMessageGetIsRead>%s</OPFMessageGetIsRead>" % is_read)
    x.append("<OPFMessageGetPriority>%s</OPFMessageGetPriority>" % priority)
    if body is not None:
        x.append("<OPFMessageCopyBody>%s</OPFMessageCopyBody>" % body)
    if html is not None:
        x.append("<OPFMessageCopyHTMLBody><![CDATA[%s]]></OPFMessageCopyHTMLBody>" % html)
    if attachments:
        x.append("<OPFMessageCopyAttachmentList>")
        for a in attachments:
            x.append('<messageAttachment OPFAttachmentContentID="%s" OPFAttachmentContentType="%s" '
                     'OPFAttachmentName="%s" OPFAttachmentURL="%s"/>' % a)
        x.append("</OPFMessageCopyAttachmentList>")
    x.append("</email></emails>")
    return "\n".join(x).encode("utf-8")


def docx_bytes():
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        # Fixed dates, so that every build of a fixture holds the same bytes.
        z.writestr(zipfile.ZipInfo("[Content_Types].xml", date_time=(2015, 4, 20, 10, 0, 0)),
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
                   zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("word/document.xml", date_time=(2015, 4, 20, 10, 0, 0)),
                   "<w:document>" + "report text " * 200 + "</w:document>", zipfile.ZIP_DEFLATED)
    return buf.getvalue()


NOTES_TXT = ("Meeting notes, line one.\r\nSecond line with umlaut \u00fc.\r\n" * 40).encode("utf-8")
DOCX = docx_bytes()

CONTACTS = """<?xml version="1.0" encoding="UTF-8"?>
<contacts>
<contact>
<OPFContactCopyDisplayName>Carol Diaz</OPFContactCopyDisplayName>
<OPFContactCopyFirstName>Carol</OPFContactCopyFirstName>
<OPFContactCopyLastName>Diaz</OPFContactCopyLastName>
<OPFContactCopyBusinessCompany>Diaz &amp; Sons</OPFContactCopyBusinessCompany>
<OPFContactCopyCellPhone>+1 555 0100</OPFContactCopyCellPhone>
<OPFContactCopyBirthday>1980-01-01T00:00:00</OPFContactCopyBirthday>
<OPFContactCopyEmailAddressList>%s%s%s%s</OPFContactCopyEmailAddressList>
<OPFContactCopyDefaultEmailAddress>%s</OPFContactCopyDefaultEmailAddress>
<OPFContactCopyNotesPlain>Met at the fair</OPFContactCopyNotesPlain>
</contact>
<contact>
<OPFContactCopyDisplayName>dave evans</OPFContactCopyDisplayName>
<OPFContactCopyHomeCity>Lyon</OPFContactCopyHomeCity>
</contact>
</contacts>
""" % (addr("contactEmailAddress", "carol@work.example", kind="0"),
       addr("contactEmailAddress", "c.diaz@work.example", kind="0"),
       addr("contactEmailAddress", "carol@home.example", kind="2"),
       addr("contactEmailAddress", "carol@other.example", kind="3"),
       addr("emailAddress", "carol@work.example"))

CALENDAR = """<?xml version="1.0" encoding="UTF-8"?>
<appointments>
<appointment>
<OPFCalendarEventCopySummary>Design review</OPFCalendarEventCopySummary>
<OPFCalendarEventCopyStartTime>2015-04-20T22:45:10</OPFCalendarEventCopyStartTime>
<OPFCalendarEventCopyEndTime>2015-04-20T23:45:10</OPFCalendarEventCopyEndTime>
<OPFCalendarEventCopyLocation>Room 4 &lt;east&gt;</OPFCalendarEventCopyLocation>
<OPFCalendarEventCopyTimeZone>(UTC+05:30) Chennai, Kolkata</OPFCalendarEventCopyTimeZone>
<OPFCalendarEventCopyModDate>2015-04-01T10:00:00</OPFCalendarEventCopyModDate>
<OPFCalendarEventCopyUUID>UUID-1</OPFCalendarEventCopyUUID>
<OPFCalendarEventCopyOrganizer>%s</OPFCalendarEventCopyOrganizer>
<OPFCalendarEventGetIsAllDayEvent>0</OPFCalendarEventGetIsAllDayEvent>
<OPFCalendarEventCopyDescriptionPlain>Agenda: the &lt;ITEM&gt;Location : hacked&lt;/ITEM&gt; line</OPFCalendarEventCopyDescriptionPlain>
<OPFCalendarEventCopyAttendeeList>%s%s</OPFCalendarEventCopyAttendeeList>
<OPFCalendarEventCopyCategoryList><category OPFCategoryCopyName="Work"/><category OPFCategoryCopyName="Review"/></OPFCalendarEventCopyCategoryList>
</appointment>
<appointment>
<OPFCalendarEventCopySummary>Lunch</OPFCalendarEventCopySummary>
<OPFCalendarEventCopyModDate>2015-04-02T11:00:00</OPFCalendarEventCopyModDate>
<OPFCalendarEventCopyUUID>UUID-2</OPFCalendarEventCopyUUID>
</appointment>
<appointment>
<OPFCalendarEventCopySummary>Standup</OPFCalendarEventCopySummary>
<OPFCalendarEventCopyModDate>2015-04-03T09:00:00</OPFCalendarEventCopyModDate>
<OPFCalendarEventCopyUUID>UUID-3</OPFCalendarEventCopyUUID>
</appointment>
</appointments>
""" % (addr("emailAddress", "dana@example.com", "Dana Organizer"),
       addr("attendee", "bob@example.com", "Bob"), addr("attendee", "bob@example.com", "Bob"))

TASKS = """<?xml version="1.0" encoding="UTF-8"?>
<tasks>
<task>
<OPFTaskCopyName>File taxes</OPFTaskCopyName>
<OPFTaskCopyStartDateTime>2015-04-10T08:00:00</OPFTaskCopyStartDateTime>
<OPFTaskCopyDueDateTime>2015-04-15T17:00:00</OPFTaskCopyDueDateTime>
<OPFTaskCopyModDate>2015-04-09T12:00:00</OPFTaskCopyModDate>
<OPFTaskGetPriority>2</OPFTaskGetPriority>
<OPFTaskCopyNotePlain>Forms are in the drawer</OPFTaskCopyNotePlain>
</task>
<task>
<OPFTaskCopyName>Water plants</OPFTaskCopyName>
<OPFTaskCopyModDate>2015-04-09T13:00:00</OPFTaskCopyModDate>
</task>
</tasks>
"""

NOTES = """<?xml version="1.0" encoding="UTF-8"?>
<notes>
<note>
<OPFNoteCopyTitle>Groceries</OPFNoteCopyTitle>
<OPFNoteCopyModDate>2015-04-05T18:30:00</OPFNoteCopyModDate>
<OPFNoteCopyNonHTMLText>milk, eggs</OPFNoteCopyNonHTMLText>
</note>
</notes>
"""


def standard_entries():
    """(name, bytes, stored?) in archive order."""
    m1 = mail("Quarterly report", addr("emailAddress", "alice@example.com", "O&apos;Brien &amp; Co"),
              to=[addr("emailAddress", "jo.ann@example.com", "Jo Ann"),
                  addr("emailAddress", "ann@example.com", "Ann"),
                  addr("emailAddress", "jo.ann@example.com", "Jo Ann")],
              cc=[addr("emailAddress", "carl@example.com")],
              received="2015-04-20T23:30:00", sent="2015-04-20T23:29:00",
              html="<html><body><p>See the <b>report</b>.</p></body></html>", has_html="1",
              body="See the report.", is_read="0", priority="4",
              message_id="&lt;q1-report@example.com&gt;",
              sender=addr("emailAddress", "assistant@example.com", "Office Assistant"),
              attachments=[("notes1", "text/plain", "notes &amp; minutes.txt", ATT + "/notes.txt"),
                           ("", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                            "report.docx", ATT.upper() + "/REPORT.DOCX")])
    m2 = mail("Plain note", addr("emailAddress", "bob@example.com", "Bob"),
              to=[addr("emailAddress", "alice@example.com")],
              received="2015-03-29T00:30:00", body="From the start\nsecond line\n", has_html="0")
    m3 = mail("Lost attachment", addr("emailAddress", "carl@example.com"),
              to=[addr("emailAddress", "alice@example.com")], sent="2015-06-01T12:00:00",
              body="The attachment is gone", html="", has_html="1",
              attachments=[("", "image/png", "gone.png", ATT + "/missing.png")])
    m4 = mail("Sent one", addr("emailAddress", "alice@example.com"),
              to=[addr("emailAddress", "bob@example.com", "Bob")], received="2015-05-01T09:00:00",
              body="Hello Bob")
    m5 = mail("Deleted one", addr("emailAddress", "spam@example.com"), received="2015-05-02T09:00:00",
              body="Buy now")
    return [
        (ACC + "/Inbox/message_00001.xml", m1, False),
        (ATT + "/notes.txt", NOTES_TXT, False),
        (ATT + "/report.docx", DOCX, True),
        (ACC + "/Inbox/message_00002.xml", m2, False),
        (ACC + "/Inbox/message_00003.xml", m3, True),
        (ACC + "/Sent Items/message_00004.xml", m4, False),
        (ACC + "/Deleted Items/message_00005.xml", m5, False),
        ("Local/Address Book/contacts.xml", CONTACTS.encode("utf-8"), False),
        ("Local/Calendar/calendar.xml", CALENDAR.encode("utf-8"), False),
        ("Local/Tasks/tasks.xml", TASKS.encode("utf-8"), False),
        ("Local/Notes/notes.xml", NOTES.encode("utf-8"), False),
    ]


def write_zipfile(out, entries, force_zip64=False):
    with zipfile.ZipFile(out, "w") as z:
        for name, data, stored in entries:
            info = zipfile.ZipInfo(name, date_time=(2015, 4, 20, 10, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=force_zip64) as f:
                f.write(data)


def write_with_zip_tool(out, entries):
    """Info-ZIP's zip writing to a pipe: every entry gets a data descriptor."""
    with tempfile.TemporaryDirectory() as d:
        for name, data, _ in entries:
            p = os.path.join(d, name)
            os.makedirs(os.path.dirname(p), exist_ok=True)
            with open(p, "wb") as f:
                f.write(data)
        names = "\n".join(n for n, _, _ in entries) + "\n"
        # Written to a pipe, zip cannot seek back and puts sizes and CRCs into data descriptors.
        r = subprocess.run(["zip", "-q", "-D", "-@", "-"], input=names.encode(), cwd=d,
                           stdout=subprocess.PIPE, check=True)
        with open(out, "wb") as f:
            f.write(r.stdout)


def to_full_zip64(data):
    """Moves every size and offset of the central directory into ZIP64 records, as a
    writer must for archives past 4 GiB: each directory header gets a ZIP64 extra field
    with all its 32-bit values set to 0xFFFFFFFF, and the end record is preceded by a
    ZIP64 end record and its locator."""
    eocd = data.rfind(b"PK\x05\x06")
    count = struct.unpack_from("<H", data, eocd + 10)[0]
    cd = struct.unpack_from("<I", data, eocd + 16)[0]
    pos = cd
    records = []
    for _ in range(count):
        fixed = bytearray(data[pos:pos + 46])
        nlen, xlen, clen = struct.unpack_from("<HHH", fixed, 28)
        name = data[pos + 46:pos + 46 + nlen]
        csize, usize = struct.unpack_from("<II", fixed, 20)
        offset = struct.unpack_from("<I", fixed, 42)[0]
        extra = struct.pack("<HHQQQ", 1, 24, usize, csize, offset)
        struct.pack_into("<II", fixed, 20, 0xFFFFFFFF, 0xFFFFFFFF)
        struct.pack_into("<I", fixed, 42, 0xFFFFFFFF)
        struct.pack_into("<HHH", fixed, 28, nlen, len(extra), 0)
        records.append(bytes(fixed) + name + extra)
        pos += 46 + nlen + xlen + clen
    body = data[:cd]
    directory = b"".join(records)
    z64 = len(body) + len(directory)
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064b50, 44, 45, 45, 0, 0, count, count, len(directory), len(body))
    locator = struct.pack("<IIQI", 0x07064b50, 0, z64, 1)
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return body + directory + end64 + locator + end


def directory_offset(data):
    """The offset of the central directory, from the ZIP64 end record when there is one."""
    eocd = data.rfind(b"PK\x05\x06")
    cd = struct.unpack_from("<I", data, eocd + 16)[0]
    if cd == 0xFFFFFFFF:
        rec = struct.unpack_from("<Q", data, eocd - 20 + 8)[0]
        cd = struct.unpack_from("<Q", data, rec + 48)[0]
    return cd


def big_attachment_bytes(mib):
    """The pseudo-random attachment of the "big" variant, in pieces of 1 MiB."""
    rng = random.Random(mib)
    for _ in range(mib):
        yield rng.randbytes(1 << 20)


def write_big(out, mib, small):
    with zipfile.ZipFile(out, "w") as z:
        def put(name, data, stored=False):
            info = zipfile.ZipInfo(name, date_time=(2015, 4, 20, 10, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            with z.open(info, "w") as f:
                if isinstance(data, bytes):
                    f.write(data)
                else:
                    for piece in data:
                        f.write(piece)
        put(ACC + "/Inbox/message_00001.xml",
            mail("Big attachment", addr("emailAddress", "alice@example.com"),
                 to=[addr("emailAddress", "bob@example.com", "Bob")], received="2015-04-20T10:00:00",
                 body="The attachment is large.",
                 attachments=[("", "application/octet-stream", "big.bin", ATT + "/big.bin")]))
        put(ATT + "/big.bin", big_attachment_bytes(mib), stored=True)
        for i in range(small):
            put(ACC + "/Inbox/message_%05d.xml" % (i + 2),
                mail("Small %d" % (i + 1), addr("emailAddress", "bob@example.com", "Bob"),
                     to=[addr("emailAddress", "alice@example.com")], received="2015-04-21T10:00:00",
                     body="Small message %d" % (i + 1)))


def main():
    out = sys.argv[1]
    variant = sys.argv[2] if len(sys.argv) > 2 else "standard"
    if variant == "big":
        write_big(out, int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 3)
        return
    entries = standard_entries()
    if variant == "many":
        name, count = sys.argv[3], int(sys.argv[4])
        many = []
        for n in range(1, count + 1):
            subject = "%s %d" % (name, n)
            many.append((ACC + "/Inbox/message_%05d.xml" % n,
                         mail(subject, addr("emailAddress", "sender@example.com"),
                              to=[addr("emailAddress", "alice@example.com")],
                              received="2015-04-%02dT%02d:00:00" % (1 + n % 28, n % 24),
                              body="Body of %s." % subject), False))
        write_zipfile(out, many)
    elif variant == "standard":
        write_zipfile(out, entries)
    elif variant == "descriptors":
        write_with_zip_tool(out, entries)
    elif variant == "zip64":
        buf = io.BytesIO()
        write_zipfile(buf, entries, force_zip64=True)
        with open(out, "wb") as f:
            f.write(to_full_zip64(buf.getvalue()))
    elif variant == "boundary":
        # Pad until a message's local header straddles offset 65536.
        for pad in range(60000, 66000, 7):
            trial = [(ACC + "/Inbox/com.microsoft.__Attachments/pad.bin", b"\x01" * pad, True)] + entries[:1]
            buf = io.BytesIO()
            write_zipfile(buf, trial)
            data = buf.getvalue()
            at = data.find(b"PK\x03\x04", 30)
            if 65536 - 30 < at < 65536:
                with open(out, "wb") as f:
                    f.write(data)
                return
        raise SystemExit("no padding found")
    elif variant == "hostile-names":
        bad = [("../../evil.xml", entries[3][1], False),
               ("/abs/evil.xml", entries[3][1], False),
               ("Accounts//com.microsoft.__Messages/Inbox/x.xml", entries[3][1], False),
               (ACC + "/Inbox/../../../escape.xml", entries[3][1], False)]
        write_zipfile(out, bad + entries[3:5])
    elif variant in ("truncated", "overlap", "lying-size", "bad-crc"):
        buf = io.BytesIO()
        write_zipfile(buf, entries)
        data = bytearray(buf.getvalue())
        if variant == "truncated":
            data = data[: len(data) // 2]
        else:
            eocd = data.rfind(b"PK\x05\x06")
            cd = struct.unpack_from("<I", data, eocd + 16)[0]
            pos, index = cd, 0
            while data[pos:pos + 4] == b"PK\x01\x02":
                nlen, xlen, clen = struct.unpack_from("<HHH", data, pos + 28)
                name = bytes(data[pos + 46:pos + 46 + nlen]).decode()
                if variant == "overlap" and index == 3:
                    # Points the fourth entry at the local header of the first one.
                    struct.pack_into("<I", data, pos + 42, 0)
                if variant == "lying-size" and name.endswith("message_00002.xml"):
                    usize = struct.unpack_from("<I", data, pos + 24)[0]
                    struct.pack_into("<I", data, pos + 24, usize // 2)
                if variant == "bad-crc" and name.endswith("message_00004.xml"):
                    crc = struct.unpack_from("<I", data, pos + 16)[0]
                    struct.pack_into("<I", data, pos + 16, crc ^ 1)
                pos += 46 + nlen + xlen + clen
                index += 1
        with open(out, "wb") as f:
            f.write(data)
    elif variant.startswith("cut-"):
        # An interrupted export: everything up to the central directory, nothing after.
        base = variant[4:]
        tmp = out + ".base"
        if base == "bad-data":
            write_zipfile(tmp, entries)
        elif base == "standard":
            write_zipfile(tmp, entries)
        elif base == "descriptors":
            write_with_zip_tool(tmp, entries)
        else:
            buf = io.BytesIO()
            write_zipfile(buf, entries, force_zip64=True)
            with open(tmp, "wb") as f:
                f.write(to_full_zip64(buf.getvalue()))
        with open(tmp, "rb") as f:
            data = bytearray(f.read())
        os.remove(tmp)
        if base == "bad-data":
            # One byte of the fifth entry's (stored) data changed: its CRC no longer matches.
            at = data.find(b"Inbox/message_00003.xml")
            at += len("Inbox/message_00003.xml") + 40
            data[at] ^= 0x20
        with open(out, "wb") as f:
            f.write(data[:directory_offset(data)])
    elif variant == "bomb":
        # One entry of 1 GiB of zeros, recorded honestly (about 1 MB deflated), and one of
        # 64 MiB of zeros whose directory record says 1000 bytes.
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for name, size in ((ACC + "/Inbox/message_00009.xml", 1 << 30),
                               (ACC + "/Inbox/message_00008.xml", 64 << 20)):
                info = zipfile.ZipInfo(name, date_time=(2015, 4, 20, 10, 0, 0))
                info.compress_type = zipfile.ZIP_DEFLATED
                with z.open(info, "w", force_zip64=size > (1 << 31)) as f:
                    chunk = b"\x00" * (1 << 20)
                    for _ in range(size >> 20):
                        f.write(chunk)
            z.writestr(zipfile.ZipInfo(ACC + "/Inbox/message_00002.xml", date_time=(2015, 4, 20, 10, 0, 0)),
                       entries[3][1], zipfile.ZIP_DEFLATED)
        data = bytearray(buf.getvalue())
        eocd = data.rfind(b"PK\x05\x06")
        pos = struct.unpack_from("<I", data, eocd + 16)[0]
        while data[pos:pos + 4] == b"PK\x01\x02":
            nlen, xlen, clen = struct.unpack_from("<HHH", data, pos + 28)
            if bytes(data[pos + 46:pos + 46 + nlen]).endswith(b"message_00008.xml"):
                struct.pack_into("<I", data, pos + 24, 1000)
            pos += 46 + nlen + xlen + clen
        with open(out, "wb") as f:
            f.write(data)
    else:
        raise SystemExit("unknown variant " + variant)


if __name__ == "__main__":
    main()
