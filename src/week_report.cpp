// payroll-week's reading of a report: the lines that payroll writes, by the
// labels that payroll writes them with, and payroll's own message.
#include <cstring>
#include <iomanip>
#include <sstream>

#include "report_labels.h"
#include "rounded_product.h"
#include "week.h"

Report reportOf(const std::string &text) {
  Report report;
  if (text.empty() || text.back() != '\n') {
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
  // The report is read from its end, which follows whatever the operator's
  // prompts left before it.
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
  const std::size_t gap = std::strlen(report::gap);
  report.whole = field(1, report::pay, report.pay);
  std::string empty;
  for (std::size_t k = 0; k < gap; ++k) {
    report.whole = report.whole && field(2 + k, "", empty) && empty.empty();
  }
  report.whole = report.whole && field(2 + gap, report::rate, report.rate) &&
                 field(3 + gap, report::hours, report.hours) &&
                 field(4 + gap, report::number, report.number) &&
                 field(5 + gap, report::name, report.name);
  // What the register totals is a dollar amount, never a formula.
  Cents cents;
  report.whole = report.whole && centsOf(report.pay, cents);
  return report;
}

std::string lastLine(const std::string &text) {
  std::size_t end = text.find_last_not_of("\r\n");
  if (end == std::string::npos) {
    return "";
  }
  std::size_t begin = text.rfind('\n', end);
  begin = begin == std::string::npos ? 0 : begin + 1;
  return text.substr(begin, end + 1 - begin);
}

Report foreseen(const Employee &employee) {
  // Read and written as payroll reads and writes them.
  double hours = 0, rate = 0;
  std::istringstream(employee.answers[2]) >> hours;
  std::istringstream(employee.answers[3]) >> rate;
  std::ostringstream pay;
  pay << report::currency << std::fixed << std::showpoint
      << std::setprecision(2) << roundedProduct(hours, rate);
  Report report;
  report.whole = true;
  report.name = employee.answers[1];
  report.number = std::to_string(employee.number);
  report.hours = decimal(hours);
  report.rate = decimal(rate);
  report.pay = pay.str();
  return report;
}
