#!/usr/bin/env python3
"""Reads delivered mails back with Python's email package (default policy) and checks each one
against the expectations written beside it by the submission tests.

    mail_check.py DIR     DIR holds NAME.eml (the mail as delivered) and NAME.json (expected)

Expectations: "headers" (field name -> decoded value), "addresses" (field name -> list of
[display name, address], the names decoded as RFC 2047 6.2 has it: the white space between two
adjacent encoded words dropped, which the default policy's parser keeps in a display name, and
which its own generator writes), "names" (field name -> list of [display name, address] as the
default policy itself reads them, blanks between encoded words and all), "absent" (fields that
must be missing),
"text" and "html" ({"charset", "cte", "content"}), "attachments" (list of {"filename", "type",
"hex"}), in the order of the mail's parts. Prints each difference; exits 1 when there is one.
"""
import email
import email.header
import email.policy
import email.utils
import json
import pathlib
import re
import sys


def check(eml, expected):
    problems = []
    message = email.message_from_bytes(eml.read_bytes(), policy=email.policy.default)
    for name, value in expected.get("headers", {}).items():
        got = message[name]
        if got is None or str(got) != value:
            problems.append(f"{name}: {got!r}, expected {value!r}")
    for name, want in expected.get("addresses", {}).items():
        raw = [v for k, v in message.raw_items() if k.lower() == name.lower()]
        pairs = None
        if raw:
            unfolded = re.sub(r"\r?\n(?=[ \t])", "", raw[0])
            pairs = [[str(email.header.make_header(email.header.decode_header(n))), a]
                     for n, a in email.utils.getaddresses([unfolded])]
            parsed = [a.addr_spec for a in message[name].addresses]
            if parsed != [a for _, a in pairs]:
                problems.append(f"{name}: the default policy reads the addresses {parsed!r}")
        if pairs != want:
            problems.append(f"{name}: {pairs!r}, expected {want!r}")
    for name, want in expected.get("names", {}).items():
        field = message[name]
        got = [[a.display_name, a.addr_spec] for a in field.addresses] if field is not None else None
        if got != want:
            problems.append(f"{name}: the default policy reads {got!r}, expected {want!r}")
    for name in expected.get("absent", []):
        if message[name] is not None:
            problems.append(f"{name} present: {message[name]!r}")
    for kind, subtype in (("text", "plain"), ("html", "html")):
        want = expected.get(kind)
        parts = [p for p in message.walk() if p.get_content_type() == f"text/{subtype}"
                 and p.get_content_disposition() is None]
        if want is None:
            if parts:
                problems.append(f"an unexpected text/{subtype} part")
            continue
        if len(parts) != 1:
            problems.append(f"{len(parts)} text/{subtype} parts")
            continue
        part = parts[0]
        if part.get_content_charset() != want["charset"]:
            problems.append(f"{kind} charset {part.get_content_charset()!r}")
        if part["Content-Transfer-Encoding"] != want["cte"]:
            problems.append(f"{kind} transfer encoding {part['Content-Transfer-Encoding']!r}, expected {want['cte']!r}")
        # The line break before the next delimiter belongs to the delimiter.
        content = part.get_content().replace("\r\n", "\n").rstrip("\n")
        if content != want["content"].replace("\r\n", "\n").rstrip("\n"):
            problems.append(f"{kind} content {content!r}, expected {want['content']!r}")
    if expected.get("html") is not None:
        if not any(p.get_content_type() == "multipart/alternative" for p in message.walk()):
            problems.append("no multipart/alternative part")
    attachments = list(message.iter_attachments())
    want = expected.get("attachments", [])
    if len(attachments) != len(want):
        problems.append(f"{len(attachments)} attachments, expected {len(want)}")
    for part, w in zip(attachments, want):
        if part.get_filename() != w["filename"]:
            problems.append(f"attachment name {part.get_filename()!r}, expected {w['filename']!r}")
        if part.get_content_type() != w["type"]:
            problems.append(f"{w['filename']}: type {part.get_content_type()!r}, expected {w['type']!r}")
        if part.get_payload(decode=True) != bytes.fromhex(w["hex"]):
            problems.append(f"{w['filename']}: the bytes differ")
    # Header lines (the message's and every part's) within 998 characters, and within 78 unless
    # they hold no blank to fold at (text after the line's start or its "Name: ").
    raw = eml.read_bytes().replace(b"\r\n", b"\n")
    headers = [raw.split(b"\n\n", 1)[0]]
    for boundary in {p.get_boundary() for p in message.walk() if p.is_multipart()}:
        delimiter = b"\n--" + boundary.encode() + b"\n"
        headers += [p.split(b"\n\n", 1)[0] for p in raw.split(delimiter)[1:]]
    for header in headers:
        for line in header.split(b"\n"):
            if len(line) > 998:
                problems.append(f"a header line of {len(line)} characters")
            if len(line) > 78:
                start = len(line) - len(line.lstrip(b" \t")) if line[:1] in (b" ", b"\t") else line.find(b":") + 2
                if b" " in line[start:].rstrip(b" "):
                    problems.append(f"a header line of {len(line)} characters that could fold: {line[:60]!r}")
    return problems


def main():
    folder = pathlib.Path(sys.argv[1])
    checked = 0
    failed = False
    for expected_file in sorted(folder.glob("*.json")):
        eml = expected_file.with_suffix(".eml")
        if not eml.exists():
            print(f"FAIL {expected_file.stem}: no delivered mail")
            failed = True
            continue
        problems = check(eml, json.loads(expected_file.read_text(encoding="utf-8")))
        checked += 1
        for problem in problems:
            print(f"FAIL {expected_file.stem}: {problem}")
        failed = failed or bool(problems)
    if checked == 0:
        print("FAIL: no mail to check")
        return 1
    print(f"{checked} mails checked")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
