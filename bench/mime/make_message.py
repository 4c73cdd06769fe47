#!/usr/bin/env python3
"""The benchmark's message: a text part and one attachment of 37 MB decoded (base64, 76-character
lines), about 50 MB in all, written with Python's email package."""
import random
import sys
from email.message import EmailMessage
import email.policy

msg = EmailMessage()
msg["Subject"] = "Quarterly figures"
msg["From"] = "Ann <ann@example.org>"
msg["To"] = "bob@example.org"
msg.set_content("The figures are attached.\n" * 200)
data = random.Random(37).randbytes(37 * 1000 * 1000)
msg.add_attachment(data, maintype="application", subtype="octet-stream", filename="figures.bin")
open(sys.argv[1], "wb").write(msg.as_bytes(policy=email.policy.SMTP))
