// payroll-week's runs: payroll started for each employee that needs it, a
// few at a time, each report judged as it comes, and every row finished in
// the input's order.
#include <cstdio>
#include <map>

#include "week.h"

namespace {

struct Running {
  Employee employee;
  std::size_t index;
  File made; // the report being made, which is read back as it is
};

// A run that ended, and how, yet to be judged.
struct Ended {
  Running run;
  int status = 0;
  std::string how;
};

// The week's runs: those in flight, and the rows that wait for the rows
// before them.
struct Runs {
  const Options &options;
  const fs::path &program;
  const Checks &checks;
  WeekFolder &folder;
  Tally &tally;
  std::vector<Child> children;
  std::vector<Running> running;
  std::vector<Ended> ended;
  std::map<std::size_t, Outcome> ready;
  std::size_t next = 0, index = 0;
};

// A row of what was typed, for an employee whose report says nothing.
Outcome typedRow(const Employee &employee) {
  Outcome row;
  row.where = employee.where;
  row.windows1252 = employee.windows1252;
  row.number = employee.typed[0];
  row.name = employee.typed[1];
  row.hours = employee.typed[2];
  row.rate = employee.typed[3];
  return row;
}

// A row that payroll did not pay still says what was read otherwise than
// typed: a comma read as a decimal point, say.
void noted(Outcome &row, const Employee &employee) {
  if (!employee.note.empty()) {
    row.reason += (row.reason.empty() ? "" : "; ") + employee.note;
  }
}

void flush(Runs &runs) {
  for (auto it = runs.ready.find(runs.next); it != runs.ready.end();
       it = runs.ready.find(++runs.next)) {
    finish(runs.tally, runs.options.check ? nullptr : &runs.folder, it->second);
    runs.ready.erase(it);
  }
}

// Why a report that is not good failed.
std::string whyFailed(const Runs &runs, const Employee &e, const Report &report,
                      const Sum &made, int status, const std::string &how,
                      std::FILE *file) {
  std::string message = lastLine(made.tail);
  if (status < 0) {
    return how; // the tool ended it
  }
  if (status == 0 && !report.whole) {
    return "payroll ended with status 0 but its report is not whole";
  }
  if (status == 0) {
    return "the report is of employee " + shown(report.number) + ", not " +
           std::to_string(e.number) + ": is " + shownPath(runs.program) +
           " payroll?";
  }
  if (message.compare(0, 7, "error: ") == 0) {
    return shown(message);
  }
  // payroll could write no message: what the system says of the folder, a
  // full disk say.
  std::string fault = writeFault(file);
  return how + (fault.empty() ? "" : ": " + fault);
}

// Waits for a run to end, which makes room for the next.
void reap(Runs &runs) {
  int status = 0;
  std::string how;
  std::size_t which = waitAny(runs.children, runs.options.timeout, status, how);
  runs.ended.push_back({std::move(runs.running[which]), status, how});
  runs.children.erase(runs.children.begin() + static_cast<long>(which));
  runs.running.erase(runs.running.begin() + static_cast<long>(which));
}

// A report made: put in place if good, else taken away, with why.
void judgeRun(Runs &runs, Running &run, int status, const std::string &how) {
  const Employee &e = run.employee;
  // The bytes judged are the bytes that the record then vouches for.
  Sum made;
  std::string unread;
  std::rewind(run.made.get());
  Report report =
      readSum(run.made.get(), made, unread) ? reportOf(made.tail) : Report();
  Outcome row;
  row.where = e.where;
  row.windows1252 = e.windows1252;
  if (status == 0 && report.whole &&
      report.number == std::to_string(e.number)) {
    run.made.reset(); // closed before its rename, as Windows needs
    bool accepted = judgeReport(runs.checks, runs.folder, e, report, row);
    std::string fault = keepReport(runs.folder, e, accepted, made);
    if (!fault.empty()) {
      row.status = "failed";
      row.reason = fault;
      row.pay.clear();
      noted(row, e);
    }
  } else {
    row = typedRow(e);
    row.status = "failed";
    row.reason = whyFailed(runs, e, report, made, status, how, run.made.get());
    noted(row, e);
    run.made.reset();
    dropMade(runs.folder, e.number);
    // The report of answers before, if any, is not this employee's now.
    dropReport(runs.folder, e.number);
  }
  runs.ready[run.index] = row;
}

// Judges the runs that ended, then finishes every row that can be.
void judgeEnded(Runs &runs) {
  for (Ended &end : runs.ended) {
    judgeRun(runs, end.run, end.status, end.how);
  }
  runs.ended.clear();
  flush(runs);
}

// Starts payroll for EMPLOYEE once there is room; false, with ROW failed,
// if it was not started.
bool startRun(Runs &runs, const Employee &employee, Outcome &row) {
  std::size_t jobs = runs.options.jobs;
  while (runs.running.size() >= jobs ||
         (runs.ready.size() > 4 * jobs && !runs.running.empty())) {
    reap(runs);
    // Rows that wait for a slow one are judged at once, to hold no more.
    if (runs.ready.size() > 4 * jobs) {
      judgeEnded(runs);
    }
  }
  row.status = "failed";
  if (interrupted) {
    row.reason = notRun;
    return false;
  }
  std::string answers;
  for (const std::string &answer : employee.answers) {
    answers += answer + "\n";
  }
  Child child;
  File made = makeReport(runs.folder, employee.number, row.reason);
  if (!made) {
    return false;
  }
  if (!start(runs.program, answers, made.get(), runs.options.timeout, child,
             row.reason)) {
    made.reset();
    dropMade(runs.folder, employee.number);
    return false;
  }
  runs.children.push_back(child);
  runs.running.push_back({employee, runs.index++, std::move(made)});
  // Those that ended are judged while this one runs.
  judgeEnded(runs);
  return true;
}

// The row of an employee that needs no run, or false if it needs one.
bool settled(Runs &runs, const Employee &employee, Outcome &row) {
  WeekFolder &folder = runs.folder;
  const std::int32_t number = employee.number;
  bool ours = employee.numbered && folder.written.count(number) > 0;
  if (employee.notEmployee) {
    row.status = notAnEmployee;
    row.reason = "no number and no name";
  } else if (!employee.refusal.empty()) {
    row.status = "refused";
    row.reason = employee.refusal;
    // A report of answers since refused is no longer the employee's.
    if (!runs.options.check && ours) {
      dropReport(folder, number);
    }
  } else if (runs.options.check) {
    // "paid" is to be run; a check is foreseen as the run would find it.
    judgeReport(runs.checks, folder, employee, foreseen(employee), row);
  } else if (interrupted) {
    row.status = "failed";
    row.reason = notRun;
  } else {
    // Only a report that is as the tool wrote it is counted, or replaced.
    Sum sum;
    std::string why;
    Kind kind = readOwnReport(folder, number, sum, why);
    if (!why.empty()) {
      row.status = "failed";
      row.reason = why;
      return true;
    }
    Report report = kind == Kind::regular ? reportOf(sum.tail) : Report();
    if (!(madeFrom(folder, employee) && report.whole &&
          report.number == std::to_string(number))) {
      return false;
    }
    // Paid already, with these answers: nobody is started.
    reRecord(folder, judgeReport(runs.checks, folder, employee, report, row),
             employee);
  }
  return true;
}

} // namespace

void runEmployees(Input &input, const Options &options, const Numbers &numbers,
                  const fs::path &program, const Checks &checks,
                  WeekFolder &folder, Tally &tally) {
  Runs runs{options, program, checks, folder, tally, {}, {}, {}, {}};
  Employee employee;
  while (nextEmployee(input, employee)) {
    refuseTwice(numbers, employee);
    Outcome row = typedRow(employee);
    if (!settled(runs, employee, row) && startRun(runs, employee, row)) {
      continue;
    }
    if (row.status == "failed" || row.status == "refused") {
      noted(row, employee);
    }
    runs.ready[runs.index++] = row;
    flush(runs);
  }
  judgeEnded(runs);
  while (!runs.running.empty()) {
    reap(runs);
    judgeEnded(runs);
  }
}
