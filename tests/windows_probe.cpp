// What the Windows tests of payroll-week need of Windows itself:
//   windows_probe.exe screen SCREEN PROGRAM [ARGUMENT...]
//     runs PROGRAM at this console, then writes into SCREEN what the
//     console's screen holds, a row a line, as a person would read it off
//     the window
//   windows_probe.exe hold FILE PROGRAM [ARGUMENT...]
//     runs PROGRAM while FILE is open here and shared with no one, as a
//     spreadsheet holds the file that it has open
// Each ends with PROGRAM's status. Copied as payroll.exe, it is a payroll
// that never ends, and counts its beats in payroll.beat while it runs.
#include <string>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

void write(HANDLE out, const std::wstring &text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                      bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
            nullptr);
}

// Runs the program of ARGV[FIRST...] with these standard handles: its status.
DWORD run(wchar_t **argv, int first, int argc, HANDLE in, HANDLE out) {
  std::wstring line;
  for (int i = first; i < argc; ++i) {
    line += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return 2;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(started.hProcess, &status);
  return status;
}

int screen(int argc, wchar_t **argv) {
  HANDLE out = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  HANDLE none = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || screen == INVALID_HANDLE_VALUE) {
    return 2;
  }
  DWORD status = run(argv, 3, argc, none, screen);
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(screen, &info);
  // The rows up to the cursor's, each without the spaces that pad it.
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring text(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(
        screen, text.data(), static_cast<DWORD>(text.size()), {0, row}, &read);
    text.resize(read);
    text.erase(text.find_last_not_of(L' ') + 1);
    write(out, text + L"\n");
  }
  CloseHandle(out);
  return static_cast<int>(status);
}

int hold(int argc, wchar_t **argv) {
  HANDLE held = CreateFileW(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    return 2;
  }
  return static_cast<int>(run(argv, 3, argc, GetStdHandle(STD_INPUT_HANDLE),
                              GetStdHandle(STD_OUTPUT_HANDLE)));
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  std::wstring self(argv[0]);
  if (self.size() >= 11 &&
      _wcsicmp(self.c_str() + self.size() - 11, L"payroll.exe") == 0) {
    // A beat a tenth of a second, which stops only when it is ended.
    for (unsigned long beat = 0;; ++beat) {
      HANDLE file =
          CreateFileW(L"payroll.beat", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      write(file, std::to_wstring(beat) + L"\n");
      CloseHandle(file);
      Sleep(100);
    }
  }
  std::wstring mode = argc > 3 ? argv[1] : L"";
  return mode == L"screen" ? screen(argc, argv)
         : mode == L"hold" ? hold(argc, argv)
                           : 2;
}
