"""The notices: the Debian packages that the link map names, and the
copyright files and licences of those whose code a program carries."""

import os
import re

from common import HERE, fail, read_text, settings_of, write_text
from lookups import Debian


def linked(debian, build_dir):
    """Writes linked-packages.txt (name, version, source, source version,
    architecture) of the Debian packages that the link maps of the build's
    programs name; returns (name:architecture, row, paths of the files
    linked) of each."""
    out_dir = os.path.join(build_dir, "packaging")
    files = []
    for link_map in (os.path.join(out_dir, f"{p}.map") for p in ("payroll", "payroll-week")):
        found = len(files)
        for line in read_text(link_map).split("\n"):
            # "/path/libc.a(printf.o)" starts a line for every archive member
            # taken in; "LOAD /path/crt1.o" names every object given.
            if re.match(r"^(/[^ (]+\.a\(|LOAD /[^ ]+\.o$)", line):
                path = os.path.realpath(re.sub(r"^LOAD |\(.*$", "", line))
                if os.path.commonpath([path, build_dir]) != build_dir:
                    files.append(path)
        if len(files) == found:
            fail(f"{link_map} names no library: is it a link map?")
    debian.find_owners(files)
    files_of = {}
    for path in dict.fromkeys(files):
        if path not in debian.owners:
            fail(f"{path} is linked into the program but belongs to no Debian package, so its "
                 "notice is unknown")
        files_of.setdefault(debian.owners[path], []).append(path)
    # In order of the owners' names as dpkg -S gives them, with an
    # architecture where it gives one; each one's files by name.
    linked = [(debian.key(owner), debian.row(debian.key(owner)),
               sorted(files_of[owner], key=lambda path: (os.path.basename(path), path)))
              for owner in sorted(files_of)]
    write_text(os.path.join(out_dir, "linked-packages.txt"),
               "".join("\t".join(row) + "\n" for _, row, _ in linked))
    print(f"-- {os.path.join(out_dir, 'linked-packages.txt')}: {len(linked)} packages")
    return linked


def notices(args):
    """Writes a standalone build's notices: a Windows user's in CR LF."""
    settings = settings_of(args[0])
    debian, windows = Debian(), settings["format"] == "zip"
    packages = linked(debian, settings["build_dir"])
    listing, sources, texts, seen = "", {}, "", set()
    for key, (name, version, source, source_version, _), paths in packages:
        copyright = f"/usr/share/doc/{name}/copyright"
        if not os.path.exists(copyright):
            fail(f"{key} is linked into the program but has no {copyright}")
        names = ", ".join(os.path.basename(path) for path in paths)
        listing += f"  {name} {version} (source package {source}): {names}\n"
        # A package built from the source of another (MinGW-w64's GCC from
        # gcc-12's) says so in Built-Using: the code linked is in that source.
        built_using = re.findall(r"([^ ,]+) \(= ([^)]+)\)", debian.packages[key]["Built-Using"])
        for code_source in built_using or [(source, source_version)]:
            sources["  apt-get source {}={}\n".format(*code_source)] = True
        # Packages built from one source share one copyright file.
        real = os.path.realpath(copyright)
        if real not in seen:
            seen.add(real)
            texts += f"\n\n==== {source} {version}: {copyright}\n\n{read_text(real)}"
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
    # The text is notices.txt's and, for a program that carries glibc,
    # relinking.txt's.
    text = read_text(os.path.join(HERE, "notices.txt")).format(
        title=settings["title"], listing=listing, sources="".join(sources),
        licence="LICENSE.txt" if windows else "LICENSE")
    if any(key.startswith("libc6-dev") for key, _, _ in packages):
        preset = settings["preset"]
        build = f"`cmake --workflow --preset {preset}`" if preset else "a build with -DPAYROLL_STATIC=ON"
        text += "\n" + read_text(os.path.join(HERE, "relinking.txt")).format(
            version=settings["version"], build=build)
    text += texts + licences
    if windows:
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    output = os.path.join(settings["build_dir"], "packaging",
                          "THIRD-PARTY-NOTICES.txt" if windows else "THIRD-PARTY-NOTICES")
    write_text(output, text)
    print(f"-- {output}: notices of {len(packages)} packages")
