"""Publishing: a package written from the tree that cpack staged, or the
source tarball from the commit checked out, put in place with its records
and its .sha256 once all of them are complete."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tarfile

from archives import write_source, write_tar_gz, write_zip
from buildinfo import buildinfo
from common import SOURCE_DIR, fail, program_in, read_bytes, read_text, run, settings_of, sha256, write_text
from lookups import Debian, deb_depends
from notices import linked
from pin import pin
from sbom import sbom


def publish(directory, name, package, records):
    """Puts PACKAGE, copied, as NAME and its RECORDS ({name: text}) into
    DIRECTORY with NAME.sha256, each by a rename and the .sha256 last: an
    interrupted packing leaves no package there, and a .sha256 says that all are."""
    records = {**records, name: None, f"{name}.sha256": f"{sha256(package)}  {name}\n"}
    for file_name, text in records.items():
        part = os.path.join(directory, f".{file_name}.part")
        if text is None:
            shutil.copyfile(package, part)
        else:
            write_text(part, text)
        os.replace(part, os.path.join(directory, file_name))


def take_away(directory, name):
    """Takes away the package NAME that DIRECTORY holds, its .sha256 first: a
    packing that fails from then on leaves none of that name."""
    for path in (os.path.join(directory, f"{name}.sha256"), os.path.join(directory, name)):
        if os.path.exists(path):
            os.remove(path)


# {program: its Debian package} of the tools that packing a build runs.
NEEDED = {"gzip": "gzip", "dpkg": "dpkg", "dpkg-query": "dpkg", "apt-cache": "apt"}


def linker_of(compiler):
    """The linker that COMPILER runs, as the SBOM and the buildinfo name it."""
    return run([compiler, "-print-prog-name=ld"], check=False).strip() or "ld"


def tools(args):
    """Fails unless every tool that packing a build needs is installed, and
    names each one missing with the Debian package that has it."""
    missing = {t: p for t, p in NEEDED.items() if not shutil.which(t)}
    if missing:
        fail("packing payroll needs these tools, which are not found:"
             + "".join(f"\n  {tool}, in the Debian package {p}" for tool, p in missing.items())
             + f"\nInstall them (apt-get install {' '.join(dict.fromkeys(missing.values()))}), "
             "then configure again.")


def package(args):
    """Writes the package NAME of a build from the tree STAGING that cpack
    staged, and puts it in DIRECTORY with its records."""
    settings_file, staging, name, directory = args
    settings = settings_of(settings_file)
    if settings["left_out"]:
        print(f"-- left out: {settings['left_out']}")
        return
    if settings["not_packed"]:
        fail(settings["not_packed"])
    # cpack_project.cmake set it, where the builder had not.
    date = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not re.fullmatch("[0-9]+", date):
        fail(f"SOURCE_DATE_EPOCH is {date!r}: it must be an integer count of seconds since "
             "1970-01-01 00:00:00 UTC")
    kind, version = settings["format"], settings["version"]
    settings["linker"] = linker_of(settings["compiler"])
    # What the buildinfo names: the tools, and everything that they depend on.
    built_with = [settings[t] for t in ("compiler", "linker", "rc_compiler", "cmake", "make")
                  if settings[t]] + [sys.executable, *NEEDED]
    prefix, name = name, f"{name}.{kind}"
    take_away(directory, name)
    debian = Debian(built_with)
    linked_packages = linked(debian, settings["build_dir"])
    linked_rows = [row for _, row, _ in linked_packages]
    # A standalone program embeds its runtime: only the pinned one goes out.
    if settings["static"] == "ON":
        pin(settings["system"], version, linked_rows)
    # The program as it went into the package: cpack strips it on the way.
    settings.update(program=program_in(staging), date=date)
    path = os.path.join(os.path.dirname(staging), name)
    (write_zip if kind == "zip" else write_tar_gz)(staging, int(date), prefix, path)
    text, sbom_name = sbom(debian, settings, linked_packages, []), f"{name}.cdx.json"
    # The buildinfo's checksums are those of the package and its SBOM.
    files = {name: read_bytes(path), sbom_name: text.encode("utf-8", "surrogateescape")}
    info = buildinfo(debian, version, date, files, built_with, linked_rows, [])
    publish(directory, name, path, {sbom_name: text, f"{name}.buildinfo": info})
    print(f"-- SBOM: {os.path.join(directory, sbom_name)}")


def source(args):
    """Writes DIRECTORY/payroll-VERSION.tar.gz of the commit checked out, with
    its buildinfo, which names CMAKE among the tools."""
    directory, version, cmake = args
    source_dir, built_with = os.path.realpath(SOURCE_DIR), ["git", "gzip", cmake]
    debian = Debian(built_with)
    # git looks for a checkout in every folder above: the tarball is made only
    # from the checkout whose top the source folder is.
    top = run(["git", "-C", source_dir, "rev-parse", "--show-toplevel"], check=False).strip()
    if not top or os.path.realpath(top) != source_dir:
        found = f"it is inside the git checkout {top}" if top else "it is in no git checkout"
        fail(f"the source tarball is made from a git checkout whose top is the source folder, "
             f"{source_dir}: {found}")
    commit = run(["git", "-C", source_dir, "rev-parse", "--verify", "HEAD"]).strip()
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
    tarball = os.path.join(directory, f".{name}.staging")
    write_source(source_dir, commit, f"payroll-{version}", tarball)
    # The buildinfo records the date of the commit, which dates every member.
    date = run(["git", "-C", source_dir, "log", "-1", "--format=%ct", commit]).strip()
    info = buildinfo(debian, version, date, {name: read_bytes(tarball)}, built_with, [], [])
    publish(directory, name, tarball, {f"{name}.buildinfo": info})
    os.remove(tarball)
    print(f"-- {os.path.join(directory, name)}: the source of commit {commit}")


def deb(args):
    """Builds the .deb of the source tarball with dpkg-buildpackage, for this
    machine or the Debian architecture ARCH, in a folder deb-ARCH beside
    DIRECTORY, and puts it in DIRECTORY with dpkg's buildinfo, its SBOM and
    its .sha256."""
    tarball, directory, *host = args
    if not shutil.which("dpkg-buildpackage"):
        fail("the .deb is built by dpkg-buildpackage, in the Debian package dpkg-dev: install it "
             "(apt-get install dpkg-dev), and it names the build dependencies that are missing")
    top = os.path.basename(tarball)[: -len(".tar.gz")]
    architecture = host[0] if host else run(["dpkg", "--print-architecture"]).strip()
    work = os.path.join(os.path.dirname(os.path.abspath(directory)), f"deb-{architecture}")
    shutil.rmtree(work, ignore_errors=True)
    # The folder itself stays where a builder owns it but not its parent.
    os.makedirs(work, exist_ok=True)
    with tarfile.open(tarball) as archive:
        archive.extractall(work)
    tree = os.path.join(work, top)
    shutil.copytree(os.path.join(tree, "packaging", "debian"), os.path.join(tree, "debian"))
    # Only the package itself goes out, so no debug symbols package is made.
    options = " ".join([os.environ.get("DEB_BUILD_OPTIONS", ""), "noautodbgsym"]).strip()
    # A cross build takes Debian's cross profile, under which the cross
    # toolchain is a build dependency: dpkg's buildinfo then names it.
    cross = ["-a", *host, "-Pcross"] if host else []
    built = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b", *cross],
                           cwd=tree, env=dict(os.environ, DEB_BUILD_OPTIONS=options))
    if built.returncode != 0:
        fail(f"dpkg-buildpackage failed in {tree}")
    changelog = dict(re.findall(r"^(Version|Timestamp): (.*)$", run(
        ["dpkg-parsechangelog", "-l", os.path.join(tree, "debian", "changelog")]), re.MULTILINE))
    version = changelog["Version"]
    name = f"payroll_{version}_{architecture}.deb"
    path = os.path.join(work, name)
    os.makedirs(directory, exist_ok=True)
    take_away(directory, name)
    # The build's own settings and link map, in dh's build folder.
    build_dir = glob.glob(os.path.join(tree, "obj-*"))[0]
    settings = settings_of(os.path.join(build_dir, "packaging", "settings.json"))
    settings["linker"] = linker_of(settings["compiler"])
    unpacked = os.path.join(work, "unpacked")
    run(["dpkg-deb", "--extract", path, unpacked])
    settings.update(program=program_in(unpacked), date=changelog["Timestamp"])
    debian = Debian()
    text = sbom(debian, settings, linked(debian, build_dir), deb_depends(path))
    info = read_text(os.path.join(work, f"payroll_{version}_{architecture}.buildinfo"))
    publish(directory, name, path, {f"{name}.cdx.json": text, f"{name}.buildinfo": info})
    print(f"-- {os.path.join(directory, name)}, with dpkg's buildinfo and its SBOM")
