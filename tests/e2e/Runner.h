// Runs the built splitter as a user would: in a folder of its own, with its output captured.
// The target may be the Linux build, or the Windows build under a runner (VT_E2E_TARGET=windows,
// VT_E2E_RUNNER=<script that runs a .exe>), so the same cases check both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vt::e2e {

// System errors whose description the failure reports show.
enum class SystemError { kIsAFolder, kSharingViolation };

struct Target {
  std::vector<std::string> prefix;  // the runner and its arguments, if any
  std::string program;              // the splitter binary
  std::string helpers;              // the folder of the Windows test helpers (VT_WINDOWS_HELPERS)
  bool windows = false;

  // The program's file name as the failure report shows it.
  std::string ModuleName() const;
  // How the tool shows a full path it was given as the POSIX path `path`.
  std::string Shown(const std::string& path) const;
  // The system's description of `error` as the report shows it, without the full stop; the
  // Windows texts are Wine's, which runs the Windows build here.
  std::string ErrorText(SystemError error) const;
  // `binary` and its arguments, behind the runner.
  std::vector<std::string> Command(const std::string& binary,
                                   const std::vector<std::string>& arguments) const;
  // A helper program built beside the Windows build.
  std::string Helper(const std::string& name) const { return helpers + "/" + name; }
};

const Target& CurrentTarget();

struct RunOptions {
  std::string folder;  // the current folder of the run
  bool stdout_to_dev_full = false;
  int64_t file_size_limit = -1;      // RLIMIT_FSIZE for the run, in bytes; -1: none
  int cpu_seconds_limit = -1;        // RLIMIT_CPU's soft limit for the run (no core dump); -1: none
  int64_t address_space_limit = -1;  // RLIMIT_AS for the run, in bytes; -1: none
  int64_t close_stdout_after = -1;   // bytes of standard output read before closing it; -1: all
  bool stdout_nonblocking = false;   // the output pipe left non-blocking, as some parents leave it
  std::vector<std::pair<std::string, std::string>> environment;  // set for the run only
};

struct RunResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  int signal = 0;      // the signal that ended it, if one did
  // The most memory that it held at once (for the Windows build, that of Wine's process).
  int64_t peak_resident_bytes = 0;
  std::string out;
  std::string err;
};

// A command started as a shell starts one (every signal at its default action, none blocked),
// running beside the test with its output captured until Wait.
class Started {
 public:
  Started(const std::vector<std::string>& command, const RunOptions& options);
  // Kills it if it was not waited for.
  ~Started();
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  void Signal(int signal) const;
  // Whether it has not ended yet.
  bool Running();
  // The bytes of its standard output that wait in the pipe, unread.
  int64_t UnreadOutput() const;
  // Whether its output pipe is as good as full and its first thread waits inside a write to it,
  // so that it cannot come to anything else until the output is read. Where the system does not
  // tell what a thread waits in, the full pipe alone. Takes a tenth of a second.
  bool WaitsToWriteOutput() const;
  // Collects its output until it ends.
  RunResult Wait();

 private:
  // What WaitsToWriteOutput finds at one moment.
  bool SeemsToWriteOutput() const;
  // Waits for its end with waitpid's `options`; whether it has ended.
  bool Reap(int options);

  int pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int64_t close_stdout_after_ = -1;
  bool exited_ = false;
  int status_ = 0;
  int64_t peak_resident_bytes_ = 0;
};

// The splitter with `arguments`, behind the target's runner.
RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options);
// The same, left running.
std::unique_ptr<Started> Start(const std::vector<std::string>& arguments,
                               const RunOptions& options);
// `command` exactly as given: its first word is the program.
RunResult RunCommand(const std::vector<std::string>& command, const RunOptions& options);

// A program that runs beside a test, in `folder`: its standard input is a pipe that stays open
// until Finish (or until the object goes), its standard error is the test's.
class Companion {
 public:
  Companion(const std::vector<std::string>& command, const std::string& folder);
  ~Companion();
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;
  // The next line of its standard output without the line end; what is left at its end.
  std::string ReadLine();
  // Closes its standard input and waits for it; its exit code, -1 when it did not exit normally.
  int Finish();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int exit_code_ = -1;
};

// Standard error holds the failure report and nothing else: class and module around the
// address, then `message`.
void ExpectReport(const RunResult& result, const std::string& className,
                  const std::string& message);

// A fresh temporary folder, removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);

// The usage banner as the tool writes it, CR LF line ends.
std::string Banner();
// Lines joined with CR LF after each.
std::string Lines(const std::vector<std::string>& lines);

}  // namespace vt::e2e
