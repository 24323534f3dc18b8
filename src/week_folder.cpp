// payroll-week's week folder: the reports, the register and the tool's own
// record of what it wrote. Nothing else in the tool makes, removes or
// replaces a file there.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "week.h"

namespace {

const char *const recordName = "payroll-week.record";
const char *const recordHeader = "payroll-week record 1";
// Held by one run at a time; it stays, and is never counted as the week's.
const char *const lockName = "payroll-week.lock";
const char *const lockedOut = "another payroll-week is running on this folder";

// Takes the folder's lock, never through a link: why it cannot, or "".
std::string takeLock(WeekFolder &folder) {
  fs::path path = folder.path / lockName;
#ifdef _WIN32
  HANDLE handle = CreateFileW(
      path.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return shownPath(path) + ": cannot be opened (error " +
           std::to_string(GetLastError()) + ")";
  }
  OVERLAPPED whole = {};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                  0, 1, 0, &whole)) {
    DWORD code = GetLastError();
    CloseHandle(handle);
    return code == ERROR_LOCK_VIOLATION
               ? std::string(lockedOut)
               : shownPath(path) + ": cannot be locked (error " +
                     std::to_string(code) + ")";
  }
  folder.lock = reinterpret_cast<std::intptr_t>(handle);
#else
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    return shownPath(path) + ": " +
           (errno == ELOOP ? "a link, which payroll-week does not follow"
                           : std::strerror(errno));
  }
  struct stat status = {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return shownPath(path) + ": not a file of payroll-week's";
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int cause = errno;
    close(fd);
    return cause == EWOULDBLOCK ? std::string(lockedOut)
                                : shownPath(path) + ": " + std::strerror(cause);
  }
  folder.lock = fd;
#endif
  return "";
}

// True when the folder holds nothing but the lock.
bool emptyButLock(const fs::path &path) {
  std::error_code error;
  for (fs::directory_iterator it(path, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename() != lockName) {
      return false;
    }
  }
  return !error;
}

// Reads the folder's record: its --since and the reports that it wrote.
std::string readRecord(WeekFolder &folder) {
  std::error_code error;
  fs::path record = folder.path / recordName;
  auto inOnHeap = std::make_unique<std::ifstream>(record, std::ios::binary);
  std::ifstream &in = *inOnHeap;
  std::string line;
  if (fs::exists(record, error) &&
      (!std::getline(in, line) || line != recordHeader)) {
    return shownPath(record) + ": not a record of payroll-week's";
  }
  folder.written.clear();
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, number, accepted;
    std::getline(fields, kind, '\t');
    if (kind == "since") {
      folder.since = line.substr(6);
    } else if (kind == "report" && std::getline(fields, number, '\t') &&
               std::getline(fields, accepted, '\t')) {
      folder.written[static_cast<std::int32_t>(
          std::strtol(number.c_str(), nullptr, 10))] = {digest(line + "\n"),
                                                        accepted == "1"};
    }
  }
  if (in.bad()) {
    return shownPath(record) + ": " + std::strerror(errno);
  }
  return "";
}

fs::path registerPart(const WeekFolder &folder) {
  return folder.path / (std::string(registerName) + ".part");
}

// The record's escaping of an answer: a backslash, a tab and a line end.
std::string escaped(const std::string &text) {
  std::string out;
  for (char c : text) {
    out += c == '\\'   ? "\\\\"
           : c == '\t' ? "\\t"
           : c == '\n' ? "\\n"
                       : std::string(1, c);
  }
  return out;
}

// Writes the folder's record anew from what it holds: its header, the
// week's --since, and the newest line of each report that the folder's
// WRITTEN still names, read a line at a time. Returns why it could not, or
// "".
std::string compact(WeekFolder &folder) {
  fs::path record = folder.path / recordName;
  fs::path part = record;
  part += ".part";
  // On the heap, as the folder's own streams are.
  auto inOnHeap = std::make_unique<std::ifstream>(record, std::ios::binary);
  auto outOnHeap =
      std::make_unique<std::ofstream>(part, std::ios::binary | std::ios::trunc);
  std::ifstream &in = *inOnHeap;
  std::ofstream &out = *outOnHeap;
  if (!out) {
    return shownPath(record) +
           ": could not be written: " + std::strerror(errno);
  }
  out << recordHeader << "\n";
  if (!folder.since.empty()) {
    out << "since\t" << folder.since << "\n";
  }
  for (auto &entry : folder.written) {
    entry.second.kept = false;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 7, "report\t") != 0) {
      continue;
    }
    auto entry = folder.written.find(
        static_cast<std::int32_t>(std::strtol(line.c_str() + 7, nullptr, 10)));
    if (entry != folder.written.end() && !entry->second.kept &&
        entry->second.line == digest(line + "\n")) {
      entry->second.kept = true;
      out << line << "\n";
    }
  }
  // Windows replaces no file that is open, this one's reader included.
  bool read = !in.bad();
  in.close();
  out.close();
  std::error_code renamed;
  if (out && read) {
    fs::rename(part, record, renamed);
  }
  if (!out || !read || renamed) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return shownPath(record) + ": could not be written: " +
           (renamed ? renamed.message() : std::strerror(errno));
  }
  return "";
}

} // namespace

fs::path reportPath(const WeekFolder &folder, std::int32_t number) {
  return folder.path / (std::to_string(number) + ".txt");
}

fs::path madePath(const WeekFolder &folder, std::int32_t number) {
  return folder.path / (std::to_string(number) + ".txt.part");
}

std::string openFolder(WeekFolder &folder, bool lock) {
  std::error_code error;
  fs::path record = folder.path / recordName;
  bool exists = fs::exists(folder.path, error);
  if (exists && !fs::is_directory(folder.path, error)) {
    return shownPath(folder.path) + ": not a folder";
  }
  if (exists && !fs::exists(record, error) && !emptyButLock(folder.path)) {
    return shownPath(folder.path) +
           " already holds files, and no record of payroll-week's: name a new "
           "or empty folder for the week, and nothing in this one is touched";
  }
  if (!exists) {
    return ""; // made once the week is known to run
  }
  // The lock first: another run may be writing the record. Reading alone,
  // the record is taken as it is.
  std::string why = lock ? takeLock(folder) : "";
  return why.empty() ? readRecord(folder) : why;
}

std::string beginWriting(WeekFolder &folder) {
  std::error_code error;
  if (folder.lock < 0) {
    // A new folder, or one that another run made meanwhile: locked, then
    // its record read again.
    if (!fs::exists(folder.path, error) &&
        !fs::create_directories(folder.path, error)) {
      return shownPath(folder.path) + ": " + error.message();
    }
    std::string since = folder.since;
    std::string why = takeLock(folder);
    why = why.empty() ? readRecord(folder) : why;
    if (!why.empty()) {
      return why;
    }
    folder.since = since.empty() ? folder.since : since;
  }
  // The names that only this tool makes, left by a week cut short.
  for (fs::directory_iterator it(folder.path, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.size() > 9 && name.compare(name.size() - 9, 9, ".txt.part") == 0 &&
        name.find_first_not_of("-0123456789") == name.size() - 9) {
      fs::remove(it->path(), error);
    }
  }
  std::string why = compact(folder);
  if (!why.empty()) {
    return why;
  }
  // The record is written as each report is made, before its rename: a week
  // cut short leaves no report that the record does not name.
  folder.record->open(folder.path / recordName,
                      std::ios::binary | std::ios::app);
  folder.rows->open(registerPart(folder), std::ios::binary | std::ios::trunc);
  *folder.rows << registerHeader();
  return "";
}

std::string recordLine(const Employee &employee, bool accepted) {
  std::string line = "report\t" + std::to_string(employee.number) + "\t" +
                     (accepted ? "1" : "0");
  for (const std::string &answer : employee.typed) {
    line += "\t" + escaped(answer);
  }
  return line + "\n";
}

bool madeFrom(const WeekFolder &folder, const Employee &employee) {
  auto found = folder.written.find(employee.number);
  return employee.numbered && found != folder.written.end() &&
         (found->second.line == digest(recordLine(employee, false)) ||
          found->second.line == digest(recordLine(employee, true)));
}

bool holdsReport(const WeekFolder &folder, std::int32_t number) {
  std::error_code error;
  return fs::exists(reportPath(folder, number), error);
}

std::string keepReport(WeekFolder &folder, std::int32_t number,
                       const std::string &line, bool accepted) {
  std::ofstream &record = *folder.record;
  std::error_code renamed;
  record << line;
  record.flush();
  if (record) {
    fs::rename(madePath(folder, number), reportPath(folder, number), renamed);
  }
  if (!record || renamed) {
    return shownPath(!record ? folder.path / recordName
                             : reportPath(folder, number)) +
           ": " + (renamed ? renamed.message() : "could not be written");
  }
  folder.written[number] = {digest(line), accepted};
  return "";
}

void reRecord(WeekFolder &folder, bool accepted, const Employee &employee) {
  if (accepted != folder.written[employee.number].accepted) {
    std::string line = recordLine(employee, accepted);
    *folder.record << line;
    folder.written[employee.number] = {digest(line), accepted};
  }
}

void dropMade(const WeekFolder &folder, std::int32_t number) {
  std::error_code error;
  fs::remove(madePath(folder, number), error);
}

void dropReport(WeekFolder &folder, std::int32_t number) {
  std::error_code error;
  if (folder.written.erase(number)) {
    fs::remove(reportPath(folder, number), error);
  }
}

void dropAbsent(WeekFolder &folder, const std::vector<std::int32_t> &numbers) {
  std::error_code error;
  for (auto it = folder.written.begin(); it != folder.written.end();) {
    if (!present(numbers, it->first)) {
      fs::remove(reportPath(folder, it->first), error);
      it = folder.written.erase(it);
    } else {
      ++it;
    }
  }
}

void writeRow(const WeekFolder &folder, const std::string &row) {
  *folder.rows << row;
}

std::string finishWriting(WeekFolder &folder, std::string &recordFault) {
  folder.record->close();
  recordFault = compact(folder);
  std::ofstream &rows = *folder.rows;
  rows.close();
  std::error_code replaced, error;
  if (rows) {
    fs::rename(registerPart(folder), folder.path / registerName, replaced);
  }
  if (!rows || replaced) {
    fs::remove(registerPart(folder), error);
    return shownPath(folder.path / registerName) + ": could not be written: " +
           (replaced ? replaced.message() +
                           " (if it is open in another program, close it)"
                     : std::string(std::strerror(errno))) +
           "; the register before it is as it was";
  }
  return "";
}

std::string writeFault(const WeekFolder &folder, std::int32_t number) {
  std::ofstream probe(madePath(folder, number),
                      std::ios::binary | std::ios::app);
  probe << std::string(4096, '\n');
  probe.flush();
  return probe ? "" : std::strerror(errno);
}
