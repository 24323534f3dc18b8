"""What sbom.py and buildinfo.py ask of the machine's Debian packages, with
dpkg-query and dpkg-deb read in their own English."""

import os
import re
import shutil
import subprocess
import sys

ENV = dict(os.environ, LC_ALL="C")
# A row: name, version, source package, source version, architecture.
ROW = "-f=${Package}\t${Version}\t${source:Package}\t${source:Version}\t${Architecture}"


def fail(text):
    sys.exit(f"{os.path.basename(sys.argv[0])}: {text}")


def query(*arguments):
    return subprocess.run(
        ["dpkg-query", *arguments], capture_output=True, text=True, env=ENV
    ).stdout


def installed_architecture(name):
    architectures = query("-W", "-f=${Architecture}\n", name).split()
    if not architectures:
        fail(f"{name} is not installed")
    return architectures[0]


def owner(path):
    """The package (name:architecture) that holds the file at PATH, or the
    program of that name on PATH."""
    if not os.path.isabs(path):
        found = shutil.which(path)
        if not found:
            fail(f"{path} is not on PATH")
        path = found
    real = os.path.realpath(path)
    # With /bin merged into /usr/bin, dpkg may know a file by either name.
    for name in dict.fromkeys([real, path, re.sub(r"^/usr/(s?bin|lib)/", r"/\1/", real)]):
        found = re.match(r"^([^:, ]+)(:[^:, ]+)?: ", query("-S", name))
        if found:
            break
    else:
        fail(f"{real} belongs to no Debian package")
    name = found.group(1)
    architecture = (found.group(2) or "")[1:] or installed_architecture(name)
    return f"{name}:{architecture}"


def row(package):
    """The row of an installed package (name or name:architecture)."""
    fields = query("-W", ROW, package).split("\t")
    if len(fields) != 5:
        fail(f"dpkg-query knows no version of {package}")
    return fields


def deb_depends(deb):
    """The packages (name:architecture) that a .deb's Depends names."""
    shown = subprocess.run(
        ["dpkg-deb", "--field", deb, "Depends", "Architecture"],
        capture_output=True, text=True, env=ENV,
    ).stdout
    fields = dict(re.findall(r"^(\S+): (.*)$", shown, re.MULTILINE))
    if not fields.get("Depends") or not fields.get("Architecture"):
        fail(f"dpkg-deb could not read the Depends of {deb}")
    names = re.sub(r" *\([^)]*\)", "", fields["Depends"]).split(", ")
    return [f"{name}:{fields['Architecture']}" for name in names]
