"""The archives: each standalone package written whole from the tree that
cpack staged, every member owned by root, in order, with modes that no umask
changes and dated by the one rule; and the source tarball, from git archive."""

import gzip
import os
import subprocess
import tarfile
import time
import zipfile

from common import ENV, fail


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
