#!/usr/bin/env python3
"""Puts the members of a .tar.gz or .zip package in order of their paths.

usage: sorted_members.py PACKAGE...

CPack adds the files of a package in the order that the file system lists its
staging directory, which is not the same from one build to the next. Each
member is moved as it is, byte for byte: its header, its mode, its date and its
data stay what CPack wrote, and only the order changes. A package whose members
are already in order comes out as the same bytes.
"""

import io
import struct
import sys
import tarfile
import zlib


def sorted_tar_gz(data):
    # CPack's gzip header holds no name and no time; it is kept as it is, and
    # the tar is compressed again at zlib's default level, as CPack does.
    if data[:4] != b"\x1f\x8b\x08\x00":
        sys.exit("sorted_members.py: a gzip header with a name or other fields")
    header = data[:10]
    tar = zlib.decompress(data, wbits=31)
    members = []
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as archive:
        for member in archive:
            # Extended headers (pax, GNU long names) belong to the member that
            # follows them: its offset is where the first of them starts.
            end = member.offset_data + -(-member.size // tarfile.BLOCKSIZE) * tarfile.BLOCKSIZE
            members.append((member.name, member.offset, end))
    if not members:
        return data
    trailer = tar[max(end for _, _, end in members) :]
    body = b"".join(tar[start:end] for _, start, end in sorted(members))
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    deflated = compressor.compress(body + trailer) + compressor.flush()
    size = len(body) + len(trailer)
    return header + deflated + struct.pack("<II", zlib.crc32(body + trailer), size & 0xFFFFFFFF)


def sorted_zip(data):
    end = data.rfind(b"PK\x05\x06")
    if end < 0 or len(data) - end != 22:
        sys.exit("sorted_members.py: no end of central directory, or a comment after it")
    count, directory_size, directory_start = struct.unpack("<HII", data[end + 10 : end + 20])
    entries = []
    at = directory_start
    for _ in range(count):
        if data[at : at + 4] != b"PK\x01\x02":
            sys.exit("sorted_members.py: a broken central directory")
        name_length, extra_length, comment_length = struct.unpack("<HHH", data[at + 28 : at + 34])
        (local,) = struct.unpack("<I", data[at + 42 : at + 46])
        record_end = at + 46 + name_length + extra_length + comment_length
        entries.append((data[at + 46 : at + 46 + name_length], local, data[at:record_end]))
        at = record_end
    # Each member's local header, data and data descriptor run up to the next
    # member's local header, the last one up to the central directory.
    starts = sorted(local for _, local, _ in entries) + [directory_start]
    if starts[0] != 0:
        sys.exit("sorted_members.py: bytes before the first member")
    next_start = dict(zip(starts, starts[1:]))
    locals_, records = b"", b""
    for name, local, record in sorted(entries):
        records += record[:42] + struct.pack("<I", len(locals_)) + record[46:]
        locals_ += data[local : next_start[local]]
    return locals_ + records + data[directory_start + directory_size :]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        if path.endswith(".tar.gz"):
            result = sorted_tar_gz(data)
        elif path.endswith(".zip"):
            result = sorted_zip(data)
        else:
            sys.exit(f"sorted_members.py: {path} is neither a .tar.gz nor a .zip")
        if result != data:
            with open(path, "wb") as f:
                f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
