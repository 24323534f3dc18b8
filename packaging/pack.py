#!/usr/bin/env python3
"""payroll's packaging: each package written whole from the tree that cpack
stages, its records, and the checks of a package once made. CMake and cpack
call it; so do CI and a rebuilder.

usage:
  pack.py notices MAP BUILD_DIR OUT_DIR [NOTICES TITLE VERSION LICENCE [--crlf] [--preset=P]]
      names the Debian packages that the link map MAP took code from in
      OUT_DIR/linked-packages.txt and linked-files.txt and, with NOTICES,
      writes their notices there, in CR LF with --crlf; P is the workflow
      preset that builds the program
  pack.py pin PIN_FILE SYSTEM LINKED_PACKAGES VERSION
      fails unless this machine runs the pin's Debian release and a standalone
      program for SYSTEM was linked from exactly the packages pinned
  pack.py package KEY=VALUE...
      writes a package from the tree that cpack staged (a tar.gz or zip owned
      by root, or a .deb made by dpkg-deb), its SBOM and buildinfo, and puts
      all of them with its .sha256 in place; package_records.cmake gives the
      settings, one an argument
  pack.py source SOURCE_DIR DIR VERSION CMAKE
      writes DIR/payroll-VERSION.tar.gz from the commit checked out, every
      member dated by the commit, and its buildinfo, which records that date,
      and .sha256
  pack.py rebuild PACKAGE.buildinfo...
      names each package of a buildinfo that is missing here, or installed at
      another version
  pack.py verify PACKAGE BUILD_DIR UNPACK_DIR
      checks a package made: its checksum, buildinfo, SBOM and members, and
      prints the path of its program unpacked in UNPACK_DIR; of the source
      tarball, its checksum and buildinfo, and prints the folder unpacked

Debian's tools are read in their own English, and each packing asks dpkg and
APT about the machine's packages once.
"""

import fnmatch
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time
import uuid
import zipfile

ENV = dict(os.environ, LC_ALL="C")
DEBIAN = {"name": "Debian", "url": ["https://www.debian.org/"]}
HERE = os.path.dirname(os.path.abspath(__file__))


def fail(text):
    sys.exit(f"pack.py: {text}")


def run(command, check=True, **options):
    if not shutil.which(command[0]):
        fail(f"{command[0]} is not installed")
    options.setdefault("env", ENV)
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if check and result.returncode != 0:
        fail(f"{' '.join(command)} failed: {result.stderr.strip()}")
    return result.stdout


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_text(path):
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        return f.read()


def write_text(path, text):
    with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        f.write(text)


def os_release():
    """The fields of /etc/os-release, which names the system that this is."""
    fields = {}
    if os.path.exists("/etc/os-release"):
        for line in read_text("/etc/os-release").splitlines():
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    return fields


def rows_of(path):
    with open(path, encoding="utf-8") as f:
        return [line.split("\t") for line in f.read().splitlines() if line]


class Debian:
    """The machine's Debian packages, as dpkg and APT know them, asked once."""

    FIELDS = ("Package", "Architecture", "Version", "source:Package", "source:Version",
              "Pre-Depends", "Depends", "Multi-Arch", "Provides", "Built-Using",
              "db:Status-Abbrev")

    def __init__(self, tools=()):
        self.native = run(["dpkg", "--print-architecture"]).strip()
        shown = run(["dpkg-query", "-W", "-f=" + "\t".join(f"${{{f}}}" for f in self.FIELDS) + "\n"])
        # name:architecture: {field: value}, in dpkg's order.
        self.packages = {}
        for line in shown.splitlines():
            fields = dict(zip(self.FIELDS, line.split("\t")))
            self.packages[f"{fields['Package']}:{fields['Architecture']}"] = fields
        self.owners = {}
        # The packages of every tool that the records name, at once.
        self.find_owners([self.where(tool) for tool in tools])

    def get(self, key):
        if key not in self.packages:
            fail(f"dpkg-query knows no version of {key}")
        return self.packages[key]

    def row(self, key):
        """name, version, source package, source version, architecture."""
        p = self.get(key)
        return [p["Package"], p["Version"], p["source:Package"], p["source:Version"],
                p["Architecture"]]

    def architecture_of(self, name):
        for fields in self.packages.values():
            if fields["Package"] == name:
                return fields["Architecture"]
        fail(f"{name} is not installed")

    def find_owners(self, paths):
        """Looks up the packages that hold PATHS, all at once; with /bin merged
        into /usr/bin, dpkg may know a file by another name."""
        def names(path):
            real = os.path.realpath(path)
            return dict.fromkeys([real, path, re.sub(r"^/usr/(s?bin|lib)/", r"/\1/", real)])

        wanted = [p for p in dict.fromkeys(paths) if p not in self.owners]
        candidates = sorted({name for p in wanted for name in names(p)})
        found = {}
        if candidates:
            shown = run(["dpkg-query", "-S", *candidates], check=False)
            for line in shown.splitlines():
                match = re.match(r"^([^:, ]+)(:[^:, ]+)?(?:, [^:]+)?: (/.*)$", line)
                if match and not line.startswith("diversion "):
                    found.setdefault(match.group(3), match.group(1) + (match.group(2) or ""))
        for path in wanted:
            owner = next((found[n] for n in names(path) if n in found), None)
            if owner:
                self.owners[path] = owner

    def key(self, owner):
        """name:architecture of an owner as dpkg -S names it, with or without
        its architecture."""
        name, _, architecture = owner.partition(":")
        return f"{name}:{architecture or self.architecture_of(name)}"

    @staticmethod
    def where(path):
        """PATH, or the program of that name on PATH."""
        if os.path.isabs(path):
            return path
        found = shutil.which(path)
        if not found:
            fail(f"{path} is not on PATH")
        return found

    def owner(self, path):
        """name:architecture of the package that holds PATH, or the program of
        that name on PATH."""
        path = self.where(path)
        self.find_owners([path])
        if path not in self.owners:
            fail(f"{os.path.realpath(path)} belongs to no Debian package")
        return self.key(self.owners[path])

    def deb_hashes(self, rows):
        """{(name, architecture, version): the SHA-256 of its .deb in APT's index}."""
        shown = run(["apt-cache", "show", *(f"{n}:{a}={v}" for n, a, v in rows)], check=False)
        hashes = {}
        for record in shown.split("\n\n"):
            fields = dict(re.findall(r"^([A-Za-z0-9-]+): (.*)$", record, re.MULTILINE))
            key = (fields.get("Package"), fields.get("Architecture"), fields.get("Version"))
            if "SHA256" in fields:
                hashes.setdefault(key, fields["SHA256"])
        for name, architecture, version in rows:
            if (name, architecture, version) not in hashes:
                fail(f"APT's index has no {name}:{architecture} {version}, whose .deb the SBOM "
                     "gives the hash of: run apt-get update, or install the version that APT has")
        return hashes

    def closure(self, roots):
        """{name:architecture: version} of ROOTS and every installed package that
        they depend on."""
        installed = {k: p for k, p in self.packages.items() if p["db:Status-Abbrev"].startswith("ii")}
        by_name, provided = {}, {}
        for key, p in installed.items():
            by_name.setdefault(p["Package"], []).append(key)
            for virtual in filter(None, (v.strip() for v in p["Provides"].split(","))):
                provided.setdefault(virtual.split(" ")[0], []).append(key)

        def candidates(dependency, architecture):
            """Installed packages that satisfy DEPENDENCY of a package of
            ARCHITECTURE: its own architecture's first, then the machine's."""
            name, _, qualifier = dependency.partition(":")
            if architecture == "all":
                architecture = self.native
            wanted = self.native if qualifier == "native" else architecture

            def fits(key):
                found = key.split(":")[1]
                # Multi-Arch: foreign packages serve every architecture.
                return (found in ("all", wanted) or qualifier == "any"
                        or installed[key]["Multi-Arch"] == "foreign")

            def order(key):
                found = key.split(":")[1]
                return (found != architecture, found != self.native, key)

            real = sorted(filter(fits, by_name.get(name, [])), key=order)
            return real + sorted(filter(fits, provided.get(name, [])), key=order)

        seen, todo = set(), list(roots)
        while todo:
            key = todo.pop()
            if key in seen:
                continue
            if key not in installed:
                fail(f"{key} is not installed")
            seen.add(key)
            depends = f"{installed[key]['Pre-Depends']}, {installed[key]['Depends']}"
            for clause in depends.split(","):
                for alternative in clause.split("|"):
                    found = alternative.split() and candidates(alternative.split()[0], key.split(":")[1])
                    if found:
                        todo.append(found[0])
                        break
        return {key: installed[key]["Version"] for key in seen}


def deb_depends(deb):
    """The packages (name:architecture) that a .deb's Depends names."""
    shown = run(["dpkg-deb", "--field", deb, "Depends", "Architecture"], check=False)
    fields = dict(re.findall(r"^(\S+): (.*)$", shown, re.MULTILINE))
    if not fields.get("Depends") or not fields.get("Architecture"):
        fail(f"dpkg-deb could not read the Depends of {deb}")
    names = re.sub(r" *\([^)]*\)", "", fields["Depends"]).split(", ")
    return [f"{name}:{fields['Architecture']}" for name in names]


# --- the notices ------------------------------------------------------------

def linked(debian, link_map, build_dir, out_dir):
    """Writes linked-packages.txt (name, version, source, source version,
    architecture) and linked-files.txt (package, path) of the Debian packages
    whose archives and start-up objects the link map names; returns the rows
    with the sorted package keys and the names of each one's files."""
    files = []
    with open(link_map, encoding="utf-8", errors="surrogateescape") as f:
        for line in f.read().split("\n"):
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
    # Packages in order of their names as dpkg -S gives them, with an
    # architecture where it gives one.
    owners, file_rows, files_of = [], [], {}
    for path in files:
        if path not in debian.owners:
            fail(f"{path} is linked into the program but belongs to no Debian package, so its "
                 "notice is unknown")
        owner = debian.owners[path]
        owners.append(owner)
        files_of.setdefault(debian.key(owner), []).append(os.path.basename(path))
        file_rows.append(f"{owner.split(':')[0]}\t{path}")
    write_text(os.path.join(out_dir, "linked-files.txt"), "\n".join(sorted(file_rows)) + "\n")
    packages = [debian.key(owner) for owner in sorted(dict.fromkeys(owners))]
    rows = [debian.row(key) for key in packages]
    write_text(os.path.join(out_dir, "linked-packages.txt"),
               "".join("\t".join(row) + "\n" for row in rows))
    print(f"-- {os.path.join(out_dir, 'linked-packages.txt')}: {len(rows)} packages")
    return rows, packages, files_of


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


def notices(args):
    options = [a for a in args if a.startswith("--")]
    args = [a for a in args if not a.startswith("--")]
    link_map, build_dir, out_dir = args[:3]
    debian = Debian()
    rows, packages, files_of = linked(debian, link_map, build_dir, out_dir)
    if len(args) == 3:
        return
    output, title, version, licence = args[3:7]
    preset = next((o[len("--preset="):] for o in options if o.startswith("--preset=")), "")
    listing, sources, texts, seen, glibc = "", [], "", set(), False
    for key, (name, version_, source, source_version, _) in zip(packages, rows):
        # A package built from the source of another (MinGW-w64's GCC from
        # gcc-12's) says so in Built-Using: the code linked is in that source.
        built_using = [f"{n}={v}" for n, v in re.findall(r"([^ ,]+) \(= ([^)]+)\)",
                                                          debian.get(key)["Built-Using"])]
        glibc = glibc or key.startswith("libc6-dev")
        copyright = f"/usr/share/doc/{name}/copyright"
        if not os.path.exists(copyright):
            fail(f"{key} is linked into the program but has no {copyright}")
        listing += f"  {name} {version_} (source package {source}): {', '.join(sorted(files_of[key]))}\n"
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
    build = f"`cmake --workflow --preset {preset}`" if preset else "a build with -DPAYROLL_STATIC=ON"
    text = NOTICES.format(
        title=title, licence=licence, listing=listing, sources="".join(sources),
        relinking=RELINKING.format(version=version, build=build) if glibc else "",
        texts=texts, licences=licences)
    if "--crlf" in options:
        text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    write_text(output, text)
    print(f"-- {output}: notices of {len(rows)} packages")


# --- the archives -------------------------------------------------------------

def staged(top, date):
    """Every directory and file under TOP, sorted, each given its mode (0755
    for a directory or a program in a bin directory, 0644 for any other
    file, whatever the umask) and the date DATE."""
    # The top is the .deb's "./".
    os.chmod(top, 0o755)
    os.utime(top, (date, date))
    paths = []
    for directory, subdirectories, files in os.walk(top):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            program = os.path.basename(directory) == "bin"
            os.chmod(path, 0o755 if os.path.isdir(path) or program else 0o644)
            os.utime(path, (date, date))
            paths.append(path)
    return sorted(paths, key=lambda path: os.path.relpath(path, top))


def write_tar_gz(top, date, prefix, out):
    """A tar.gz of TOP under PREFIX/, owned by root; gzip's header holds no
    name and no time."""
    with open(out, "wb") as f, \
            gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for path in staged(top, date):
            member = archive.gettarinfo(path, f"{prefix}/{os.path.relpath(path, top)}")
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            if member.isfile():
                with open(path, "rb") as data:
                    archive.addfile(member, data)
            else:
                archive.addfile(member)


def write_zip(top, date, prefix, out):
    """A zip of TOP under PREFIX/, dated in UTC, with Unix modes."""
    when = time.gmtime(date)[:6]
    with zipfile.ZipFile(out, "w") as archive:
        for path in staged(top, date):
            name = f"{prefix}/{os.path.relpath(path, top)}"
            directory = os.path.isdir(path)
            member = zipfile.ZipInfo(name + "/" * directory, when)
            member.create_system = 3
            member.external_attr = (os.stat(path).st_mode & 0xFFFF) << 16 | (0x10 * directory)
            if directory:
                archive.writestr(member, b"")
            else:
                member.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as data:
                    archive.writestr(member, data.read(), compresslevel=9)


def write_deb(top, date, settings, out):
    """A .deb of TOP made by dpkg-deb, as Debian's own are, owned by root; its
    Depends is what dpkg-shlibdeps finds that the program needs."""
    files = staged(top, date)
    # dpkg-shlibdeps reads a debian/control of its own folder.
    work = os.path.join(os.path.dirname(top), "shlibdeps")
    os.makedirs(os.path.join(work, "debian"), exist_ok=True)
    write_text(os.path.join(work, "debian", "control"),
               "Source: payroll\n\nPackage: payroll\nArchitecture: any\n")
    shown = run(["dpkg-shlibdeps", "-O", "-e", settings["program"]], cwd=work,
                env=dict(ENV, DEB_HOST_ARCH=settings["architecture"]))
    depends = re.search(r"^shlibs:Depends=(.*)$", shown, re.MULTILINE)
    if not depends:
        fail(f"dpkg-shlibdeps found no Depends of {settings['program']}")
    size = sum(-(-os.path.getsize(p) // 1024) if os.path.isfile(p) else 1 for p in files)
    summary = settings["description"]
    long = "\n".join(f" {line}" if line else " ." for line in settings["details"].split("\n"))
    fields = [("Package", "payroll"), ("Version", settings["version"]),
              ("Architecture", settings["architecture"]),
              ("Maintainer", f"{settings['publisher']} <{settings['contact']}>"),
              ("Installed-Size", str(size)), ("Depends", depends.group(1)),
              ("Section", "utils"), ("Priority", "optional")]
    if settings["homepage"]:
        fields.append(("Homepage", settings["homepage"]))
    control = os.path.join(top, "DEBIAN")
    os.makedirs(control, mode=0o755)
    write_text(os.path.join(control, "control"), "".join(f"{k}: {v}\n" for k, v in fields)
               + f"Description: {summary}\n{long}\n")
    sums = ""
    for path in filter(os.path.isfile, files):
        with open(path, "rb") as f:
            sums += f"{hashlib.md5(f.read()).hexdigest()}  {os.path.relpath(path, top)}\n"
    write_text(os.path.join(control, "md5sums"), sums)
    staged(control, date)
    os.chmod(control, 0o755)
    # dpkg-deb dates its own members by SOURCE_DATE_EPOCH, which cpack_project.cmake set.
    run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", top, out])
    shutil.rmtree(control)


# --- the runtime pin ----------------------------------------------------------

def pin(args):
    pin_file, system, linked_packages, version = args
    rows = [row for row in rows_of(pin_file) if not row[0].startswith("#")]
    release = next((row[1:] for row in rows if row[0] == "release"), None)
    if not release or len(release) != 3:
        fail(f"{pin_file} has no row: release, ID, VERSION_ID, name")
    running = os_release()
    # Only the release that the pin names can have its versions.
    if [running.get("ID"), running.get("VERSION_ID")] != release[:2]:
        fail(f"payroll {version}'s standalone packages are built on {release[2]}, whose runtime "
             f"they embed at the versions that packaging/runtime-pin.txt pins; this machine runs "
             f"{running.get('PRETTY_NAME', 'a system without /etc/os-release')}, which cannot "
             "have those versions. The .deb (cmake --workflow --preset deb) and the tests (cmake "
             "--workflow --preset test) work here.")
    pinned = [row[1:] for row in rows if row[0] == system]
    linked_rows = rows_of(linked_packages)
    if pinned == linked_rows:
        return
    pinned_by, linked_by = ({r[0]: r[1] for r in rs} for rs in (pinned, linked_rows))
    faults = ""
    for name in sorted(set(pinned_by) | set(linked_by)):
        if name not in pinned_by:
            faults += f"\n  {name}: not pinned, linked {linked_by[name]}"
        elif name not in linked_by:
            faults += f"\n  {name}: pinned {pinned_by[name]}, not linked"
        elif pinned_by[name] != linked_by[name]:
            faults += f"\n  {name}: pinned {pinned_by[name]}, linked {linked_by[name]}"
    fail(f"payroll {version} for {system} embeds another runtime than packaging/runtime-pin.txt "
         f"pins:{faults or chr(10) + '  the same versions, but another source package or architecture'}\n"
         "To build this release again, install the pinned versions. If Debian has fixed the "
         "runtime, make a new release instead: put the linked versions in "
         "packaging/runtime-pin.txt, raise the version in project() and say what changed in the "
         "runtime in a new entry of CHANGELOG.")


# --- the SBOM -----------------------------------------------------------------

def purl_part(text):
    return text.replace("%", "%25").replace("@", "%40").replace("+", "%2B").replace(":", "%3A")


def debian_release():
    """debian-VERSION of the release that this machine runs, as purls name it."""
    fields = os_release()
    if fields.get("ID") != "debian" or not fields.get("VERSION_ID"):
        fail("/etc/os-release names no Debian release with a version, which the purls need")
    return f"debian-{fields['VERSION_ID']}"


def deb_purl(distro, name, version, source, source_version, architecture):
    # Scanners match Debian's security data by source package: the purl names
    # it, and its version where that is not the binary package's.
    upstream = source if source_version == version else f"{source}@{source_version}"
    return (f"pkg:deb/debian/{name}@{purl_part(version)}"
            f"?arch={architecture}&distro={distro}&upstream={purl_part(upstream)}")


def licences_of(path):
    """{source or pattern: (declared, concluded or None)} of source-licences.txt."""
    licences = {}
    for fields in rows_of(path):
        if not fields[0].startswith("#"):
            licences[fields[0]] = (fields[1], fields[2] if len(fields) > 2 and fields[2] else None)
    return licences


def licence_row(licences, source, name):
    """SOURCE's own row, or the first whose pattern it matches (gcc-[0-9]*
    for every gcc-N)."""
    if source in licences:
        return licences[source]
    for pattern, row in licences.items():
        if fnmatch.fnmatchcase(source, pattern):
            return row
    fail(f"packaging/source-licences.txt gives no licence for the source package {source} "
         f"(of {name})")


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


def sbom(debian, settings, linked_rows, depends):
    """The CycloneDX 1.6 SBOM of a package, as text: payroll with the hashes
    of its program as packed, the Debian packages that the program was linked
    from or, for a .deb, depends on, the tools that built it and who
    publishes it. Nothing in it differs between two builds of one source: its
    time is the release date, its serial number is made from its content."""
    distro = debian_release()
    licences = licences_of(settings["licences"])
    linked_files = {}
    for name, path in rows_of(settings["linked_files"]):
        linked_files.setdefault(name, []).append(path)
    rows = [row + ["linked into the program"] for row in linked_rows]
    rows += [debian.row(key) + ["a shared library that the package depends on"] for key in depends]
    hashes = debian.deb_hashes([(row[0], row[4], row[1]) for row in rows])

    components, refs = [], []
    for name, version, source, source_version, architecture, how in rows:
        declared, concluded = licence_row(licences, source, name)
        purl = deb_purl(distro, name, version, source, source_version, architecture)
        component = {
            "type": "library",
            "bom-ref": purl,
            "supplier": DEBIAN,
            "name": name,
            "version": version,
            "description": f"{how}, from the source package {source}",
            "hashes": [{"alg": "SHA-256", "content": hashes[(name, architecture, version)]}],
            "licenses": [{"expression": declared, "acknowledgement": "declared"}],
            "copyright": copyright_lines(name),
            "purl": purl,
        }
        # The files taken from it, where they are under fewer terms than the
        # package as a whole.
        files = linked_files.get(name, []) if how == "linked into the program" else []
        if concluded and files:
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
                for path in sorted(files, key=os.path.basename)
            ]
        components.append(component)
        refs.append(purl)

    def tool(path, role):
        row = debian.row(debian.owner(path))
        purl = deb_purl(distro, *row)
        found = path if os.path.isabs(path) else shutil.which(path) or path
        return {
            "type": "application",
            "bom-ref": purl,
            "supplier": DEBIAN,
            "name": row[0],
            "version": row[1],
            "description": f"{role}, {os.path.basename(os.path.realpath(found))}",
            "purl": purl,
        }

    publisher = {"name": settings["publisher"]}
    if settings["homepage"]:
        publisher["url"] = [settings["homepage"]]
    publisher["contact"] = [{"name": settings["publisher"], "email": settings["contact"]}]
    program, version = settings["program"], settings["version"]
    self_ref = f"pkg:generic/payroll@{version}"
    body = {
        "version": 1,
        "metadata": {
            "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(settings["date"]))),
            "tools": {"components": [tool(settings["compiler"], "the compiler"),
                                     tool(settings["linker"], "the linker"),
                                     tool(settings["cmake"], "the build system")]},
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
    bom = {"bomFormat": "CycloneDX", "specVersion": "1.6",
           "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, text)}"}
    bom.update(body)
    return json.dumps(bom, indent=2, ensure_ascii=False) + "\n"


# --- the buildinfo ------------------------------------------------------------

def buildinfo(debian, version, date, files, tools, linked_rows, depends):
    """PACKAGE.buildinfo, in the format of Debian's .buildinfo files: the
    checksums of FILES ({name: bytes}, the package first), and every Debian
    package whose files went into the build (those of the TOOLS, the
    libraries linked and depended on, and what they depend on, as installed),
    with its version, and an architecture where it is not the machine's."""
    roots = {debian.owner(tool) for tool in tools}
    for name, _, _, _, architecture in linked_rows:
        roots.add(f"{name}:{debian.architecture_of(name) if architecture == 'all' else architecture}")
    # A .deb's Depends: the shared libraries whose symbols files
    # dpkg-shlibdeps read.
    roots.update(depends)
    versions = debian.closure(sorted(roots))

    def shown(key):
        name, architecture = key.split(":")
        return name if architecture in (debian.native, "all") else key

    listed = sorted(f"{shown(key)} (= {version_})" for key, version_ in versions.items())
    checksums = [f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}\n"
                 for name, data in files.items()]
    print(f"buildinfo: {next(iter(files))}: {len(listed)} installed build dependencies")
    return "".join([
        "Format: 1.0\n",
        "Source: payroll\n",
        f"Version: {version}\n",
        "Checksums-Sha256:\n",
        *checksums,
        f"Build-Architecture: {debian.native}\n",
        "Installed-Build-Depends:\n",
        ",\n".join(" " + d for d in listed) + "\n",
        "Environment:\n",
        f' SOURCE_DATE_EPOCH="{date}"\n',
    ])


# --- putting a package in place -----------------------------------------------

def publish(directory, package, records):
    """Puts PACKAGE and its RECORDS ({name: text}), all of them complete, into
    DIRECTORY with PACKAGE.sha256: each comes in under its name by a rename,
    the .sha256 last, so that an interrupted packing leaves no package there
    and a .sha256 says that all of them are. The caller has taken away the
    package of that name that DIRECTORY held. PACKAGE is copied: cpack copies
    it again, finding it the same."""
    name = os.path.basename(package)

    def put(file_name, write):
        part = os.path.join(directory, f".{file_name}.part")
        write(part)
        os.replace(part, os.path.join(directory, file_name))

    for record_name, text in records.items():
        put(record_name, lambda part, text=text: write_text(part, text))
    put(name, lambda part: shutil.copyfile(package, part))
    put(f"{name}.sha256", lambda part: write_text(part, f"{sha256(package)}  {name}\n"))


def take_away(directory, name):
    for path in (os.path.join(directory, f"{name}.sha256"), os.path.join(directory, name)):
        if os.path.exists(path):
            os.remove(path)


def package(args):
    settings = {"tools": []}
    for arg in args:
        key, _, value = arg.partition("=")
        if key == "tool":
            settings["tools"].append(value)
        else:
            settings[key] = value
    staging, directory, kind = settings["staging"], settings["directory"], settings["format"]
    if kind == "deb":
        settings["architecture"] = (settings["architecture"]
                                    or run(["dpkg", "--print-architecture"]).strip())
        name = f"payroll_{settings['version']}_{settings['architecture']}.deb"
    else:
        name = f"{settings['name']}.{kind}"
    # A packing that fails from here on leaves no package of this name.
    take_away(directory, name)
    # The program as it went into the package: cpack strips it on the way.
    programs = [os.path.join(d, f) for d, _, fs in os.walk(staging) for f in fs
                if os.path.basename(d) == "bin" and f in ("payroll", "payroll.exe")]
    if len(programs) != 1:
        fail(f"expected one program in {staging}, found {len(programs)}")
    settings["program"] = programs[0]
    path = os.path.join(os.path.dirname(staging), name)
    date = int(settings["date"])
    if kind == "deb":
        write_deb(staging, date, settings, path)
    else:
        (write_zip if kind == "zip" else write_tar_gz)(staging, date, settings["name"], path)
    debian = Debian(settings["tools"])
    packaging = os.path.join(settings["build_dir"], "packaging")
    # A standalone build named its libraries when it wrote their notices.
    if settings["static"] == "ON":
        linked_rows = rows_of(os.path.join(packaging, "linked-packages.txt"))
    else:
        linked_rows = linked(debian, os.path.join(packaging, "payroll.map"),
                             settings["build_dir"], packaging)[0]
    depends = deb_depends(path) if path.endswith(".deb") else []
    text = sbom(debian, settings, linked_rows, depends)
    sbom_name = f"{name}.cdx.json"
    # The buildinfo's checksums are those of the package and its SBOM.
    with open(path, "rb") as f:
        files = {name: f.read(), sbom_name: text.encode("utf-8", "surrogateescape")}
    info = buildinfo(debian, settings["version"], settings["date"], files,
                     settings["tools"], linked_rows, depends)
    publish(directory, path, {sbom_name: text, f"{name}.buildinfo": info})
    print(f"-- SBOM: {os.path.join(directory, sbom_name)}")


# --- the source release ---------------------------------------------------------

def source(args):
    source_dir, directory, version, cmake = args
    source_dir = os.path.realpath(source_dir)
    for tool in ("git", "gzip"):
        if not shutil.which(tool):
            fail(f"the source tarball is made with git and gzip: {tool} is not installed")
    # git looks for a checkout in every folder above: the tarball is made only
    # from the checkout whose top the source folder is.
    top = subprocess.run(["git", "-C", source_dir, "rev-parse", "--show-toplevel"],
                         capture_output=True, text=True, env=ENV)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != source_dir:
        found = (f"it is inside the git checkout {top.stdout.strip()}" if top.returncode == 0
                 else "it is in no git checkout")
        fail(f"the source tarball is made from a git checkout whose top is the source folder, "
             f"{source_dir}: {found}")
    commit = run(["git", "-C", source_dir, "rev-parse", "--verify", "HEAD"]).strip()
    # git archive dates every member by the commit, whatever SOURCE_DATE_EPOCH
    # says, and the buildinfo records that date.
    date = run(["git", "-C", source_dir, "log", "-1", "--format=%ct", commit]).strip()
    # Changes to tracked files would be missing from the tarball, though the
    # binaries built beside it have them.
    changed = run(["git", "-C", source_dir, "status", "--porcelain", "--untracked-files=no"])
    if changed.strip():
        paths = "".join(f"\n  {line[3:]}" for line in changed.splitlines())
        fail("the source tarball is made from the commit checked out, but these tracked files "
             f"have changes that are not committed:{paths}\nCommit them, or stash them, first.")
    name = f"payroll-{version}.tar.gz"
    os.makedirs(directory, exist_ok=True)
    take_away(directory, name)
    staging = os.path.join(directory, f".{name}.staging")
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    tarball = os.path.join(staging, name)
    archive = subprocess.Popen(["git", "-C", source_dir, "-c", "tar.umask=0022", "archive",
                                "--format=tar", f"--prefix=payroll-{version}/", commit],
                               stdout=subprocess.PIPE, env=ENV)
    with open(tarball, "wb") as f:
        packed = subprocess.run(["gzip", "-9n"], stdin=archive.stdout, stdout=f, env=ENV)
    if archive.wait() != 0 or packed.returncode != 0:
        fail(f"git archive of {commit} could not be packed")
    tools = [shutil.which("git"), shutil.which("gzip"), cmake]
    with open(tarball, "rb") as f:
        info = buildinfo(Debian(tools), version, date, {name: f.read()}, tools, [], [])
    publish(directory, tarball, {f"{name}.buildinfo": info})
    shutil.rmtree(staging)
    print(f"-- {os.path.join(directory, name)}: the source of commit {commit}")


# --- rebuilding -----------------------------------------------------------------

def rebuild(args):
    """Exits 1 unless every package of each buildinfo is installed here at the
    version that built it; names each one that is not."""
    debian = Debian()
    versions = {}
    for key, p in debian.packages.items():
        if p["db:Status-Abbrev"].startswith("ii"):
            versions[key] = p["Version"]
            if p["Architecture"] in (debian.native, "all"):
                versions[p["Package"]] = p["Version"]
    status = 0
    for path in args:
        field = re.search(r"^Installed-Build-Depends:\n((?: .*\n)+)", read_text(path), re.MULTILINE)
        entries = re.findall(r"^ ([^ ]+) \(= ([^)]+)\),?$", field.group(1), re.MULTILINE) if field else []
        if not entries:
            fail(f"{path}: Installed-Build-Depends names no package")
        differing = 0
        for name, wanted in entries:
            have = versions.get(name)
            if have != wanted:
                print(f"{path}: {name} {wanted} is not installed" if have is None
                      else f"{path}: {name} is {have} here; the build had {wanted}")
                differing += 1
        if differing:
            print(f"{path}: {differing} of {len(entries)} packages differ")
            status = 1
        else:
            print(f"{path}: all {len(entries)} packages installed at the versions that built it")
    return status


# --- checking a package made ------------------------------------------------------

def verify(args):
    """Checks PACKAGE as made: its .sha256, its buildinfo (read by Debian's own
    deb822 parser), every file but the program the same bytes as the one that
    the build made or the source has, a Windows user's text files in CR LF,
    and its SBOM's components those that its notices name (a .deb's: its link
    map's and its Depends'). Prints the path of its program, unpacked; of the
    source tarball, which has no SBOM, the folder that it unpacks to."""
    from debian import deb822

    path, build_dir, unpacked = args
    directory, name = os.path.split(path)
    expected = f"{sha256(path)}  {name}\n"
    if read_text(f"{path}.sha256") != expected:
        fail(f"{path}.sha256 is not {expected!r}")
    with open(f"{path}.buildinfo", encoding="utf-8") as f:
        info = deb822.BuildInfo(f)
    listed = info["Checksums-Sha256"]
    if (info["Format"] != "1.0" or info["Source"] != "payroll"
            or "SOURCE_DATE_EPOCH" not in dict(info.get_environment())
            or not info.relations["installed-build-depends"]
            or not listed or listed[0]["name"] != name):
        fail(f"{path}.buildinfo is not a buildinfo of {name}")
    for entry in listed:
        file_path = os.path.join(directory, entry["name"])
        if entry["sha256"] != sha256(file_path) or int(entry["size"]) != os.path.getsize(file_path):
            fail(f"{path}.buildinfo: {entry['name']} is not the file beside it")
    print(f"{path}.buildinfo: {len(listed)} files, "
          f"{len(info.relations['installed-build-depends'])} packages", file=sys.stderr)

    os.makedirs(unpacked, exist_ok=True)
    if name.endswith(".deb"):
        run(["dpkg-deb", "--extract", path, unpacked])
    elif name.endswith(".tar.gz"):
        with tarfile.open(path) as archive:
            archive.extractall(unpacked)
    elif name.endswith(".zip"):
        with zipfile.ZipFile(path) as archive:
            archive.extractall(unpacked)
    else:
        fail(f"{name}: no way to unpack it")
    if re.fullmatch(r"payroll-[0-9.]+\.tar\.gz", name):
        print(os.path.join(unpacked, name[: -len(".tar.gz")]))
        return
    members = [os.path.join(d, f) for d, _, fs in os.walk(unpacked) for f in fs]
    programs = [m for m in members if re.search(r"/bin/payroll(\.exe)?$", m)]
    if len(programs) != 1:
        fail(f"{name} holds not one program but: {programs}")
    notices = None
    for member in sorted(set(members) - set(programs)):
        base = os.path.basename(member)
        notices = member if base.startswith("THIRD-PARTY-NOTICES") else notices
        with open(member, "rb") as f:
            data = f.read()
        made = [os.path.join(build_dir, "packaging", base), os.path.join(HERE, "..", base)]
        if not any(os.path.isfile(m) and open(m, "rb").read() == data for m in made):
            fail(f"{name}: {os.path.relpath(member, unpacked)} is neither {made[0]} nor {base} "
                 "of the source")
        if name.endswith(".zip") and base.endswith(".txt") and (
                re.search(rb"(?<!\r)\n", data) or not data.endswith(b"\r\n")):
            fail(f"{name}: {os.path.relpath(member, unpacked)} has a line that does not end in CR LF")

    if notices:
        expected = re.findall(r"^  (\S+) (\S+) \(source package [^)]*\): ",
                              read_text(notices).replace("\r\n", "\n"), re.MULTILINE)
    else:
        debian = Debian()
        expected = [tuple(row[:2]) for row in rows_of(os.path.join(build_dir, "packaging",
                                                                   "linked-packages.txt"))]
        expected += [tuple(debian.row(key)[:2]) for key in deb_depends(path)]
    with open(f"{path}.cdx.json", encoding="utf-8") as f:
        components = [(c["name"], c["version"]) for c in json.load(f).get("components", [])]
    if sorted(components) != sorted(expected):
        fail(f"{path}.cdx.json names {sorted(components)}; the package {sorted(expected)}")
    print(f"{path}.cdx.json: {len(components)} components, those of the package", file=sys.stderr)
    print(programs[0])


COMMANDS = {"notices": notices, "pin": pin, "package": package, "source": source,
            "rebuild": rebuild, "verify": verify}

if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        sys.exit(__doc__)
    try:
        sys.exit(COMMANDS[sys.argv[1]](sys.argv[2:]) or 0)
    except OSError as error:
        # A file that cannot be read or a folder that cannot be written: what
        # was begun is left under its .part name, never as a package.
        fail(f"{error.filename}: {error.strerror}")
