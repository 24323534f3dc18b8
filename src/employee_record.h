// One employee's payroll data, as typed by the operator and computed from it.
#ifndef PAYROLL_EMPLOYEE_RECORD_H
#define PAYROLL_EMPLOYEE_RECORD_H

#include <cstdint>
#include <string>

struct EmployeeRecord {
  // The numbers start at zero so that a read that fails or is skipped leaves a
  // defined value behind for the report.
  std::int32_t number = 0;
  std::string name;
  double hoursWorked = 0;
  double payRate = 0;
  double grossPay = 0;
};

#endif
