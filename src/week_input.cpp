// payroll-week's input: the employees of a sheet, read a row at a time as a
// spreadsheet saves it, or of a folder of answer files, one employee a file.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "week.h"

namespace {

// The next byte of the decoded sheet, or -1 at its end; PEEK leaves it.
int nextByte(Input &input, bool peek = false) {
  while (input.at >= input.piece.size()) {
    if (input.ended) {
      return -1;
    }
    std::string raw(1 << 16, '\0');
    raw.resize(std::fread(&raw[0], 1, raw.size(), input.in.get()));
    input.ended =
        raw.empty() || std::feof(input.in.get()) || std::ferror(input.in.get());
    input.piece.clear();
    input.at = 0;
    decode(input.encoding, raw, input.carry, input.ended, input.piece);
  }
  unsigned char c = input.piece[peek ? input.at : input.at++];
  return c;
}

// Back to the first row.
void rewind(Input &input) {
  std::clearerr(input.in.get());
  // A fault here is one of reading, which the next read meets.
  (void)std::fseek(input.in.get(), static_cast<long>(input.start), SEEK_SET);
  input.ended = false;
  input.piece.clear();
  input.carry.clear();
  input.at = 0;
  input.line = 1;
}

} // namespace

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
        // A quoted line break stays in its cell, as a spreadsheet keeps it:
        // the rows are numbered as the spreadsheet numbers them.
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
std::string openSheet(Input &input, bool followLink) {
  std::string why;
  input.in = openToRead(input.path, followLink, why);
  if (!input.in) {
    return shownPath(input.path) + ": " + why;
  }
  char mark[3] = {};
  std::size_t got = std::fread(mark, 1, 3, input.in.get());
  input.encoding = encodingOf(std::string(mark, got), input.start);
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
  return "";
}

bool blank(const std::vector<std::string> &cells) {
  return std::all_of(cells.begin(), cells.end(), [](const std::string &cell) {
    return trimmed(cell).empty();
  });
}

namespace {

const char *const columnNames[4] = {"number", "name", "hours", "rate"};

// Reads the sheet's header, its first row that is not blank: true when it
// names all four columns.
bool readHeader(Input &input) {
  std::vector<std::string> header;
  while (readRow(input, header) && blank(header)) {
  }
  input.width = header.size();
  std::fill(std::begin(input.columns), std::end(input.columns), -1);
  for (std::size_t i = 0; i < header.size(); ++i) {
    std::string name = trimmed(header[i]);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
      return static_cast<char>(std::tolower(c));
    });
    for (int k = 0; k < 4; ++k) {
      if (name == columnNames[k] && input.columns[k] < 0) {
        input.columns[k] = static_cast<int>(i);
      }
    }
  }
  return std::all_of(std::begin(input.columns), std::end(input.columns),
                     [](int column) { return column >= 0; });
}

} // namespace

std::string openInput(Input &input) {
  std::error_code error;
  Kind kind = Kind::absent;
  std::string why;
  if (!kindOf(input.path, kind, why, true)) {
    return shownPath(input.path) + ": " + why;
  }
  input.folder = kind == Kind::folder;
  if (input.folder) {
    for (fs::directory_iterator it(input.path, error), end; !error && it != end;
         it.increment(error)) {
      std::string name = shownPath(it->path().filename());
      std::string lower = name;
      std::transform(
          lower.begin(), lower.end(), lower.begin(),
          [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // A dot file is a system's own, such as the ._NAME that a Mac leaves
      // beside each file copied from it, never an employee.
      if (name[0] != '.' && lower.size() > 4 &&
          lower.compare(lower.size() - 4, 4, ".txt") == 0 &&
          kindOf(it->path(), kind, why, true) && kind == Kind::regular) {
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
  why = openSheet(input, true);
  if (!why.empty()) {
    return why;
  }
  // The separator is the one that splits the header into its columns: the
  // first line's guess, else whichever does.
  const char first = input.separator;
  for (char separator : {first, '\t', ';', ',', first}) {
    rewind(input);
    input.separator = separator;
    if (readHeader(input)) {
      break;
    }
  }
  for (int k = 0; k < 4; ++k) {
    if (input.columns[k] < 0) {
      return shownPath(input.path) + ": its header row names no column \"" +
             columnNames[k] +
             "\": a sheet's first row names the columns number, name, hours "
             "and rate";
    }
  }
  return "";
}

void restart(Input &input) {
  input.nextFile = 0;
  if (!input.folder) {
    rewind(input);
    std::vector<std::string> header;
    while (readRow(input, header) && blank(header)) {
    }
  }
}

bool nextEmployee(Input &input, Employee &employee) {
  employee = Employee();
  if (input.folder) {
    if (input.nextFile >= input.files.size()) {
      return false;
    }
    const fs::path &file = input.files[input.nextFile++];
    // Shown as a name is: a file's name may hold what moves the cursor too.
    employee.where = shown(shownPath(file.filename()));
    std::string bytes, why;
    if (!readWhole(file, bytes, why)) {
      employee.refusal = "it cannot be read: " + why;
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
  // A row with no number and no name, whose hours or rate payroll could not
  // read, is a total or a heading; with both read, it may be an employee
  // whose cells were cleared by mistake, and is refused as one.
  if (employee.typed[0].empty() && employee.typed[1].empty()) {
    Employee probe = employee;
    probe.typed[0] = probe.typed[1] = "1";
    judge(probe, input.separator);
    employee.notEmployee = !probe.refusal.empty();
  }
  judge(employee, input.separator);
  if (cells.size() > input.width && employee.refusal.empty()) {
    employee.refusal = "the row has " + std::to_string(cells.size()) +
                       " cells, the header " + std::to_string(input.width) +
                       ": a cell holds a separator unquoted";
  }
  return true;
}
