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
// WaitForMultipleObjects waits for 64 processes at most.
const unsigned maxChildren = 64;

namespace {

BOOL WINAPI onInterrupt(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interrupted = 1;
    return TRUE;
  }
  return FALSE;
}

} // namespace

bool start(const fs::path &program, const std::string &input, std::FILE *report,
           Child &child, std::string &error) {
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
  BOOL made = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr,
                             TRUE, 0, nullptr, nullptr, &startup, &started);
  DWORD code = GetLastError();
  CloseHandle(readEnd);
  CloseHandle(out);
  if (!made) {
    CloseHandle(writeEnd);
    error =
        shownPath(program) + " could not be started: " + systemMessage(code);
    return false;
  }
  CloseHandle(started.hThread);
  child.id = reinterpret_cast<std::intptr_t>(started.hProcess);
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

std::size_t waitAny(const std::vector<Child> &children, int &status,
                    std::string &how) {
  std::vector<HANDLE> handles;
  for (const Child &child : children) {
    handles.push_back(reinterpret_cast<HANDLE>(child.id));
  }
  DWORD which = WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                       handles.data(), FALSE, INFINITE);
  std::size_t index = which - WAIT_OBJECT_0;
  if (index >= handles.size()) {
    index = 0;
    WaitForSingleObject(handles[0], INFINITE);
  }
  DWORD code = 1;
  GetExitCodeProcess(handles[index], &code);
  CloseHandle(handles[index]);
  status = static_cast<int>(code);
  how = code == 130 || code == 0xC000013A
            ? "payroll was interrupted"
            : "payroll ended with status " + std::to_string(code);
  return index;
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

int endInterrupted() { return 130; }
