// VTLogScanner: lists a log file's records and checks that it is a clean record stream.
//
//   VTLogScanner [--check] LOG.vtl
//   VTLogScanner --help | --version
//
// Prints one line per record (offset, form, length, the message's packet text in UTF-8 with
// control characters escaped), then the problems found and a summary. With --check only the
// problems and the summary. Exit code 0 for a clean stream, 1 when there are problems, 2 for a
// usage error, a file that cannot be opened or output that cannot be written.
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Version.h"
#include "platform/Env.h"
#include "platform/Process.h"
#include "tools/LogScan.h"
#include "util/Errors.h"

namespace {

constexpr int kExitClean = 0;
constexpr int kExitProblems = 1;
constexpr int kExitUsage = 2;

constexpr std::string_view kUsage =
    "Usage: VTLogScanner [--check] LOG.vtl\n"
    "       VTLogScanner --help | --version\n"
    "  Lists every record (offset, form, length, packet text) and a summary.\n"
    "  --check  prints only problems and the summary; exit code 0 when the log is a\n"
    "           clean record stream, 1 when it is not, 2 on usage or open errors.\n";

int Usage(std::string_view error) {
  std::cerr << "VTLogScanner: " << error << "\n" << kUsage;
  return kExitUsage;
}

// Asked for, the usage is the answer, not an error: standard output and exit code 0.
int Answer(std::string_view text) {
  std::cout << text;
  std::cout.flush();
  return std::cout ? kExitClean : kExitUsage;
}

int Run(const std::vector<std::string>& args) {
  bool checkOnly = false;
  std::string_view path;
  for (std::string_view arg : args) {
    if (arg == "--help") {
      return Answer("VTLogScanner " VT_VERSION " lists and checks the records of a Vantrel log.\n" +
                    std::string(kUsage));
    }
    if (arg == "--version") return Answer("VTLogScanner " VT_VERSION "\n");
    if (arg == "--check") {
      checkOnly = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + std::string(arg));
    } else if (path.empty()) {
      path = arg;
    } else {
      return Usage("more than one log file given");
    }
  }
  if (path.empty()) return Usage("no log file given");

  vt::Env& env = vt::DefaultEnv();
  const std::string fullPath = env.FullPath(std::string(path));
  if (!env.FileExists(fullPath)) {
    std::cerr << "VTLogScanner: " << fullPath << ": no such file\n";
    return kExitUsage;
  }
  std::unique_ptr<vt::File> file;
  try {
    file = env.OpenInput(fullPath);
  } catch (const vt::EVantrelError& failure) {
    std::cerr << "VTLogScanner: " << failure.Message() << "\n";
    return kExitUsage;
  }

  std::ostream& out = std::cout;
  const vt::ScanSummary summary = vt::ScanLog(*file, [&](const vt::ScannedRecord& record) {
    if (!checkOnly) out << vt::RecordLine(record) << '\n';
  });
  file->Close();
  for (const vt::ScanProblem& problem : summary.problems) {
    out << vt::ProblemLine(problem) << '\n';
  }
  for (const std::string& line : vt::SummaryLines(summary)) out << line << '\n';
  out.flush();
  if (!out) {
    std::cerr << "VTLogScanner: the output cannot be written\n";
    return kExitUsage;
  }
  return summary.Clean() ? kExitClean : kExitProblems;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    vt::StartProcess();
    return Run(vt::ProcessArguments(argc, argv));
  } catch (const vt::EVantrelError& failure) {
    std::cerr << "VTLogScanner: " << failure.ClassName() << ": " << failure.Message() << "\n";
  } catch (const std::exception& failure) {
    std::cerr << "VTLogScanner: " << failure.what() << "\n";
  }
  return kExitUsage;
}
