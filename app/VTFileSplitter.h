// The tool's command line, usage banner and failure report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Env.h"

namespace vt {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

// Writes the 12-line usage banner.
void ShowUsage(TextOutput& console);
// Writes the banner, `message` and an empty line; returns the exit code 1 for the caller to end
// with.
int FailWithUsage(TextOutput& console, std::u16string_view message);

// The part size argument by the integer syntax; 0 when it is not a valid integer.
int32_t ReadPartSize(std::string_view argument);

// Runs the tool on its arguments (without the program's name) and returns the exit code: 0 after
// the banner alone or a completed split, 1 after an argument error or a record that cannot be
// read. Failures are raised to the caller.
int RunVTFileSplitter(Env& env, const std::vector<std::string>& arguments);

// "Exception <class> in module <module> at <offset>.\r\n<message>[.]\r\n", cut to 1024
// characters, then "\r\n"; UTF-8.
std::string FormatFailureReport(std::string_view className, std::string_view moduleName,
                                uint32_t offset, std::string_view message);

// RunVTFileSplitter, then the one exit step: the console is written out, and a failure that
// nobody handled is reported on standard error with exit code 1 (any other exception as the class
// "Exception" with its text as the message). After a stop (RunStopped) nothing is reported and
// the exit code is 1. Returns the exit code.
int RunToExit(Env& env, const std::vector<std::string>& arguments);

}  // namespace vt
