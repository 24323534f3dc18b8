// payroll: asks for one employee's number, name, hours worked and hourly pay
// rate, then writes a payroll report with the gross pay.
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>

#include "answer_reading.h"
#include "employee_record.h"
#include "report_labels.h"
#include "rounded_product.h"

#ifdef _WIN32
// No min and max macros, which would break numeric_limits<T>::max().
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Ctrl+C and Ctrl+Break end the program with 130, as SIGINT ends it on
// Linux: never with 0, which would pass a report cut short for a whole one.
// Windows' own STATUS_CONTROL_C_EXIT is negative as an ERRORLEVEL, which
// "if errorlevel 1" would take for success.
static BOOL WINAPI endInterrupted(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    ExitProcess(130);
  }
  return FALSE;
}
#endif

int main() {
#ifdef _WIN32
  SetConsoleCtrlHandler(endInterrupted, TRUE);
#endif
  // The streams keep their own buffers instead of going through C stdio byte
  // by byte: a long name reads many times faster. Prompts still reach the
  // screen before each read through the tie of std::cin to std::cout, and each
  // report line through its std::endl.
  std::ios_base::sync_with_stdio(false);

  EmployeeRecord employee;

  // The first answer that could not be read whole, and why; only it is
  // reported. After a read that failed every read takes nothing.
  const char *unreadField = nullptr;
  const char *unreadWhy = nullptr;
  // Looks at the read of a number just made, unless an answer before it
  // failed.
  auto checkNumberRead = [&](const char *field, bool atLimit) {
    if (!unreadField && (unreadWhy = numberFault(std::cin, atLimit))) {
      unreadField = field;
    }
  };

  std::cout << "Enter the employee's number: ";
  std::cin >> employee.number;
  checkNumberRead("number",
                  employee.number == std::numeric_limits<std::int32_t>::max() ||
                      employee.number ==
                          std::numeric_limits<std::int32_t>::min());

  std::cout << "Enter the employee's name: ";
  // Drops the one character after the number, whatever it is (normally the
  // line end); the rest of that line is the name, read at once.
  std::cin.ignore(1, std::char_traits<char>::eof());
  std::getline(std::cin, employee.name);
  if (!unreadField && !std::cin) {
    unreadField = "name";
    unreadWhy = readFault(std::cin, false);
  }

  std::cout << "How many hours did the employee work? ";
  std::cin >> employee.hoursWorked;
  checkNumberRead("hours worked", std::fabs(employee.hoursWorked) ==
                                      std::numeric_limits<double>::max());

  std::cout << "What is the employee's hourly payRate? ";
  std::cin >> employee.payRate;
  checkNumberRead("hourly payRate", std::fabs(employee.payRate) ==
                                        std::numeric_limits<double>::max());

  // Hours times rate, rounded once as IEEE 754 rounds a double product, so
  // that every processor pays the same cents.
  employee.grossPay = roundedProduct(employee.hoursWorked, employee.payRate);

  std::cout << report::heading;
  std::cout << report::name << employee.name << std::endl;
  std::cout << report::number << employee.number << std::endl;
  std::cout << report::hours << employee.hoursWorked << std::endl;
  std::cout << report::rate << employee.payRate << std::endl;
  std::cout << std::fixed << std::showpoint << std::setprecision(2);
  std::cout << report::gap << report::pay << report::currency
            << employee.grossPay << std::endl;

  // The report is written whatever failed; a failure only changes the status.
  // Each message is made whole before it is written, so that it reaches
  // standard error in one write and nothing written to the same screen or
  // file meanwhile, a report coming through a pipe say, lands inside it.
  int status = 0;
  std::string message;
  if (unreadField) {
    message = std::string("error: could not read the employee's ") +
              unreadField + ": " + unreadWhy + "\n";
  } else if (!std::isfinite(employee.grossPay)) {
    message = "error: the gross pay is out of range\n";
  }
  if (!message.empty()) {
    std::cerr << message;
    status = 1;
  }
  if (!std::cout) {
    std::cerr << "error: could not write the payroll report\n";
    status = 1;
  }
  return status;
}
