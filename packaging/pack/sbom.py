"""The SBOM: CycloneDX 1.6 of a package, payroll and every Debian package
that its program was linked from or depends on, with their licences, the
tools that built it and who publishes it."""

import fnmatch
import hashlib
import itertools
import json
import os
import re
import time
import uuid

from common import SOURCE_DIR, fail, read_bytes, rows_of
from lookups import os_release, where

DEBIAN = {"name": "Debian", "url": ["https://www.debian.org/"]}


def purl_part(text):
    return text.replace("%", "%25").replace("@", "%40").replace("+", "%2B").replace(":", "%3A")


def deb_purl(distro, name, version, source, source_version, architecture):
    # Scanners match Debian's security data by source package: the purl names
    # it, and its version where that is not the binary package's.
    upstream = source if source_version == version else f"{source}@{source_version}"
    return (f"pkg:deb/debian/{name}@{purl_part(version)}"
            f"?arch={architecture}&distro={distro}&upstream={purl_part(upstream)}")


def licence_row(source, name):
    """(declared, concluded or None) of SOURCE in source-licences.txt: its own
    row, or the first whose pattern it matches (gcc-[0-9]* for every gcc-N)."""
    rows = rows_of(os.path.join(SOURCE_DIR, "packaging", "source-licences.txt"))
    for fields in [r for r in rows if r[0] == source] + rows:
        if fnmatch.fnmatchcase(source, fields[0]):
            return fields[1], fields[2] if len(fields) > 2 and fields[2] else None
    fail(f"packaging/source-licences.txt gives no licence for the source package {source} "
         f"(of {name})")


def copyright_lines(name):
    """The copyright lines of a package's copyright file, in their order."""
    with open(f"/usr/share/doc/{name}/copyright", encoding="utf-8", errors="replace") as f:
        text = f.read()
    if not text.startswith("Format:"):
        return "\n".join(dict.fromkeys(line.strip() for line in text.split("\n") if re.match(
            r"(?i)(copyright\s*(\(c\)|©)?|\(c\)|©)\s*[0-9]", line.strip())))
    # Debian's machine-readable format: the Copyright fields, each with its
    # continuation lines up to an empty one.
    values = []
    for field in re.findall(r"^Copyright:(.*(?:\n[ \t].*)*)", text, re.MULTILINE):
        first, *rest = field.split("\n")
        values += [first] + list(itertools.takewhile(lambda v: v.strip() not in ("", "."), rest))
    return "\n".join(dict.fromkeys(
        v if re.match(r"(?i)copyright|\(c\)|©", v) else f"Copyright {v}"
        for v in (v.strip() for v in values)
        if v and v.lower() not in ("none", "public-domain", "public domain")))


def file_hashes(path):
    data = read_bytes(path)
    return [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()},
            {"alg": "SHA-512", "content": hashlib.sha512(data).hexdigest()}]


def sbom(debian, settings, linked, depends):
    """The SBOM's text. Nothing in it differs between two builds of one source:
    its time is the release date, its serial number is made from its content."""
    running = os_release()
    if running.get("ID") != "debian" or not running.get("VERSION_ID"):
        fail("/etc/os-release names no Debian release with a version, which the purls need")
    distro = f"debian-{running['VERSION_ID']}"
    rows = [row + ["linked into the program", paths] for _, row, paths in linked]
    rows += [debian.row(key) + ["a shared library that the package depends on", []]
             for key in depends]
    hashes = debian.deb_hashes([(row[0], row[4], row[1]) for row in rows])
    components = []
    for name, version, source, source_version, architecture, how, files in rows:
        declared, concluded = licence_row(source, name)
        purl = deb_purl(distro, name, version, source, source_version, architecture)
        component = {
            "type": "library", "bom-ref": purl, "supplier": DEBIAN, "name": name,
            "version": version, "description": f"{how}, from the source package {source}",
            "hashes": [{"alg": "SHA-256", "content": hashes[(name, architecture, version)]}],
            "licenses": [{"expression": declared, "acknowledgement": "declared"}],
            "copyright": copyright_lines(name), "purl": purl,
        }
        # The files taken from it, where they are under fewer terms than the
        # package as a whole.
        if concluded and files:
            component["components"] = [{
                "type": "file", "bom-ref": f"{purl}#{os.path.basename(path)}",
                "supplier": DEBIAN, "name": os.path.basename(path), "version": version,
                "description": f"{path}, linked into the program", "hashes": file_hashes(path),
                "licenses": [{"expression": concluded, "acknowledgement": "concluded"}],
                "copyright": component["copyright"],
            } for path in files]
        components.append(component)
    refs = [component["purl"] for component in components]

    def tool(path, role):
        row = debian.row(debian.owner(path))
        purl = deb_purl(distro, *row)
        return {"type": "application", "bom-ref": purl, "supplier": DEBIAN, "name": row[0],
                "version": row[1],
                "description": f"{role}, {os.path.basename(os.path.realpath(where(path)))}",
                "purl": purl}

    publisher = {"name": settings["publisher"]}
    if settings["homepage"]:
        publisher["url"] = [settings["homepage"]]
    publisher["contact"] = [{"name": settings["publisher"], "email": settings["contact"]}]
    program, version = settings["program"], settings["version"]
    self_ref = f"pkg:generic/payroll@{version}"
    # A signed release adds an Authenticode signature to a Windows program,
    # which changes its bytes but not the ones that a rebuild makes.
    signing = [{"name": "payroll:hashes", "value": "of the program as built, without the "
                "Authenticode signature that a signed release adds"}] if program.endswith(".exe") else []

    def application(name, path, description):
        """The component of one of the package's programs."""
        ref = f"pkg:generic/{name}@{version}"
        properties = {"filename": os.path.basename(path), "executable": "executable",
                      "archive": "no archive", "structured": "unstructured"}
        return {
            "type": "application", "bom-ref": ref, "supplier": publisher, "name": name,
            "version": version, "description": description, "hashes": file_hashes(path),
            "licenses": [{"license": {"id": "MIT", "acknowledgement": "declared"}}],
            "copyright": f"Copyright (c) {settings['holders']}", "purl": ref,
            "properties": [{"name": f"bsi:component:{k}", "value": v}
                           for k, v in properties.items()] + signing,
        }

    # payroll-week, beside payroll, runs it for each employee of a week.
    week = os.path.join(os.path.dirname(program), "payroll-week" + os.path.splitext(program)[1])
    week_component = application("payroll-week", week, settings["week_description"])
    week_ref = week_component["bom-ref"]
    body = {
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(settings["date"]))),
            "tools": {"components": [tool(settings["compiler"], "the compiler"),
                                     tool(settings["linker"], "the linker"),
                                     tool(settings["cmake"], "the build system")]},
            "authors": [{"name": settings["publisher"], "email": settings["contact"]}],
            "component": {**application("payroll", program, settings["description"]),
                          "components": [week_component]},
            "manufacturer": publisher,
        },
        "components": components,
        "dependencies": [{"ref": self_ref, "dependsOn": refs + [week_ref]},
                         {"ref": week_ref, "dependsOn": refs}],
        # The link map and the Depends name everything that payroll takes;
        # what the Debian packages take in turn is not looked at.
        "compositions": [{"aggregate": "complete", "dependencies": [self_ref, week_ref]},
                         {"aggregate": "unknown", "dependencies": refs}],
    }
    text = json.dumps(body, indent=2, ensure_ascii=False)
    bom = {"bomFormat": "CycloneDX", "specVersion": "1.6",
           "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, text)}", **body}
    return json.dumps(bom, indent=2, ensure_ascii=False) + "\n"
