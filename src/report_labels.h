// The lines of payroll's report, which payroll writes and payroll-week reads
// back: one place for both, so that neither can change them alone.
#ifndef PAYROLL_REPORT_LABELS_H
#define PAYROLL_REPORT_LABELS_H

namespace report {

constexpr const char *heading = "Here is the employee's payroll data:\n";
// The labels of its lines, in the order written.
constexpr const char *name = "name: ";
constexpr const char *number = "Number: ";
constexpr const char *hours = "hours worked: ";
constexpr const char *rate = "Hourly payRate: ";
// Two empty lines between the rate and the pay.
constexpr const char *gap = "\n\n";
constexpr const char *pay = "Gross Pay: ";
constexpr const char *currency = "$";

} // namespace report

#endif
