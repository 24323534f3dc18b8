// payroll-week's register: register.csv, a row per employee, as RFC 4180
// CSV that a spreadsheet opens, and last week's read back.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "week.h"

const char *const registerName = "register.csv";

namespace {

// The register's columns, in order, for its writer and its reader alike.
enum Column { Number, Name, Hours, Rate, Pay, Status, Reason, Columns };
const char *const columns[Columns] = {"number",    "name",   "hours", "rate",
                                      "gross pay", "status", "reason"};

const char *const formulaMarks = "=+-@\t\r";

// A number that a spreadsheet reads as the number it is, and runs nothing
// for: -5, -0.5.
bool plainNumber(const std::string &value) {
  std::size_t first = value[0] == '-' ? 1 : 0;
  std::size_t point = value.find('.');
  std::size_t end = point == std::string::npos ? value.size() : point;
  auto digits = [&](std::size_t from, std::size_t to) {
    return from < to && value.find_first_not_of("0123456789", from) >= to;
  };
  return digits(first, end) &&
         (point == std::string::npos || digits(point + 1, value.size()));
}

// A CSV cell of the register: quoted where it must be, and any text that a
// spreadsheet would run as a formula written as text, after a quote.
std::string cell(const std::string &text) {
  std::string value = text;
  if (!value.empty() &&
      std::string(formulaMarks).find(value[0]) != std::string::npos &&
      !plainNumber(value)) {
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

} // namespace

std::string registerHeader() {
  std::string header = "\xEF\xBB\xBF";
  for (int k = 0; k < Columns; ++k) {
    header += std::string(k ? "," : "") + columns[k];
  }
  return header + "\r\n";
}

// Its text as the screen shows it: a spreadsheet gets no control character
// or line break of a name's.
std::string registerRow(const Outcome &row) {
  auto text = [&](const std::string &value) {
    return cell(shown(asUtf8(value, row.windows1252)));
  };
  std::string cells[Columns];
  cells[Number] = text(row.number);
  cells[Name] = text(row.name);
  cells[Hours] = text(row.hours);
  cells[Rate] = text(row.rate);
  cells[Pay] = cell(row.pay);
  cells[Status] = row.status;
  cells[Reason] = cell(row.reason);
  std::string line;
  for (int k = 0; k < Columns; ++k) {
    line += (k ? "," : "") + cells[k];
  }
  return line + "\r\n";
}

bool readRegister(
    const fs::path &path, std::string &error,
    const std::function<void(const std::array<std::string, 3> &)> &each) {
  Input input;
  input.path = path;
  // Last week's register is read as the tool's own file: never through a
  // link, and never a device or a FIFO, which could hold it for ever.
  error = openSheet(input, false);
  if (!error.empty()) {
    return false;
  }
  std::vector<std::string> header, cells;
  readRow(input, header);
  int at[Columns];
  std::fill(std::begin(at), std::end(at), -1);
  for (std::size_t i = 0; i < header.size(); ++i) {
    for (int k = 0; k < Columns; ++k) {
      at[k] = trimmed(header[i]) == columns[k] ? static_cast<int>(i) : at[k];
    }
  }
  int number = at[Number], name = at[Name], rate = at[Rate],
      status = at[Status];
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
    // A cell written as text for the spreadsheet's sake is what it holds.
    auto unguarded = [](std::string value) {
      if (value.size() > 1 && value[0] == '\'' &&
          std::string(formulaMarks).find(value[1]) != std::string::npos) {
        value.erase(0, 1);
      }
      return value;
    };
    each({unguarded(cells[number]), unguarded(cells[name]),
          unguarded(cells[rate])});
  }
  return true;
}
