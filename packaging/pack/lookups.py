"""Debian's look-ups: the machine's packages as dpkg and APT know them, asked
once, the files that each holds, and the release that the machine runs."""

import os
import re
import shutil

from common import fail, read_text, run


def os_release():
    """The fields of /etc/os-release, which names the system that this is."""
    if not os.path.exists("/etc/os-release"):
        return {}
    pairs = (line.strip().partition("=") for line in read_text("/etc/os-release").splitlines())
    return {key: value.strip('"') for key, _, value in pairs}


def where(path):
    """PATH, or the program of that name on PATH."""
    found = path if os.path.isabs(path) else shutil.which(path)
    return found or fail(f"{path} is not on PATH")


def deb_depends(deb):
    """The packages (name:architecture) that a .deb's Depends names."""
    shown = run(["dpkg-deb", "--field", deb, "Depends", "Architecture"], check=False)
    fields = dict(re.findall(r"^(\S+): (.*)$", shown, re.MULTILINE))
    if not fields.get("Depends") or not fields.get("Architecture"):
        fail(f"dpkg-deb could not read the Depends of {deb}")
    names = re.sub(r" *\([^)]*\)", "", fields["Depends"]).split(", ")
    return [f"{name}:{fields['Architecture']}" for name in names]


class Debian:
    """The machine's Debian packages, keyed name:architecture; TOOLS are the
    programs whose packages are looked up at once."""

    FIELDS = ("Package", "Architecture", "Version", "source:Package", "source:Version",
              "Pre-Depends", "Depends", "Multi-Arch", "Provides", "Built-Using",
              "db:Status-Abbrev")

    def __init__(self, tools=()):
        self.native = run(["dpkg", "--print-architecture"]).strip()
        shown = run(["dpkg-query", "-W", "-f=" + "\t".join(f"${{{f}}}" for f in self.FIELDS) + "\n"])
        rows = [dict(zip(self.FIELDS, line.split("\t"))) for line in shown.splitlines()]
        self.packages = {f"{p['Package']}:{p['Architecture']}": p for p in rows}
        self.installed = {k: p for k, p in self.packages.items()
                          if p["db:Status-Abbrev"].startswith("ii")}
        self.owners = {}
        self.find_owners([where(tool) for tool in tools])

    def row(self, key):
        """name, version, source package, source version, architecture."""
        p = self.packages.get(key) or fail(f"dpkg-query knows no version of {key}")
        return [p["Package"], p["Version"], p["source:Package"], p["source:Version"],
                p["Architecture"]]

    def architecture_of(self, name):
        found = [p["Architecture"] for p in self.packages.values() if p["Package"] == name]
        return found[0] if found else fail(f"{name} is not installed")

    def find_owners(self, paths):
        """Looks up the packages that hold PATHS, all at once; with /bin merged
        into /usr/bin, dpkg may know a file by another name."""
        def names(path):
            real = os.path.realpath(path)
            return dict.fromkeys([real, path, re.sub(r"^/usr/(s?bin|lib)/", r"/\1/", real)])

        wanted = [p for p in dict.fromkeys(paths) if p not in self.owners]
        if not wanted:
            return
        found = {}
        shown = run(["dpkg-query", "-S", *sorted({n for p in wanted for n in names(p)})], check=False)
        for line in shown.splitlines():
            match = re.match(r"^([^:, ]+)(:[^:, ]+)?(?:, [^:]+)?: (/.*)$", line)
            if match and not line.startswith("diversion "):
                found.setdefault(match.group(3), match.group(1) + (match.group(2) or ""))
        for path in wanted:
            owner = next((found[n] for n in names(path) if n in found), None)
            if owner:
                self.owners[path] = owner

    def key(self, owner):
        """name:architecture of an owner as dpkg -S names it."""
        name, _, architecture = owner.partition(":")
        return f"{name}:{architecture or self.architecture_of(name)}"

    def owner(self, path):
        """name:architecture of the package that holds the program PATH."""
        path = where(path)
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
            if "SHA256" in fields:
                key = (fields.get("Package"), fields.get("Architecture"), fields.get("Version"))
                hashes.setdefault(key, fields["SHA256"])
        for name, architecture, version in (row for row in rows if row not in hashes):
            fail(f"APT's index has no {name}:{architecture} {version}, whose .deb the SBOM "
                 "gives the hash of: run apt-get update, or install the version that APT has")
        return hashes

    def closure(self, roots):
        """{name:architecture: version} of ROOTS and every installed package that
        they depend on."""
        installed, providers = self.installed, {}
        for key, p in installed.items():
            providers.setdefault(p["Package"], []).append((0, key))
            for virtual in filter(None, (v.strip().split(" ")[0] for v in p["Provides"].split(","))):
                providers.setdefault(virtual, []).append((1, key))
        seen, todo = set(), list(roots)
        while todo:
            key = todo.pop()
            if key in seen:
                continue
            if key not in installed:
                fail(f"{key} is not installed")
            seen.add(key)
            # A package for all architectures depends as the machine's does.
            own = key.split(":")[1].replace("all", self.native)
            for clause in f"{installed[key]['Pre-Depends']}, {installed[key]['Depends']}".split(","):
                # The first alternative that an installed package satisfies: a
                # real one before a provider, of the dependent's architecture
                # before the machine's; Multi-Arch: foreign ones serve any.
                for name, _, qualifier in (a.split()[0].partition(":") for a in clause.split("|")
                                           if a.split()):
                    wanted = self.native if qualifier == "native" else own
                    found = sorted((virtual, k.split(":")[1] != own, k.split(":")[1] != self.native, k)
                                   for virtual, k in providers.get(name, [])
                                   if k.split(":")[1] in ("all", wanted) or qualifier == "any"
                                   or installed[k]["Multi-Arch"] == "foreign")
                    if found:
                        todo.append(found[0][-1])
                        break
        return {key: installed[key]["Version"] for key in seen}
