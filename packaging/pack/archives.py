"""The archives: each package written whole from the tree that cpack staged,
every member owned by root, in order, with modes that no umask changes and
dated by the one rule; and the source tarball, from git archive."""

import gzip
import hashlib
import os
import re
import shutil
import subprocess
import tarfile
import time
import zipfile

from common import ENV, SOURCE_DIR, fail, read_bytes, read_text, run, write_text


def staged(top, date):
    """Every directory and file under TOP, sorted, each dated DATE and given
    0755 if a directory or in a bin directory, else 0644."""
    paths = [top] + [os.path.join(d, name) for d, ds, fs in os.walk(top) for name in ds + fs]
    for path in paths:
        program = os.path.basename(os.path.dirname(path)) == "bin"
        os.chmod(path, 0o755 if os.path.isdir(path) or program else 0o644)
        os.utime(path, (date, date))
    return sorted(paths[1:], key=lambda path: os.path.relpath(path, top))


def write_tar_gz(top, date, prefix, out):
    """A tar.gz of TOP under PREFIX/; gzip's header holds no name and no time."""
    with open(out, "wb") as f, \
            gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0, compresslevel=9) as gz, \
            tarfile.open(fileobj=gz, mode="w", format=tarfile.USTAR_FORMAT) as archive:
        for path in staged(top, date):
            member = archive.gettarinfo(path, f"{prefix}/{os.path.relpath(path, top)}")
            member.uid, member.gid, member.uname, member.gname = 0, 0, "root", "root"
            if member.isfile():
                with open(path, "rb") as data:
                    archive.addfile(member, data)
            else:
                archive.addfile(member)


def write_zip(top, date, prefix, out):
    """A zip of TOP under PREFIX/, dated in UTC, with Unix modes."""
    with zipfile.ZipFile(out, "w") as archive:
        for path in staged(top, date):
            directory = os.path.isdir(path)
            member = zipfile.ZipInfo(f"{prefix}/{os.path.relpath(path, top)}" + "/" * directory,
                                     time.gmtime(date)[:6])
            member.create_system = 3
            member.external_attr = (os.stat(path).st_mode & 0xFFFF) << 16 | (0x10 * directory)
            if directory:
                archive.writestr(member, b"")
            else:
                member.compress_type = zipfile.ZIP_DEFLATED
                with open(path, "rb") as data:
                    archive.writestr(member, data.read(), compresslevel=9)


def write_deb(top, date, settings, out):
    """A .deb of TOP made by dpkg-deb, as Debian's own are; its Depends is what
    dpkg-shlibdeps finds that the program needs."""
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
    fields = [("Package", "payroll"), ("Version", settings["version"]),
              ("Architecture", settings["architecture"]),
              ("Maintainer", f"{settings['publisher']} <{settings['contact']}>"),
              ("Installed-Size", str(size)), ("Depends", depends.group(1)),
              ("Section", "utils"), ("Priority", "optional"),
              ("Homepage", settings["homepage"]), ("Description", settings["description"])]
    details = read_text(os.path.join(SOURCE_DIR, "packaging", "linux", "description"))
    control = os.path.join(top, "DEBIAN")
    os.makedirs(control)
    write_text(os.path.join(control, "control"), "".join(f"{k}: {v}\n" for k, v in fields if v)
               + "".join(f" {line}\n" if line else " .\n" for line in details.splitlines()))
    write_text(os.path.join(control, "md5sums"), "".join(
        f"{hashlib.md5(read_bytes(path)).hexdigest()}  {os.path.relpath(path, top)}\n"
        for path in filter(os.path.isfile, files)))
    staged(control, date)
    # dpkg-deb dates its own members by SOURCE_DATE_EPOCH.
    run(["dpkg-deb", "--root-owner-group", "-Zgzip", "--build", top, out],
        env=dict(ENV, SOURCE_DATE_EPOCH=str(date)))
    shutil.rmtree(control)


def write_source(source_dir, commit, prefix, out):
    """A tar.gz of COMMIT under PREFIX/, as git archive gives it: every member
    dated by the commit."""
    archive = subprocess.Popen(["git", "-C", source_dir, "-c", "tar.umask=0022", "archive",
                                "--format=tar", f"--prefix={prefix}/", commit],
                               stdout=subprocess.PIPE, env=ENV)
    with open(out, "wb") as f:
        packed = subprocess.run(["gzip", "-9n"], stdin=archive.stdout, stdout=f, env=ENV)
    if archive.wait() != 0 or packed.returncode != 0:
        fail(f"git archive of {commit} could not be packed")
