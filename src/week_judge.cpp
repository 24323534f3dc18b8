// payroll-week's judge: what an employee's answers give payroll, or why
// payroll is not run for them, and the numbers that the input gives twice.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "answer_reading.h"
#include "week.h"

namespace {

// One comma between digits, in a number that has no other mark: 12,5 but
// neither 40, nor -,5 nor 1,250.5.
bool decimalComma(const std::string &answer) {
  std::size_t comma = answer.find(',');
  auto digit = [&](std::size_t at) {
    return at < answer.size() && answer[at] >= '0' && answer[at] <= '9';
  };
  return comma != std::string::npos && comma == answer.rfind(',') &&
         answer.find_first_not_of("+-0123456789,") == std::string::npos &&
         comma > 0 && digit(comma - 1) && digit(comma + 1);
}

} // namespace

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
    } else if (k >= 2 && separator != ',' && decimalComma(answer)) {
      // A decimal comma, as a spreadsheet writes it where that is the mark.
      employee.answers[k][answer.find(',')] = '.';
      employee.note += std::string(employee.note.empty() ? "" : "; ") +
                       fields[k] + " " + answer + " read as " +
                       employee.answers[k];
    }
    if (k >= 2 && employee.refusal.empty()) {
      // Read as payroll reads it, so that what payroll would not read whole
      // is refused here, with the cell shown, and nobody is run for it.
      std::istringstream read(employee.answers[k] + "\n");
      double value = 0;
      read >> value;
      const char *why = numberFault(
          read, std::fabs(value) == std::numeric_limits<double>::max());
      if (why) {
        employee.refusal =
            field + ": " + why + ": " + quoted(answer, employee.windows1252);
      }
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

bool numberOf(const std::string &text, std::int32_t &number) {
  Employee probe;
  probe.typed = {trimmed(text), "1", "1", "1"};
  judge(probe, ',');
  number = probe.number;
  return probe.numbered;
}

Numbers numbersOf(Input &input) {
  Numbers numbers;
  Employee employee;
  // The typed rate of each row that is not refused, by its number.
  std::vector<std::pair<std::int32_t, double>> rates;
  while (nextEmployee(input, employee)) {
    if (employee.notEmployee) {
      continue;
    }
    ++numbers.employees;
    if (employee.numbered) {
      numbers.all.push_back(employee.number);
      if (employee.refusal.empty()) {
        rates.emplace_back(employee.number,
                           std::strtod(employee.answers[3].c_str(), nullptr));
      }
    }
  }
  restart(input);
  std::vector<std::int32_t> &all = numbers.all;
  std::sort(all.begin(), all.end());
  for (std::size_t i = 1; i < all.size(); ++i) {
    if (all[i] == all[i - 1] &&
        (numbers.twice.empty() || numbers.twice.back() != all[i])) {
      numbers.twice.push_back(all[i]);
    }
  }
  all.erase(std::unique(all.begin(), all.end()), all.end());
  all.shrink_to_fit();
  std::vector<double> run;
  for (const auto &rate : rates) {
    if (!present(numbers.twice, rate.first)) {
      run.push_back(rate.second);
    }
  }
  if (run.size() >= 5) {
    std::sort(run.begin(), run.end());
    std::size_t middle = run.size() / 2;
    numbers.medianRate =
        run.size() % 2 ? run[middle] : (run[middle - 1] + run[middle]) / 2;
  }
  return numbers;
}

bool present(const std::vector<std::int32_t> &sorted, std::int32_t number) {
  return std::binary_search(sorted.begin(), sorted.end(), number);
}

void refuseTwice(const Numbers &numbers, Employee &employee) {
  if (employee.numbered && present(numbers.twice, employee.number)) {
    employee.refusal +=
        (employee.refusal.empty() ? "the number " : "; the number ") +
        std::to_string(employee.number) + " is given to more than one employee";
  }
}
