#!/usr/bin/python3
"""Writes a ZIP archive in the manner of one writer, for the archiver tests.

    writers.py STYLE ARCHIVE

Members: readme.txt (text), data.bin (bytes that do not compress well) and,
for some styles, a directory docs/.  Styles that need an outside program
(Info-ZIP zip, bsdtar, 7-Zip) are made by the test itself; these are the
ones Python's zipfile makes, and byte-patched forms of them for writers
that cannot be run here.
"""
import io
import random
import struct
import sys
import zlib
import warnings
import zipfile

warnings.simplefilter("ignore")  # zipfile warns of the duplicate name it is asked for

README = b"Read me first.\r\nA second line.\r\n" * 20
DATA = bytes(random.Random(7).getrandbits(8) for _ in range(50000))


class Unseekable(io.RawIOBase):
    """A stream that cannot seek, so zipfile writes data descriptors."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, b):
        self.sink.write(b)
        return len(b)


def python_archive(method, force_zip64=False, streamed=False, duplicate=False):
    raw = io.BytesIO()
    target = Unseekable(raw) if streamed else raw
    with zipfile.ZipFile(target, "w", compression=method) as z:
        for name, data in (("readme.txt", README), ("data.bin", DATA)):
            with z.open(zipfile.ZipInfo(name, (2020, 5, 17, 12, 30, 0)), "w",
                        force_zip64=force_zip64) as f:
                f.write(data)
        if duplicate:
            with z.open(zipfile.ZipInfo("readme.txt", (2021, 1, 1, 0, 0, 0)), "w") as f:
                f.write(b"the second readme\r\n")
    return bytearray(raw.getvalue())


def local_headers(b):
    at = b.find(b"PK\3\4")
    while at >= 0:
        yield at
        at = b.find(b"PK\3\4", at + 4)


def only_compressed_size_in_local(b):
    """As some desktop archivers write: data descriptor flag, CRC and the
    uncompressed size zero in the local header, the compressed size there."""
    for at in local_headers(b):
        if struct.unpack_from("<H", b, at + 6)[0] & 8:
            name_len = struct.unpack_from("<H", b, at + 26)[0]
            name = bytes(b[at + 30:at + 30 + name_len])
            c = b.find(b"PK\1\2")
            while c >= 0:
                if bytes(b[c + 46:c + 46 + name_len]) == name:
                    break
                c = b.find(b"PK\1\2", c + 4)
            struct.pack_into("<III", b, at + 14, 0, struct.unpack_from("<I", b, c + 20)[0], 0)
    return b


def zero_dates(b):
    """As Go's archive/zip writes a member without a time: DOS time and date 0."""
    for sig, at_time in ((b"PK\3\4", 10), (b"PK\1\2", 12)):
        at = b.find(sig)
        while at >= 0:
            struct.pack_into("<HH", b, at + at_time, 0, 0)
            at = b.find(sig, at + 4)
    return b


def with_zip64_end(b, extensible=b"EXTENSIBLE DATA"):
    """A ZIP64 end record, with extensible data, and its locator before the
    end record, as writers that always write ZIP64 end records leave it."""
    end = b.rfind(b"PK\5\6")
    count, size, offset = struct.unpack_from("<HII", b, end + 10)
    record = struct.pack("<4sQHHIIQQQQ", b"PK\6\6", 44 + len(extensible), 45, 45, 0, 0,
                         count, count, size, offset) + extensible
    locator = struct.pack("<4sIQI", b"PK\6\7", 0, end, 1)
    return b[:end] + record + locator + b[end:]


def disks_marked(b):
    """A ZIP64 end record and locator for disk 0 of 1, the classic end
    record's two disk numbers 0xFFFF: they are in the ZIP64 records."""
    b = bytearray(with_zip64_end(b, b""))
    struct.pack_into("<HH", b, b.rfind(b"PK\5\6") + 4, 0xFFFF, 0xFFFF)
    return b


def unicode_path():
    """As Windows writers name a file in code page 437: the raw name in it,
    and an Info-ZIP Unicode Path extra field (0x7075) with the name in UTF-8
    and the CRC-32 of the raw name."""
    raw, utf8 = b"caf\x82.txt", "café.txt".encode()
    extra = struct.pack("<HHBI", 0x7075, 5 + len(utf8), 1, zlib.crc32(raw)) + utf8
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for name, data in (("readme.txt", README), ("cafX.txt", DATA)):
            info = zipfile.ZipInfo(name, (2020, 5, 17, 12, 30, 0))
            if name == "cafX.txt":
                info.extra = extra
            z.writestr(info, data)
    return out.getvalue().replace(b"cafX.txt", raw)


STYLES = {
    "python-stored": lambda: python_archive(zipfile.ZIP_STORED),
    "python-deflated": lambda: python_archive(zipfile.ZIP_DEFLATED),
    "python-bzip2": lambda: python_archive(zipfile.ZIP_BZIP2),
    "python-zip64": lambda: python_archive(zipfile.ZIP_DEFLATED, force_zip64=True),
    "python-streamed": lambda: python_archive(zipfile.ZIP_DEFLATED, streamed=True),
    "python-duplicates": lambda: python_archive(zipfile.ZIP_DEFLATED, duplicate=True),
    "desktop-descriptor": lambda: only_compressed_size_in_local(
        python_archive(zipfile.ZIP_DEFLATED, streamed=True)),
    "python-zip64-streamed": lambda: python_archive(zipfile.ZIP_DEFLATED, force_zip64=True,
                                                    streamed=True),
    "zero-dates": lambda: zero_dates(python_archive(zipfile.ZIP_DEFLATED)),
    "zip64-end-extensible": lambda: with_zip64_end(python_archive(zipfile.ZIP_DEFLATED)),
    "zip64-disks-marked": lambda: disks_marked(python_archive(zipfile.ZIP_DEFLATED)),
    "unicode-path": unicode_path,
}

if __name__ == "__main__":
    style, path = sys.argv[1], sys.argv[2]
    with open(path, "wb") as f:
        f.write(STYLES[style]())
