#!/usr/bin/env python3
"""Puts the members of a .tar.gz or .zip package in order of their paths, and
gives them all to root.

usage: archive_members.py PACKAGE...

CPack adds the files of a package in the order that the file system lists its
staging directory, which is not the same from one build to the next, and
records the account of whoever runs it as each member's owner: a tar header's
uid, gid and names, a zip's Info-ZIP Unix extra field. Each member is moved
as it is: its mode, its date and its data stay what CPack wrote, the owner
becomes uid 0 and gid 0 (named root in a tar), and only the order changes. A
package that root made, with its members in order, comes out as the same bytes.
"""

import io
import os
import struct
import sys
import tarfile
import zlib


def fail(text):
    sys.exit(f"{os.path.basename(sys.argv[0])}: {text}")


# A ustar header's owner fields as libarchive writes them for root: six octal
# digits, a space and a NUL, and names padded with NULs.
ROOT_ID = b"000000 \x00"
ROOT_NAME = b"root".ljust(32, b"\x00")


def root_owned(header):
    """A ustar header block with root as owner, and its checksum made again."""
    if header[257:263] != b"ustar\x00":
        fail("a tar header that is not POSIX ustar")
    block = bytearray(header)
    block[108:116] = ROOT_ID
    block[116:124] = ROOT_ID
    block[265:297] = ROOT_NAME
    block[297:329] = ROOT_NAME
    block[148:156] = b" " * 8
    block[148:156] = b"%06o\x00 " % sum(block)
    return bytes(block)


def sorted_tar_gz(data):
    # CPack's gzip header holds no name and no time; it is kept as it is, and
    # the tar is compressed again at zlib's default level, as CPack does.
    if data[:4] != b"\x1f\x8b\x08\x00":
        fail("a gzip header with a name or other fields")
    header = data[:10]
    tar = zlib.decompress(data, wbits=31)
    members = []
    with tarfile.open(fileobj=io.BytesIO(tar), mode="r:") as archive:
        for member in archive:
            # An owner too large for the header would be in a pax header.
            if {"uid", "gid", "uname", "gname"} & member.pax_headers.keys():
                fail(f"{member.name}: an owner in a pax header, which is not made root")
            # Extended headers (pax, GNU long names) belong to the member that
            # follows them: its offset is where the first of them starts.
            end = member.offset_data + -(-member.size // tarfile.BLOCKSIZE) * tarfile.BLOCKSIZE
            members.append((member.name, member.offset, end))
    if not members:
        return data
    trailer = tar[max(end for _, _, end in members) :]
    body = b"".join(owned_by_root(tar[start:end]) for _, start, end in sorted(members))
    compressor = zlib.compressobj(6, zlib.DEFLATED, -15, 8)
    deflated = compressor.compress(body + trailer) + compressor.flush()
    size = len(body) + len(trailer)
    return header + deflated + struct.pack("<II", zlib.crc32(body + trailer), size & 0xFFFFFFFF)


def owned_by_root(member):
    """A member's header blocks, extended ones included, with root as owner."""
    blocks = []
    at = 0
    while True:
        header = member[at : at + tarfile.BLOCKSIZE]
        size = int(header[124:136].rstrip(b"\x00 ") or b"0", 8)
        end = at + tarfile.BLOCKSIZE + -(-size // tarfile.BLOCKSIZE) * tarfile.BLOCKSIZE
        blocks.append(root_owned(header) + member[at + tarfile.BLOCKSIZE : end])
        # Extended headers (pax, GNU long names) come before the member's own.
        if header[156:157] not in (b"x", b"g", b"L", b"K"):
            return b"".join(blocks) + member[end:]
        at = end


def unix_owner_cleared(extra):
    """A zip extra field with the uid and gid of Info-ZIP's Unix field (0x7875)
    set to 0, at the sizes that it gives them."""
    fields = bytearray(extra)
    at = 0
    while at + 4 <= len(fields):
        tag, size = struct.unpack("<HH", fields[at : at + 4])
        if tag == 0x7875:
            # version 1, then uid and gid, each a size byte and that many bytes.
            if fields[at + 4] != 1:
                fail("a Unix extra field of another version than 1")
            field = at + 5
            for _ in ("uid", "gid"):
                width = fields[field]
                fields[field + 1 : field + 1 + width] = bytes(width)
                field += 1 + width
        at += 4 + size
    return bytes(fields)


def sorted_zip(data):
    end = data.rfind(b"PK\x05\x06")
    if end < 0 or len(data) - end != 22:
        fail("no end of central directory, or a comment after it")
    count, directory_size, directory_start = struct.unpack("<HII", data[end + 10 : end + 20])
    entries = []
    at = directory_start
    for _ in range(count):
        if data[at : at + 4] != b"PK\x01\x02":
            fail("a broken central directory")
        name_length, extra_length, comment_length = struct.unpack("<HHH", data[at + 28 : at + 34])
        (local,) = struct.unpack("<I", data[at + 42 : at + 46])
        record_end = at + 46 + name_length + extra_length + comment_length
        entries.append((data[at + 46 : at + 46 + name_length], local, data[at:record_end]))
        at = record_end
    # Each member's local header, data and data descriptor run up to the next
    # member's local header, the last one up to the central directory.
    starts = sorted(local for _, local, _ in entries) + [directory_start]
    if starts[0] != 0:
        fail("bytes before the first member")
    next_start = dict(zip(starts, starts[1:]))
    locals_, records = b"", b""
    for name, local, record in sorted(entries):
        name_length, extra_length = struct.unpack("<HH", record[28:32])
        extra = 46 + name_length
        records += (
            record[:42]
            + struct.pack("<I", len(locals_))
            + record[46:extra]
            + unix_owner_cleared(record[extra : extra + extra_length])
            + record[extra + extra_length :]
        )
        member = data[local : next_start[local]]
        name_length, extra_length = struct.unpack("<HH", member[26:30])
        extra = 30 + name_length
        locals_ += (
            member[:extra]
            + unix_owner_cleared(member[extra : extra + extra_length])
            + member[extra + extra_length :]
        )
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
            fail(f"{path} is neither a .tar.gz nor a .zip")
        if result != data:
            with open(path, "wb") as f:
                f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
