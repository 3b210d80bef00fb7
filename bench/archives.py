#!/usr/bin/env python3
"""The benchmark's archives.

    archives.py make OUT COUNT MEMBER_SIZE
        Makes an archive of COUNT stored members as Python's zipfile
        writes it (ZIP64 end records past 65,535 members, ZIP64 offsets
        past 4 GiB), named m0000000.bin on, their contents one block of
        random bytes cut to MEMBER_SIZE, so that a large one is quick to
        make.
    archives.py end ARCHIVE
        Prints the archive's length, and its central directory's offset
        and size (from the ZIP64 end record when it has one).
"""
import os
import struct
import sys
import zipfile


def make(out, count, member_size):
    block = os.urandom(max(member_size, 1))
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED, allowZip64=True) as archive:
        for i in range(count):
            info = zipfile.ZipInfo("m%07d.bin" % i, date_time=(2024, 1, 1, 0, 0, 0))
            info.create_system = 0
            with archive.open(info, "w", force_zip64=member_size >= 1 << 31) as member:
                member.write(block[:member_size])


def end(path):
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        f.seek(max(0, size - 65557))
        tail = f.read()
        at = tail.rfind(b"PK\5\6")
        _, directory_size, directory_offset = struct.unpack_from("<HII", tail, at + 10)
        if at >= 20 and tail[at - 20:at - 16] == b"PK\6\7":
            (record,) = struct.unpack_from("<Q", tail, at - 12)
            f.seek(record)
            directory_size, directory_offset = struct.unpack_from("<QQ", f.read(56), 40)
    print(size, directory_offset, directory_size)


if sys.argv[1] == "make":
    make(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
else:
    end(sys.argv[2])
