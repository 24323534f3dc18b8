"""The buildinfo: a package's record, in the format of Debian's .buildinfo
files, of the files made and of every Debian package that built them."""

import hashlib


def buildinfo(debian, version, date, files, tools, linked_rows, depends):
    """PACKAGE.buildinfo: the checksums of FILES ({name: bytes}, the package
    first), and every Debian package installed whose files went into the build
    (the TOOLS', the libraries linked and depended on, and all that they
    depend on) at its version, with an architecture if not the machine's."""
    roots = {debian.owner(tool) for tool in tools}
    for name, _, _, _, architecture in linked_rows:
        roots.add(f"{name}:{debian.architecture_of(name) if architecture == 'all' else architecture}")
    # A .deb's Depends: the shared libraries whose symbols files
    # dpkg-shlibdeps read.
    roots.update(depends)

    def shown(key):
        name, architecture = key.split(":")
        return name if architecture in (debian.native, "all") else key

    listed = sorted(f"{shown(key)} (= {v})" for key, v in debian.closure(sorted(roots)).items())
    print(f"buildinfo: {next(iter(files))}: {len(listed)} installed build dependencies")
    return "".join([
        "Format: 1.0\n", "Source: payroll\n", f"Version: {version}\n", "Checksums-Sha256:\n",
        *(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}\n" for name, data in files.items()),
        f"Build-Architecture: {debian.native}\n", "Installed-Build-Depends:\n",
        ",\n".join(" " + d for d in listed) + "\n",
        "Environment:\n", f' SOURCE_DATE_EPOCH="{date}"\n',
    ])
