"""The notices: the Debian packages that the link map names, and the
copyright files and licences of those whose code a program carries."""

import os
import re

from common import fail, read_text, settings_of, write_text
from lookups import Debian

RELINKING = """
The GNU C Library is under the GNU Lesser General Public License, version 2.1
or later. To link this program with another C library, or another version of
this one, build it from its source: payroll-{version}.tar.gz, released beside
this package, under the MIT licence. In it,
{build} links the program statically with the C library that the
compiler finds, so a toolchain file or -DCMAKE_EXE_LINKER_FLAGS chooses
another; -DPAYROLL_STATIC=OFF links it dynamically with the system's.
"""

NOTICES = """{title}: notices of the libraries linked into it

payroll itself is under the MIT licence ({licence}). The program also carries
code of the libraries below, linked in from these Debian packages when it was
built; their licences follow, as each package's copyright file gives them, and
then every licence that those files refer to.

{listing}
The source of the code that was linked, as Debian released it, is fetched
with

{sources}
apt-get source needs the deb-src lines of the Debian release in APT's sources
(/etc/apt/sources.list or /etc/apt/sources.list.d/), followed by apt-get
update.
{relinking}{texts}{licences}"""


def linked(debian, link_map, build_dir, out_dir):
    """Writes linked-packages.txt (name, version, source, source version,
    architecture) and linked-files.txt (package, path) of the Debian packages
    whose archives and start-up objects the link map names; returns the rows
    with the sorted package keys and the names of each one's files."""
    files = []
    for line in read_text(link_map).split("\n"):
        # "/path/libc.a(printf.o)" starts a line for every archive member
        # taken in; "LOAD /path/crt1.o" names every object given.
        if re.match(r"^(/[^ (]+\.a\(|LOAD /[^ ]+\.o$)", line):
            path = os.path.realpath(re.sub(r"^LOAD |\(.*$", "", line))
            if os.path.commonpath([path, build_dir]) != build_dir:
                files.append(path)
    files = list(dict.fromkeys(files))
    if not files:
        fail(f"{link_map} names no library: is it a link map?")
    debian.find_owners(files)
    file_rows, files_of = [], {}
    for path in files:
        if path not in debian.owners:
            fail(f"{path} is linked into the program but belongs to no Debian package, so its "
                 "notice is unknown")
        owner = debian.owners[path]
        files_of.setdefault(owner, []).append(os.path.basename(path))
        file_rows.append(f"{owner.split(':')[0]}\t{path}")
    write_text(os.path.join(out_dir, "linked-files.txt"), "\n".join(sorted(file_rows)) + "\n")
    # In order of the owners' names as dpkg -S gives them, with an
    # architecture where it gives one.
    packages = [debian.key(owner) for owner in sorted(files_of)]
    rows = [debian.row(key) for key in packages]
    write_text(os.path.join(out_dir, "linked-packages.txt"),
               "".join("\t".join(row) + "\n" for row in rows))
    print(f"-- {os.path.join(out_dir, 'linked-packages.txt')}: {len(rows)} packages")
    return rows, packages, [files_of[owner] for owner in sorted(files_of)]


def notices(args):
    """Writes the notices of a standalone build, whose SETTINGS are the
    argument, beside linked-packages.txt: a Windows user's in CR LF."""
    settings = settings_of(args[0])
    windows, out_dir = settings["format"] == "zip", os.path.join(settings["build_dir"], "packaging")
    debian = Debian()
    rows, packages, files = linked(debian, os.path.join(out_dir, "payroll.map"),
                                   settings["build_dir"], out_dir)
    listing, sources, texts, seen = "", [], "", set()
    for key, (name, version_, source, source_version, _), names in zip(packages, rows, files):
        copyright = f"/usr/share/doc/{name}/copyright"
        if not os.path.exists(copyright):
            fail(f"{key} is linked into the program but has no {copyright}")
        listing += f"  {name} {version_} (source package {source}): {', '.join(sorted(names))}\n"
        # A package built from the source of another (MinGW-w64's GCC from
        # gcc-12's) says so in Built-Using: the code linked is in that source.
        built_using = [f"{n}={v}" for n, v in re.findall(r"([^ ,]+) \(= ([^)]+)\)",
                                                          debian.get(key)["Built-Using"])]
        for code_source in built_using or [f"{source}={source_version}"]:
            if f"  apt-get source {code_source}\n" not in sources:
                sources.append(f"  apt-get source {code_source}\n")
        # Packages built from one source share one copyright file.
        real = os.path.realpath(copyright)
        if real not in seen:
            seen.add(real)
            texts += f"\n\n==== {source} {version_}: {copyright}\n\n{read_text(real)}"
    # The copyright files point at licences that Debian keeps in one place,
    # which neither the package nor another system has: each goes in once.
    names_of = {}
    for match in sorted(set(m.group(0) for m in re.finditer(
            r"/usr/share/common-licenses/[A-Za-z0-9+_-]+(\.[0-9]+)*", texts))):
        if not os.path.exists(match):
            fail(f"a copyright file refers to {match}, which is not on this machine")
        names_of.setdefault(os.path.realpath(match), []).append(match)
    licences = "".join(f"\n\n==== {' and '.join(names)}\n\n{read_text(real)}"
                       for real, names in names_of.items())
    preset = settings["preset"]
    build = f"`cmake --workflow --preset {preset}`" if preset else "a build with -DPAYROLL_STATIC=ON"
    glibc = any(key.startswith("libc6-dev") for key in packages)
    text = NOTICES.format(
        title=settings["title"], licence="LICENSE.txt" if windows else "LICENSE",
        listing=listing, sources="".join(sources), texts=texts, licences=licences,
        relinking=RELINKING.format(version=settings["version"], build=build) if glibc else "")
    if windows:
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    output = os.path.join(out_dir, "THIRD-PARTY-NOTICES.txt" if windows else "THIRD-PARTY-NOTICES")
    write_text(output, text)
    print(f"-- {output}: notices of {len(rows)} packages")
