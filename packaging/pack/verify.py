"""Verify and rebuild: the checks of a package once made, and of a machine
that would build it again."""

import gzip
import json
import os
import re
import sys
import tarfile
import zipfile

from common import SOURCE_DIR, fail, program_in, read_bytes, read_text, rows_of, run, sha256
from lookups import Debian, deb_depends


def rebuild(args):
    """Names each package of each buildinfo that is not installed here at the
    version that built it. A tool of another version may well build the same
    bytes, which only comparing them shows, so this fails only on a
    buildinfo that it cannot read, or with --exact on one that differs."""
    exact = "--exact" in args
    args = [a for a in args if a != "--exact"]
    debian, versions, status = Debian(), {}, 0
    for key, p in debian.installed.items():
        versions[key] = p["Version"]
        if p["Architecture"] in (debian.native, "all"):
            versions[p["Package"]] = p["Version"]
    for path in args:
        field = re.search(r"^Installed-Build-Depends:\n((?: .*\n)+)", read_text(path), re.MULTILINE)
        entries = re.findall(r"^ ([^ ]+) \(= ([^)]+)\),?$", field.group(1), re.MULTILINE) if field else []
        if not entries:
            fail(f"{path}: Installed-Build-Depends names no package")
        differing = [(name, wanted) for name, wanted in entries if versions.get(name) != wanted]
        for name, wanted in differing:
            print(f"{path}: {name} {wanted} is not installed" if name not in versions
                  else f"{path}: {name} is {versions[name]} here; the build had {wanted}")
        if differing:
            print(f"{path}: {len(differing)} of {len(entries)} packages differ; "
                  "comparing the bytes shows whether that matters")
            status = 1 if exact else status
        else:
            print(f"{path}: all {len(entries)} packages installed at the versions that built it")
    return status


def check_buildinfo(path):
    """Fails unless PATH.buildinfo, read by Debian's own deb822 parser, is one
    of PATH, and every file that it lists is the one beside it."""
    from debian import deb822

    with open(f"{path}.buildinfo", encoding="utf-8") as f:
        info = deb822.BuildInfo(f)
    listed, depends = info["Checksums-Sha256"], info.relations["installed-build-depends"]
    if (info["Format"] != "1.0" or info["Source"] != "payroll" or not depends
            or "SOURCE_DATE_EPOCH" not in dict(info.get_environment())
            or not listed or listed[0]["name"] != os.path.basename(path)):
        fail(f"{path}.buildinfo is not a buildinfo of {os.path.basename(path)}")
    for entry in listed:
        file_path = os.path.join(os.path.dirname(path), entry["name"])
        if entry["sha256"] != sha256(file_path) or int(entry["size"]) != os.path.getsize(file_path):
            fail(f"{path}.buildinfo: {entry['name']} is not the file beside it")
    print(f"{path}.buildinfo: {len(listed)} files, {len(depends)} packages", file=sys.stderr)


def verify(args):
    """Checks PACKAGE as made: its .sha256, its buildinfo, every file but the
    program the same bytes as the build's or the source's, a Windows user's
    text files in CR LF, and its SBOM's components those that its notices
    name (a .deb's: its link map's and its Depends'). Prints the path of its
    program unpacked, or of the source tarball's folder."""
    path, build_dir, unpacked = args
    name = os.path.basename(path)
    if read_text(f"{path}.sha256") != f"{sha256(path)}  {name}\n":
        fail(f"{path}.sha256 is not the checksum of {name}")
    check_buildinfo(path)
    os.makedirs(unpacked, exist_ok=True)
    if name.endswith(".deb"):
        run(["dpkg-deb", "--extract", path, unpacked])
    else:
        with (zipfile.ZipFile if name.endswith(".zip") else tarfile.open)(path) as archive:
            archive.extractall(unpacked)
    if re.fullmatch(r"payroll-[0-9.]+\.tar\.gz", name):
        print(os.path.join(unpacked, name[: -len(".tar.gz")]))
        return
    program, notices = program_in(unpacked), None
    # Both programs are the build's, stripped on the way into the package.
    week = os.path.join(os.path.dirname(program), "payroll-week" + os.path.splitext(program)[1])
    if not os.path.isfile(week):
        fail(f"{name} holds no payroll-week beside {os.path.relpath(program, unpacked)}")
    members = {os.path.join(d, f) for d, _, fs in os.walk(unpacked) for f in fs}
    for member in sorted(members - {program, week}):
        base, shown = os.path.basename(member), os.path.relpath(member, unpacked)
        notices = member if base.startswith("THIRD-PARTY-NOTICES") else notices
        data = read_bytes(member)
        # A .deb's copyright file is debian/'s, and its changelog.gz dh's
        # compressed CHANGELOG.
        if base == "changelog.gz":
            base, data = "CHANGELOG", gzip.decompress(data)
        made = [os.path.join(build_dir, "packaging", base), os.path.join(SOURCE_DIR, base),
                os.path.join(SOURCE_DIR, "packaging", "debian", base)]
        if not any(os.path.isfile(m) and read_bytes(m) == data for m in made):
            fail(f"{name}: {shown} is neither {made[0]} nor {base} of the source")
        if name.endswith(".zip") and base.endswith(".txt") and (
                re.search(rb"(?<!\r)\n", data) or not data.endswith(b"\r\n")):
            fail(f"{name}: {shown} has a line that does not end in CR LF")
    if notices:
        expected = re.findall(r"^  (\S+) (\S+) \(source package [^)]*\): ",
                              read_text(notices).replace("\r\n", "\n"), re.MULTILINE)
    else:
        debian = Debian()
        expected = [tuple(row[:2]) for row in rows_of(os.path.join(
            build_dir, "packaging", "linked-packages.txt"))]
        expected += [tuple(debian.row(key)[:2]) for key in deb_depends(path)]
    with open(f"{path}.cdx.json", encoding="utf-8") as f:
        components = [(c["name"], c["version"]) for c in json.load(f).get("components", [])]
    if sorted(components) != sorted(expected):
        fail(f"{path}.cdx.json names {sorted(components)}; the package {sorted(expected)}")
    print(f"{path}.cdx.json: {len(components)} components, those of the package", file=sys.stderr)
    print(program)
