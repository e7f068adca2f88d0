#include "e2e/Runner.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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

const Target& CurrentTarget() {
  static const Target target = [] {
    Target t;
#ifdef VT_SPLITTER_PATH
    t.program = EnvOr("VT_SPLITTER", VT_SPLITTER_PATH);
#else
    t.program = EnvOr("VT_SPLITTER", "");
#endif
    t.windows = EnvOr("VT_E2E_TARGET", "") == "windows";
    std::istringstream runner(EnvOr("VT_E2E_RUNNER", ""));
    for (std::string word; runner >> word;) t.prefix.push_back(word);
    return t;
  }();
  return target;
}

RunResult Run(const std::vector<std::string>& arguments, const RunOptions& options) {
  const Target& target = CurrentTarget();
  TempFolder capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";

  std::vector<std::string> words = target.prefix;
  words.push_back(target.program);
  words.insert(words.end(), arguments.begin(), arguments.end());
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
