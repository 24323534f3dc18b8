// Runs a program at this console and then writes into SCREEN what the
// console's screen holds, a row a line, as a person would read it off the
// window; ends with the program's status.
//   console_probe.exe SCREEN PROGRAM [ARGUMENT...]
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

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 3) {
    return 2;
  }
  HANDLE out = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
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
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    line += (i > 2 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = none;
  startup.hStdOutput = screen;
  startup.hStdError = screen;
  PROCESS_INFORMATION started = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &started)) {
    write(out, L"console_probe.exe: the program could not be started\n");
    return 2;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(started.hProcess, &status);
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
