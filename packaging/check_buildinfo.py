#!/usr/bin/env python3
"""Says whether this machine has the Debian packages that built a release.

usage: packaging/check_buildinfo.py PACKAGE.buildinfo...

Reads the Installed-Build-Depends of each buildinfo and names every package
that is not installed here, or is installed at another version, with the one
that the buildinfo names; a rebuild on such a machine may give other bytes.
Exits 0 when every package is installed at its version, 1 when not.
"""

import os
import re
import subprocess
import sys


def installed_versions():
    """{name: version} and {name:architecture: version} of every package
    installed here."""
    shown = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package}\t${Architecture}\t${Version}\t${db:Status-Abbrev}\n"],
        capture_output=True, text=True, env=dict(os.environ, LC_ALL="C"), check=True,
    ).stdout
    native = subprocess.run(
        ["dpkg", "--print-architecture"], capture_output=True, text=True, check=True
    ).stdout.strip()
    versions = {}
    for line in shown.splitlines():
        name, architecture, version, status = line.split("\t")
        if status.startswith("ii"):
            versions[f"{name}:{architecture}"] = version
            if architecture in (native, "all"):
                versions[name] = version
    return versions


def build_depends(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    field = re.search(r"^Installed-Build-Depends:\n((?: .*\n)+)", text, re.MULTILINE)
    if not field:
        sys.exit(f"{path}: no Installed-Build-Depends")
    entries = re.findall(r"^ ([^ ]+) \(= ([^)]+)\),?$", field.group(1), re.MULTILINE)
    if not entries:
        sys.exit(f"{path}: Installed-Build-Depends names no package")
    return entries


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    versions = installed_versions()
    status = 0
    for path in sys.argv[1:]:
        entries = build_depends(path)
        differing = 0
        for name, wanted in entries:
            have = versions.get(name)
            if have is None:
                print(f"{path}: {name} {wanted} is not installed")
                differing += 1
            elif have != wanted:
                print(f"{path}: {name} is {have} here; the build had {wanted}")
                differing += 1
        if differing:
            print(f"{path}: {differing} of {len(entries)} packages differ")
            status = 1
        else:
            print(f"{path}: all {len(entries)} packages installed at the versions that built it")
    return status


if __name__ == "__main__":
    sys.exit(main())
