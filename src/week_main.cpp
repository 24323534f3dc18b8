// payroll-week: pays a week of employees, from a sheet or a folder of answer
// files, by running the payroll beside it once for each; keeps a report per
// employee and the week's register in the week's folder, flags what looks
// wrong, and totals what was paid. week() reads as the data's way through
// the stages of week.h.
#include "week.h"

namespace {

int week(const std::vector<std::string> &arguments) {
  Options options;
  int status = readOptions(arguments, options);
  if (status >= 0) {
    return status;
  }
  Input input;
  input.path = pathOf(options.operands[0]);
  std::string problem = openInput(input);
  if (!problem.empty()) {
    return fatal(problem);
  }
  Numbers numbers = numbersOf(input);

  // --check reads a week's folder that it is given, and writes nothing.
  WeekFolder folder;
  if (options.operands.size() > 1) {
    folder.path = pathOf(options.operands[1]);
    problem = openFolder(folder, !options.check);
    if (!problem.empty()) {
      return fatal(problem);
    }
  }
  if (!options.since.empty()) {
    std::error_code error;
    folder.since = shownPath(fs::absolute(pathOf(options.since), error));
  }
  Checks checks;
  checks.options = &options;
  checks.medianRate = numbers.medianRate;
  // Read, and named in what the tool says, as given; remembered whole.
  checks.since = options.since.empty() ? folder.since : options.since;
  problem = readLastWeek(checks);
  if (!problem.empty()) {
    return fatal("--since: " + problem);
  }
  fs::path program = programBeside();
  if (!options.check && program.empty()) {
    return fatal("cannot find its own path (is /proc mounted?), so it runs no "
                 "payroll");
  }
  Kind kind = Kind::absent;
  std::string why;
  if (!options.check &&
      (!kindOf(program, kind, why, true) || kind != Kind::regular)) {
    return fatal(shownPath(program) + ": no payroll beside payroll-week");
  }
  // Only now, with everything checked that could stop the week, is a new
  // folder made.
  if (!options.check) {
    problem = beginWriting(folder);
    if (!problem.empty()) {
      return fatal(problem);
    }
    if (everyoneWrites(folder.path)) {
      print(stdout, shownPath(folder.path) +
                        ": every user may write in this folder, and put "
                        "files in it; payroll-week follows no link there, "
                        "but a folder of the clerk's own keeps the week "
                        "private\n");
    }
  }

  if (checks.since.empty()) {
    print(stdout, "no register of last week's (--since): changed rates and "
                  "missing employees are not checked\n");
  }
  Tally tally;
  tally.employees = numbers.employees;
  tally.command = commandLine(options.arguments);
  tally.progress = onTerminal() && !options.check;
  runEmployees(input, options, numbers, program, checks, folder, tally);
  listMissing(checks, numbers, folder.missingAccepted, [&](const Outcome &row) {
    std::int32_t number = 0;
    if (row.accepted && numberOf(row.number, number)) {
      folder.missingAcceptedNow.insert(number);
    }
    finish(tally, options.check ? nullptr : &folder, row);
  });
  if (!options.check) {
    dropAbsent(folder, numbers.all);
    std::string recordFault;
    std::string registerFault = finishWriting(folder, recordFault);
    if (!registerFault.empty()) {
      clearProgress(tally);
      return fatal(registerFault);
    }
    if (!recordFault.empty()) {
      return fatal(recordFault);
    }
  }
  clearProgress(tally);
  return summary(tally, options.check);
}

} // namespace

#ifdef _WIN32
// The command line's own UTF-16, whatever the code page.
int wmain(int argc, wchar_t **argv) {
  catchSignals();
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(fs::path(argv[i]).u8string());
  }
  return week(arguments);
}
#else
int main(int argc, char **argv) {
  catchSignals();
  return week(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
