// VTRunCommandLine: starts a program with a raw command line, for tests of how a program splits
// its own command line. Launchers (Wine's among them) rebuild the command line from an argument
// list and escape quotes on the way; an environment variable carries the text untouched.
//
//   VT_COMMAND_LINE='prog.exe "" " 20" a"b c".vtl' VTRunCommandLine
//
// Runs the command line in VT_COMMAND_LINE exactly as written (the program is its first word,
// found as CreateProcessW finds it), with this program's standard handles and current folder,
// waits for it and ends with its exit code. Exit codes of its own: 125 when VT_COMMAND_LINE is
// missing or empty, 126 when the program cannot be started (the system's error code then goes
// to standard error).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace {

void Complain(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

}  // namespace

int wmain() {
  const DWORD length = ::GetEnvironmentVariableW(L"VT_COMMAND_LINE", nullptr, 0);
  if (length <= 1) {
    Complain("VTRunCommandLine: VT_COMMAND_LINE is not set\r\n");
    return 125;
  }
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> commandLine(length);
  ::GetEnvironmentVariableW(L"VT_COMMAND_LINE", commandLine.data(), length);
  // The child must not see the variable meant for this launcher.
  ::SetEnvironmentVariableW(L"VT_COMMAND_LINE", nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    Complain("VTRunCommandLine: cannot start the program, error " +
             std::to_string(::GetLastError()) + "\r\n");
    return 126;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 126;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
