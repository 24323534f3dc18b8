// payroll-week's screen: the console that it writes to, the rows that need
// the clerk, the progress line and the summary.
#include <algorithm>
#include <sstream>

#include "week.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

// Something that the tool printed did not reach its screen or file.
bool unwritten = false;

// The place of a status here is its index in the tally's counts, and both finish and summary use
// those indexes as bare numbers: 0 is paid, 3 is check. Reordering the names would change what is
// totalled and printed.
const char *const statuses[5] = {"paid", "failed", "refused", "check",
                                 "missing"};

#ifdef _WIN32
// Converts in two passes: the first only asks for the length, the second fills a string of that
// length.
std::wstring wide(const std::string &utf8) {
  int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                 static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), size);
  return out;
}
#endif

} // namespace

std::string shownPath(const fs::path &path) {
#ifdef _WIN32
  return path.u8string();
#else
  return path.string();
#endif
}

fs::path pathOf(const std::string &utf8) {
#ifdef _WIN32
  return fs::u8path(utf8);
#else
  return fs::path(utf8);
#endif
}

void print(std::FILE *stream, const std::string &text) {
#ifdef _WIN32
  // A console shows the text as typed whatever its code page.
  HANDLE handle =
      GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  // This succeeds only for a real console, so output redirected to a file or pipe goes on to
  // fwrite and stays UTF-8.
  if (GetConsoleMode(handle, &mode)) {
    // Text still in the stream's buffer goes out first, since the console write bypasses that
    // buffer and would overtake it.
    std::fflush(stream);
    std::wstring text16 = wide(text);
    DWORD written = 0;
    WriteConsoleW(handle, text16.data(), static_cast<DWORD>(text16.size()),
                  &written, nullptr);
    return;
  }
#endif
  // A short write is only remembered here; summary turns it into exit status 2 at the end.
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
    unwritten = true;
  }
}

// Asks about standard error, not standard output, because the progress line is written there.
bool onTerminal() {
#ifdef _WIN32
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
#else
  return isatty(2) != 0;
#endif
}

const char *const notAnEmployee = "not an employee";
const char *const notRun = "not run: payroll-week was interrupted";

// The command line of this run, as a shell would take it again.
std::string commandLine(const std::vector<std::string> &arguments) {
  std::string plainCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrst"
                                "uvwxyz0123456789_./=,:@%+-";
#ifdef _WIN32
  std::string line = "payroll-week.exe";
  plainCharacters += "\\";
#else
  std::string line = "payroll-week";
#endif
  for (const std::string &argument : arguments) {
    // An empty argument is quoted too, or it would vanish from the command when it is run again.
    bool plain = !argument.empty() && argument.find_first_not_of(
                                          plainCharacters) == std::string::npos;
#ifdef _WIN32
    line += " " + (plain ? argument : "\"" + argument + "\"");
#else
    std::string inQuotes = "'";
    for (char c : argument) {
      // A single quote can't stand inside single quotes, so it closes them, adds an escaped quote
      // and opens them again: it's becomes 'it'\''s'.
      inQuotes += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    line += " " + (plain ? argument : inQuotes + "'");
#endif
  }
  return line;
}

void finish(Tally &tally, const WeekFolder *folder, const Outcome &row) {
  // Shown, but neither counted nor in the register.
  if (row.status == notAnEmployee) {
    clearProgress(tally);
    print(stdout, row.where + ": " + row.status + ": " + row.reason + "\n");
    return;
  }
  // The status must be one of the five names: any other gives 5, an index past the last of them.
  std::size_t kind = std::find(statuses, statuses + 5, row.status) - statuses;
  ++tally.counts[kind];
  tally.missingAccepted += row.accepted ? 1 : 0;
  Cents pay;
  // Only paid and check rows carry money into the total. A paid row of 100.00 and a check row of
  // 50.00 give a total of 150.00, of which 50.00 is to check.
  if ((kind == 0 || kind == 3) && centsOf(row.pay, pay)) {
    add(tally.total, pay);
    if (kind == 3) {
      add(tally.toCheck, pay);
    }
  }
  // A null folder means a check, which writes no register.
  if (folder) {
    writeRow(*folder, registerRow(row));
  }
  std::string who = row.number.empty()
                        ? ""
                        : " " + shown(asUtf8(row.number, row.windows1252));
  if (!row.name.empty()) {
    who += " " + shown(asUtf8(row.name, row.windows1252));
  }
  // The rows that an interrupt kept from running are told in one line.
  if (row.reason == notRun) {
    // Such a row has status "failed", so it is already counted as failed above; this second count
    // feeds the summary's opening line.
    ++tally.notRun;
  } else if (kind != 0) {
    clearProgress(tally);
    print(stdout, row.where + (who.empty() ? "" : ",") + who + ": " +
                      row.status + ": " + row.reason + "\n");
  }
  ++tally.done;
  // Paid rows print nothing, so this count is their only sign of life. The carriage return writes
  // each count over the one before.
  if (tally.progress && tally.done % 64 == 0) {
    print(stderr, "\r" + std::to_string(tally.done) + " of " +
                      std::to_string(tally.employees));
  }
}

void clearProgress(const Tally &tally) {
  if (!tally.progress) {
    return;
  }
#ifdef _WIN32
  // Through the console itself, which needs no escape sequence: a classic
  // console window, and Windows before 10, show one as text.
  HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen = {};
  if (GetConsoleScreenBufferInfo(console, &screen)) {
    // Blanks the cursor's whole row from column 0. The fill doesn't move the cursor, so it is then
    // set back to the start.
    COORD start = {0, screen.dwCursorPosition.Y};
    DWORD cleared = 0;
    FillConsoleOutputCharacterW(
        console, L' ', static_cast<DWORD>(screen.dwSize.X), start, &cleared);
    SetConsoleCursorPosition(console, start);
  }
#else
  print(stderr, "\r\x1b[K");
#endif
}

int summary(const Tally &tally, bool check) {
  const std::size_t *counts = tally.counts;
  std::ostringstream text;
  if (tally.notRun) {
    text << tally.notRun << (tally.notRun == 1 ? " employee" : " employees")
         << " not run: payroll-week was interrupted; this completes the "
            "week:\n  "
         << tally.command << "\n";
  }
  // Missing rows stay out of the number of employees. In a check, 8 paid, 2 to check and 1 refused
  // read as "11 employees: 10 to run (2 to check), 1 refused".
  std::size_t employees = counts[0] + counts[1] + counts[2] + counts[3];
  text << employees << (employees == 1 ? " employee: " : " employees: ")
       << counts[0] + (check ? counts[3] : 0);
  if (check) {
    text << " to run";
    if (counts[3]) {
      text << " (" << counts[3] << " to check)";
    }
    text << ", " << counts[2] << " refused";
    if (counts[4]) {
      text << ", " << counts[4] << " missing";
    }
  } else {
    text << " paid, " << counts[1] << " failed, " << counts[2] << " refused, "
         << counts[3] << " to check, " << counts[4] << " missing";
  }
  if (tally.missingAccepted) {
    text << " (" << tally.missingAccepted << " accepted)";
  }
  if (!check) {
    text << "; total " << dollars(tally.total) << ", of which "
         << dollars(tally.toCheck) << " to check";
  }
  text << "\n";
  print(stdout, text.str());
  // Buffered output may fail only when flushed, on a full disk say. This comes before the
  // interrupt is handled, because endInterrupted may end the process by signal and not return.
  if (std::fflush(stdout) != 0 || unwritten) {
    return fatal("its standard output could not be written");
  }
  if (interrupted) {
    return endInterrupted();
  }
  // Accepted missing rows don't spoil the result: 3 missing, all accepted, give 3 > 3 and so 0,
  // while one refused row more gives 4 > 3 and so 1.
  return counts[1] + counts[2] + counts[3] + counts[4] > tally.missingAccepted
             ? 1
             : 0;
}

// Prints and returns 2 but doesn't exit, so the caller has to pass the status on.
int fatal(const std::string &message, bool usageError) {
  std::string text = "payroll-week: " + message;
  text +=
      usageError ? "\nTry 'payroll-week --help' for more information.\n" : "\n";
  print(stderr, text);
  return 2;
}
