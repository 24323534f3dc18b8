#!/usr/bin/env python3
"""Writes PACKAGE.buildinfo beside a package: what built it, in the format of
Debian's .buildinfo files (deb822), for a rebuilder to install the same
before comparing bytes.

usage: buildinfo.py SETTINGS.json

SETTINGS (the file that package_records.cmake or source_tarball.cmake writes) names the
package, its SBOM if it has one, the release's version and date, the tools
that built it and the Debian packages that it was linked from.
Installed-Build-Depends lists every Debian package whose files went into the
build, with its exact version: the packages that hold the tools and the
libraries, and everything that they depend on, as installed; one of another
architecture than the machine's carries it (libc6-dev:arm64). The file holds
nothing that differs between two builds on the same packages.
"""

import hashlib
import json
import os
import subprocess
import sys

from debian_packages import ENV, deb_depends, fail, installed_architecture, owner, query


def installed():
    """{name:architecture: (version, depends, multi-arch)} and {virtual:
    [name:architecture]} of every package installed."""
    packages, provided = {}, {}
    fields = "${Package}\t${Architecture}\t${Version}\t${Pre-Depends}, ${Depends}\t${Multi-Arch}\t${Provides}\t${db:Status-Abbrev}\n"
    for line in query("-W", f"-f={fields}").splitlines():
        name, architecture, version, depends, multi_arch, provides, status = line.split("\t")
        if not status.startswith("ii"):
            continue
        key = f"{name}:{architecture}"
        packages[key] = (version, depends, multi_arch)
        for virtual in filter(None, (p.strip() for p in provides.split(","))):
            provided.setdefault(virtual.split(" ")[0], []).append(key)
    return packages, provided


def closure(roots, native):
    packages, provided = installed()
    by_name = {}
    for key in packages:
        by_name.setdefault(key.split(":")[0], []).append(key)

    def candidates(dependency, architecture):
        """Installed packages that satisfy DEPENDENCY of a package of
        ARCHITECTURE: its own architecture's first, then the machine's."""
        name, _, qualifier = dependency.partition(":")
        if architecture == "all":
            architecture = native
        wanted = native if qualifier == "native" else architecture

        def fits(key):
            found = key.split(":")[1]
            # Multi-Arch: foreign packages serve every architecture.
            return found in ("all", wanted) or qualifier == "any" or packages[key][2] == "foreign"

        def order(key):
            found = key.split(":")[1]
            return (found != architecture, found != native, key)

        real = sorted(filter(fits, by_name.get(name, [])), key=order)
        return real + sorted(filter(fits, provided.get(name, [])), key=order)

    seen, todo = set(), list(roots)
    while todo:
        key = todo.pop()
        if key in seen:
            continue
        if key not in packages:
            fail(f"{key} is not installed")
        seen.add(key)
        for clause in packages[key][1].split(","):
            for alternative in clause.split("|"):
                found = alternative.split() and candidates(alternative.split()[0], key.split(":")[1])
                if found:
                    todo.append(found[0])
                    break
    return {key: packages[key][0] for key in seen}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        settings = json.load(f)
    native = subprocess.run(
        ["dpkg", "--print-architecture"], capture_output=True, text=True, env=ENV
    ).stdout.strip()

    def listed(key):
        return [item for item in settings.get(key, "").split(";") if item]

    roots = {owner(tool) for tool in listed("tools")}
    if settings.get("linked_packages"):
        with open(settings["linked_packages"], encoding="utf-8") as f:
            for line in f.read().splitlines():
                name, _, _, _, architecture = line.split("\t")
                if architecture == "all":
                    architecture = installed_architecture(name)
                roots.add(f"{name}:{architecture}")
    package = listed("files")[0]
    if package.endswith(".deb"):
        # The shared libraries of its Depends, whose symbols files
        # dpkg-shlibdeps read.
        roots.update(deb_depends(package))
    versions = closure(sorted(roots), native)

    def shown(key):
        name, architecture = key.split(":")
        return name if architecture in (native, "all") else key

    depends = sorted(f"{shown(key)} (= {version})" for key, version in versions.items())
    files = []
    for path in listed("files"):
        with open(path, "rb") as f:
            data = f.read()
        files.append(f" {hashlib.sha256(data).hexdigest()} {len(data)} {os.path.basename(path)}\n")
    text = "".join(
        [
            "Format: 1.0\n",
            "Source: payroll\n",
            f"Version: {settings['version']}\n",
            "Checksums-Sha256:\n",
            *files,
            f"Build-Architecture: {native}\n",
            "Installed-Build-Depends:\n",
            ",\n".join(" " + d for d in depends) + "\n",
            "Environment:\n",
            f' SOURCE_DATE_EPOCH="{settings["date"]}"\n',
        ]
    )
    with open(settings["buildinfo"], "w", encoding="utf-8") as f:
        f.write(text)
    print(f"buildinfo: {settings['buildinfo']}: {len(depends)} installed build dependencies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
