#!/usr/bin/env python3
"""Writes the CycloneDX 1.6 SBOM of one package, from what package_records.cmake found.

usage: sbom.py SETTINGS.json

SETTINGS names the package, its program as packed, the Debian packages that
the program was linked from or depends on (rows of name, version, source,
source version, architecture and how the program takes it), the tools that
built it, the publisher and the release date. The SBOM holds nothing that
differs between two builds of the same source: its time is the release date,
its serial number is made from its content, and every list is in a fixed
order. Every Debian package is looked up with dpkg-query and apt-cache.
"""

import fnmatch
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import uuid

from debian_packages import ENV, deb_depends, fail, owner
from debian_packages import row as package_row

DEBIAN = {"name": "Debian", "url": ["https://www.debian.org/"]}


def purl_part(text):
    return text.replace("%", "%25").replace("@", "%40").replace("+", "%2B").replace(":", "%3A")


def debian_release():
    """debian-VERSION of the release that this machine runs, as purls name it."""
    fields = {}
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    if fields.get("ID") != "debian" or not fields.get("VERSION_ID"):
        fail("/etc/os-release names no Debian release with a version, which the purls need")
    return f"debian-{fields['VERSION_ID']}"


DISTRO = debian_release()


def deb_purl(name, version, source, source_version, architecture):
    # Scanners match Debian's security data by source package: the purl
    # names it, and its version where that is not the binary package's.
    upstream = source if source_version == version else f"{source}@{source_version}"
    return (
        f"pkg:deb/debian/{name}@{purl_part(version)}"
        f"?arch={architecture}&distro={DISTRO}&upstream={purl_part(upstream)}"
    )


def licence_row(rows, source, name):
    """The row of packaging/source-licences.txt for SOURCE, the source of the
    package NAME: its own, or the first whose pattern it matches (gcc-[0-9]*
    for every gcc-N)."""
    if source in rows:
        return rows[source]
    for pattern, row in rows.items():
        if fnmatch.fnmatchcase(source, pattern):
            return row
    fail(
        f"packaging/source-licences.txt gives no licence for the source package {source} "
        f"(of {name})"
    )


def deb_sha256(name, architecture, version):
    """The SHA-256 of the .deb, as APT's index gives it."""
    shown = subprocess.run(
        ["apt-cache", "show", f"{name}:{architecture}={version}"],
        capture_output=True, text=True, env=ENV,
    ).stdout
    found = re.search(r"^SHA256: ([0-9a-f]{64})$", shown, re.MULTILINE)
    if not found:
        fail(
            f"APT's index has no {name}:{architecture} {version}, whose .deb the SBOM gives "
            "the hash of: run apt-get update, or install the version that APT has"
        )
    return found.group(1)


def copyright_lines(name):
    """The copyright lines of a package's copyright file, in their order."""
    with open(f"/usr/share/doc/{name}/copyright", encoding="utf-8", errors="replace") as f:
        lines = f.read().split("\n")
    found = []
    if lines and lines[0].startswith("Format:"):
        # Debian's machine-readable format: the Copyright fields, with their
        # continuation lines.
        inside = False
        for line in lines:
            if line.startswith("Copyright:"):
                inside = True
                value = line[len("Copyright:") :].strip()
            elif inside and line[:1] in (" ", "\t") and line.strip() not in ("", "."):
                value = line.strip()
            else:
                inside = False
                continue
            if value and value.lower() not in ("none", "public-domain", "public domain"):
                if not re.match(r"(?i)copyright|\(c\)|©", value):
                    value = "Copyright " + value
                found.append(value)
    else:
        for line in lines:
            line = line.strip()
            if re.match(r"(?i)(copyright\s*(\(c\)|©)?|\(c\)|©)\s*[0-9]", line):
                found.append(line)
    return "\n".join(dict.fromkeys(found))


def file_hashes(path):
    with open(path, "rb") as f:
        data = f.read()
    return [
        {"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()},
        {"alg": "SHA-512", "content": hashlib.sha512(data).hexdigest()},
    ]


def tool(path, role):
    """The Debian package that holds the tool at PATH (or found on PATH under
    that name), as a component."""
    fields = package_row(owner(path))
    purl = deb_purl(*fields)
    found = path if os.path.isabs(path) else shutil.which(path) or path
    return {
        "type": "application",
        "bom-ref": purl,
        "supplier": DEBIAN,
        "name": fields[0],
        "version": fields[1],
        "description": f"{role}, {os.path.basename(os.path.realpath(found))}",
        "purl": purl,
    }


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        settings = json.load(f)

    # source or pattern: (declared, concluded or None)
    licences = {}
    with open(settings["licences"], encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            licences[fields[0]] = (fields[1], fields[2] if len(fields) > 2 and fields[2] else None)

    publisher = {"name": settings["publisher"]}
    if settings["homepage"]:
        publisher["url"] = [settings["homepage"]]
    publisher["contact"] = [{"name": settings["publisher"], "email": settings["contact"]}]

    linked_files = {}
    with open(settings["linked_files"], encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line:
                name, path = line.split("\t", 1)
                linked_files.setdefault(name, []).append(path)
    rows = []
    with open(settings["linked_packages"], encoding="utf-8") as f:
        for line in f.read().splitlines():
            rows.append(line.split("\t") + ["linked into the program"])
    if settings["package"].endswith(".deb"):
        # A .deb shares the system's runtime: the packages of its Depends.
        for package in deb_depends(settings["package"]):
            rows.append(package_row(package) + ["a shared library that the package depends on"])

    components, refs = [], []
    for row in rows:
        name, version, source, source_version, architecture, how = row
        linked = linked_files.get(name, []) if how == "linked into the program" else []
        declared, concluded = licence_row(licences, source, name)
        purl = deb_purl(name, version, source, source_version, architecture)
        component = {
            "type": "library",
            "bom-ref": purl,
            "supplier": DEBIAN,
            "name": name,
            "version": version,
            "description": f"{how}, from the source package {source}",
            "hashes": [{"alg": "SHA-256", "content": deb_sha256(name, architecture, version)}],
            "licenses": [{"expression": declared, "acknowledgement": "declared"}],
            "copyright": copyright_lines(name),
            "purl": purl,
        }
        # The files taken from it, where they are under fewer terms than the
        # package as a whole.
        if concluded and linked:
            component["components"] = [
                {
                    "type": "file",
                    "bom-ref": f"{purl}#{os.path.basename(path)}",
                    "supplier": DEBIAN,
                    "name": os.path.basename(path),
                    "version": version,
                    "description": f"{path}, linked into the program",
                    "hashes": file_hashes(path),
                    "licenses": [{"expression": concluded, "acknowledgement": "concluded"}],
                    "copyright": component["copyright"],
                }
                for path in sorted(linked, key=os.path.basename)
            ]
        components.append(component)
        refs.append(purl)

    program = settings["program"]
    version = settings["version"]
    self_ref = f"pkg:generic/payroll@{version}"
    tools = [
        tool(settings["compiler"], "the compiler"),
        tool(settings["linker"], "the linker"),
        tool(settings["cmake"], "the build system"),
    ]
    timestamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(settings["date"])))
    body = {
        "version": 1,
        "metadata": {
            "timestamp": timestamp,
            "tools": {"components": tools},
            "authors": [{"name": settings["publisher"], "email": settings["contact"]}],
            "component": {
                "type": "application",
                "bom-ref": self_ref,
                "supplier": publisher,
                "name": "payroll",
                "version": version,
                "description": settings["description"],
                "hashes": file_hashes(program),
                "licenses": [{"license": {"id": "MIT", "acknowledgement": "declared"}}],
                "copyright": f"Copyright (c) {settings['holders']}",
                "purl": self_ref,
                "properties": [
                    {"name": "bsi:component:filename", "value": os.path.basename(program)},
                    {"name": "bsi:component:executable", "value": "executable"},
                    {"name": "bsi:component:archive", "value": "no archive"},
                    {"name": "bsi:component:structured", "value": "unstructured"},
                ],
            },
            "manufacturer": publisher,
        },
        "components": components,
        "dependencies": [{"ref": self_ref, "dependsOn": refs}],
        # The link map and the Depends name everything that payroll takes;
        # what the Debian packages take in turn is not looked at.
        "compositions": [
            {"aggregate": "complete", "dependencies": [self_ref]},
            {"aggregate": "unknown", "dependencies": refs},
        ],
    }
    text = json.dumps(body, indent=2, ensure_ascii=False)
    serial = uuid.uuid5(uuid.NAMESPACE_URL, text)
    bom = {"bomFormat": "CycloneDX", "specVersion": "1.6", "serialNumber": f"urn:uuid:{serial}"}
    bom.update(body)
    with open(settings["output"], "w", encoding="utf-8") as f:
        f.write(json.dumps(bom, indent=2, ensure_ascii=False) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
