// payroll-week: pays a week of employees, from a sheet or a folder of answer
// files, by running the payroll beside it once for each; keeps a report per
// employee and the week's register in the week's folder, flags what looks
// wrong, and totals what was paid.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace fs = std::filesystem;

#ifndef PAYROLL_VERSION
#define PAYROLL_VERSION "unknown"
#endif

namespace {

const char *const usage =
    "Usage: payroll-week [OPTION]... INPUT FOLDER\n"
    "       payroll-week --check [OPTION]... INPUT\n"
    "Pays a week: runs payroll once for each employee of INPUT, a sheet (CSV "
    "or\n"
    "tab-separated, with the columns number, name, hours and rate) or a "
    "folder\n"
    "of answer files (*.txt, four answers a file), and keeps each report, the\n"
    "week's register (register.csv) and its own record in FOLDER. Run again "
    "on\n"
    "the same FOLDER after mending the input: only what changed is run.\n"
    "\n"
    "  --check             judge INPUT and show its refusals; run no one\n"
    "  --since=REGISTER    last week's register.csv: flag a changed rate or\n"
    "                      name and a new employee, and list who is missing\n"
    "                      (FOLDER remembers it)\n"
    "  --accept=NUMBER,... mark these employees' checks as seen\n"
    "  --max-hours=HOURS   flag more hours than this (default 60)\n"
    "  --max-rate=RATE     flag a higher rate than this\n"
    "  --max-pay=PAY       flag a higher gross pay than this\n"
    "  --jobs=N            run N employees at once (default: one per core)\n"
    "  --help              show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Exit status: 0 when every employee was paid and nothing needs a check,\n"
    "1 when a row failed, was refused, needs a check or is missing, 2 when "
    "the\n"
    "week could not be run at all.\n";

const char *const registerName = "register.csv";
const char *const recordName = "payroll-week.record";
const char *const recordHeader = "payroll-week record 1";

volatile std::sig_atomic_t interrupted = 0;
// Something that the tool printed did not reach its screen or file.
bool unwritten = false;

// One employee as the input gives it.
struct Employee {
  std::string where; // "row 7", or the answer file's name
  std::array<std::string, 4>
      typed; // number, name, hours, rate, as typed (trimmed)
  std::array<std::string, 4> answers; // what payroll is given
  std::string refusal;   // why payroll is not run for it, if it is not
  std::string note;      // what was read otherwise than typed
  bool numbered = false; // typed[0] is a whole number that fits
  std::int32_t number = 0;
  bool windows1252 = false; // its text is Windows-1252, not UTF-8
};

// What became of one employee: a row of the register.
struct Outcome {
  std::string where, number, name, hours, rate, pay, status, reason;
  bool windows1252 = false;
};

// A report that payroll wrote, read back.
struct Report {
  bool whole = false;
  std::string name, number, hours, rate, pay;
};

// A sum of cents, exact at any size: the digits of its magnitude.
struct Cents {
  bool negative = false;
  std::string digits = "0";
};

// ---- text ----

std::string trimmed(const std::string &text) {
  const char *space = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) {
    return "";
  }
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

bool validUtf8(const std::string &text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    std::size_t more = c < 0x80                ? 0
                       : c >= 0xC2 && c < 0xE0 ? 1
                       : c >= 0xE0 && c < 0xF0 ? 2
                       : c >= 0xF0 && c < 0xF5 ? 3
                                               : 4;
    if (more == 4 || text.size() - i <= more) {
      return false;
    }
    std::uint32_t point = more == 0 ? c : c & (0x7F >> (more + 1));
    for (std::size_t k = 1; k <= more; ++k) {
      unsigned char next = text[i + k];
      if ((next >> 6) != 2) {
        return false;
      }
      point = point << 6 | (next & 0x3F);
    }
    if ((more == 2 && point < 0x800) ||
        (more == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

void appendUtf8(std::string &out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Windows-1252 as UTF-8; its five unused bytes become the C1 controls of
// the same value, which shown() escapes.
std::string fromWindows1252(const std::string &text) {
  static const std::uint16_t high[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (unsigned char c : text) {
    appendUtf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  }
  return out;
}

// Text as UTF-8 for the register and the screen.
std::string asUtf8(const std::string &text, bool windows1252) {
  return windows1252 ? fromWindows1252(text) : text;
}

// What the screen is shown of a name: control characters, C1 controls and
// the marks that reorder text are escaped, so that no name can move the
// cursor, retitle the terminal or turn a line round. Bytes that are not
// UTF-8 are escaped too.
// \xHH for a byte or a control character, \uHHHH for any other.
std::string escape(std::uint32_t point) {
  std::string out = point < 0x100 ? "\\x" : "\\u";
  for (int shift = point < 0x100 ? 4 : 12; shift >= 0; shift -= 4) {
    out += "0123456789abcdef"[point >> shift & 0xF];
  }
  return out;
}

std::string shown(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                                          : 4;
    std::string piece = text.substr(i, length);
    if (length > 1 && (piece.size() < length || !validUtf8(piece))) {
      out += escape(c);
      i += 1;
      continue;
    }
    std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      point = point << 6 | (piece[k] & 0x3F);
    }
    bool control =
        point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0);
    bool reorders = point == 0x061C || point == 0x200E || point == 0x200F ||
                    (point >= 0x202A && point <= 0x202E) ||
                    (point >= 0x2066 && point <= 0x2069);
    out += control || reorders ? escape(point) : piece;
    i += length;
  }
  return out;
}

std::string quoted(const std::string &text, bool windows1252) {
  return "\"" + shown(asUtf8(text, windows1252)) + "\"";
}

// ---- the exact sum of the pays ----

int compareMagnitude(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

std::string stripZeros(const std::string &digits) {
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

void add(Cents &sum, const Cents &amount) {
  const std::string &a = sum.digits, &b = amount.digits;
  std::string result;
  if (sum.negative == amount.negative) {
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
      int digit = carry + (i < a.size() ? a[a.size() - 1 - i] - '0' : 0) +
                  (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
      result.insert(result.begin(), static_cast<char>('0' + digit % 10));
      carry = digit / 10;
    }
    sum.digits = stripZeros(result);
    return;
  }
  // Opposite signs: the smaller magnitude from the larger, with its sign.
  bool larger = compareMagnitude(a, b) >= 0;
  const std::string &big = larger ? a : b, &small = larger ? b : a;
  int borrow = 0;
  for (std::size_t i = 0; i < big.size(); ++i) {
    int digit = (big[big.size() - 1 - i] - '0') - borrow -
                (i < small.size() ? small[small.size() - 1 - i] - '0' : 0);
    borrow = digit < 0;
    result.insert(result.begin(), static_cast<char>('0' + (digit + 10) % 10));
  }
  bool negative = larger ? sum.negative : amount.negative;
  sum.digits = stripZeros(result);
  sum.negative = sum.digits != "0" && negative;
}

// The cents of a report's pay, "$-1234.50"; false if it is not one.
bool centsOf(const std::string &pay, Cents &cents) {
  std::string text = pay.substr(0, 1) == "$" ? pay.substr(1) : "";
  cents.negative = !text.empty() && text[0] == '-';
  std::string digits = text.substr(cents.negative ? 1 : 0);
  std::size_t point = digits.find('.');
  if (point == std::string::npos || point == 0 || digits.size() - point != 3 ||
      digits.find_first_not_of("0123456789.") != std::string::npos ||
      digits.find('.', point + 1) != std::string::npos) {
    return false;
  }
  cents.digits = stripZeros(digits.erase(point, 1));
  cents.negative = cents.negative && cents.digits != "0";
  return true;
}

std::string dollars(const Cents &cents) {
  std::string digits = cents.digits;
  digits.insert(0, digits.size() < 3 ? 3 - digits.size() : 0, '0');
  std::string whole = digits.substr(0, digits.size() - 2), grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) {
      grouped += ',';
    }
    grouped += whole[i];
  }
  return std::string("$") + (cents.negative ? "-" : "") + grouped + "." +
         digits.substr(digits.size() - 2);
}

// ---- files ----

std::string shownPath(const fs::path &path) {
#ifdef _WIN32
  return path.u8string();
#else
  return path.string();
#endif
}

fs::path pathOf(const std::string &utf8) {
#ifdef _WIN32
  return fs::u8path(utf8);
#else
  return fs::path(utf8);
#endif
}

bool readWhole(const fs::path &path, std::string &text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  text = bytes.str();
  return !in.bad();
}

// Text as a spreadsheet or Notepad saves it, as bytes for payroll: a UTF-8
// byte order mark is dropped, UTF-16 with one becomes UTF-8, anything else
// goes as it is. CARRY holds what a piece ends with that the next one
// completes (half a unit, or the first half of a pair); AT_END says that
// none follows.
void decode(int encoding, std::string bytes, std::string &carry, bool atEnd,
            std::string &out) {
  bytes.insert(0, carry);
  carry.clear();
  if (encoding == 0) {
    out += bytes;
    return;
  }
  auto unit = [&](std::size_t at) {
    unsigned char a = bytes[at], b = bytes[at + 1];
    return static_cast<std::uint32_t>(encoding == 1 ? (b << 8 | a)
                                                    : (a << 8 | b));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t point = unit(i);
    bool high = point >= 0xD800 && point < 0xDC00;
    if (high && i + 3 >= bytes.size() && !atEnd) {
      break; // the pair ends in the next piece
    }
    if (high && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    appendUtf8(out, point);
  }
  carry = bytes.substr(i);
  if (atEnd && !carry.empty()) {
    appendUtf8(out, 0xFFFD);
    carry.clear();
  }
}

// The encoding that a file's first bytes mark, and the marks' length.
int encodingOf(const std::string &start, std::size_t &markLength) {
  markLength = start.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3
               : start.compare(0, 2, "\xFF\xFE") == 0 ||
                       start.compare(0, 2, "\xFE\xFF") == 0
                   ? 2
                   : 0;
  return markLength != 2 ? 0 : start[0] == '\xFF' ? 1 : 2;
}

std::string decoded(const std::string &bytes) {
  std::size_t mark = 0;
  int encoding = encodingOf(bytes, mark);
  std::string carry, out;
  decode(encoding, bytes.substr(mark), carry, true, out);
  return out;
}

// ---- the input ----

// The input as it is read, a piece at a time: a sheet's rows, or a
// folder's answer files.
struct Input {
  fs::path path;
  bool folder = false;
  std::vector<fs::path> files; // a folder's, in byte order of name
  std::size_t nextFile = 0;
  std::ifstream in; // a sheet
  int encoding = 0; // 0 bytes as they are, 1 UTF-16LE, 2 UTF-16BE
  bool marked = false;
  std::size_t start = 0; // where the text starts, after its mark
  std::string piece;     // decoded text not yet read
  std::size_t at = 0;
  std::string carry;
  long line = 1; // the line that the next row starts on
  char separator = ',';
  int columns[4] = {-1, -1, -1, -1};
  std::size_t width = 0; // the header's cells
  bool windows1252 = false;
};

// The next byte of the decoded sheet, or -1 at its end; PEEK leaves it.
int nextByte(Input &input, bool peek = false) {
  while (input.at >= input.piece.size()) {
    if (!input.in) {
      return -1;
    }
    std::string raw(1 << 16, '\0');
    input.in.read(&raw[0], static_cast<std::streamsize>(raw.size()));
    raw.resize(static_cast<std::size_t>(input.in.gcount()));
    input.piece.clear();
    input.at = 0;
    decode(input.encoding, raw, input.carry, !input.in, input.piece);
  }
  unsigned char c = input.piece[peek ? input.at : input.at++];
  return c;
}

// Back to the first row.
void rewind(Input &input) {
  input.in.clear();
  input.in.seekg(static_cast<std::streamoff>(input.start));
  input.piece.clear();
  input.carry.clear();
  input.at = 0;
  input.line = 1;
}

// Reads one row of the sheet into CELLS: cells split at the separator,
// quoted cells holding separators, doubled quotes and line breaks.
bool readRow(Input &input, std::vector<std::string> &cells) {
  cells.assign(1, "");
  if (nextByte(input, true) < 0) {
    return false;
  }
  bool inQuotes = false;
  for (int c = nextByte(input); c >= 0; c = nextByte(input)) {
    if (inQuotes) {
      if (c == '"' && nextByte(input, true) == '"') {
        cells.back() += '"';
        nextByte(input);
      } else if (c == '"') {
        inQuotes = false;
      } else {
        input.line += c == '\n';
        cells.back() += static_cast<char>(c);
      }
    } else if (c == '"' && trimmed(cells.back()).empty()) {
      cells.back().clear();
      inQuotes = true;
    } else if (c == input.separator) {
      cells.emplace_back();
    } else if (c == '\n') {
      ++input.line;
      break;
    } else {
      cells.back() += static_cast<char>(c);
    }
  }
  if (!cells.back().empty() && cells.back().back() == '\r' && !inQuotes) {
    cells.back().pop_back();
  }
  return true;
}

// Opens a sheet: its encoding, and its separator, the first line's: a tab,
// else a semicolon, else a comma.
bool openSheet(Input &input) {
  input.in.open(input.path, std::ios::binary);
  if (!input.in) {
    return false;
  }
  char mark[3] = {};
  input.in.read(mark, 3);
  input.encoding =
      encodingOf(std::string(mark, input.in.gcount()), input.start);
  input.marked = input.start > 0;
  rewind(input);
  std::string first;
  for (int c = nextByte(input); c >= 0 && c != '\n'; c = nextByte(input)) {
    first += static_cast<char>(c);
  }
  input.separator = first.find('\t') != std::string::npos  ? '\t'
                    : first.find(';') != std::string::npos ? ';'
                                                           : ',';
  rewind(input);
  return true;
}

bool blank(const std::vector<std::string> &cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string &cell) {
    return trimmed(cell).empty();
  });
}

// Opens the input, reading a sheet's header; returns the reason if it cannot.
std::string openInput(Input &input) {
  std::error_code error;
  input.folder = fs::is_directory(input.path, error);
  if (input.folder) {
    for (fs::directory_iterator it(input.path, error), end; !error && it != end;
         it.increment(error)) {
      std::string name = it->path().filename().string();
      std::string lower = name;
      std::transform(
          lower.begin(), lower.end(), lower.begin(),
          [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".txt") == 0 &&
          it->is_regular_file(error)) {
        input.files.push_back(it->path());
      }
    }
    if (error) {
      return shownPath(input.path) + ": " + error.message();
    }
    std::sort(input.files.begin(), input.files.end(),
              [](const fs::path &a, const fs::path &b) {
                return a.filename().native() < b.filename().native();
              });
    return "";
  }
  if (!openSheet(input)) {
    return shownPath(input.path) + ": " + std::strerror(errno);
  }
  std::vector<std::string> header;
  while (readRow(input, header) && blank(header)) {
  }
  input.width = header.size();
  const char *names[4] = {"number", "name", "hours", "rate"};
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string name = trimmed(header[i]);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
    for (int k = 0; k < 4; ++k) {
      if (name == names[k] && input.columns[k] < 0) {
        input.columns[k] = static_cast<int>(i);
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    if (input.columns[k] < 0) {
      return shownPath(input.path) + ": its header row names no column \"" +
             names[k] +
             "\": a sheet's first row names the columns number, name, hours "
             "and rate";
    }
  }
  return "";
}

// Judges an employee's answers: the refusal, or what payroll is given.
void judge(Employee &employee, char separator) {
  // The fields as payroll names them in its messages.
  const char *fields[4] = {"number", "name", "hours worked", "hourly payRate"};
  for (int k = 0; k < 4 && employee.refusal.empty(); ++k) {
    const std::string &answer = employee.typed[k];
    const std::string field = std::string("the employee's ") + fields[k];
    employee.answers[k] = answer;
    if (answer.find_first_of(std::string("\n\r\x1A\0", 4)) !=
        std::string::npos) {
      employee.refusal = field + ": a line break, a NUL or a Ctrl+Z";
    } else if (answer.empty()) {
      employee.refusal = field + ": empty";
    } else if (k >= 2 && answer.find_first_of(" \t\v\f") != std::string::npos) {
      employee.refusal = field + ": more than one word: " +
                         quoted(answer, employee.windows1252);
    } else if (k >= 2 && separator != ',' &&
               answer.find(',') != std::string::npos &&
               answer.find(',') == answer.rfind(',') &&
               answer.find_first_not_of("+-0123456789,") == std::string::npos) {
      // A decimal comma, as a spreadsheet writes it where that is the mark.
      employee.answers[k][answer.find(',')] = '.';
      employee.note += std::string(employee.note.empty() ? "" : "; ") +
                       fields[k] + " " + answer + " read as " +
                       employee.answers[k];
    }
  }
  const std::string &number = employee.typed[0];
  std::size_t digits = number.find_first_not_of("+-") == 1 ? 1 : 0;
  bool whole =
      !number.empty() && number.size() > digits &&
      number.find_first_not_of("0123456789", digits) == std::string::npos &&
      (digits == 0 || number[0] == '+' || number[0] == '-');
  if (whole) {
    errno = 0;
    long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == 0 && value >= INT32_MIN && value <= INT32_MAX) {
      employee.numbered = true;
      employee.number = static_cast<std::int32_t>(value);
    } else if (employee.refusal.empty()) {
      employee.refusal = "the employee's number: out of range: " +
                         quoted(number, employee.windows1252);
    }
  } else if (employee.refusal.empty()) {
    employee.refusal = "the employee's number: not a whole number: " +
                       quoted(number, employee.windows1252);
  }
}

// An employee's number as payroll reads one, from TEXT (--accept, a
// register): false if it is not one.
bool numberOf(const std::string &text, std::int32_t &number) {
  Employee probe;
  probe.typed = {trimmed(text), "1", "1", "1"};
  judge(probe, ',');
  number = probe.number;
  return probe.numbered;
}

// The next employee of the input; false at its end.
bool nextEmployee(Input &input, Employee &employee) {
  employee = Employee();
  if (input.folder) {
    if (input.nextFile >= input.files.size()) {
      return false;
    }
    const fs::path &file = input.files[input.nextFile++];
    employee.where = file.filename().string();
    std::string bytes;
    if (!readWhole(file, bytes)) {
      employee.refusal =
          std::string("it cannot be read: ") + std::strerror(errno);
      return true;
    }
    bool marked = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ||
                  bytes.compare(0, 2, "\xFF\xFE") == 0 ||
                  bytes.compare(0, 2, "\xFE\xFF") == 0;
    std::string text = decoded(bytes);
    employee.windows1252 = !marked && !validUtf8(text);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
      std::size_t end = text.find('\n', begin);
      std::string line =
          text.substr(begin, end == std::string::npos ? end : end - begin);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      lines.push_back(line);
      begin = end == std::string::npos ? text.size() : end + 1;
    }
    for (std::size_t k = 0; k < 4 && k < lines.size(); ++k) {
      employee.typed[k] = trimmed(lines[k]);
    }
    // Notepad may leave an empty line at the end.
    if (lines.size() == 5 && lines.back().empty()) {
      lines.pop_back();
    }
    judge(employee, ',');
    if (lines.size() != 4) {
      employee.refusal = "it holds " + std::to_string(lines.size()) +
                         (lines.size() == 1 ? " line" : " lines") +
                         ", not 4: one employee a file, one answer a line";
    }
    return true;
  }
  std::vector<std::string> cells;
  while (employee.where.empty()) {
    long line = input.line;
    if (!readRow(input, cells)) {
      return false;
    }
    if (!blank(cells)) {
      employee.where = "row " + std::to_string(line);
    }
  }
  // A sheet with no mark that is not UTF-8 is Windows-1252, by rule; the
  // first pass over it finds out.
  for (const std::string &text : cells) {
    input.windows1252 =
        input.windows1252 || (!input.marked && !validUtf8(text));
  }
  employee.windows1252 = input.windows1252;
  for (int k = 0; k < 4; ++k) {
    std::size_t column = static_cast<std::size_t>(input.columns[k]);
    employee.typed[k] = column < cells.size() ? trimmed(cells[column]) : "";
  }
  judge(employee, input.separator);
  if (cells.size() > input.width && employee.refusal.empty()) {
    employee.refusal = "the row has " + std::to_string(cells.size()) +
                       " cells, the header " + std::to_string(input.width) +
                       ": a cell holds a separator unquoted";
  }
  return true;
}

// ---- the week's folder ----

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

std::string recordLine(const Employee &employee, bool accepted) {
  std::string line = "report\t" + std::to_string(employee.number) + "\t" +
                     (accepted ? "1" : "0");
  for (const std::string &answer : employee.typed) {
    line += "\t" + escaped(answer);
  }
  return line + "\n";
}

// What the folder's record says of one report that the tool wrote: the
// digest of its line, which holds the answers that it was given.
struct Written {
  std::uint64_t line = 0;
  bool accepted = false;
  bool kept = false; // its line is in the record being written
};

// Last week's register, of one employee.
struct LastWeek {
  std::uint64_t name = 0;
  double rate = 0;
};

// A CSV cell of the register: quoted where it must be, and a text that a
// spreadsheet would run as a formula written as text.
std::string cell(const std::string &text, bool typed) {
  std::string value = text;
  bool amount =
      !value.empty() &&
      value.find_first_not_of("+-0123456789.,e$") == std::string::npos &&
      value.find_first_of("0123456789") != std::string::npos;
  if (typed && !value.empty() &&
      std::string("=+-@\t\r").find(value[0]) != std::string::npos && !amount) {
    value = "'" + value;
  }
  if (value.find_first_of(",\"\r\n") != std::string::npos ||
      value != trimmed(value)) {
    std::string out = "\"";
    for (char c : value) {
      out += c == '"' ? "\"\"" : std::string(1, c);
    }
    return out + "\"";
  }
  return value;
}

// A row of the register, its text as the screen shows it: a spreadsheet
// gets no control character or line break of a name's.
std::string registerRow(const Outcome &row) {
  auto text = [&](const std::string &value) {
    return cell(shown(asUtf8(value, row.windows1252)), true);
  };
  return text(row.number) + "," + text(row.name) + "," + text(row.hours) + "," +
         text(row.rate) + "," + cell(row.pay, false) + "," + row.status + "," +
         cell(row.reason, false) + "\r\n";
}

// A 64-bit digest (FNV-1a) of what need only be told apart: a name, the
// answers that a report was made from.
std::uint64_t digest(const std::string &text) {
  return std::accumulate(text.begin(), text.end(), 14695981039346656037ULL,
                         [](std::uint64_t hash, char c) {
                           return (hash ^ static_cast<unsigned char>(c)) *
                                  1099511628211ULL;
                         });
}

// Reads a register a row at a time: EACH gets the number, name and rate of
// each row that was not missing.
bool readRegister(
    const fs::path &path, std::string &error,
    const std::function<void(const std::array<std::string, 3> &)> &each) {
  auto inputOnHeap = std::make_unique<Input>(); // as in week(), below
  Input &input = *inputOnHeap;
  input.path = path;
  if (!openSheet(input)) {
    error = shownPath(path) + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> header, cells;
  readRow(input, header);
  int number = -1, name = -1, rate = -1, status = -1;
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string h = trimmed(header[i]);
    int column = static_cast<int>(i);
    number = h == "number" ? column : number;
    name = h == "name" ? column : name;
    rate = h == "rate" ? column : rate;
    status = h == "status" ? column : status;
  }
  if (number < 0 || name < 0 || rate < 0 || status < 0) {
    error = shownPath(path) + ": not a register of payroll-week's";
    return false;
  }
  int widest = std::max({number, name, rate, status});
  while (readRow(input, cells)) {
    if (blank(cells) || static_cast<int>(cells.size()) <= widest ||
        cells[status] == "missing") {
      continue;
    }
    std::string shownName = cells[name];
    // A name written as text for the spreadsheet's sake is the name itself.
    if (shownName.size() > 1 && shownName[0] == '\'' &&
        std::string("=+-@\t\r").find(shownName[1]) != std::string::npos) {
      shownName.erase(0, 1);
    }
    each({cells[number], shownName, cells[rate]});
  }
  return true;
}

Report readReport(const fs::path &path) {
  Report report;
  std::string text;
  if (!readWhole(path, text) || text.empty() || text.back() != '\n') {
    return report;
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  std::size_t n = lines.size();
  auto field = [&](std::size_t fromEnd, const std::string &label,
                   std::string &value) {
    if (n < fromEnd ||
        lines[n - fromEnd].compare(0, label.size(), label) != 0) {
      return false;
    }
    value = lines[n - fromEnd].substr(label.size());
    return true;
  };
  std::string gap;
  report.whole = field(1, "Gross Pay: ", report.pay) && field(2, "", gap) &&
                 gap.empty() && field(3, "", gap) && gap.empty() &&
                 field(4, "Hourly payRate: ", report.rate) &&
                 field(5, "hours worked: ", report.hours) &&
                 field(6, "Number: ", report.number) &&
                 field(7, "name: ", report.name);
  return report;
}

// ---- running payroll ----

#ifdef _WIN32
struct Child {
  HANDLE process = nullptr;
};

std::wstring wide(const std::string &utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                 static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), size);
  return out;
}

std::string systemMessage(DWORD code) {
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

// Starts PROGRAM with INPUT on its standard input and its output in REPORT.
// The tool starts one child at a time, so the two handles made inheritable
// here are the only ones that the child can inherit.
bool start(const fs::path &program, const std::string &input,
           const fs::path &report, Child &child, std::string &error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out =
      CreateFileW(report.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    error = shownPath(report) + ": " + systemMessage(GetLastError());
    return false;
  }
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) {
    error = "no pipe: " + systemMessage(GetLastError());
    CloseHandle(out);
    return false;
  }
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION started = {};
  std::wstring line = L"\"" + program.wstring() + L"\"";
  BOOL made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                             TRUE, 0, nullptr, nullptr, &startup, &started);
  DWORD code = GetLastError();
  CloseHandle(readEnd);
  CloseHandle(out);
  if (!made) {
    CloseHandle(writeEnd);
    error =
        shownPath(program) + " could not be started: " + systemMessage(code);
    return false;
  }
  CloseHandle(started.hThread);
  child.process = started.hProcess;
  // A child that stops reading early breaks the pipe, which ends the write.
  DWORD wrote = 0;
  for (std::size_t at = 0; at < input.size(); at += wrote) {
    DWORD size =
        static_cast<DWORD>(std::min<std::size_t>(input.size() - at, 1 << 16));
    if (!WriteFile(writeEnd, input.data() + at, size, &wrote, nullptr)) {
      break;
    }
  }
  CloseHandle(writeEnd);
  return true;
}

// Waits for one of CHILDREN to end: its index, and how it ended.
std::size_t waitAny(const std::vector<Child> &children, int &status,
                    std::string &how) {
  std::vector<HANDLE> handles;
  for (const Child &child : children) {
    handles.push_back(child.process);
  }
  DWORD which = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                       handles.data(), FALSE, INFINITE);
  std::size_t index = which - WAIT_OBJECT_0;
  if (index >= handles.size()) {
    index = 0;
    WaitForSingleObject(handles[0], INFINITE);
  }
  DWORD code = 1;
  GetExitCodeProcess(handles[index], &code);
  CloseHandle(handles[index]);
  status = static_cast<int>(code);
  how = code == 130 || code == 0xC000013A
            ? "payroll was interrupted"
            : "payroll ended with status " + std::to_string(code);
  return index;
}

BOOL WINAPI onInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interrupted = 1;
    return TRUE;
  }
  return FALSE;
}

fs::path programBeside() {
  std::wstring self(32768, L'\0');
  DWORD size =
      GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  self.resize(size);
  return fs::path(self).parent_path() / L"payroll.exe";
}
#else
struct Child {
  pid_t pid = 0;
};

bool start(const fs::path &program, const std::string &input,
           const fs::path &report, Child &child, std::string &error) {
  int out =
      open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    error = shownPath(report) + ": " + std::strerror(errno);
    return false;
  }
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error = std::string("no pipe: ") + std::strerror(errno);
    close(out);
    return false;
  }
  // Every descriptor of the tool's closes in the child, but the three that
  // it is given: no child holds another's pipe open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, out, 2);
  // payroll meets the signals that the tool ignores as a plain run does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::string name = "payroll";
  char *arguments[] = {name.data(), nullptr};
  int failed = posix_spawn(&child.pid, program.c_str(), &actions, &attributes,
                           arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(pipeEnds[0]);
  close(out);
  if (failed != 0) {
    close(pipeEnds[1]);
    error =
        shownPath(program) + " could not be started: " + std::strerror(failed);
    return false;
  }
  // A child that stops reading early breaks the pipe, which ends the write;
  // SIGPIPE is ignored, so the tool goes on.
  for (std::size_t at = 0; at < input.size();) {
    ssize_t wrote = write(pipeEnds[1], input.data() + at, input.size() - at);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      break;
    }
    at += static_cast<std::size_t>(wrote);
  }
  close(pipeEnds[1]);
  return true;
}

std::size_t waitAny(const std::vector<Child> &children, int &status,
                    std::string &how) {
  for (;;) {
    int result = 0;
    pid_t pid = waitpid(-1, &result, 0);
    if (pid < 0 && errno == EINTR) {
      continue; // an interrupt: the children are still waited for
    }
    if (pid < 0) {
      status = 1;
      how = std::string("payroll could not be waited for: ") +
            std::strerror(errno);
      return 0;
    }
    for (std::size_t index = 0; index < children.size(); ++index) {
      if (children[index].pid != pid) {
        continue;
      }
      if (WIFEXITED(result)) {
        status = WEXITSTATUS(result);
        how = "payroll ended with status " + std::to_string(status);
      } else {
        int signal = WTERMSIG(result);
        status = 128 + signal;
        how = signal == SIGINT
                  ? "payroll was interrupted"
                  : "payroll was stopped by signal " + std::to_string(signal) +
                        " (" + strsignal(signal) + ")";
      }
      return index;
    }
  }
}

void onInterrupt(int) { interrupted = 1; }

fs::path programBeside() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "payroll";
}
#endif

// ---- output ----

void print(std::FILE *stream, const std::string &text) {
#ifdef _WIN32
  // A console shows the text as typed whatever its code page.
  HANDLE handle =
      GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    std::wstring text16 = wide(text);
    DWORD written = 0;
    WriteConsoleW(handle, text16.data(), static_cast<DWORD>(text16.size()),
                  &written, nullptr);
    return;
  }
#endif
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    unwritten = true;
  }
}

bool onTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(2) != 0;
#endif
}

// Writes the folder's record anew from what it holds: its header, the
// week's --since, and the newest line of each report that WRITTEN still
// names, read a line at a time. Returns why it could not, or "".
std::string compact(const fs::path &record, const std::string &since,
                    std::map<std::int32_t, Written> &written) {
  fs::path part = record;
  part += ".part";
  // On the heap, as week()'s streams are.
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
  if (!since.empty()) {
    out << "since\t" << since << "\n";
  }
  for (auto &entry : written) {
    entry.second.kept = false;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 7, "report\t") != 0) {
      continue;
    }
    auto entry = written.find(
        static_cast<std::int32_t>(std::strtol(line.c_str() + 7, nullptr, 10)));
    if (entry != written.end() && !entry->second.kept &&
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

std::string decimal(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// A week that cannot be run: its cause, and where to read how to run one.
int fatal(const std::string &message, bool usageError = false) {
  std::string text = "payroll-week: " + message;
  text +=
      usageError ? "\nTry 'payroll-week --help' for more information.\n" : "\n";
  print(stderr, text);
  return 2;
}

bool numberOption(const std::string &value, double &limit) {
  char *end = nullptr;
  limit = std::strtod(value.c_str(), &end);
  return !value.empty() && *end == '\0' && std::isfinite(limit);
}

// The week: every employee of the input judged, run where that is needed,
// and written to the register in the input's order.
int week(const std::vector<std::string> &arguments) {
  bool check = false;
  std::string since, sinceGiven;
  std::set<std::int32_t> accept;
  double maxHours = 60, maxRate = INFINITY, maxPay = INFINITY;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i], value;
    std::size_t equals = argument.find('=');
    std::string name = argument.substr(0, equals);
    bool takesValue = name == "--since" || name == "--accept" ||
                      name == "--max-hours" || name == "--max-rate" ||
                      name == "--max-pay" || name == "--jobs" || name == "-j";
    if (argument == "--") {
      operands.insert(operands.end(),
                      arguments.begin() + static_cast<long>(i) + 1,
                      arguments.end());
      break;
    }
    if (takesValue) {
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return fatal("option '" + name + "' needs a value", true);
      }
    }
    double limit = 0;
    if (argument == "--help") {
      print(stdout, usage);
      return 0;
    } else if (argument == "--version") {
      print(stdout, "payroll-week (payroll) " PAYROLL_VERSION "\n");
      return 0;
    } else if (argument == "--check") {
      check = true;
    } else if (name == "--since") {
      sinceGiven = value;
    } else if (name == "--accept") {
      std::istringstream numbers(value);
      for (std::string number; std::getline(numbers, number, ',');) {
        std::int32_t key = 0;
        if (!numberOf(number, key)) {
          return fatal("--accept: " + quoted(number, false) +
                           " is not an employee's number",
                       true);
        }
        accept.insert(key);
      }
    } else if (name == "--jobs" || name == "-j") {
      char *end = nullptr;
      long count = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || count < 1 || count > 4096) {
        return fatal("--jobs: " + quoted(value, false) +
                         " is not a count from 1 to 4096",
                     true);
      }
      jobs = static_cast<unsigned>(count);
    } else if (name == "--max-hours" || name == "--max-rate" ||
               name == "--max-pay") {
      if (!numberOption(value, limit)) {
        return fatal(name + ": " + quoted(value, false) + " is not a number",
                     true);
      }
      (name == "--max-hours"  ? maxHours
       : name == "--max-rate" ? maxRate
                              : maxPay) = limit;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return fatal("unknown option " + quoted(argument, false), true);
    } else {
      operands.push_back(argument);
    }
  }
#ifdef _WIN32
  // WaitForMultipleObjects waits for 64 processes at most.
  jobs = std::min(jobs, 64u);
#endif
  if (operands.size() != (check ? 1u : 2u) &&
      !(check && operands.size() == 2)) {
    return fatal(std::string(check ? "--check takes the INPUT"
                                   : "give the INPUT and the week's FOLDER"),
                 true);
  }

  // On the heap, with its stream: MinGW-w64's GCC 12 stops with an internal
  // error on a frame of more than a page under stack clash protection.
  auto inputOnHeap = std::make_unique<Input>();
  Input &input = *inputOnHeap;
  input.path = pathOf(operands[0]);
  std::string problem = openInput(input);
  if (!problem.empty()) {
    return fatal(problem);
  }
  // The first pass finds the numbers given twice; only the numbers are kept.
  std::vector<std::int32_t> numbers;
  Employee employee;
  std::size_t employees = 0;
  while (nextEmployee(input, employee)) {
    ++employees;
    if (employee.numbered) {
      numbers.push_back(employee.number);
    }
  }
  // The second pass, from the first employee again.
  input.nextFile = 0;
  if (!input.folder) {
    rewind(input);
    std::vector<std::string> header;
    while (readRow(input, header) && blank(header)) {
    }
  }
  std::sort(numbers.begin(), numbers.end());
  // Sorted, each number once: the numbers of the input, and those given twice.
  std::vector<std::int32_t> twice;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] == numbers[i - 1] &&
        (twice.empty() || twice.back() != numbers[i])) {
      twice.push_back(numbers[i]);
    }
  }
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  numbers.shrink_to_fit();
  auto present = [&](std::int32_t number) {
    return std::binary_search(numbers.begin(), numbers.end(), number);
  };

  // The week's folder: new, empty, or one that holds the tool's record.
  fs::path folder =
      check && operands.size() < 2 ? fs::path() : pathOf(operands[1]);
  std::error_code error;
  std::map<std::int32_t, Written> written;
  if (!check) {
    bool exists = fs::exists(folder, error);
    if (exists && !fs::is_directory(folder, error)) {
      return fatal(shownPath(folder) + ": not a folder");
    }
    if (exists && !fs::exists(folder / recordName, error) &&
        !fs::is_empty(folder, error)) {
      return fatal(
          shownPath(folder) +
          " already holds files, and no record of payroll-week's: name a new "
          "or "
          "empty folder for the week, and nothing in this one is touched");
    }
    if (!exists && !fs::create_directories(folder, error)) {
      return fatal(shownPath(folder) + ": " + error.message());
    }
    std::ifstream record(folder / recordName, std::ios::binary);
    std::string line;
    if (fs::exists(folder / recordName, error) &&
        (!std::getline(record, line) || line != recordHeader)) {
      return fatal(shownPath(folder / recordName) +
                   ": not a record of payroll-week's");
    }
    while (std::getline(record, line)) {
      std::istringstream fields(line);
      std::string kind, number, accepted;
      std::getline(fields, kind, '\t');
      if (kind == "since") {
        since = line.substr(6);
      } else if (kind == "report" && std::getline(fields, number, '\t') &&
                 std::getline(fields, accepted, '\t')) {
        written[static_cast<std::int32_t>(
            std::strtol(number.c_str(), nullptr, 10))] = {digest(line + "\n"),
                                                          accepted == "1"};
      }
    }
    if (record.bad()) {
      return fatal(shownPath(folder / recordName) + ": " +
                   std::strerror(errno));
    }
  }
  if (!sinceGiven.empty()) {
    since = shownPath(fs::absolute(pathOf(sinceGiven), error));
  }
  // Last week's employees, by number: their names' digests and rates.
  std::unordered_map<std::int32_t, LastWeek> lastWeek;
  if (!since.empty() &&
      !readRegister(pathOf(since), problem,
                    [&](const std::array<std::string, 3> &row) {
                      std::int32_t key = 0;
                      if (numberOf(row[0], key)) {
                        lastWeek[key] = {digest(row[1]),
                                         std::strtod(row[2].c_str(), nullptr)};
                      }
                    })) {
    return fatal("--since: " + problem);
  }

  // The record is written as each report is made, before its rename: a week
  // cut short leaves no report that the record does not name.
  fs::path registerPart = folder / (std::string(registerName) + ".part");
  // On the heap too, for the same reason as the input.
  auto recordOnHeap = std::make_unique<std::ofstream>();
  auto registerOnHeap = std::make_unique<std::ofstream>();
  std::ofstream &recordOut = *recordOnHeap, &registerOut = *registerOnHeap;
  if (!check) {
    // The names that only this tool makes, left by a week cut short.
    for (fs::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
      std::string name = it->path().filename().string();
      if (name.size() > 9 &&
          name.compare(name.size() - 9, 9, ".txt.part") == 0 &&
          name.find_first_not_of("-0123456789") == name.size() - 9) {
        fs::remove(it->path(), error);
      }
    }
    std::string why = compact(folder / recordName, since, written);
    if (!why.empty()) {
      return fatal(why);
    }
    recordOut.open(folder / recordName, std::ios::binary | std::ios::app);
    registerOut.open(registerPart, std::ios::binary | std::ios::trunc);
    registerOut
        << "\xEF\xBB\xBFnumber,name,hours,rate,gross pay,status,reason\r\n";
  }

  fs::path program = programBeside();
  if (!check && !fs::is_regular_file(program, error)) {
    return fatal(shownPath(program) + ": no payroll beside payroll-week");
  }

  std::size_t counts[5] = {};
  const char *statuses[5] = {"paid", "failed", "refused", "check", "missing"};
  Cents total, toCheck;
  std::size_t done = 0;
  bool progress = onTerminal() && !check;

  // Writes one employee's row, and shows it unless it was paid.
  auto finish = [&](const Outcome &row) {
    std::size_t kind = std::find(statuses, statuses + 5, row.status) - statuses;
    ++counts[kind];
    Cents pay;
    if ((kind == 0 || kind == 3) && centsOf(row.pay, pay)) {
      add(total, pay);
      if (kind == 3) {
        add(toCheck, pay);
      }
    }
    if (!check) {
      registerOut << registerRow(row);
    }
    std::string who = row.number.empty()
                          ? ""
                          : " " + shown(asUtf8(row.number, row.windows1252));
    if (!row.name.empty()) {
      who += " " + shown(asUtf8(row.name, row.windows1252));
    }
    if (kind != 0) {
      if (progress) {
        print(stderr, "\r\x1b[K");
      }
      print(stdout, row.where + (who.empty() ? "" : ",") + who + ": " +
                        row.status + ": " + row.reason + "\n");
    }
    ++done;
    if (progress && done % 64 == 0) {
      print(stderr,
            "\r" + std::to_string(done) + " of " + std::to_string(employees));
    }
  };

  // What a good report pays, and what in it needs a check.
  auto judgeReport = [&](const Employee &e, const Report &report,
                         Outcome &row) {
    row.name = e.typed[1];
    row.number = report.number;
    row.hours = report.hours;
    row.rate = report.rate;
    row.pay = report.pay;
    std::vector<std::string> checks;
    double hours = std::strtod(report.hours.c_str(), nullptr);
    double rate = std::strtod(report.rate.c_str(), nullptr);
    double pay = std::strtod(report.pay.c_str() + 1, nullptr);
    if (hours > maxHours) {
      checks.push_back("hours " + report.hours + " over " + decimal(maxHours));
    }
    if (rate > maxRate) {
      checks.push_back("rate " + report.rate + " over " + decimal(maxRate));
    }
    if (pay > maxPay) {
      checks.push_back("pay " + report.pay + " over $" + decimal(maxPay));
    }
    if (hours < 0 || rate < 0) {
      checks.push_back(std::string("negative ") +
                       (hours < 0 ? "hours" : "rate"));
    }
    if (report.pay == "$-0.00") {
      checks.push_back("pay $-0.00");
    } else if (hours == 0 || rate == 0 || pay == 0) {
      checks.push_back(std::string("zero ") + (hours == 0  ? "hours"
                                               : rate == 0 ? "rate"
                                                           : "pay"));
    }
    if (!since.empty()) {
      auto last = lastWeek.find(e.number);
      if (last == lastWeek.end()) {
        checks.push_back("new employee");
      } else {
        // The register shows the rate as the report does.
        if (decimal(last->second.rate) != report.rate) {
          checks.push_back("rate changed from " + decimal(last->second.rate));
        }
        if (last->second.name !=
            digest(shown(asUtf8(e.typed[1], e.windows1252)))) {
          checks.push_back("name changed since last week");
        }
      }
    }
    std::string reason;
    for (const std::string &c : checks) {
      reason += (reason.empty() ? "" : "; ") + c;
    }
    auto before = written.find(e.number);
    bool accepted = accept.count(e.number) > 0 ||
                    (before != written.end() && before->second.accepted &&
                     before->second.line == digest(recordLine(e, true)));
    row.status = checks.empty() || accepted ? "paid" : "check";
    row.reason = checks.empty() ? e.note
                                : (accepted ? "accepted: " : "") + reason +
                                      (e.note.empty() ? "" : "; " + e.note);
    return !checks.empty() && accepted;
  };

  // The rows in flight: each employee's outcome waits for those before it.
  struct Running {
    Employee employee;
    std::size_t index;
  };
  std::vector<Child> children;
  std::vector<Running> running;
  std::map<std::size_t, Outcome> ready;
  std::size_t next = 0, index = 0;
  auto flush = [&] {
    for (auto it = ready.find(next); it != ready.end();
         it = ready.find(++next)) {
      finish(it->second);
      ready.erase(it);
    }
  };
  // A report made: renamed into place if good, else taken away, with why.
  auto collect = [&] {
    int status = 0;
    std::string how;
    std::size_t which = waitAny(children, status, how);
    Running run = running[which];
    children.erase(children.begin() + static_cast<long>(which));
    running.erase(running.begin() + static_cast<long>(which));
    const Employee &e = run.employee;
    fs::path part = folder / (std::to_string(e.number) + ".txt.part");
    fs::path final = folder / (std::to_string(e.number) + ".txt");
    Report report = readReport(part);
    Outcome row;
    row.where = e.where;
    row.windows1252 = e.windows1252;
    if (status == 0 && report.whole &&
        report.number == std::to_string(e.number)) {
      bool accepted = judgeReport(e, report, row);
      std::string line = recordLine(e, accepted);
      std::error_code renamed;
      recordOut << line;
      recordOut.flush();
      if (recordOut) {
        fs::rename(part, final, renamed);
      }
      if (!recordOut || renamed) {
        row.status = "failed";
        row.reason = shownPath(!recordOut ? folder / recordName : final) +
                     ": " +
                     (renamed ? renamed.message() : "could not be written");
        row.pay.clear();
      } else {
        written[e.number] = {digest(line), accepted};
      }
    } else {
      row.number = e.typed[0];
      row.name = e.typed[1];
      row.hours = e.typed[2];
      row.rate = e.typed[3];
      row.status = "failed";
      // payroll's own message, the last line of what it wrote.
      std::string text, message;
      readWhole(part, text);
      std::size_t end = text.find_last_not_of("\r\n");
      if (end != std::string::npos) {
        std::size_t begin = text.rfind('\n', end);
        message =
            text.substr(begin == std::string::npos ? 0 : begin + 1,
                        end + 1 - (begin == std::string::npos ? 0 : begin + 1));
      }
      if (status == 0 && !report.whole) {
        row.reason = "payroll ended with status 0 but its report is not whole";
      } else if (status == 0) {
        row.reason = "the report is of employee " + shown(report.number) +
                     ", not " + std::to_string(e.number) + ": is " +
                     shownPath(program) + " payroll?";
      } else if (message.compare(0, 7, "error: ") == 0) {
        row.reason = shown(message);
      } else {
        // payroll could write no message: say what the system says of the
        // folder, a full disk say.
        std::ofstream probe(part, std::ios::binary | std::ios::app);
        probe << std::string(4096, '\n');
        probe.flush();
        row.reason =
            how + (probe ? "" : std::string(": ") + std::strerror(errno));
      }
      fs::remove(part, error);
      // The report of answers before, if any, is not this employee's now.
      if (written.erase(e.number)) {
        fs::remove(final, error);
      }
    }
    ready[run.index] = row;
  };

  while (nextEmployee(input, employee)) {
    if (employee.numbered &&
        std::binary_search(twice.begin(), twice.end(), employee.number)) {
      employee.refusal +=
          (employee.refusal.empty() ? "the number " : "; the number ") +
          std::to_string(employee.number) +
          " is given to more than one employee";
    }
    Outcome row;
    row.where = employee.where;
    row.windows1252 = employee.windows1252;
    row.number = employee.typed[0];
    row.name = employee.typed[1];
    row.hours = employee.typed[2];
    row.rate = employee.typed[3];
    fs::path final = folder / (std::to_string(employee.number) + ".txt");
    bool ours = employee.numbered && written.count(employee.number) > 0;
    if (!employee.refusal.empty()) {
      row.status = "refused";
      row.reason = employee.refusal;
      // A report of answers since refused is no longer the employee's.
      if (!check && ours) {
        fs::remove(final, error);
        written.erase(employee.number);
      }
    } else if (check) {
      row.status = "paid";
    } else if (interrupted) {
      row.status = "failed";
      row.reason = "not run: payroll-week was interrupted";
    } else if (!ours && fs::exists(final, error)) {
      row.status = "failed";
      row.reason = shownPath(final) +
                   " is there, and payroll-week did not write it: move it away";
    } else {
      Report report = ours ? readReport(final) : Report();
      bool same = ours && (written[employee.number].line ==
                               digest(recordLine(employee, false)) ||
                           written[employee.number].line ==
                               digest(recordLine(employee, true)));
      if (same && report.whole &&
          report.number == std::to_string(employee.number)) {
        // Paid already, with these answers: nobody is started.
        bool accepted = judgeReport(employee, report, row);
        if (accepted != written[employee.number].accepted) {
          std::string line = recordLine(employee, accepted);
          recordOut << line;
          written[employee.number] = {digest(line), accepted};
        }
      } else {
        while (running.size() >= jobs ||
               (ready.size() > std::size_t{4} * jobs && !running.empty())) {
          collect();
          flush();
        }
        if (interrupted) {
          row.status = "failed";
          row.reason = "not run: payroll-week was interrupted";
          ready[index++] = row;
          flush();
          continue;
        }
        std::string answers;
        for (const std::string &answer : employee.answers) {
          answers += answer + "\n";
        }
        Child child;
        fs::path part =
            folder / (std::to_string(employee.number) + ".txt.part");
        std::string why;
        if (start(program, answers, part, child, why)) {
          children.push_back(child);
          running.push_back({employee, index});
          ++index;
          continue;
        }
        fs::remove(part, error);
        row.status = "failed";
        row.reason = why;
      }
    }
    ready[index++] = row;
    flush();
  }
  while (!running.empty()) {
    collect();
  }
  flush();

  if (!check) {
    // Every employee of last week's register missing from this input.
    // Every employee of last week's register missing from this input, read
    // from it again.
    if (!since.empty()) {
      readRegister(pathOf(since), problem,
                   [&](const std::array<std::string, 3> &before) {
                     std::int32_t key = 0;
                     if (numberOf(before[0], key) && !present(key)) {
                       Outcome row;
                       row.where = "last week";
                       row.number = before[0];
                       row.name = before[1];
                       row.status = "missing";
                       row.reason =
                           "in last week's register, not in this input";
                       finish(row);
                     }
                   });
    }
    // The reports of employees no longer in the input.
    for (auto it = written.begin(); it != written.end();) {
      if (!present(it->first)) {
        fs::remove(folder / (std::to_string(it->first) + ".txt"), error);
        it = written.erase(it);
      } else {
        ++it;
      }
    }
    // The record, whole again; then the register, which replaces last run's.
    recordOut.close();
    std::string unrecorded = compact(folder / recordName, since, written);
    registerOut.close();
    std::error_code replaced;
    if (registerOut) {
      fs::rename(registerPart, folder / registerName, replaced);
    }
    if (!registerOut || replaced) {
      fs::remove(registerPart, error);
      if (progress) {
        print(stderr, "\r\x1b[K");
      }
      return fatal(
          shownPath(folder / registerName) + ": could not be written: " +
          (replaced ? replaced.message() +
                          " (if it is open in another program, close it)"
                    : std::string(std::strerror(errno))) +
          "; the register before it is as it was");
    }
    if (!unrecorded.empty()) {
      return fatal(unrecorded);
    }
  }
  if (progress) {
    print(stderr, "\r\x1b[K");
  }
  std::ostringstream summary;
  std::size_t employeesRun = counts[0] + counts[1] + counts[2] + counts[3];
  if (check) {
    summary << employeesRun
            << (employeesRun == 1 ? " employee: " : " employees: ") << counts[0]
            << " to run, " << counts[2] << " refused\n";
  } else {
    summary << employeesRun
            << (employeesRun == 1 ? " employee: " : " employees: ") << counts[0]
            << " paid, " << counts[1] << " failed, " << counts[2]
            << " refused, " << counts[3] << " to check, " << counts[4]
            << " missing; total " << dollars(total) << ", of which "
            << dollars(toCheck) << " to check\n";
  }
  print(stdout, summary.str());
  if (std::fflush(stdout) != 0 || unwritten) {
    return fatal("its standard output could not be written");
  }
  if (interrupted) {
#ifdef _WIN32
    return 130;
#else
    (void)std::signal(SIGINT, SIG_DFL);
    (void)std::raise(SIGINT);
    return 130;
#endif
  }
  return counts[1] + counts[2] + counts[3] + counts[4] > 0 ? 1 : 0;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv) {
  SetConsoleCtrlHandler(onInterrupt, TRUE);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(fs::path(argv[i]).u8string());
  }
  return week(arguments);
}
#else
int main(int argc, char **argv) {
  // A child that stops reading, or a file that reaches its size limit, is
  // an employee's failure, never the tool's end.
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction interrupt = {};
  interrupt.sa_handler = onInterrupt;
  sigaction(SIGINT, &interrupt, nullptr);
  sigaction(SIGTERM, &interrupt, nullptr);
  return week(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
