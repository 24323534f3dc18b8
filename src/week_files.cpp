// payroll-week's files: every file that it opens. A file of the week's
// folder is opened as the tool's own: never through a link, read only if it
// is a regular file, and made only under a name where nothing is. What a
// path is, is asked of the system without following a link and, on a
// 32-bit build, with 64-bit times: a folder dated after 2038 is a folder.
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "week.h"

const char *const linkRefused = "a link, which payroll-week does not follow";

namespace {

const char *const notRegular = "not a regular file";

#ifdef _WIN32

// A name surrogate (a symbolic link, a junction) is a link; any other
// reparse point, such as a OneDrive file, is the file itself.
bool isLink(HANDLE handle, bool &reparse, bool &folder) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag,
                                    sizeof tag)) {
    return false;
  }
  reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return reparse && IsReparseTagNameSurrogate(tag.ReparseTag);
}

HANDLE openHandle(const fs::path &path, DWORD access, DWORD disposition,
                  DWORD flags) {
  return CreateFileW(path.c_str(), access,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags,
                     nullptr);
}

// Said as the C runtime says it, but for a file that another program holds.
std::string openFault(DWORD code) {
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
    return systemMessage(code) +
           " (if it is open in another program, close it)";
  }
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
             ? std::strerror(ENOENT)
         : code == ERROR_ACCESS_DENIED ? std::strerror(EACCES)
         : code == ERROR_FILE_EXISTS   ? std::strerror(EEXIST)
                                       : systemMessage(code);
}

// HANDLE as a C stream of MODE; closed, with why, if it cannot be one.
File streamOf(HANDLE handle, int flags, const char *mode, std::string &why) {
  int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                           _O_BINARY | flags);
  if (fd < 0) {
    CloseHandle(handle);
    why = std::strerror(errno);
    return File();
  }
  File file(_fdopen(fd, mode));
  if (!file) {
    why = std::strerror(errno);
    _close(fd);
  }
  return file;
}

// An existing file, opened for ACCESS: null, with why, unless it is a
// regular file reached as FOLLOW allows.
File openExisting(const fs::path &path, DWORD access, bool follow,
                  const char *mode, std::string &why) {
  HANDLE handle = openHandle(path, access, OPEN_EXISTING,
                             follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  bool reparse = false, folder = false;
  if (handle != INVALID_HANDLE_VALUE && isLink(handle, reparse, folder)) {
    CloseHandle(handle);
    why = linkRefused;
    return File();
  }
  if (handle != INVALID_HANDLE_VALUE && reparse && !follow) {
    // The file behind a reparse point that is no link.
    CloseHandle(handle);
    handle = openHandle(path, access, OPEN_EXISTING, 0);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    why = openFault(GetLastError());
    return File();
  }
  if (folder || GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    why = notRegular;
    return File();
  }
  return streamOf(handle, access == GENERIC_READ ? _O_RDONLY : _O_APPEND, mode,
                  why);
}

#else

// What the system says of a descriptor or a path: statx's 64-bit times
// work where a 32-bit stat fails with EOVERFLOW.
int modeOf(int at, const char *path, int flags, unsigned &mode) {
  struct statx status = {};
  if (statx(at, path, flags, STATX_TYPE | STATX_MODE, &status) == 0) {
    mode = status.stx_mode;
    return 0;
  }
  if (errno != ENOSYS) {
    return errno;
  }
  // A kernel or an emulator without statx.
  struct stat old = {};
  if (fstatat(at, path, &old, flags) != 0) {
    return errno;
  }
  mode = old.st_mode;
  return 0;
}

// Opens PATH with FLAGS, never blocking on a FIFO, which O_NONBLOCK keeps
// from waiting and does nothing to a regular file: null, with why, unless
// it is a regular file. A file that O_EXCL made is one.
File openRegular(const fs::path &path, int flags, const char *mode,
                 std::string &why, mode_t permissions = 0) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, permissions);
  if (fd < 0) {
    why = errno == ELOOP && (flags & O_NOFOLLOW) ? linkRefused
                                                 : std::strerror(errno);
    return File();
  }
  why = (flags & O_EXCL) ? "" : regularFault(fd);
  if (!why.empty()) {
    close(fd);
    return File();
  }
  File file(fdopen(fd, mode));
  if (!file) {
    why = std::strerror(errno);
    close(fd);
  }
  return file;
}

#endif

} // namespace

#ifndef _WIN32
std::string regularFault(int fd) {
  unsigned type = 0;
  int fault = modeOf(fd, "", AT_EMPTY_PATH, type);
  return fault != 0 ? std::strerror(fault) : S_ISREG(type) ? "" : notRegular;
}
#endif

#ifdef _WIN32
std::string systemMessage(unsigned long code) {
  wchar_t *text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0,
                 nullptr);
  std::string message = text ? trimmed(fs::path(text).u8string())
                             : "error " + std::to_string(code);
  LocalFree(text);
  return message;
}
#endif

File openToRead(const fs::path &path, bool followLink, std::string &why) {
#ifdef _WIN32
  return openExisting(path, GENERIC_READ, followLink, "rb", why);
#else
  return openRegular(path, O_RDONLY | (followLink ? 0 : O_NOFOLLOW), "rb", why);
#endif
}

File openToAppend(const fs::path &path, std::string &why) {
#ifdef _WIN32
  return openExisting(path, FILE_APPEND_DATA, false, "ab", why);
#else
  return openRegular(path, O_WRONLY | O_APPEND | O_NOFOLLOW, "ab", why);
#endif
}

File makeNew(const fs::path &path, std::string &why) {
#ifdef _WIN32
  // CREATE_NEW fails on whatever is there, a link included.
  HANDLE handle = openHandle(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                             FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) {
    why = openFault(GetLastError());
    return File();
  }
  File file = streamOf(handle, 0, "w+b", why);
#else
  // O_EXCL fails on whatever is there, a link included.
  File file = openRegular(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, "w+b",
                          why, 0666);
#endif
  if (!file && why.empty()) {
    why = std::strerror(errno);
  }
  return file;
}

bool closeWritten(File &file) {
  std::FILE *stream = file.release();
  bool flushed = stream && std::fflush(stream) == 0 && !std::ferror(stream);
  return (stream && std::fclose(stream) == 0) && flushed;
}

bool kindOf(const fs::path &path, Kind &kind, std::string &why,
            bool followLink) {
#ifdef _WIN32
  HANDLE handle = openHandle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                             (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT) |
                                 FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    kind = Kind::absent;
    bool absent = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    why = absent ? "" : systemMessage(code);
    return absent;
  }
  bool reparse = false, folder = false;
  bool link = isLink(handle, reparse, folder);
  DWORD type = GetFileType(handle);
  CloseHandle(handle);
  kind = link                     ? Kind::link
         : folder                 ? Kind::folder
         : type == FILE_TYPE_DISK ? Kind::regular
                                  : Kind::other;
  return true;
#else
  unsigned mode = 0;
  int fault = modeOf(AT_FDCWD, path.c_str(),
                     followLink ? 0 : AT_SYMLINK_NOFOLLOW, mode);
  kind = fault != 0      ? Kind::absent
         : S_ISREG(mode) ? Kind::regular
         : S_ISDIR(mode) ? Kind::folder
         : S_ISLNK(mode) ? Kind::link
                         : Kind::other;
  why = fault != 0 && fault != ENOENT ? std::strerror(fault) : "";
  return why.empty();
#endif
}

std::string kindFault(Kind kind) {
  return kind == Kind::link     ? linkRefused
         : kind == Kind::folder ? "a folder, not a file"
                                : notRegular;
}

bool everyoneWrites(const fs::path &folder) {
#ifdef _WIN32
  (void)folder;
  return false; // an access list, which no mode bit tells
#else
  unsigned mode = 0;
  return modeOf(AT_FDCWD, folder.c_str(), 0, mode) == 0 &&
         (mode & S_IWOTH) != 0;
#endif
}

bool makeFolder(const fs::path &path, std::string &why) {
#ifdef _WIN32
  std::error_code error;
  fs::create_directories(path, error);
  why = error ? error.message() : "";
  return !error;
#else
  // Each missing parent in turn; libstdc++'s own asks stat, which a 32-bit
  // build fails on a folder dated after 2038.
  if (mkdir(path.c_str(), 0777) == 0) {
    return true;
  }
  int fault = errno;
  if (fault == ENOENT && path.has_relative_path() &&
      path.parent_path() != path && makeFolder(path.parent_path(), why)) {
    if (mkdir(path.c_str(), 0777) == 0) {
      return true;
    }
    fault = errno;
  }
  Kind kind = Kind::absent;
  std::string ignored;
  if (fault == EEXIST && kindOf(path, kind, ignored) && kind == Kind::folder) {
    return true;
  }
  why = fault == EEXIST ? "not a folder" : std::strerror(fault);
  return false;
#endif
}

bool removeFile(const fs::path &path) {
#ifdef _WIN32
  return DeleteFileW(path.c_str()) != 0;
#else
  // unlink takes a link away, never what it points at.
  return unlink(path.c_str()) == 0;
#endif
}

bool readLine(std::FILE *file, std::string &line) {
  line.clear();
  for (int c; (c = std::getc(file)) != EOF;) {
    if (c == '\n') {
      return true;
    }
    line += static_cast<char>(c);
  }
  return !line.empty() && !std::ferror(file);
}

bool readWhole(const fs::path &path, std::string &text, std::string &why) {
  File file = openToRead(path, true, why);
  Sum sum;
  return file && readSum(file.get(), sum, why, &text);
}

bool readSum(std::FILE *file, Sum &sum, std::string &why, std::string *text) {
  sum = Sum();
  char piece[1 << 14];
  for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, file));) {
    std::string bytes(piece, got);
    sum.size += got;
    sum.digest = digest(bytes, sum.digest);
    // Only the end of a report is read, whatever came before it.
    sum.tail += bytes;
    if (sum.tail.size() > 2 * sizeof piece && !text) {
      sum.tail.erase(0, sum.tail.size() - sizeof piece);
    }
  }
  if (text) {
    text->swap(sum.tail);
  }
  if (std::ferror(file)) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}
