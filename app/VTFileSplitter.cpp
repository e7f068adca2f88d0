/*
 * Runs the tool from its arguments to an exit code. RunVTFileSplitter checks the arguments, writes
 * the usage banner when they are absent or wrong, and hands a valid part size and an existing file
 * to SplitLogFile. RunToExit wraps it so that every failure ends as a report on standard error,
 * after the console lines already written, formatted by FormatFailureReport.
 */
#include "app/VTFileSplitter.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#include "Version.h"
#include "app/Splitter.h"
#include "platform/Process.h"
#include "util/Errors.h"
#include "util/IntegerSyntax.h"
#include "util/Utf.h"

namespace vt {

namespace {

// The part size in MB times this gives the threshold in bytes; being int64_t, it makes that
// product 64-bit.
constexpr int64_t kBytesPerMiB = 1 << 20;
// Counted in UTF-16 code units of the report, before its closing "\r\n".
constexpr std::size_t kReportLimit = 1024;

constexpr std::u16string_view kUsageBanner[] = {
    u"Vantrel File Splitter " VT_VERSION,
    u"Copyright (c) 2026 The VTFileSplitter authors",
    u"",
    u"Usage:",
    u"  VTFileSplitter <part-size> filename.vtl",
    u"",
    u"Where:",
    u"  <part-size> = Size in MB of each part",
    u"",
    u"Example:",
    u"  VTFileSplitter 20 Sample.vtl",
    u"",
};

}  // namespace

void ShowUsage(TextOutput& console) {
  for (std::u16string_view line : kUsageBanner) console.WriteLine(line);
}

int FailWithUsage(TextOutput& console, std::u16string_view message) {
  ShowUsage(console);
  console.WriteLine(message);
  console.WriteLine(u"");
  return kExitFailure;
}

// An argument that is not an integer gives 0, which the size check then refuses.
int32_t ReadPartSize(std::string_view argument) { return ParseInt32(argument).value_or(0); }

int RunVTFileSplitter(Env& env, const std::vector<std::string>& arguments) {
  TextOutput& console = env.Console();
  if (arguments.empty()) {
    ShowUsage(console);
    return kExitSuccess;
  }
  // One argument or three both fail here; only exactly two go on.
  if (arguments.size() != 2) return FailWithUsage(console, u"Invalid Number of Parameters");

  // A negative size would make every record a part of its own: refused like 0.
  const int32_t partSize = ReadPartSize(arguments[0]);
  if (partSize <= 0) return FailWithUsage(console, u"Invalid Part Size");
  // For example 20 gives 20 * 1048576 = 20971520 bytes; even the largest int32 fits in 64 bits.
  const int64_t threshold = partSize * kBytesPerMiB;

  const std::string inputPath = env.FullPath(arguments[1]);
  // A missing file gets the banner and this line, not a raised open failure.
  if (!env.FileExists(inputPath)) {
    return FailWithUsage(console, Utf8ToUtf16(inputPath + " File Not Found"));
  }
  return SplitLogFile(env, inputPath, threshold) ? kExitSuccess : kExitFailure;
}

std::string FormatFailureReport(std::string_view className, std::string_view moduleName,
                                uint32_t offset, std::string_view message) {
  char address[16];
  // Eight uppercase hex digits always fit the 16-byte buffer with its terminator.
  std::snprintf(address, sizeof address, "%08X", offset);
  std::string text = "Exception ";
  text.append(className).append(" in module ").append(moduleName);
  text.append(" at ").append(address).append(".\r\n").append(message);
  // An empty message gets no period.
  if (!message.empty() && message.back() != '.') text += '.';
  text += "\r\n";

  std::u16string report = Utf8ToUtf16(text);
  // The cut comes before the closing "\r\n", so the report still ends with it.
  if (report.size() > kReportLimit) report.resize(kReportLimit);
  report += u"\r\n";
  return Utf16ToUtf8(report);
}

namespace {

// The lines written before the end come out first; a console that fails now is past help.
void FlushConsoleQuietly(Env& env) {
  try {
    env.FlushConsole();
  } catch (...) {
  }
}

int ReportFailure(Env& env, std::string_view className, std::string_view message,
                  const void* raiseAddress) {
  // Console lines come out before the report on standard error.
  FlushConsoleQuietly(env);
  WriteStandardError(
      FormatFailureReport(className, ProgramFileName(), ModuleOffset(raiseAddress), message));
  return kExitFailure;
}

int ReportFailure(Env& env, const EVantrelError& failure) {
  return ReportFailure(env, failure.ClassName(), failure.Message(), failure.RaiseAddress());
}

}  // namespace

int RunToExit(Env& env, const std::vector<std::string>& arguments) {
  try {
    const int code = RunVTFileSplitter(env, arguments);
    // Flushing inside the try makes a failed flush a reported failure too.
    env.FlushConsole();
    return code;
  } catch (const EVantrelError& failure) {
    return ReportFailure(env, failure);
  } catch (const std::bad_alloc&) {
    // Memory that cannot be had is one failure wherever it was asked for: the tool's own.
    return ReportFailure(env, EOutOfMemory());
  } catch (const std::length_error&) {
    // Too long a length counts as memory that cannot be had.
    return ReportFailure(env, EOutOfMemory());
  } catch (const std::exception& failure) {
    // Other standard exceptions are reported under the class "Exception", with their text.
    return ReportFailure(env, "Exception", failure.what(), nullptr);
  } catch (const RunStopped&) {
    // Nothing is added to what was printed, and the exit step ends the process as the signal
    // would have.
    FlushConsoleQuietly(env);
    return kExitFailure;
  }
}

}  // namespace vt
