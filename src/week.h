// payroll-week's stages and what each hands to the next. The data's way
// through the tool, a file a stage, in the order that week() calls them:
//   options -> input (sheet | answer folder) -> judge -> week folder
//   -> run payroll (spawn_posix | spawn_windows) -> report -> checks
//   -> register, screen, cents
#ifndef PAYROLL_WEEK_H
#define PAYROLL_WEEK_H

#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

// ---- options: week_options.cpp ----

struct Options {
  bool check = false;
  std::string since; // as given, "" if not
  std::set<std::int32_t> accept;
  double maxHours = 60, maxRate = INFINITY, maxPay = INFINITY;
  // Each limit as it was given, which a check shows.
  std::string maxHoursText = "60", maxRateText, maxPayText;
  unsigned jobs = 1;
  unsigned timeout = 60;              // seconds that one payroll may run
  std::vector<std::string> operands;  // the INPUT, and the week's FOLDER
  std::vector<std::string> arguments; // as given
};

// Reads the command line into OPTIONS: -1 to go on, or the status that the
// tool ends with (--help, --version, a usage error).
int readOptions(const std::vector<std::string> &arguments, Options &options);

// ---- text: week_text.cpp ----

std::string trimmed(const std::string &text);
bool validUtf8(const std::string &text);
// Text as UTF-8 for the register and the screen.
std::string asUtf8(const std::string &text, bool windows1252);
// What the screen is shown of a name: no character that moves the cursor,
// retitles the terminal or turns a line round.
std::string shown(const std::string &text);
std::string quoted(const std::string &text, bool windows1252);
// Text as a spreadsheet or Notepad saves it, as bytes for payroll; see
// week_text.cpp.
void decode(int encoding, std::string bytes, std::string &carry, bool atEnd,
            std::string &out);
// The encoding that a file's first bytes mark, and the marks' length.
int encodingOf(const std::string &start, std::size_t &markLength);
std::string decoded(const std::string &bytes);
// A 64-bit digest (FNV-1a) of what need only be told apart; FROM goes on
// from the digest of the text before it.
constexpr std::uint64_t digestStart = 14695981039346656037ULL;
std::uint64_t digest(const std::string &text, std::uint64_t from = digestStart);
// A double as the output stream's default format writes it.
std::string decimal(double value);

// ---- files: week_files.cpp ----

// A file written is closed by closeWritten, which tells whether it was.
struct CloseFile {
  void operator()(std::FILE *file) const { (void)std::fclose(file); }
};
// A file that the tool opened, closed with it.
using File = std::unique_ptr<std::FILE, CloseFile>;
// What a path names, the link itself where it is one.
enum class Kind { absent, regular, folder, link, other };
extern const char *const linkRefused;

// PATH, to read: null, with why in WHY, unless it is a regular file, and
// reached through no link at its end unless FOLLOW_LINK. A FIFO never
// blocks the tool.
File openToRead(const fs::path &path, bool followLink, std::string &why);
// A regular file of the tool's own, never through a link, to add to.
File openToAppend(const fs::path &path, std::string &why);
// A new file at PATH, where nothing is, not even a link, to write and read
// back.
File makeNew(const fs::path &path, std::string &why);
// Flushes and closes a file written: false if any of it was not written.
bool closeWritten(File &file);
// What is at PATH, or what its link points at with FOLLOW_LINK; false,
// with why, if the system cannot tell.
bool kindOf(const fs::path &path, Kind &kind, std::string &why,
            bool followLink = false);
// Why a file of the tool's cannot be KIND.
std::string kindFault(Kind kind);
// True when every user may write in FOLDER.
bool everyoneWrites(const fs::path &folder);
// Makes FOLDER and its missing parents: false, with why, if it cannot.
bool makeFolder(const fs::path &path, std::string &why);
// Takes away a file, or a link itself.
bool removeFile(const fs::path &path);
// The next line of FILE, without its line end: false at its end.
bool readLine(std::FILE *file, std::string &line);
// What a file held: its size, the digest of its bytes, and its last 16 KiB
// or more; all of it with TEXT.
struct Sum {
  std::uint64_t size = 0, digest = digestStart;
  std::string tail;
};
bool readSum(std::FILE *file, Sum &sum, std::string &why,
             std::string *text = nullptr);
// A file of the input, which may be reached through a link, read whole.
bool readWhole(const fs::path &path, std::string &text, std::string &why);
#ifdef _WIN32
std::string systemMessage(unsigned long code);
#else
// Why the open file FD is not a regular file, or "".
std::string regularFault(int fd);
#endif

// ---- input: week_input.cpp ----

// One employee as the input gives it.
struct Employee {
  std::string where; // "row 7", or the answer file's name
  std::array<std::string, 4>
      typed; // number, name, hours, rate, as typed (trimmed)
  std::array<std::string, 4> answers; // what payroll is given
  std::string refusal;   // why payroll is not run for it, if it is not
  std::string note;      // what was read otherwise than typed
  bool numbered = false; // typed[0] is a whole number that fits
  std::int32_t number = 0;
  bool windows1252 = false; // its text is Windows-1252, not UTF-8
  bool notEmployee = false; // a sheet's total or heading
};

// The input as it is read, a piece at a time: a sheet's rows, or a
// folder's answer files.
struct Input {
  fs::path path;
  bool folder = false;
  std::vector<fs::path> files; // a folder's, in byte order of name
  std::size_t nextFile = 0;
  File in; // a sheet
  bool ended = false;
  int encoding = 0; // 0 bytes as they are, 1 UTF-16LE, 2 UTF-16BE
  bool marked = false;
  std::size_t start = 0; // where the text starts, after its mark
  std::string piece;     // decoded text not yet read
  std::size_t at = 0;
  std::string carry;
  long line = 1; // the spreadsheet's number of the next row
  char separator = ',';
  int columns[4] = {-1, -1, -1, -1};
  std::size_t width = 0; // the header's cells
  bool windows1252 = false;
};

// Opens a sheet, or a register, which is reached through no link at its
// end unless FOLLOW_LINK: why it cannot be read, or "".
std::string openSheet(Input &input, bool followLink);
bool readRow(Input &input, std::vector<std::string> &cells);
bool blank(const std::vector<std::string> &cells);
// Opens the input, reading a sheet's header; returns the reason if it cannot.
std::string openInput(Input &input);
// Back to the input's first employee.
void restart(Input &input);
// The next employee of the input, judged; false at its end.
bool nextEmployee(Input &input, Employee &employee);

// ---- judge: week_judge.cpp ----

void judge(Employee &employee, char separator);
// An employee's number as payroll reads one, from TEXT (--accept, a
// register): false if it is not one.
bool numberOf(const std::string &text, std::int32_t &number);

// The input's numbers, each once, and those given twice, both sorted.
struct Numbers {
  std::vector<std::int32_t> all, twice;
  std::size_t employees = 0;
  // The median of the typed rates of the rows to be run, once there are at
  // least 5 of them; 0 while there are fewer.
  double medianRate = 0;
};
// A first pass over the whole input, keeping only its numbers; the input is
// then at its first employee again.
Numbers numbersOf(Input &input);
bool present(const std::vector<std::int32_t> &sorted, std::int32_t number);
// Refuses an employee whose number is given to another too.
void refuseTwice(const Numbers &numbers, Employee &employee);

// ---- week folder: week_folder.cpp ----

// What the folder's record says of one report that the tool wrote.
struct Written {
  std::uint64_t answers = 0; // the digest of the answers it was made from
  std::uint64_t size = 0, bytes = 0; // the report's size, and its digest
  std::uint64_t line = 0; // the digest of its newest line in the record
  bool accepted = false;
  bool kept = false; // its line is in the record being written
};

// The week's folder. Only week_folder.cpp makes, removes or replaces a file
// in it: the reports, the record and the register.
struct WeekFolder {
  fs::path path;
  std::string since; // last week's register, as the record remembers it
  std::map<std::int32_t, Written> written;
  // Missing employees accepted, as the record has them, and in this run.
  std::set<std::int32_t> missingAccepted, missingAcceptedNow;
  // The lock held on the folder for the whole run: a descriptor, or a
  // Windows handle; -1 while none is held. It ends with the process.
  std::intptr_t lock = -1;
  File record, rows; // appended to; the register's new copy
};

fs::path reportPath(const WeekFolder &folder, std::int32_t number);
// The name that a report is made under, until it proves whole.
fs::path madePath(const WeekFolder &folder, std::int32_t number);
// The folder: new, empty, or one that holds the tool's record, whose memory
// it reads, after taking its lock with LOCK; a new one is not made yet.
// Returns why it cannot be the week's, or "".
std::string openFolder(WeekFolder &folder, bool lock);
// Makes a new folder; takes away what a week cut short left, writes the
// record anew and opens it and the register's new copy. Returns why it
// cannot, or "".
std::string beginWriting(WeekFolder &folder);
// The digest of EMPLOYEE's answers, as the record keeps them.
std::uint64_t answersDigest(const Employee &employee);
// True when the folder's record says that the tool made the employee's
// report from these answers.
bool madeFrom(const WeekFolder &folder, const Employee &employee);
// What is under the report's name, read into SUM; WHY says what keeps it
// from being the report that the tool wrote: a link, another's file, or one
// changed since. Absent when there is none.
Kind readOwnReport(const WeekFolder &folder, std::int32_t number, Sum &sum,
                   std::string &why);
// A report to be made, under its temporary name: null, with why, if not.
File makeReport(const WeekFolder &folder, std::int32_t number,
                std::string &why);
// Records the report just made, as SUM read it, then puts it in place;
// returns why not.
std::string keepReport(WeekFolder &folder, const Employee &employee,
                       bool accepted, const Sum &sum);
// Records a new acceptance of a report that stays as it is.
void reRecord(WeekFolder &folder, bool accepted, const Employee &employee);
// Takes away a report being made.
void dropMade(const WeekFolder &folder, std::int32_t number);
// What the system says of writing to a report being made (a full disk,
// say), or "".
std::string writeFault(std::FILE *made);
// Takes away the report of answers that are no longer the employee's, if
// it is as the tool wrote it.
void dropReport(WeekFolder &folder, std::int32_t number);
// Takes away the reports of employees no longer in the input.
void dropAbsent(WeekFolder &folder, const std::vector<std::int32_t> &numbers);
// Writes one row of the register.
void writeRow(const WeekFolder &folder, const std::string &row);
// The record, whole again, then the register, which replaces last run's:
// the register's fault, or "", and the record's in RECORD_FAULT.
std::string finishWriting(WeekFolder &folder, std::string &recordFault);

// ---- run payroll: week_run.cpp, week_spawn_posix.cpp | week_spawn_windows.cpp
// ----

// The signal that interrupted the tool, 0 if none: Ctrl+C (SIGINT) lets
// the runs in flight finish; SIGTERM or SIGHUP (on Windows, a console
// window closed) ends them at once.
extern volatile std::sig_atomic_t interrupted;
bool endingNow();

// A payroll started: its process id, or its Windows process handle.
struct Child {
  std::intptr_t id = 0;
  std::chrono::steady_clock::time_point started;
  bool timedOut = false, ended = false; // by the tool
};
// Starts PROGRAM with INPUT on its standard input and its output in
// REPORT, to run for TIMEOUT seconds at most.
bool start(const fs::path &program, const std::string &input, std::FILE *report,
           unsigned timeout, Child &child, std::string &error);
// Waits for one of CHILDREN to end: its index, and how it ended; a status
// below 0 when the tool ended it, after TIMEOUT seconds or at SIGTERM.
std::size_t waitAny(std::vector<Child> &children, unsigned timeout, int &status,
                    std::string &how);
// How many children can be waited for at once.
extern const unsigned maxChildren;
// The payroll beside this program, or an empty path when this program
// cannot find its own.
fs::path programBeside();
// Ctrl+C lets the runs in flight finish; a child that stops reading, or a
// file at its size limit, is an employee's failure, never the tool's end.
void catchSignals();
// Ends the tool as an interrupted run ends: the status, where a signal
// does not end it first.
int endInterrupted();

struct Checks;
struct Tally;
// Runs payroll for every employee of INPUT that needs it, JOBS at a time,
// and finishes each row in the input's order.
void runEmployees(Input &input, const Options &options, const Numbers &numbers,
                  const fs::path &program, const Checks &checks,
                  WeekFolder &folder, Tally &tally);

// ---- report: week_report.cpp ----

// A report that payroll wrote, read back.
struct Report {
  bool whole = false;
  std::string name, number, hours, rate, pay;
};

// The report at the end of TEXT; whole only if it pays a dollar amount.
Report reportOf(const std::string &text);
// The report that payroll would write from EMPLOYEE's answers, which
// --check judges as the run would.
Report foreseen(const Employee &employee);
// payroll's own message: the last line of TEXT.
std::string lastLine(const std::string &text);

// ---- checks: week_checks.cpp ----

// Last week's register, of one employee.
struct LastWeek {
  std::uint64_t name = 0;
  double rate = 0;
};

struct Outcome;
struct Checks {
  const Options *options = nullptr;
  std::string since; // last week's register, "" if none
  std::unordered_map<std::int32_t, LastWeek> lastWeek;
  double medianRate = 0; // the week's, as Numbers has it
};

// Reads last week's register; returns why it cannot, or "".
std::string readLastWeek(Checks &checks);
// What a good report pays, and what in it needs a check; true when a check
// was found, and accepted.
bool judgeReport(const Checks &checks, const WeekFolder &folder,
                 const Employee &e, const Report &report, Outcome &row);
// EACH gets a row for every employee of last week's register missing from
// this input: accepted with --accept, or if ACCEPTED_BEFORE names it.
void listMissing(const Checks &checks, const Numbers &numbers,
                 const std::set<std::int32_t> &acceptedBefore,
                 const std::function<void(const Outcome &)> &each);

// ---- register: week_register.cpp ----

// What became of one employee: a row of the register.
struct Outcome {
  std::string where, number, name, hours, rate, pay, status, reason;
  bool windows1252 = false;
  bool accepted = false; // missing, and seen by the clerk
};

extern const char *const registerName;
std::string registerHeader();
std::string registerRow(const Outcome &row);
// Reads a register a row at a time: EACH gets the number, name and rate of
// each row that was not missing.
bool readRegister(
    const fs::path &path, std::string &error,
    const std::function<void(const std::array<std::string, 3> &)> &each);

// ---- cents: week_cents.cpp ----

// A sum of cents, exact at any size: the digits of its magnitude.
struct Cents {
  bool negative = false;
  std::string digits = "0";
};

void add(Cents &sum, const Cents &amount);
// The cents of a report's pay, "$-1234.50"; false if it is not one.
bool centsOf(const std::string &pay, Cents &cents);
std::string dollars(const Cents &cents);

// ---- screen: week_screen.cpp ----

// The week's count of each status and its sums, and its progress.
struct Tally {
  std::size_t counts[5] = {}; // paid, failed, refused, check, missing
  Cents total, toCheck;
  std::size_t done = 0, employees = 0;
  bool progress = false;
  std::size_t notRun = 0; // rows that an interrupt kept from running
  std::size_t missingAccepted = 0;
  std::string command; // the command line that completes the week
};

std::string shownPath(const fs::path &path);
// A path from a command line's UTF-8.
fs::path pathOf(const std::string &utf8);
void print(std::FILE *stream, const std::string &text);
// The command line of a run with ARGUMENTS, as the console's shell would
// take it again.
std::string commandLine(const std::vector<std::string> &arguments);
bool onTerminal();
// Counts ROW, writes it to the register (with FOLDER) and shows it unless
// it was paid.
void finish(Tally &tally, const WeekFolder *folder, const Outcome &row);
// The status of a sheet's row that is no employee's: a total or a heading.
extern const char *const notAnEmployee;
// The reason of a row that an interrupt kept from running.
extern const char *const notRun;
void clearProgress(const Tally &tally);
// Shows the summary: the status that the week ends with.
int summary(const Tally &tally, bool check);
// A week that cannot be run: its cause, and where to read how to run one.
int fatal(const std::string &message, bool usageError = false);

#endif
