// payroll-week's week folder: the reports, the register and the tool's own
// record of what it wrote. Nothing else in the tool makes, removes or
// replaces a file there.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "week.h"

namespace {

const char *const recordName = "payroll-week.record";
// The second keeps each report's size and digest; a folder of the first is
// read, and its record written anew as a second.
const char *const recordHeader = "payroll-week record 2";
const char *const firstRecordHeader = "payroll-week record 1";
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
           (errno == ELOOP ? linkRefused : std::strerror(errno));
  }
  std::string why = regularFault(fd);
  if (!why.empty()) {
    close(fd);
    return shownPath(path) + ": " + why;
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

// Writes TEXT, NUL bytes and all; a fault stays in the stream's error,
// which closeWritten finds.
void put(std::FILE *file, const std::string &text) {
  (void)std::fwrite(text.data(), 1, text.size(), file);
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

std::string answersOf(const Employee &employee) {
  std::string answers;
  for (const std::string &answer : employee.typed) {
    answers += (answers.empty() ? "" : "\t") + escaped(answer);
  }
  return answers;
}

std::string hex(std::uint64_t value) {
  char text[17];
  (void)std::snprintf(text, sizeof text, "%016llx",
                      static_cast<unsigned long long>(value));
  return text;
}

// The record's line of a report, with its size and digest, and without its
// line end; its answers as the record escapes them.
std::string recordLine(std::int32_t number, const Written &report,
                       const std::string &answers) {
  return "report\t" + std::to_string(number) + "\t" +
         (report.accepted ? "1" : "0") + "\t" + std::to_string(report.size) +
         "\t" + hex(report.bytes) + "\t" + answers;
}

// A record's report line: its number, what it says, and its answers.
bool parseLine(const std::string &line, int version, std::int32_t &number,
               Written &report, std::string &answers) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (int k = 0; k < (version == 1 ? 3 : 5); ++k) {
    std::size_t tab = line.find('\t', at);
    if (tab == std::string::npos) {
      return false;
    }
    fields.push_back(line.substr(at, tab - at));
    at = tab + 1;
  }
  if (fields[0] != "report" || !numberOf(fields[1], number)) {
    return false;
  }
  answers = line.substr(at);
  report.accepted = fields[2] == "1";
  report.answers = digest(answers);
  report.line = digest(line);
  if (version > 1) {
    report.size = std::strtoull(fields[3].c_str(), nullptr, 10);
    report.bytes = std::strtoull(fields[4].c_str(), nullptr, 16);
  }
  return true;
}

fs::path recordPath(const WeekFolder &folder) {
  return folder.path / recordName;
}

// Opens the record, if there is one, past its header: its version, 0 if
// there is none, or -1 with why.
int openRecord(const WeekFolder &folder, File &in, std::string &why) {
  fs::path record = recordPath(folder);
  Kind kind = Kind::absent;
  if (!kindOf(record, kind, why)) {
    why = shownPath(record) + ": " + why;
    return -1;
  }
  why.clear();
  if (kind == Kind::absent) {
    return 0;
  }
  in = openToRead(record, false, why);
  std::string line;
  if (!in) {
    why = shownPath(record) + ": " + why;
    return -1;
  }
  if (!readLine(in.get(), line) ||
      (line != recordHeader && line != firstRecordHeader)) {
    why = shownPath(record) + ": not a record of payroll-week's";
    return -1;
  }
  return line == recordHeader ? 2 : 1;
}

// Reads the folder's record: its --since, its accepted missing employees
// and the reports that it wrote.
std::string readRecord(WeekFolder &folder) {
  File in;
  std::string why;
  int version = openRecord(folder, in, why);
  if (version <= 0) {
    return why;
  }
  folder.written.clear();
  for (std::string line; readLine(in.get(), line);) {
    std::int32_t number = 0;
    Written report;
    std::string answers;
    if (line.compare(0, 6, "since\t") == 0) {
      folder.since = line.substr(6);
    } else if (line.compare(0, 8, "missing\t") == 0 &&
               numberOf(line.substr(8), number)) {
      folder.missingAccepted.insert(number);
    } else if (parseLine(line, version, number, report, answers)) {
      folder.written[number] = report;
    }
  }
  if (std::ferror(in.get())) {
    return shownPath(recordPath(folder)) + ": " + std::strerror(errno);
  }
  // A first record kept no sizes: its reports are taken as they are now.
  for (auto &entry : folder.written) {
    File report = version == 1
                      ? openToRead(reportPath(folder, entry.first), false, why)
                      : File();
    Sum sum;
    if (report && readSum(report.get(), sum, why)) {
      entry.second.size = sum.size;
      entry.second.bytes = sum.digest;
    }
  }
  return "";
}

fs::path registerPart(const WeekFolder &folder) {
  return folder.path / (std::string(registerName) + ".part");
}

// Writes the folder's record anew: its header, the week's --since, the
// missing employees ACCEPTED, and the newest line of each report that the
// folder's WRITTEN still names, read a line at a time. Returns why it
// could not, or "".
std::string compact(WeekFolder &folder,
                    const std::set<std::int32_t> &accepted) {
  fs::path record = recordPath(folder);
  fs::path part = record;
  part += ".part";
  File in;
  std::string why;
  int version = openRecord(folder, in, why);
  File out = version < 0 ? File() : makeNew(part, why);
  if (!out) {
    return version < 0 ? why
                       : shownPath(record) + ": could not be written: " + why;
  }
  std::string text = std::string(recordHeader) + "\n";
  if (!folder.since.empty()) {
    text += "since\t" + folder.since + "\n";
  }
  for (std::int32_t number : accepted) {
    text += "missing\t" + std::to_string(number) + "\n";
  }
  put(out.get(), text);
  for (auto &entry : folder.written) {
    entry.second.kept = false;
  }
  for (std::string line; version > 0 && readLine(in.get(), line);) {
    std::int32_t number = 0;
    Written report;
    std::string answers;
    if (!parseLine(line, version, number, report, answers)) {
      continue;
    }
    auto entry = folder.written.find(number);
    if (entry != folder.written.end() && !entry->second.kept &&
        entry->second.line == report.line) {
      entry->second.kept = true;
      std::string kept = recordLine(number, entry->second, answers);
      entry->second.line = digest(kept);
      put(out.get(), kept + "\n");
    }
  }
  // Windows replaces no file that is open, this one's reader included.
  bool read = !in || !std::ferror(in.get());
  in.reset();
  bool written = closeWritten(out);
  std::error_code renamed;
  if (written && read) {
    fs::rename(part, record, renamed);
  }
  if (!written || !read || renamed) {
    removeFile(part);
    return shownPath(record) + ": could not be written: " +
           (renamed ? renamed.message() : std::strerror(errno));
  }
  return "";
}

// A file under one of the tool's names must be the tool's own kind: a
// regular file, or none. Why it is not, or "", and what KIND it is.
std::string ownName(const fs::path &path, Kind &kind) {
  std::string why;
  if (!kindOf(path, kind, why)) {
    kind = Kind::other;
    return shownPath(path) + ": " + why;
  }
  return kind == Kind::absent || kind == Kind::regular
             ? ""
             : shownPath(path) + ": " + kindFault(kind) + ": move it away";
}

} // namespace

fs::path reportPath(const WeekFolder &folder, std::int32_t number) {
  return folder.path / (std::to_string(number) + ".txt");
}

fs::path madePath(const WeekFolder &folder, std::int32_t number) {
  return folder.path / (std::to_string(number) + ".txt.part");
}

std::string openFolder(WeekFolder &folder, bool lock) {
  Kind kind = Kind::absent;
  std::string why;
  if (!kindOf(folder.path, kind, why, true)) {
    return shownPath(folder.path) + ": " + why;
  }
  if (kind == Kind::absent) {
    return ""; // made once the week is known to run
  }
  if (kind != Kind::folder) {
    return shownPath(folder.path) + ": not a folder";
  }
  Kind record = Kind::absent;
  if (!kindOf(recordPath(folder), record, why)) {
    return shownPath(recordPath(folder)) + ": " + why;
  }
  if (record == Kind::absent && !emptyButLock(folder.path)) {
    return shownPath(folder.path) +
           " already holds files, and no record of payroll-week's: name a new "
           "or empty folder for the week, and nothing in this one is touched";
  }
  for (const fs::path &name :
       {recordPath(folder), folder.path / registerName}) {
    Kind found = Kind::absent;
    why = ownName(name, found);
    if (!why.empty()) {
      return why;
    }
  }
  // The lock first: another run may be writing the record. Reading alone,
  // the record is taken as it is.
  why = lock ? takeLock(folder) : "";
  return why.empty() ? readRecord(folder) : why;
}

std::string beginWriting(WeekFolder &folder) {
  std::string why;
  if (folder.lock < 0) {
    // A new folder, or one that another run made meanwhile: locked, then
    // its record read again.
    if (!makeFolder(folder.path, why)) {
      return shownPath(folder.path) + ": " + why;
    }
    std::string since = folder.since;
    why = takeLock(folder);
    why = why.empty() ? readRecord(folder) : why;
    if (!why.empty()) {
      return why;
    }
    folder.since = since.empty() ? folder.since : since;
  }
  // The names that only this tool makes, left by a week cut short; a link
  // there is taken away, never followed.
  std::error_code error;
  for (fs::directory_iterator it(folder.path, error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    bool made = name.size() > 9 &&
                name.compare(name.size() - 9, 9, ".txt.part") == 0 &&
                name.find_first_not_of("-0123456789") == name.size() - 9;
    if (made || name == std::string(registerName) + ".part" ||
        name == std::string(recordName) + ".part") {
      removeFile(it->path());
    }
  }
  if (error) {
    return shownPath(folder.path) + ": " + error.message();
  }
  why = compact(folder, folder.missingAccepted);
  if (!why.empty()) {
    return why;
  }
  // The record is written as each report is made, before its rename: a week
  // cut short leaves no report that the record does not name.
  folder.record = openToAppend(recordPath(folder), why);
  folder.rows = folder.record ? makeNew(registerPart(folder), why) : File();
  if (!folder.rows) {
    return shownPath(folder.record ? registerPart(folder)
                                   : recordPath(folder)) +
           ": " + why;
  }
  put(folder.rows.get(), registerHeader());
  return "";
}

std::uint64_t answersDigest(const Employee &employee) {
  return digest(answersOf(employee));
}

bool madeFrom(const WeekFolder &folder, const Employee &employee) {
  auto found = folder.written.find(employee.number);
  return employee.numbered && found != folder.written.end() &&
         found->second.answers == answersDigest(employee);
}

Kind readOwnReport(const WeekFolder &folder, std::int32_t number, Sum &sum,
                   std::string &why) {
  fs::path path = reportPath(folder, number);
  Kind kind = Kind::absent;
  why = ownName(path, kind);
  if (!why.empty() || kind == Kind::absent) {
    return kind;
  }
  auto found = folder.written.find(number);
  if (found == folder.written.end()) {
    why = shownPath(path) +
          " is there, and payroll-week did not write it: move it away";
    return kind;
  }
  File file = openToRead(path, false, why);
  if (!file || !readSum(file.get(), sum, why)) {
    why = shownPath(path) + ": " + why;
    return Kind::other;
  }
  if (sum.size != found->second.size || sum.digest != found->second.bytes) {
    why = shownPath(path) + " was changed after payroll-week wrote it: move "
                            "it away or delete it, then run again";
  }
  return kind;
}

File makeReport(const WeekFolder &folder, std::int32_t number,
                std::string &why) {
  File made = makeNew(madePath(folder, number), why);
  if (!made) {
    why = shownPath(madePath(folder, number)) + ": " + why;
  }
  return made;
}

std::string keepReport(WeekFolder &folder, const Employee &employee,
                       bool accepted, const Sum &sum) {
  // What was under the report's name was looked at before the run; a link
  // put there since is replaced by the rename, never written through.
  fs::path path = reportPath(folder, employee.number);
  Written report;
  report.accepted = accepted;
  report.size = sum.size;
  report.bytes = sum.digest;
  report.answers = answersDigest(employee);
  std::string line = recordLine(employee.number, report, answersOf(employee));
  report.line = digest(line);
  std::error_code renamed;
  put(folder.record.get(), line + "\n");
  bool recorded = std::fflush(folder.record.get()) == 0 &&
                  !std::ferror(folder.record.get());
  if (recorded) {
    fs::rename(madePath(folder, employee.number), path, renamed);
  }
  if (!recorded || renamed) {
    dropMade(folder, employee.number);
    return shownPath(!recorded ? recordPath(folder) : path) + ": " +
           (renamed ? renamed.message() : "could not be written");
  }
  folder.written[employee.number] = report;
  return "";
}

void reRecord(WeekFolder &folder, bool accepted, const Employee &employee) {
  Written &report = folder.written[employee.number];
  if (accepted != report.accepted) {
    report.accepted = accepted;
    std::string line = recordLine(employee.number, report, answersOf(employee));
    report.line = digest(line);
    put(folder.record.get(), line + "\n");
  }
}

void dropMade(const WeekFolder &folder, std::int32_t number) {
  removeFile(madePath(folder, number));
}

namespace {

// Takes away the report under NUMBER if it is the one that the tool wrote;
// one changed since is left, and no longer the tool's.
void dropOwn(const WeekFolder &folder, std::int32_t number) {
  Sum sum;
  std::string why;
  if (readOwnReport(folder, number, sum, why) == Kind::regular && why.empty()) {
    removeFile(reportPath(folder, number));
  }
}

} // namespace

void dropReport(WeekFolder &folder, std::int32_t number) {
  if (folder.written.count(number)) {
    dropOwn(folder, number);
    folder.written.erase(number);
  }
}

void dropAbsent(WeekFolder &folder, const std::vector<std::int32_t> &numbers) {
  for (auto it = folder.written.begin(); it != folder.written.end();) {
    if (!present(numbers, it->first)) {
      dropOwn(folder, it->first);
      it = folder.written.erase(it);
    } else {
      ++it;
    }
  }
}

void writeRow(const WeekFolder &folder, const std::string &row) {
  put(folder.rows.get(), row);
}

std::string finishWriting(WeekFolder &folder, std::string &recordFault) {
  bool appended = closeWritten(folder.record);
  recordFault = compact(folder, folder.missingAcceptedNow);
  if (!appended && recordFault.empty()) {
    recordFault = shownPath(recordPath(folder)) + ": could not be written";
  }
  bool written = closeWritten(folder.rows);
  int cause = errno;
  std::error_code replaced;
  if (written) {
    fs::rename(registerPart(folder), folder.path / registerName, replaced);
  }
  if (!written || replaced) {
    removeFile(registerPart(folder));
    return shownPath(folder.path / registerName) + ": could not be written: " +
           (replaced ? replaced.message() +
                           " (if it is open in another program, close it)"
                     : std::string(std::strerror(cause))) +
           "; the register before it is as it was";
  }
  return "";
}

std::string writeFault(std::FILE *made) {
  std::string probe(4096, '\n');
  bool wrote =
      std::fwrite(probe.data(), 1, probe.size(), made) == probe.size() &&
      std::fflush(made) == 0;
  return wrote ? "" : std::strerror(errno);
}
