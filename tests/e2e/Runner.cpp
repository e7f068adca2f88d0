#include "e2e/Runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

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

std::unique_ptr<Started> Start(const std::vector<std::string>& arguments,
                               const RunOptions& options) {
  const Target& target = CurrentTarget();
  return std::make_unique<Started>(target.Command(target.program, arguments), options);
}

RunResult RunCommand(const std::vector<std::string>& command, const RunOptions& options) {
  return Started(command, options).Wait();
}

namespace {

// Reads what is there on `fd` into `sink`, at most `most` bytes (-1: no bound); false at its end
// or once the bound is reached.
bool ReadAvailable(int fd, std::string& sink, int64_t most) {
  char buffer[4096];
  std::size_t want = sizeof buffer;
  if (most >= 0) want = std::min<std::size_t>(want, static_cast<std::size_t>(most) - sink.size());
  if (want == 0) return false;
  const ssize_t n = read(fd, buffer, want);
  if (n > 0) sink.append(buffer, static_cast<std::size_t>(n));
  if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return false;
  return most < 0 || static_cast<int64_t>(sink.size()) < most;
}

// In a child before it runs a program: what a shell gives the programs it starts. The test
// process may ignore or block signals (a runner ignoring SIGPIPE, say), and a program inherits
// ignored and blocked signals; a fault that kills the program when started from a shell would
// then go unseen.
void DefaultSignals() {
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

Started::Started(const std::vector<std::string>& command, const RunOptions& options)
    : close_stdout_after_(options.close_stdout_after) {
  // Pipes, not files, take the output: a file-size limit binds every file the run writes.
  int out[2] = {-1, -1};
  int err[2];
  if ((!options.stdout_to_dev_full && pipe2(out, O_CLOEXEC) != 0) || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }

  std::vector<std::string> words = command;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    DefaultSignals();
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    const int output = options.stdout_to_dev_full ? open("/dev/full", O_WRONLY) : out[1];
    const int in = open("/dev/null", O_RDONLY);
    if (output < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(output, 1);
    dup2(err[1], 2);
    if (options.stdout_nonblocking) fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    if (options.cpu_seconds_limit >= 0) {
      rlimit cpu{};
      getrlimit(RLIMIT_CPU, &cpu);
      cpu.rlim_cur = static_cast<rlim_t>(options.cpu_seconds_limit);
      setrlimit(RLIMIT_CPU, &cpu);
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
    }
    if (options.address_space_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.address_space_limit),
                   static_cast<rlim_t>(options.address_space_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size_limit >= 0) {
      rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                   static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (out[1] >= 0) close(out[1]);
  close(err[1]);
  pid_ = child;
  out_ = out[0];
  err_ = err[0];
}

Started::~Started() {
  if (Running()) Signal(SIGKILL);
  if (pid_ > 0) Wait();
}

void Started::Signal(int signal) const {
  // Never kill(-1, ...): that would reach every process the test may signal.
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

bool Started::Reap(int options) {
  rusage usage{};
  if (wait4(pid_, &status_, options, &usage) != pid_) return false;
  peak_resident_bytes_ = int64_t{usage.ru_maxrss} * 1024;  // kilobytes on Linux
  return true;
}

bool Started::Running() {
  if (pid_ <= 0) return false;
  if (!exited_) exited_ = Reap(WNOHANG);
  return !exited_;
}

int64_t Started::UnreadOutput() const {
  int bytes = 0;
  return out_ >= 0 && ioctl(out_, FIONREAD, &bytes) == 0 ? bytes : 0;
}

bool Started::SeemsToWriteOutput() const {
  if (pid_ <= 0 || exited_ || out_ < 0) return false;
  // A line is far shorter than a page: a run that waits to write one finds less than a page free.
  const int capacity = fcntl(out_, F_GETPIPE_SZ);
  if (capacity <= 0 || UnreadOutput() <= capacity - 4096) return false;
  // The system call that its first thread is in, if it is not running, with the call's
  // arguments ("1 0x1 ..." is a write to standard output); its state follows the parenthesised
  // name in its stat line, "S" while it sleeps.
  const std::string proc = "/proc/" + std::to_string(pid_);
  std::ifstream syscall(proc + "/syscall");
  std::string number, first;
  std::ifstream stat(proc + "/stat");
  std::string line;
  if (!(syscall >> number >> first) || !std::getline(stat, line)) {
    return true;  // the system does not tell
  }
  const std::size_t name_end = line.rfind(')');
  const bool asleep = name_end != std::string::npos && line.compare(name_end, 4, ") S ") == 0;
  return asleep && number == std::to_string(SYS_write) && first == "0x1";
}

bool Started::WaitsToWriteOutput() const {
  // The files above are read one after the other, and a run that a loaded machine holds back
  // may be caught on its way out of a write and asleep elsewhere a moment later. One that waits
  // to write is found so again a while later, without a byte written since.
  const int64_t unread = UnreadOutput();
  if (!SeemsToWriteOutput()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return UnreadOutput() == unread && SeemsToWriteOutput();
}

RunResult Started::Wait() {
  RunResult result;
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const int64_t bounds[2] = {close_stdout_after_, -1};
  // Until the run has ended and its pipes are drained. A program that the run started and left
  // behind (a Wine server) may hold the pipes open, so their end is not waited for once the run
  // has exited.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const bool ended = !Running();
    if (poll(fds, 2, ended ? 0 : 50) <= 0 && ended) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!ReadAvailable(fds[i].fd, *sinks[i], bounds[i])) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  out_ = err_ = -1;
  while (!exited_ && !Reap(0)) {
  }
  exited_ = true;
  pid_ = -1;
  result.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  result.signal = WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  result.peak_resident_bytes = peak_resident_bytes_;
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
    DefaultSignals();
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

namespace {

// The whole of standard error is the report: its head up to the address, then the message.
::testing::AssertionResult IsReport(const std::string& err, const std::string& className,
                                    const std::string& message) {
  const std::string head =
      "Exception " + className + " in module " + CurrentTarget().ModuleName() + " at ";
  static const std::regex address("[0-9A-F]{8}\\.\r\n");
  const std::string tail = message + "\r\n\r\n";
  if (err.size() >= head.size() + 11 + tail.size() && err.compare(0, head.size(), head) == 0 &&
      std::regex_match(err.substr(head.size(), 11), address) &&
      err.substr(head.size() + 11) == tail) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "report is \"" << err << "\"";
}

}  // namespace

void ExpectReport(const RunResult& result, const std::string& className,
                  const std::string& message) {
  EXPECT_TRUE(IsReport(result.err, className, message));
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
