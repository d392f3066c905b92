#!/usr/bin/env python3
"""The anchor of the sign-in benchmark: a plain script that opens its own TLS
connection, logs in and fetches the headers and 2 KB previews of the newest N
messages of INBOX, as a first screen needs them. Prints how many arrived.

Usage: plain_fetch.py HOST PORT CAFILE USER PASSWORD [N]   (N = 500)
"""
import imaplib
import ssl
import sys

host, port, cafile, user, password = sys.argv[1:6]
count = int(sys.argv[6]) if len(sys.argv) > 6 else 500
context = ssl.create_default_context(cafile=cafile)
imap = imaplib.IMAP4_SSL(host, int(port), ssl_context=context)
imap.login(user, password)
_, data = imap.select("INBOX", readonly=True)
exists = int(data[0])
first = max(1, exists - count + 1)
_, data = imap.fetch(
    f"{first}:{exists}",
    "(UID FLAGS INTERNALDATE RFC822.SIZE BODYSTRUCTURE"
    " BODY.PEEK[HEADER.FIELDS (FROM TO CC SUBJECT DATE MESSAGE-ID)] BODY.PEEK[1]<0.2048>)",
)
print(sum(1 for item in data if isinstance(item, tuple) and b"HEADER.FIELDS" in item[0]))
imap.logout()
