// payroll-week's command line: every option once, in one table with its
// value and its help, which both the reader and --help use.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "week.h"

#ifndef PAYROLL_VERSION
// Stands in when the build defines no version, so that the string literals joined in take() still
// compile.
#define PAYROLL_VERSION "unknown"
#endif

namespace {

// An option needs both a row in the table below and a case in take(): with no case, the switch
// falls through to -1 and the option is accepted without effect.
enum Name {
  Check,
  Since,
  Accept,
  MaxHours,
  MaxRate,
  MaxPay,
  Jobs,
  Timeout,
  Help,
  Version
};

struct Option {
  Name name;
  // A null alias means there is no short spelling. A null value means the option takes none, so
  // readOptions() does not use up the next argument for it.
  const char *spelling, *alias, *value, *help;
};

const Option options[] = {
    {Check, "--check", nullptr, nullptr,
     "judge INPUT and show its refusals; run no one"},
    {Since, "--since", nullptr, "REGISTER",
     "last week's register.csv: flag a changed rate or\n"
     "name and a new employee, and list who is missing\n"
     "(FOLDER remembers it)"},
    {Accept, "--accept", nullptr, "NUMBER,...",
     "mark these employees' checks as seen"},
    {MaxHours, "--max-hours", nullptr, "HOURS",
     "flag more hours than this (default 60)"},
    {MaxRate, "--max-rate", nullptr, "RATE", "flag a higher rate than this"},
    {MaxPay, "--max-pay", nullptr, "PAY", "flag a higher gross pay than this"},
    {Jobs, "--jobs", "-j", "N",
     "run N employees at once (default: one per core)"},
    {Timeout, "--timeout", nullptr, "SECONDS",
     "end a payroll that runs longer than this, and\n"
     "fail its row (default 60)"},
    {Help, "--help", nullptr, nullptr, "show this help and exit"},
    {Version, "--version", nullptr, nullptr, "show the version and exit"},
};

std::string usage() {
  std::string text =
      "Usage: payroll-week [OPTION]... INPUT FOLDER\n"
      "       payroll-week --check [OPTION]... INPUT\n"
      "Pays a week: runs payroll once for each employee of INPUT, a sheet "
      "(CSV or\n"
      "tab-separated, with the columns number, name, hours and rate) or a "
      "folder\n"
      "of answer files (*.txt, four answers a file), and keeps each report, "
      "the\n"
      "week's register (register.csv) and its own record in FOLDER. Run "
      "again on\n"
      "the same FOLDER after mending the input: only what changed is run.\n"
      "\n";
  for (const Option &option : options) {
    std::string left = std::string("  ") + option.spelling +
                       (option.value ? std::string("=") + option.value : "");
    // Pads the left column to 22 characters, with at least one space before the help. "
    // --accept=NUMBER,..." is 21 long and just fits; a longer one would push its first help line
    // past the continuation lines, which are indented by 22.
    left.resize(std::max<std::size_t>(left.size() + 1, 22), ' ');
    std::istringstream help(option.help);
    bool first = true;
    for (std::string line; std::getline(help, line); first = false) {
      text += (first ? left : std::string(22, ' ')) + line + "\n";
    }
  }
  return text +
         "\n"
         "Exit status: 0 when every employee was paid and nothing needs a "
         "check,\n"
         "1 when a row failed, was refused, needs a check or is missing, 2 "
         "when the\n"
         "week could not be run at all.\n";
}

// True only when the whole of VALUE is a finite number: "60h" stops at the h, and "inf", "nan" or
// an overflowing "1e999" fail the last test. The test for empty is needed because strtod then
// leaves end on the terminating NUL, as after a full read. LIMIT is written even on false.
bool numberOption(const std::string &value, double &limit) {
  char *end = nullptr;
  limit = std::strtod(value.c_str(), &end);
  return !value.empty() && *end == '\0' && std::isfinite(limit);
}

// Takes an option's VALUE into OPTIONS: -1, or the status of a usage error.
int take(const Option &option, const std::string &value, Options &into) {
  const std::string name = option.spelling;
  double limit = 0;
  switch (option.name) {
  case Since:
    into.since = value;
    break;
  case Accept: {
    std::istringstream numbers(value);
    // An empty item between commas, as in "7,,9", is refused by numberOf(), but a trailing comma
    // yields no item. Numbers are kept by value, so "007" and "7" are the same key.
    for (std::string number; std::getline(numbers, number, ',');) {
      std::int32_t key = 0;
      if (!numberOf(number, key)) {
        return fatal(name + ": " + quoted(number, false) +
                         " is not an employee's number",
                     true);
      }
      into.accept.insert(key);
    }
    break;
  }
  case Jobs:
  case Timeout: {
    // A count of runs, or of seconds: a day is more than any payroll needs.
    const long most = option.name == Jobs ? 4096 : 86400;
    char *end = nullptr;
    // An overflowing count needs no look at errno: strtol then returns the largest or smallest
    // long, which the range test refuses. The same test keeps the cast to unsigned below exact.
    long count = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || count < 1 || count > most) {
      return fatal(name + ": " + quoted(value, false) +
                       " is not a count from 1 to " + std::to_string(most),
                   true);
    }
    (option.name == Jobs ? into.jobs : into.timeout) =
        static_cast<unsigned>(count);
    break;
  }
  // The limit is kept twice, as a number and as the text typed.
  case MaxHours:
  case MaxRate:
  case MaxPay:
    if (!numberOption(value, limit)) {
      return fatal(name + ": " + quoted(value, false) + " is not a number",
                   true);
    }
    (option.name == MaxHours  ? into.maxHours
     : option.name == MaxRate ? into.maxRate
                              : into.maxPay) = limit;
    (option.name == MaxHours  ? into.maxHoursText
     : option.name == MaxRate ? into.maxRateText
                              : into.maxPayText) = value;
    break;
  case Check:
    into.check = true;
    break;
  // Status 0 ends the reading at once, so arguments after --help or --version are not looked at.
  case Help:
    print(stdout, usage());
    return 0;
  case Version:
    print(stdout, "payroll-week (payroll) " PAYROLL_VERSION "\n");
    return 0;
  }
  return -1;
}

} // namespace

// Returns -1 when the week may go on, else the exit status. Options and operands may be mixed; a
// repeated option replaces its earlier value, except --accept, which adds to it.
int readOptions(const std::vector<std::string> &arguments, Options &into) {
  into.arguments = arguments;
  // hardware_concurrency() may return 0 when the count is unknown, hence at least one.
  into.jobs = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--") {
      into.operands.insert(into.operands.end(),
                           arguments.begin() + static_cast<long>(i) + 1,
                           arguments.end());
      break;
    }
    // With no '=', substr gets npos and takes the whole argument. An operand such as "a=b.csv"
    // matches no option and is kept uncut further down.
    std::size_t equals = argument.find('=');
    std::string spelling = argument.substr(0, equals);
    const Option *option = std::find_if(
        std::begin(options), std::end(options), [&](const Option &o) {
          return spelling == o.spelling || (o.alias && spelling == o.alias);
        });
    // An option that takes no value is matched whole.
    if (option != std::end(options) && !option->value &&
        argument != option->spelling) {
      // So "--check=1" is an unknown option. Only the long spelling is compared, which suffices
      // while the one alias belongs to an option with a value.
      option = std::end(options);
    }
    if (option == std::end(options)) {
      // A lone "-" is an operand.
      if (argument.size() > 1 && argument[0] == '-') {
        return fatal("unknown option " + quoted(argument, false), true);
      }
      into.operands.push_back(argument);
      continue;
    }
    std::string value;
    if (option->value) {
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken whatever it looks like, even with a leading dash, and the
        // loop then skips it.
        value = arguments[++i];
      } else {
        return fatal("option '" + spelling + "' needs a value", true);
      }
    }
    int status = take(*option, value, into);
    if (status >= 0) {
      return status;
    }
  }
  // Done after the loop, so that the cap holds for the default as well as for --jobs.
  into.jobs = std::min(into.jobs, maxChildren);
  std::size_t operands = into.operands.size();
  // --check takes one operand or two, the second being the FOLDER; a paying run needs exactly two.
  if (operands != (into.check ? 1u : 2u) && !(into.check && operands == 2)) {
    return fatal(std::string(into.check
                                 ? "--check takes the INPUT"
                                 : "give the INPUT and the week's FOLDER"),
                 true);
  }
  return -1;
}
