// Runs the built splitter as a user would: in a folder of its own, with its output captured.
// The target may be the Linux build, or the Windows build under a runner (VT_E2E_TARGET=windows,
// VT_E2E_RUNNER=<script that runs a .exe>), so the same cases check both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::e2e {

struct Target {
  std::vector<std::string> prefix;  // the runner and its arguments, if any
  std::string program;              // the splitter binary
  bool windows = false;

  // The program's file name as the failure report shows it.
  std::string ModuleName() const;
  // How the tool shows a full path it was given as the POSIX path `path`.
  std::string Shown(const std::string& path) const;
};

const Target& CurrentTarget();

struct RunOptions {
  std::string folder;  // the current folder of the run
  bool stdout_to_dev_full = false;
  int64_t file_size_limit = -1;  // RLIMIT_FSIZE for the run, in bytes; -1: none
};

struct RunResult {
  int exit_code = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options);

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
