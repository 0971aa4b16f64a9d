#!/usr/bin/env python3
"""Prints "Subject | From" of every message in the given files, as Python's email module reads
them: a file ending in .mbox (any case) is read as an MBOX file, anything else as one message."""
import email
import email.policy
import mailbox
import sys

for path in sys.argv[1:]:
    if path.lower().endswith(".mbox"):
        messages = [m for m in mailbox.mbox(path, create=False)]
    else:
        with open(path, "rb") as f:
            messages = [email.message_from_binary_file(f, policy=email.policy.default)]
    for m in messages:
        print("%s | %s" % (m["Subject"], m["From"]))
