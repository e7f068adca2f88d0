// VTHoldFile: holds a file open without sharing, so that tests can see what other programs meet
// when a file is in use.
//
//   VTHoldFile [--as-part] <path> [max-seconds]
//
// Opens the existing file for reading with no sharing at all (with --as-part: for reading and
// writing, letting others only read it, as a split run holds the part it writes), writes "held"
// and a line break to standard output once it holds it, and keeps it until its standard input ends
// (the test closes the pipe) or max-seconds (default 60) have passed, whichever comes first. Exit
// codes: 0 after holding the file, 2 for a usage error, 3 when the file cannot be opened (the
// system's error code then goes to standard error).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

void Say(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

DWORD WINAPI WaitForEndOfInput(void*) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  const bool asPart = argc > 1 && std::wcscmp(argv[1], L"--as-part") == 0;
  if (asPart) {
    --argc;
    ++argv;
  }
  if (argc < 2 || argc > 3) {
    Say(error, "usage: VTHoldFile [--as-part] <path> [max-seconds]\r\n");
    return 2;
  }
  unsigned long seconds = 60;
  if (argc == 3) {
    wchar_t* end = nullptr;
    seconds = std::wcstoul(argv[2], &end, 10);
    if (end == argv[2] || *end != L'\0' || seconds == 0 || seconds > 3600) {
      Say(error, "VTHoldFile: max-seconds must be 1 to 3600\r\n");
      return 2;
    }
  }

  HANDLE file = ::CreateFileW(argv[1], asPart ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                              asPart ? FILE_SHARE_READ : 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Say(error,
        "VTHoldFile: cannot open the file, error " + std::to_string(::GetLastError()) + "\r\n");
    return 3;
  }
  Say(output, "held\r\n");

  HANDLE waiter = ::CreateThread(nullptr, 0, WaitForEndOfInput, nullptr, 0, nullptr);
  if (waiter != nullptr) {
    ::WaitForSingleObject(waiter, static_cast<DWORD>(seconds * 1000));
  } else {
    ::Sleep(static_cast<DWORD>(seconds * 1000));
  }
  ::CloseHandle(file);
  // The waiting thread may still sit in a read; ending the process ends it too.
  ::ExitProcess(0);
}
