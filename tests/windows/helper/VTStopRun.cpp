// VTStopRun: starts a program on a console of its own and stops it with a console event, for tests
// of what a program does on Ctrl+C and Ctrl+Break.
//
//   VTStopRun ctrl-c|ctrl-break|ctrl-c-new-group WHEN PROGRAM [ARGUMENTS...]
//
// Leaves the console it was started with (a shell's, or one that takes no events) for a new one,
// and starts PROGRAM with ARGUMENTS (each in double quotes) on it, with this program's standard
// handles and current folder. ctrl-break starts it in a process group of its own and sends the
// event to that group; ctrl-c starts it in this program's group, since a new group starts with
// Ctrl+C ignored, and sends the event to the whole console (this program lets it pass);
// ctrl-c-new-group sends Ctrl+C to a program in a group of its own all the same, to see it
// ignored. The event goes once the file WHEN is there. Then it waits up to 60 seconds for the
// program's end and writes "exit code XXXXXXXX" (hexadecimal) and a line break to standard error.
//
// Exit codes: 0 after the event and the program's end; 2 a usage error; 3 the event cannot be
// sent here, for want of a console or because the system refuses it (the system's error code goes
// to standard error); 4 the program ended before WHEN came, or WHEN did not come within 120
// seconds; 5 the program did not end within 60 seconds of the event; 126 the program cannot be
// started. The program is ended when it is still running at 3 to 5.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

HANDLE g_error = nullptr;

void Say(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(g_error, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

BOOL WINAPI LetCtrlCPass(DWORD event) { return event == CTRL_C_EVENT; }

int Usage() {
  Say("usage: VTStopRun ctrl-c|ctrl-break|ctrl-c-new-group WHEN PROGRAM [ARGUMENTS...]\r\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  g_error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (argc < 4) return Usage();
  const std::wstring kind = argv[1];
  DWORD event = CTRL_C_EVENT;
  bool newGroup = false;
  if (kind == L"ctrl-break") {
    event = CTRL_BREAK_EVENT;
    newGroup = true;
  } else if (kind == L"ctrl-c-new-group") {
    newGroup = true;
  } else if (kind != L"ctrl-c") {
    return Usage();
  }
  const std::wstring when = argv[2];
  std::wstring commandLine;
  for (int i = 3; i < argc; ++i)
    commandLine += (i > 3 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";

  // Console events go only to the processes of one console, and only a process on it can send
  // them. A new console takes over the standard handles, which stay those given to this program.
  ::FreeConsole();
  if (!::AllocConsole()) {
    Say("VTStopRun: cannot make a console, error " + std::to_string(::GetLastError()) + "\r\n");
    return 3;
  }
  ::SetStdHandle(STD_INPUT_HANDLE, input);
  ::SetStdHandle(STD_OUTPUT_HANDLE, output);
  ::SetStdHandle(STD_ERROR_HANDLE, g_error);
  // Programs inherit whether Ctrl+C is ignored.
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(LetCtrlCPass, TRUE);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = g_error;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                        newGroup ? CREATE_NEW_PROCESS_GROUP : 0, nullptr, nullptr, &startup,
                        &process)) {
    Say("VTStopRun: cannot start the program, error " + std::to_string(::GetLastError()) + "\r\n");
    return 126;
  }
  ::CloseHandle(process.hThread);

  int result = 0;
  bool came = false;
  for (int waited = 0; waited < 120000; waited += 5) {
    if ((came = ::GetFileAttributesW(when.c_str()) != INVALID_FILE_ATTRIBUTES)) break;
    if (::WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0) break;
  }
  if (!came) {
    Say("VTStopRun: the program ended, or 120 seconds passed, before the file was there\r\n");
    result = 4;
  } else if (!::GenerateConsoleCtrlEvent(event, newGroup ? process.dwProcessId : 0)) {
    Say("VTStopRun: cannot send the event, error " + std::to_string(::GetLastError()) + "\r\n");
    result = 3;
  } else if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    Say("VTStopRun: the program did not end within 60 seconds of the event\r\n");
    result = 5;
  }
  if (result != 0) ::TerminateProcess(process.hProcess, 1);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hProcess);
  char text[32];
  std::snprintf(text, sizeof text, "exit code %08lX\r\n", static_cast<unsigned long>(code));
  Say(text);
  return result;
}
