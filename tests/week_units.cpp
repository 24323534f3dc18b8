// Runs a table of payroll-week's pure stages, tests/units/STAGE.tsv: each
// row is a case's name, a function, its arguments and what it must give,
// separated by tabs, with \t, \n, \r, \\ and \xHH standing for what a cell
// cannot hold. Prints each row that differs; with --native and
// PAYROLL_UPDATE_CASES=1 it writes what each row gives into the table.
//   week-units TABLE [--native]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "../src/week.h"

namespace {

std::string unescaped(const std::string &cell) {
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    if (cell[i] != '\\' || i + 1 == cell.size()) {
      out += cell[i];
      continue;
    }
    char c = cell[++i];
    // Both digits must lie within the cell: \x41 gives A, while \x4 at a cell's end falls through
    // to the other branch and gives x4. Digits that are not hexadecimal give a zero byte.
    if (c == 'x' && i + 2 < cell.size()) {
      out += static_cast<char>(
          std::strtol(cell.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
  }
  return out;
}

// The spelling that expected cells must use, since main compares them without unescaping: a tab is
// \t and not \x09, and hex digits are lower case. Bytes from 0x80 up stay as they are, so UTF-8
// names remain readable in the table.
std::string escapedCell(const std::string &text) {
  std::string out;
  // Unsigned, or where char is signed the bytes from 0x80 up would be negative and pass for
  // control characters below.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// What FUNCTION gives for ARGUMENTS.
std::string run(const std::string &function,
                const std::vector<std::string> &arguments) {
  // An argument that the row leaves out reads as empty, so trailing ones are optional.
  auto at = [&](std::size_t k) {
    return k < arguments.size() ? arguments[k] : std::string();
  };
  if (function == "total") {
    Cents sum;
    for (const std::string &pay : arguments) {
      Cents cents;
      if (!centsOf(pay, cents)) {
        return "not an amount: " + pay;
      }
      add(sum, cents);
    }
    return dollars(sum);
  }
  if (function == "shown") {
    return shown(at(0));
  }
  if (function == "decoded") {
    // The result is escaped twice, here and by escapedCell: an ESC byte becomes \x1b here and
    // stands as \\x1b in the table.
    return shown(decoded(at(0)));
  }
  if (function == "windows-1252") {
    return asUtf8(at(0), true);
  }
  if (function == "judge") {
    Employee employee;
    for (std::size_t k = 0; k < 4; ++k) {
      employee.typed[k] = at(k + 1);
    }
    // The first argument gives one character, a comma when it is empty; the four typed answers
    // follow it.
    judge(employee, at(0).empty() ? ',' : at(0)[0]);
    if (!employee.refusal.empty()) {
      return "refused: " + employee.refusal;
    }
    std::string given;
    for (const std::string &answer : employee.answers) {
      given += (given.empty() ? "" : " | ") + answer;
    }
    return given + (employee.note.empty() ? "" : "; " + employee.note);
  }
  if (function == "check") {
    // HOURS RATE PAY as a report shows them, then --max-hours, --max-rate
    // and --max-pay, where given.
    Options options;
    std::string limits[3] = {at(3), at(4), at(5)};
    double *into[3] = {&options.maxHours, &options.maxRate, &options.maxPay};
    std::string *text[3] = {&options.maxHoursText, &options.maxRateText,
                            &options.maxPayText};
    for (int k = 0; k < 3; ++k) {
      if (!limits[k].empty()) {
        *into[k] = std::strtod(limits[k].c_str(), nullptr);
        *text[k] = limits[k];
      }
    }
    Checks checks;
    checks.options = &options;
    WeekFolder folder;
    Employee employee;
    employee.number = 7;
    employee.typed = {"7", "Ann Lee", at(0), at(1)};
    // Employee and report are filled from the same hours and rate, so a row varies only those two,
    // the pay and the limits.
    employee.answers = employee.typed;
    Report report;
    report.whole = true;
    report.number = "7";
    report.name = "Ann Lee";
    report.hours = at(0);
    report.rate = at(1);
    report.pay = at(2);
    Outcome row;
    judgeReport(checks, folder, employee, report, row);
    return row.status + (row.reason.empty() ? "" : ": " + row.reason);
  }
  if (function == "register-row") {
    // NAME, then its row's status and reason.
    Outcome row;
    row.number = "7";
    row.name = at(0);
    row.hours = "40";
    row.rate = "10";
    row.pay = "$400.00";
    row.status = at(1).empty() ? "paid" : at(1);
    row.reason = at(2);
    std::string line = registerRow(row);
    return line.substr(0, line.size() - 2); // without its CR LF
  }
  // Comes back as an ordinary result, so a misspelt function shows up as a row that differs.
  return "no such function";
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << "usage: week-units TABLE [--native]\n";
    return 2;
  }
  // The variable is tested for null before a string is made of it. With only one of the two
  // conditions met, the table is compared and not written.
  bool update = argc > 2 && std::string(argv[2]) == "--native" &&
                std::getenv("PAYROLL_UPDATE_CASES") &&
                std::string(std::getenv("PAYROLL_UPDATE_CASES")) == "1";
  // Binary, so a table saved with CR LF keeps the CR in its last cell and its rows differ.
  std::ifstream table(argv[1], std::ios::binary);
  if (!table) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 2;
  }
  std::string written, line;
  int faults = 0, rows = 0;
  for (long number = 1; std::getline(table, line); ++number) {
    if (line.empty() || line[0] == '#') {
      written += line + "\n";
      continue;
    }
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) {
      cells.push_back(cell);
    }
    // getline gives no cell after a final tab, so an empty expected result is added by hand: name,
    // tab, shown, tab splits into two cells and needs this third.
    if (line.back() == '\t') {
      cells.emplace_back();
    }
    if (cells.size() < 3) {
      std::cerr << argv[1] << ":" << number
                << ": a row is a name, a function, its arguments and what it "
                   "gives\n";
      // Leaves before anything is written, so a malformed row keeps the table as it was.
      return 2;
    }
    std::vector<std::string> arguments;
    // Stops short of the last cell, which is the expected result: five cells give two arguments.
    for (std::size_t k = 2; k + 1 < cells.size(); ++k) {
      arguments.push_back(unescaped(cells[k]));
    }
    std::string actual = escapedCell(run(cells[1], arguments));
    ++rows;
    if (update) {
      cells.back() = actual;
    } else if (actual != cells.back()) {
      std::cout << argv[1] << ":" << number << ": " << cells[0] << ": "
                << cells[1] << " gives\n  " << actual << "\nnot\n  "
                << cells.back() << "\n";
      ++faults;
    }
    std::string again;
    for (const std::string &cell : cells) {
      again += (again.empty() ? "" : "\t") + cell;
    }
    written += again + "\n";
  }
  if (update) {
    // The table is truncated only here, once every row has run; comments and blank lines were
    // gathered in their places.
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << written;
    std::cout << argv[1] << ": written\n";
    return out ? 0 : 1;
  }
  std::cout << rows << " rows, " << faults << " differ\n";
  return faults ? 1 : 0;
}
