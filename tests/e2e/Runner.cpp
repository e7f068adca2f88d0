#include "e2e/Runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace vt::e2e {

namespace {

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string Target::ModuleName() const {
  return std::filesystem::path(program).filename().string();
}

std::string Target::Shown(const std::string& path) const {
  if (!windows) return path;
  std::string shown = "Z:" + path;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  return shown;
}

std::string Target::ErrorText(SystemError error) const {
  static const struct {
    SystemError error;
    const char* posix;
    const char* windows;
  } kTexts[] = {
      {SystemError::kIsAFolder, "Is a directory", "Access denied"},
      {SystemError::kSharingViolation, "", "Sharing violation"},
  };
  for (const auto& text : kTexts) {
    if (text.error == error) return windows ? text.windows : text.posix;
  }
  return "";
}

std::vector<std::string> Target::Command(const std::string& binary,
                                         const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = prefix;
  command.push_back(binary);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

const Target& CurrentTarget() {
  static const Target target = [] {
    Target t;
#ifdef VT_SPLITTER_PATH
    t.program = EnvOr("VT_SPLITTER", VT_SPLITTER_PATH);
#else
    t.program = EnvOr("VT_SPLITTER", "");
#endif
    t.windows = EnvOr("VT_E2E_TARGET", "") == "windows";
    t.helpers = EnvOr("VT_WINDOWS_HELPERS",
                      (std::filesystem::path(t.program).parent_path() / "tests/windows").string());
    std::istringstream runner(EnvOr("VT_E2E_RUNNER", ""));
    for (std::string word; runner >> word;) t.prefix.push_back(word);
    return t;
  }();
  return target;
}

RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options) {
  const Target& target = CurrentTarget();
  return RunCommand(target.Command(target.program, arguments), options);
}

RunResult RunCommand(const std::vector<std::string>& command, const RunOptions& options) {
  TempFolder capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";

  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    const int out = options.stdout_to_dev_full
                        ? open("/dev/full", O_WRONLY)
                        : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.file_size_limit >= 0) {
      // The write must come back short instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  RunResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!options.stdout_to_dev_full) result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

Companion::Companion(const std::vector<std::string>& command, const std::string& folder) {
  // Close-on-exec, so that no other child keeps the input open and the companion sees its end.
  int input[2];
  int output[2];
  if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(input[0], 0);
    dup2(output[1], 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(input[0]);
  close(output[1]);
  if (child < 0) {
    close(input[1]);
    close(output[0]);
    throw std::runtime_error("fork failed");
  }
  pid_ = child;
  input_ = input[1];
  output_ = output[0];
}

Companion::~Companion() {
  Finish();
  if (output_ >= 0) close(output_);
}

std::string Companion::ReadLine() {
  std::string line;
  char c = 0;
  while (output_ >= 0) {
    const ssize_t got = read(output_, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || c == '\n') break;
    if (c != '\r') line += c;
  }
  return line;
}

int Companion::Finish() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return exit_code_;
}

void ExpectReport(const RunResult& result, const std::string& className,
                  const std::string& message) {
  const Target& target = CurrentTarget();
  const std::regex report("Exception " + className + " in module " +
                          std::regex_replace(target.ModuleName(), std::regex("\\."), "\\.") +
                          " at [0-9A-F]{8}\\.\r\n");
  EXPECT_TRUE(std::regex_search(result.err, report)) << result.err;
  const std::string tail = message + "\r\n\r\n";
  ASSERT_GE(result.err.size(), tail.size()) << result.err;
  EXPECT_EQ(result.err.substr(result.err.size() - tail.size()), tail);
}

TempFolder::TempFolder() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/vt-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Parts of a test may have lost their write bits; give them back so everything goes.
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

bool Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string Banner() {
  return Lines({"Vantrel File Splitter 5.4.5", "Copyright (c) 2026 The VTFileSplitter authors", "",
                "Usage:", "  VTFileSplitter <part-size> filename.vtl", "",
                "Where:", "  <part-size> = Size in MB of each part", "",
                "Example:", "  VTFileSplitter 20 Sample.vtl", ""});
}

}  // namespace vt::e2e
