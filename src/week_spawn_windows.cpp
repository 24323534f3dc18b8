// payroll-week's runs of payroll on Windows: CreateProcessW with no shell,
// its answers through a pipe, its report into a file, and how each run
// ended.
#include <algorithm>

#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "week.h"

volatile std::sig_atomic_t interrupted = 0;
// WaitForMultipleObjects waits for 64 handles at most: the children's, and
// the tool's own stop.
const unsigned maxChildren = 63;

namespace {

// MinGW-w64 names no SIGHUP: a closed console window counts as one.
const int hangUp = 1;
const int terminate = 15;

// Set when the tool is to end its runs at once.
HANDLE stopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

// Every payroll started is in this job, which ends them all when the tool
// ends, however it ends.
HANDLE job() {
  static HANDLE handle = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
    return made;
  }();
  return handle;
}

BOOL WINAPI onInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    if (!endingNow()) {
      interrupted = 2;
    }
    return TRUE;
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT ||
      event == CTRL_SHUTDOWN_EVENT) {
    interrupted = event == CTRL_CLOSE_EVENT ? hangUp : terminate;
    SetEvent(stopEvent());
    // Windows ends the tool when this returns: the register is written
    // meanwhile, in the few seconds that Windows gives.
    Sleep(INFINITE);
  }
  return FALSE;
}

} // namespace

bool endingNow() { return interrupted == hangUp || interrupted == terminate; }

bool start(const fs::path &program, const std::string &input, std::FILE *report,
           unsigned, Child &child, std::string &error) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  // The child's copy of the report's handle, inherited by it alone.
  HANDLE out = nullptr;
  if (!DuplicateHandle(
          GetCurrentProcess(),
          reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(report))),
          GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    error = "no handle for the report: " + systemMessage(GetLastError());
    return false;
  }
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) {
    error = "no pipe: " + systemMessage(GetLastError());
    CloseHandle(out);
    return false;
  }
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = readEnd;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION started = {};
  std::wstring line = L"\"" + program.wstring() + L"\"";
  // A group of its own: the Ctrl+C that the tool handles, letting each run
  // in flight finish, never reaches payroll. It starts suspended, to be in
  // the job before it runs.
  BOOL made = CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED | CREATE_BREAKAWAY_FROM_JOB,
      nullptr, nullptr, &startup, &started);
  if (!made) {
    // A job that the tool runs in may allow no breakaway.
    made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED, nullptr,
                          nullptr, &startup, &started);
  }
  DWORD code = GetLastError();
  CloseHandle(readEnd);
  CloseHandle(out);
  if (!made) {
    CloseHandle(writeEnd);
    error =
        shownPath(program) + " could not be started: " + systemMessage(code);
    return false;
  }
  AssignProcessToJobObject(job(), started.hProcess);
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  child.id = reinterpret_cast<std::intptr_t>(started.hProcess);
  child.started = std::chrono::steady_clock::now();
  // A child that stops reading early breaks the pipe, which ends the write.
  DWORD wrote = 0;
  for (std::size_t at = 0; at < input.size(); at += wrote) {
    DWORD size =
        static_cast<DWORD>(std::min<std::size_t>(input.size() - at, 1 << 16));
    if (!WriteFile(writeEnd, input.data() + at, size, &wrote, nullptr)) {
      break;
    }
  }
  CloseHandle(writeEnd);
  return true;
}

std::size_t waitAny(std::vector<Child> &children, unsigned timeout, int &status,
                    std::string &how) {
  const auto limit = std::chrono::seconds(timeout);
  std::vector<HANDLE> handles;
  for (const Child &child : children) {
    handles.push_back(reinterpret_cast<HANDLE>(child.id));
  }
  handles.push_back(stopEvent());
  for (;;) {
    // End those out of time, or all when the tool is to end, then wait for
    // the next to end or to run out of time.
    auto now = std::chrono::steady_clock::now();
    auto next = now + limit;
    for (Child &child : children) {
      HANDLE process = reinterpret_cast<HANDLE>(child.id);
      if (endingNow() && !child.ended && !child.timedOut) {
        child.ended = TerminateProcess(process, 1) != 0;
      } else if (!child.timedOut && !child.ended &&
                 now >= child.started + limit) {
        child.timedOut = TerminateProcess(process, 1) != 0;
      } else if (!child.timedOut && !child.ended) {
        next = std::min(next, child.started + limit);
      }
    }
    auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    // The stop is waited for only while it is not yet set.
    DWORD count = static_cast<DWORD>(handles.size() - (endingNow() ? 1 : 0));
    DWORD which = WaitForMultipleObjects(
        count, handles.data(), FALSE,
        static_cast<DWORD>(std::max<long long>(wait.count(), 0) + 1));
    std::size_t index = which - WAIT_OBJECT_0;
    if (which == WAIT_FAILED) {
      // Nothing to wait for can be waited for: the first run is ended, and
      // its row says why.
      std::string why = systemMessage(GetLastError());
      TerminateProcess(handles[0], 1);
      WaitForSingleObject(handles[0], INFINITE);
      CloseHandle(handles[0]);
      status = -1;
      how = "payroll could not be waited for: " + why;
      return 0;
    }
    if (which == WAIT_TIMEOUT || index >= children.size()) {
      continue;
    }
    DWORD code = 1;
    GetExitCodeProcess(handles[index], &code);
    CloseHandle(handles[index]);
    Child &child = children[index];
    status = static_cast<int>(code);
    how = child.timedOut
              ? "payroll did not end within " + std::to_string(timeout) + " s"
          : child.ended ? std::string("payroll was ended with payroll-week")
          : code == 130 || code == 0xC000013A
              ? "payroll was interrupted"
              : "payroll ended with status " + std::to_string(code);
    status = child.timedOut || child.ended ? -1 : status;
    return index;
  }
}

fs::path programBeside() {
  std::wstring self(32768, L'\0');
  DWORD size =
      GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (size == 0 || size >= self.size()) {
    return fs::path(); // no path of its own, so no folder to look in
  }
  self.resize(size);
  return fs::path(self).parent_path() / L"payroll.exe";
}

void catchSignals() { SetConsoleCtrlHandler(onInterrupt, TRUE); }

int endInterrupted() { return 128 + interrupted; }
