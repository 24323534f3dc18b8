// payroll-week's checks: what in a good report looks wrong (the limits, a
// zero or negative amount, and against last week's register a new employee,
// a changed rate or name), and last week's employees missing now.
#include <cmath>
#include <cstdlib>

#include "week.h"

std::string readLastWeek(Checks &checks) {
  std::string problem;
  if (!checks.since.empty() &&
      !readRegister(pathOf(checks.since), problem,
                    [&](const std::array<std::string, 3> &row) {
                      std::int32_t key = 0;
                      if (numberOf(row[0], key)) {
                        checks.lastWeek[key] = {
                            digest(row[1]),
                            std::strtod(row[2].c_str(), nullptr)};
                      }
                    })) {
    return problem;
  }
  return "";
}

bool judgeReport(const Checks &checks, const WeekFolder &folder,
                 const Employee &e, const Report &report, Outcome &row) {
  const Options &options = *checks.options;
  row.name = e.typed[1];
  row.number = report.number;
  row.hours = report.hours;
  row.rate = report.rate;
  row.pay = report.pay;
  std::vector<std::string> found;
  double hours = std::strtod(report.hours.c_str(), nullptr);
  double rate = std::strtod(report.rate.c_str(), nullptr);
  double pay = std::strtod(report.pay.c_str() + 1, nullptr);
  // The limits are compared with what was typed, which the report shows to
  // six digits only, and the check shows both as they were given.
  double typedHours = std::strtod(e.answers[2].c_str(), nullptr);
  double typedRate = std::strtod(e.answers[3].c_str(), nullptr);
  if (typedHours > options.maxHours) {
    found.push_back("hours " + e.typed[2] + " over " + options.maxHoursText);
  }
  if (typedRate > options.maxRate) {
    found.push_back("rate " + e.typed[3] + " over " + options.maxRateText);
  }
  // A slipped decimal point: a rate far from the week's, unless last week's
  // register has the same one for this employee.
  auto last = checks.lastWeek.find(e.number);
  bool sameAsLastWeek = last != checks.lastWeek.end() &&
                        decimal(last->second.rate) == report.rate;
  if (checks.medianRate > 0 && typedRate > 0 && !sameAsLastWeek) {
    double ratio = typedRate / checks.medianRate;
    std::string median = decimal(checks.medianRate);
    if (ratio > 5) {
      found.push_back("rate " + e.typed[3] + " is " +
                      std::to_string(std::lround(ratio)) +
                      " times the week's median, " + median);
    } else if (ratio < 0.2) {
      found.push_back("rate " + e.typed[3] + " is 1/" +
                      std::to_string(std::lround(1 / ratio)) +
                      " of the week's median, " + median);
    }
  }
  if (pay > options.maxPay) {
    found.push_back("pay " + report.pay + " over $" + options.maxPayText);
  }
  if (hours < 0 || rate < 0) {
    found.push_back(std::string("negative ") + (hours < 0 ? "hours" : "rate"));
  }
  if (report.pay == "$-0.00") {
    found.push_back("pay $-0.00");
  } else if (hours == 0 || rate == 0 || pay == 0) {
    found.push_back(std::string("zero ") + (hours == 0  ? "hours"
                                            : rate == 0 ? "rate"
                                                        : "pay"));
  }
  if (!checks.since.empty()) {
    if (last == checks.lastWeek.end()) {
      found.push_back("new employee");
    } else {
      // The register shows the rate as the report does.
      if (!sameAsLastWeek) {
        found.push_back("rate changed from " + decimal(last->second.rate) +
                        " to " + report.rate);
      }
      if (last->second.name !=
          digest(shown(asUtf8(e.typed[1], e.windows1252)))) {
        found.push_back("name changed since last week");
      }
    }
  }
  std::string reason;
  for (const std::string &c : found) {
    reason += (reason.empty() ? "" : "; ") + c;
  }
  auto before = folder.written.find(e.number);
  bool accepted = options.accept.count(e.number) > 0 ||
                  (before != folder.written.end() && before->second.accepted &&
                   before->second.answers == answersDigest(e));
  row.status = found.empty() || accepted ? "paid" : "check";
  row.reason = found.empty() ? e.note
                             : (accepted ? "accepted: " : "") + reason +
                                   (e.note.empty() ? "" : "; " + e.note);
  return !found.empty() && accepted;
}

void listMissing(const Checks &checks, const Numbers &numbers,
                 const std::set<std::int32_t> &acceptedBefore,
                 const std::function<void(const Outcome &)> &each) {
  if (checks.since.empty()) {
    return;
  }
  // Read from the register again: only the numbers of this input are kept,
  // and those of last week's already listed, once each.
  std::string problem;
  std::set<std::int32_t> listed;
  readRegister(pathOf(checks.since), problem,
               [&](const std::array<std::string, 3> &before) {
                 std::int32_t key = 0;
                 if (numberOf(before[0], key) && !present(numbers.all, key) &&
                     listed.insert(key).second) {
                   Outcome row;
                   row.where = "last week";
                   row.number = before[0];
                   row.name = before[1];
                   row.status = "missing";
                   row.reason = "in last week's register, not in this input";
                   // A leaver, seen by the clerk, ends the week no worse.
                   row.accepted = checks.options->accept.count(key) > 0 ||
                                  acceptedBefore.count(key) > 0;
                   if (row.accepted) {
                     row.reason = "accepted: " + row.reason;
                   }
                   each(row);
                 }
               });
}
