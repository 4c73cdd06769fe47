#!/usr/bin/env python3
"""The peer: Python's email package reading the same message (message_from_bytes, then each
part's get_payload(decode=True)); prints the median wall time of the rounds."""
import email
import email.policy
import sys
import time

path, rounds = sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 3
times = []
for _ in range(rounds):
    raw = open(path, "rb").read()
    start = time.monotonic()
    msg = email.message_from_bytes(raw)
    decoded = sum(len(part.get_payload(decode=True) or b"") for part in msg.walk() if not part.is_multipart())
    times.append(time.monotonic() - start)
    del msg, raw
times.sort()
print(f"python {times[len(times) // 2] * 1000:.1f} ms {decoded} decoded bytes")
