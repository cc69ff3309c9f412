#!/usr/bin/env python3
"""Writes the seeds of the fuzz targets that have no seeds of their own
making (tests/fuzz/<target>/seeds): a few small inputs each, in the shape the
harness reads (see the harness's opening comment). Run it from anywhere; it
rewrites those folders and leaves every other file alone. The archives are
made with Python's zipfile at fixed dates, so the bytes do not change from
run to run; the one traditionally encrypted archive is encrypted here, with
the password the harnesses use ("fuzz") and a fixed encryption header."""
import io
import pathlib
import struct
import warnings
import zipfile
import zlib

# Two members of one name are what the duplicates seed is for.
warnings.simplefilter("ignore", UserWarning)

FUZZ = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fuzz"
DATE = (2024, 3, 5, 14, 30, 0)

HIVE = (
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\n"
    "\"PWD\"=dword:00000000\n"
    "\"NumPath\"=\"/home/op/Документы/\"\n"
    "\"TIMESTART\"=hex:00,00,00,00,90,25,e6,40\n"
    "\"Exp\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00\n"
    "@=\"default \\\"quoted\\\" \\\\ back\"\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane\\GRP0]\n"
    "\"ITEM № 1\"=\"/srv/data\"\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\n\n")

# The bodies of imports: what follows the first line of the file.
IMPORT_BODIES = {
    "regedit4-ansi.txt": (
        "\r\n[HKEY_LOCAL_MACHINE\\Software\\Tarvosk\\kelvane]\r\n"
        "\"NumPath\"=\"C:\\\\Архив\\\\\"\r\n"
        "\"Exp\"=hex(2):25,48,4f,4d,45,25,00\r\n"
        "\"Multi\"=hex(7):e0,00,e1,00,00\r\n"
        "\"Count\"=dword:7fffffff\r\n\r\n"
        "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n").encode("cp1251"),
    "deletions.txt": (
        "\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"x\"=\"1\"\n\"x\"=-\n; a comment\n"
        "[-HKEY_LOCAL_MACHINE\\A]\n[HKEY_LOCAL_MACHINE\\C]\n"
        "\"long\"=hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
        "  17,18,19\n").encode("utf-8"),
    "utf8-body.txt": ("\n[HKEY_LOCAL_MACHINE\\Ключ]\n\"Имя\"=\"значение\"\n").encode("utf-8"),
}

# Mask, NUL, name.
WILDCARDS = {
    "star-extension.txt": b"*.txt\0Report.TXT",
    "set-range.txt": b"[a-c]?[!0-9]*\0b1x-end",
    "cyrillic-range.txt": "[а-я]*.doc\0отчёт.doc".encode("utf-8"),
    "stars.txt": b"a*b*?*c\0axxbyyc",
    "caret-set.txt": b"[^]x]y\0zy",
    "lone-byte.txt": b"?\xff*\0\xc3\xa9\xffz",
    # A set malformed after a member the name holds: it must not match.
    "malformed-set.txt": b"[ab-]\0a",
}

# Arguments separated by NUL, the program first.
COMMAND_LINES = {
    "plain.txt": b"/usr/bin/zip\0-r\0/backup/a.zip\0/home/op/Docs",
    "blanks-quotes.txt": b"/opt/my tools/arc\0a b\0say \"hi\"\0\0tail\\",
    "backslashes.txt": b"prog\0a\\\\\"b\0c:\\dir\\\0\\\\\\\"",
    "raw-line.txt": b"\"/opt/x y/arc\" a\"b c\"d \"\"\" \\\\\" \"open",
}

def archive_name_input(regional, milliseconds, pattern):
    return bytes([regional]) + struct.pack("<q", milliseconds) + pattern.encode("utf-8")

# 2024-03-05 14:30:15.250 since 1899-12-30, in milliseconds.
NOW_MS = ((45356 * 86400) + (14 * 3600 + 30 * 60 + 15)) * 1000 + 250
ARCHIVE_NAMES = {
    "default.bin": archive_name_input(0, NOW_MS, "backup_{}"),
    "russian.bin": archive_name_input(1, NOW_MS, "Архив {dd.mm.yyyy hh-nn-ss} {dddd}"),
    "english-ampm.bin": archive_name_input(2, NOW_MS, "{mmmm d, yyyy h:nn AM/PM}:{ddddd}{tt}"),
    "eras.bin": archive_name_input(3, -NOW_MS, "{gg ee}_{mmmm}{mmmm}{mmmm}{mmmm}{mmmm}{mmmm}{mmmm}"),
    "forbidden.bin": archive_name_input(0, NOW_MS, "a:b\\c/d*e,f;g'h\"i{'}'}{zzz"),
}

def zip_bytes(members, comment=b"", compression=zipfile.ZIP_DEFLATED, zip64=False):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=compression, allowZip64=True) as z:
        for name, data, mode in members:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = compression
            info.create_system = 3
            info.external_attr = mode << 16
            with z.open(info, "w", force_zip64=zip64) as member:
                member.write(data)
        z.comment = comment
    return out.getvalue()

def descriptor_zip(members):
    """Members with data descriptors, as zipfile writes to a pipe."""
    class Unseekable(io.RawIOBase):
        def __init__(self):
            self.data = bytearray()
        def writable(self):
            return True
        def write(self, b):
            self.data += b
            return len(b)
    out = Unseekable()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w") as member:
                member.write(data)
    return bytes(out.data)

def crc_table():
    table = []
    for n in range(256):
        c = n
        for _ in range(8):
            c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
        table.append(c)
    return table

CRC = crc_table()

def traditional_encrypted(name, data, password=b"fuzz"):
    """One stored member under the traditional cipher."""
    keys = [0x12345678, 0x23456789, 0x34567890]
    def update(b):
        keys[0] = CRC[(keys[0] ^ b) & 0xFF] ^ (keys[0] >> 8)
        keys[1] = (keys[1] + (keys[0] & 0xFF)) & 0xFFFFFFFF
        keys[1] = (keys[1] * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = CRC[(keys[2] ^ (keys[1] >> 24)) & 0xFF] ^ (keys[2] >> 8)
    def encrypt(plain):
        out = bytearray()
        for b in plain:
            t = (keys[2] | 2) & 0xFFFF
            out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            update(b)
        return bytes(out)
    for b in password:
        update(b)
    crc = zlib.crc32(data)
    header = bytes(range(1, 12)) + bytes([crc >> 24])
    body = encrypt(header + data)
    dos_time = (DATE[3] << 11) | (DATE[4] << 5) | (DATE[5] // 2)
    dos_date = ((DATE[0] - 1980) << 9) | (DATE[1] << 5) | DATE[2]
    encoded = name.encode()
    fields = struct.pack("<HHHHHIIIHH", 20, 1, 0, dos_time, dos_date, crc, len(body), len(data),
                         len(encoded), 0)
    local = b"PK\x03\x04" + fields + encoded
    central = (b"PK\x01\x02" + struct.pack("<H", 20) + fields +
               struct.pack("<HHHII", 0, 0, 0, 0, 0) + encoded)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local) + len(body), 0)
    return local + body + central + end

TEXT = b"Kelvane backs up folders. " * 8
UPDATE = {
    "two-members.zip": zip_bytes([("docs/a.txt", TEXT, 0o100644), ("b.bin", bytes(range(64)), 0o100600)]),
    "stored-comment.zip": zip_bytes([("readme", b"stored\n", 0o100644)], comment=b"archive comment",
                                    compression=zipfile.ZIP_STORED),
    "same-name.zip": zip_bytes([("fuzz-new.txt", b"older\n", 0o100644), ("keep", b"k\n", 0o100644)]),
    "duplicates.zip": zip_bytes([("twice", b"1\n", 0o100644), ("twice", b"2\n", 0o100644)]),
    "zip64.zip": zip_bytes([("big-fields", TEXT, 0o100644)], zip64=True),
    "descriptor.zip": descriptor_zip([("piped.txt", TEXT)]),
    "stub.zip": b"#!/bin/sh\nexit 0\n" + zip_bytes([("after-stub", TEXT, 0o100644)]),
    "encrypted.zip": traditional_encrypted("secret.txt", b"the password is fuzz\n"),
}

EXTRACT = {
    "tree.zip": zip_bytes([("top/", b"", 0o40755), ("top/sub/", b"", 0o40500),
                           ("top/sub/file.txt", TEXT, 0o100640), ("exec.sh", b"#!/bin/sh\n", 0o100755)]),
    "symlink.zip": zip_bytes([("to-etc", b"/etc/passwd", 0o120777), ("rel", b"../../x", 0o120777)]),
    "through-links.zip": zip_bytes([("link/escaped.txt", b"out\n", 0o100644),
                                    ("abs/escaped.txt", b"out\n", 0o100644),
                                    ("file-link", b"replaces the link\n", 0o100644)]),
    "traversal.zip": zip_bytes([("../up.txt", b"x", 0o100644), ("/abs.txt", b"x", 0o100644),
                                ("a/../../b.txt", b"x", 0o100644), ("c:\\win.txt", b"x", 0o100644),
                                ("back\\..\\..\\slash.txt", b"x", 0o100644)]),
    "fifo-device-setuid.zip": zip_bytes([("fifo", b"", 0o10644), ("device", b"", 0o20644),
                              ("setuid", b"x", 0o104755)]),
    "encrypted.zip": traditional_encrypted("secret.txt", b"the password is fuzz\n"),
}

TARGETS = {
    "hive": {"export.reg": HIVE.encode("utf-8"),
             "utf16.reg": b"\xff\xfe" + HIVE.replace("\n", "\r\n").encode("utf-16-le"),
             "regedit4.reg": ("REGEDIT4\r\n" + IMPORT_BODIES["regedit4-ansi.txt"].decode("cp1251"))
             .encode("cp1251")},
    "hive_import": IMPORT_BODIES,
    "wildcards": WILDCARDS,
    "command_line": COMMAND_LINES,
    "archive_name": ARCHIVE_NAMES,
    "zip_update": UPDATE,
    "zip_extract": EXTRACT,
}

def main():
    for target, seeds in TARGETS.items():
        folder = FUZZ / target / "seeds"
        folder.mkdir(parents=True, exist_ok=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)

if __name__ == "__main__":
    main()
