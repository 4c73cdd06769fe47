#!/usr/bin/env python3
"""The MIME reader's corpus: messages made with Python's email package, and Python's own reading of
each to compare the library's with, part by part.

  mime_corpus.py make DIR [COUNT]   writes DIR/NNNN.eml
  mime_corpus.py check DIR          compares DIR/NNNN.ours (the library's reading) with Python's
"""
import email
import email.policy
import json
import random
import sys
from email.message import EmailMessage
from pathlib import Path

CHARSETS = [
    ("utf-8", "Grüße — 你好 — Привет"),
    ("iso-8859-1", "Grüße aus Köln, ça va?"),
    ("windows-1252", "Smart “quotes” – and € signs"),
    ("shift_jis", "日本語のテキストです"),
    ("gb18030", "简体中文文本"),
    ("koi8-r", "Привет, мир"),
    ("us-ascii", "Plain old text"),
]
NAMES = ["report.pdf", "Grüße.txt", "日本語の資料.docx", "a" * 120 + ".bin", "with space and, comma.txt",
         "квартальный отчёт 2026 год.xlsx", "empty.dat"]
CTES = ["base64", "quoted-printable", "8bit", "7bit"]


def text_body(rng, charset, base):
    lines = [base + " " + str(rng.randint(0, 10 ** 6)) for _ in range(rng.randint(0, 30))]
    if rng.random() < 0.2:
        lines.append("x" * rng.randint(60, 300))  # a long line
    return "\n".join(lines) + ("\n" if rng.random() < 0.7 else "")


def add_text(rng, msg, subtype="plain"):
    charset, base = rng.choice(CHARSETS)
    body = text_body(rng, charset, base)
    cte = rng.choice(CTES)
    if charset == "us-ascii" and cte == "8bit":
        cte = "7bit"
    if charset != "us-ascii" and cte == "7bit":
        cte = "base64"
    msg.set_content(body, subtype=subtype, charset=charset, cte=cte)


def attachment_bytes(rng):
    kind = rng.random()
    if kind < 0.15:
        return b""
    n = rng.choice([1, 2, 3, 57, 58, 1000, 5000])
    return bytes(rng.getrandbits(8) for _ in range(n))


def make_message(rng, depth=0):
    msg = EmailMessage()
    charset, base = rng.choice(CHARSETS)
    msg["Subject"] = base + " " + str(rng.randint(0, 999))
    msg["From"] = rng.choice(["Jörg Müller <joerg@example.org>", "plain@example.org", "\"Doe, John\" <jd@example.org>"])
    msg["To"] = "Ана <ana@example.org>, bob@example.org"
    shape = rng.random()
    if shape < 0.2:
        add_text(rng, msg)
        return msg
    if shape < 0.4:
        add_text(rng, msg)
        alt = EmailMessage()
        add_text(rng, alt, "html")
        msg.add_alternative(alt.get_content(), subtype="html", charset=alt.get_content_charset(), cte=alt["Content-Transfer-Encoding"])
    else:
        add_text(rng, msg)
    for _ in range(rng.randint(0, 3)):
        name = rng.choice(NAMES)
        data = attachment_bytes(rng)
        msg.add_attachment(data, maintype="application", subtype=rng.choice(["octet-stream", "pdf"]), filename=name,
                           cte=rng.choice(["base64", "quoted-printable"]) if data else "base64")
    if depth < 2 and rng.random() < 0.25:
        msg.add_attachment(make_message(rng, depth + 1))
    if rng.random() < 0.15:
        charset, base = rng.choice(CHARSETS)
        msg.add_attachment(text_body(rng, charset, base), subtype="plain", charset=charset, filename=rng.choice(NAMES))
    return msg


def make(folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    rng = random.Random(32)
    policy = email.policy.SMTP
    for i in range(count):
        (folder / f"{i:04}.eml").write_bytes(make_message(rng).as_bytes(policy=policy))


def python_reading(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    parts = []
    for part in msg.walk():
        entry = {
            "type": part.get_content_maintype(),
            "subtype": part.get_content_subtype(),
            "charset": part.get_content_charset() or "",
            "disposition": part.get_content_disposition() or "",
            "filename": part.get_filename() or "",
            "data": None,
            "text": None,
        }
        if not part.is_multipart():
            entry["data"] = part.get_payload(decode=True) or b""
            if entry["type"] == "text":
                try:
                    entry["text"] = part.get_content().encode("utf-8", "surrogateescape")
                except LookupError:
                    pass
        parts.append(entry)
    return parts


def ours(path):
    parts = []
    for p in json.loads(path.read_text()):
        for key in ("filename", "data", "text"):
            if p[key] is not None:
                p[key] = bytes.fromhex(p[key])
        p["filename"] = p["filename"].decode("utf-8")
        parts.append(p)
    return parts


def check(folder):
    failures = 0
    files = sorted(folder.glob("*.eml"))
    for eml in files:
        theirs = python_reading(eml.read_bytes())
        mine = ours(eml.with_suffix(".ours"))
        problems = []
        if len(theirs) != len(mine):
            problems.append(f"{len(mine)} parts, Python has {len(theirs)}")
        for n, (t, m) in enumerate(zip(theirs, mine)):
            for key in ("type", "subtype", "charset", "disposition", "filename", "data", "text"):
                if key == "data" and t["data"] is not None and t["type"] == "message":
                    continue  # a nested message: Python hands out its parts, not bytes
                if t[key] != m[key]:
                    problems.append(f"part {n} {key}: ours {m[key]!r:.120} Python {t[key]!r:.120}")
        if problems:
            failures += 1
            print(eml.name, *problems[:5], sep="\n  ")
    print(f"{len(files) - failures} passed, {failures} failed")
    return 1 if failures or not files else 0


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(Path(sys.argv[2]), int(sys.argv[3]) if len(sys.argv) > 3 else 520)
    else:
        sys.exit(check(Path(sys.argv[2])))
