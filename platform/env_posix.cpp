// The POSIX side of the platform. After the state of the stop signals, which the process catches
// and the files' waits watch, come three sections: files (the input, the parts and the console on
// standard output: Env.h), the process (its arguments, threads and limits, the failure report, the
// exit: Process.h) and memory (large buffers in the largest pages: Memory.h).
#define _FILE_OFFSET_BITS 64

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Memory.h"
#include "platform/Process.h"
#include "platform/common/ConsoleLines.h"
#include "platform/common/LexicalPath.h"
#include "platform/common/OsText.h"
#include "util/Errors.h"
#include "util/Sanitizers.h"

namespace vt {

namespace {

// ---------------------------------------------------------------------------------------------
// Stop signals: what the handler leaves for the files' waits and the exit to see

// SIGXCPU is what a CPU-time limit (`ulimit -t`, a batch system's) sends first, before the
// SIGKILL of its hard limit: like a file-size limit it is no reason to leave a record half
// written, and the run stops at the next record boundary instead.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGXCPU};

// The stop signal that arrived first; 0 while none has.
volatile sig_atomic_t g_stopSignal = 0;
// The handler writes a byte here, so that a wait for a pipe's writer ends at once: a flag alone
// could be set just after the wait looked at it and just before the wait began.
int g_stopPipe[2] = {-1, -1};

// The whole lines that the console holds back (standard output redirected), where the handler of
// a second stop signal finds them: part lines of parts already complete among them. The stop
// signals reach only the thread that writes the console, so the handler runs between two of its
// steps: it sees the bytes before the size that covers them, and writes nothing while the console
// itself writes, since a write cut short there cannot tell how much of it went out.
char g_heldOutput[kConsoleBufferSize];
volatile sig_atomic_t g_heldOutputSize = 0;
volatile sig_atomic_t g_writingOutput = 0;

// In the handler: one write of at most kConsoleBufferSize bytes (no more than a pipe takes in one
// piece), and only when standard output takes it now: the process is to end at once.
void WriteHeldOutput() {
  const sig_atomic_t size = g_heldOutputSize;
  if (g_writingOutput != 0 || size <= 0) return;
  pollfd output = {STDOUT_FILENO, POLLOUT, 0};
  if (::poll(&output, 1, 0) != 1 || (output.revents & POLLOUT) == 0) return;
  (void)!::write(STDOUT_FILENO, g_heldOutput, static_cast<std::size_t>(size));
}

void OnStopSignal(int signal) {
  if (g_stopSignal != 0) {
    // The second one: no more waiting for a record boundary. What the console holds back goes
    // out first. The signal is blocked while its handler runs and comes back, with its default
    // action, when the handler returns.
    const int saved = errno;
    WriteHeldOutput();
    errno = saved;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    return;
  }
  g_stopSignal = signal;
  const int saved = errno;
  if (g_stopPipe[1] >= 0) (void)!::write(g_stopPipe[1], "", 1);
  errno = saved;
}

// ---------------------------------------------------------------------------------------------
// Files and the console

// One system call moves at most this much, well inside ssize_t on every target.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

// Waits until `fd` has bytes to read or has come to its end; false when a stop signal came first.
bool WaitForInput(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
  for (;;) {
    if (g_stopSignal != 0) return false;
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // A file that cannot be waited for is read at once; the read tells what there is.
    if (n < 0) return true;
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// Waits until `fd` takes more bytes. Standard output may have been left non-blocking by the
// process that started this one (the pipe or terminal is shared): a full one is waited for as a
// blocking one would make the write wait, instead of ending the run in the middle.
void WaitUntilWritable(int fd) {
  pollfd output = {fd, POLLOUT, 0};
  while (::poll(&output, 1, -1) < 0 && errno == EINTR) {
  }
}

bool WriteAll(int fd, const char* data, std::size_t size, int* error) {
  while (size > 0) {
    const std::size_t chunk = std::min<std::size_t>(size, kMaxTransfer);
    const ssize_t n = ::write(fd, data, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitUntilWritable(fd);
        continue;
      }
      *error = errno;
      return false;
    }
    if (n == 0) {
      *error = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Opens `path`; an open that waits (a pipe's other end) ends with RunStopped when a stop signal
// comes, which interrupts it. -1 and errno when it fails.
int OpenUnlessStopped(const std::string& path, int flags) {
  int fd = -1;
  do {
    if (g_stopSignal != 0) throw RunStopped();
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::optional<struct stat> StatOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Moves `count` bytes with `step` (read or write), going on after partial transfers and
// interrupted calls; stops at the end of the file or at an error. Returns the bytes moved.
template <typename Byte, typename Step>
int64_t Transfer(Byte* bytes, int64_t count, Step step) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n =
        step(bytes + done, static_cast<std::size_t>(std::min(count - done, kMaxTransfer)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

class PosixFile final : public File {
 public:
  // A `stream` (a pipe, a device) has no size and no position of its own: its position is what
  // was read from it or written to it. It is read, waiting for its writer, up to its end, and a
  // stop signal ends the wait.
  explicit PosixFile(int fd, bool stream = false) : fd_(fd), stream_(stream) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (held_ >= 0) ::close(held_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    if (stream_) return ReadStream(static_cast<char*>(buffer), count);
    return Transfer(static_cast<char*>(buffer), count,
                    [this](char* at, std::size_t size) { return ::read(fd_, at, size); });
  }

  bool ReadWouldWait() override {
    if (!stream_) return false;
    pollfd input = {fd_, POLLIN, 0};
    int n = 0;
    while ((n = ::poll(&input, 1, 0)) < 0 && errno == EINTR) {
    }
    return n == 0;
  }

  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n =
        Transfer(static_cast<const char*>(buffer), count,
                 [this](const char* at, std::size_t size) { return ::write(fd_, at, size); });
    if (stream_) stream_position_ += n;
    return n;
  }

  bool Waits() const override { return stream_; }

  int64_t Size() override {
    struct stat info {};
    if (stream_ || ::fstat(fd_, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
  }

  int64_t Position() override {
    if (stream_) return stream_position_;
    return static_cast<int64_t>(::lseek(fd_, 0, SEEK_CUR));
  }

  bool Truncate(int64_t size) override {
    if (size < 0) return false;
    if (stream_) {
      // What a pipe or a device has taken cannot be taken back: cutting a part to what it was
      // given is nothing to do, and cutting it shorter is impossible.
      if (size == stream_position_) return true;
      truncate_error_ = ESPIPE;
      return false;
    }
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) != static_cast<off_t>(size)) {
      truncate_error_ = errno;
      return false;
    }
    return true;
  }

  int TruncateError() const override { return truncate_error_; }

  std::optional<FileIdentity> Identity() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return IdentityOf(info);
  }

  // The lock belongs to the open file, which a second descriptor keeps open. A pipe keeps
  // nothing to guard once written, and a write end held open would keep its reader from ever
  // seeing the end of the part.
  void KeepHeld() override {
    if (held_ < 0 && fd_ >= 0 && !stream_) held_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  }

  int Close() override {
    if (fd_ < 0) return 0;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  // What the pipe holds, once it holds anything: waiting for the rest of `count` would keep the
  // records that have arrived from the part while the writer pauses.
  int64_t ReadStream(char* buffer, int64_t count) {
    if (count <= 0) return 0;
    for (;;) {
      if (!WaitForInput(fd_)) return 0;
      const ssize_t n =
          ::read(fd_, buffer, static_cast<std::size_t>(std::min(count, kMaxTransfer)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      stream_position_ += n;
      return n;
    }
  }

  int fd_;
  int held_ = -1;
  bool stream_;
  int64_t stream_position_ = 0;
  int truncate_error_ = 0;
};

class StandardOutputSink final : public ConsoleSink {
 public:
  int WriteBytes(std::string_view bytes) override {
    g_writingOutput = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    int error = 0;
    const bool written = WriteAll(STDOUT_FILENO, bytes.data(), bytes.size(), &error);
    // What was held has gone with this write, or is lost with its failure.
    g_heldOutputSize = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_writingOutput = 0;
    return written ? 0 : error;
  }

  void Holding(std::string_view lines) override {
    const auto size = std::min(lines.size(), sizeof g_heldOutput);
    // Only the bytes behind those held already are new; the size comes after them.
    const auto held = static_cast<std::size_t>(g_heldOutputSize);
    if (size > held) std::memcpy(g_heldOutput + held, lines.data() + held, size - held);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_heldOutputSize = static_cast<sig_atomic_t>(size);
  }
};

class PosixEnv final : public Env {
 public:
  ~PosixEnv() override {
    // The exit step writes out what is still held back; nobody is left to hear of a failure.
    if (console_) {
      try {
        console_->Flush();
      } catch (const EVantrelError&) {
      }
    }
  }

  std::unique_ptr<File> OpenInput(const std::string& path) override {
    // A pipe is opened as any reader opens one: the open waits for its writer (or a stop
    // signal). Anything else is opened without waiting, so that no device can hold the run there.
    const std::optional<struct stat> named = StatOf(path);
    const int wait = named && S_ISFIFO(named->st_mode) ? 0 : O_NONBLOCK;
    const int fd = OpenUnlessStopped(path, O_RDONLY | O_NOCTTY | wait);
    if (fd < 0) throw EFOpenError(path, OsErrorText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      throw EFOpenError(path, OsErrorText(error));
    }
    auto file = std::make_unique<PosixFile>(fd, !S_ISREG(info.st_mode));
    if (S_ISDIR(info.st_mode)) throw EFOpenError(path, OsErrorText(EISDIR));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      throw EFOpenError(path, OsErrorText(errno));
    }
    return file;
  }

  std::unique_ptr<File> CreatePart(const std::string& path, File* input,
                                   std::span<const FileIdentity> earlierParts) override {
    std::optional<FileIdentity> inputIdentity;
    if (input != nullptr) inputIdentity = input->Identity();
    // Why the file must not become this part, or null.
    auto refusal = [&](const struct stat& info) -> const char* {
      const FileIdentity identity = IdentityOf(info);
      if (inputIdentity == identity) return "It is the input file";
      if (std::find(earlierParts.begin(), earlierParts.end(), identity) != earlierParts.end()) {
        return "It is an earlier part of this run";
      }
      return nullptr;
    };
    const std::optional<struct stat> existing = StatOf(path);
    if (existing) {
      if (const char* reason = refusal(*existing)) throw EFCreateError(path, reason);
    }
    // A pipe is opened as any writer opens one: the open waits for its reader (or a stop
    // signal). Opened for reading as well, the run would be a reader of its own part, and with
    // nobody else reading, the records would stay in the pipe and be lost when the run ends.
    const int mode = existing && S_ISFIFO(existing->st_mode) ? O_WRONLY : O_RDWR | O_CREAT;
    // Emptied only after the opened file is known to be none of those, so that a link swapped
    // in between the two looks cannot make the part destroy one.
    const int fd = OpenUnlessStopped(path, mode | O_NOCTTY);
    if (fd < 0) throw EFCreateError(path, OsErrorText(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      throw EFCreateError(path, OsErrorText(error));
    }
    auto file = std::make_unique<PosixFile>(fd, S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode));
    if (const char* reason = refusal(info)) throw EFCreateError(path, reason);
    // Two runs writing one part would interleave their records. The lock goes with the file's
    // descriptor. A file system without locks (flock failing otherwise) leaves the part unguarded
    // rather than unwritable.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      throw EFCreateError(path, "It is being written by another process");
    }
    if (S_ISREG(info.st_mode) && info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      throw EFCreateError(path, OsErrorText(errno));
    }
    return file;
  }

  std::string FullPath(const std::string& name) override {
    if (!name.empty() && name.front() == '/') return LexicalFullPath("/", name);
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
      // Without a current folder a relative name cannot be placed; it stays as given, and
      // cannot be found either.
      if (errno != ERANGE) return name;
      buffer.resize(buffer.size() * 2);
    }
    return LexicalFullPath(buffer.data(), name);
  }

  bool FileExists(const std::string& path) override {
    const std::optional<struct stat> info = StatOf(path);
    return info && !S_ISDIR(info->st_mode);
  }

  std::string_view PathDelimiters() const override { return "/"; }

  TextOutput& Console() override { return TheConsole(); }

  void FlushConsole() override { TheConsole().Flush(); }

  bool StopRequested() override { return g_stopSignal != 0; }

 private:
  // Decided at first use, when standard output is what it will stay.
  ConsoleLines& TheConsole() {
    if (!console_) console_ = std::make_unique<ConsoleLines>(sink_, ::isatty(STDOUT_FILENO) == 1);
    return *console_;
  }

  StandardOutputSink sink_;
  std::unique_ptr<ConsoleLines> console_;
};

}  // namespace

Env& DefaultEnv() {
  static PosixEnv env;
  return env;
}

// ---------------------------------------------------------------------------------------------
// The process

namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); both lead here.
[[maybe_unused]] const char* ErrorTextResult(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* ErrorTextResult(const char* result, const char*) { return result; }

std::string& ProgramArgument() {
  static std::string argument;
  return argument;
}

std::string_view WithoutFolder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

int MainProgramBase(dl_phdr_info* info, std::size_t, void* data) {
  // The main program comes first. Its load address is where the start of its file is mapped:
  // the bias alone for a position-independent program, whose file starts at address 0, but a
  // fixed address of its own for one that is not (a static program).
  uintptr_t base = static_cast<uintptr_t>(info->dlpi_addr);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && segment.p_offset == 0) {
      base += segment.p_vaddr;
      break;
    }
  }
  *static_cast<uintptr_t*>(data) = base;
  return 1;
}

}  // namespace

void StartProcess() {
  // A descriptor among 0, 1 and 2 that the process was started without would be handed to the
  // next file opened, and console lines would land in a part file. Read-only /dev/null in its
  // place makes writes to it fail instead, as a missing console would. Where there is no
  // /dev/null (a bare chroot or container), the read end of a pipe whose write end is closed
  // does the same: reads find the end, writes fail.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = ::open("/dev/null", O_RDONLY);
      if (int ends[2]; opened < 0 && ::pipe(ends) == 0) {
        ::close(ends[1]);
        opened = ends[0];
      }
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  // A closed pipe and a file-size limit make the write fail, which the tool reports, instead
  // of killing it in the middle of a record.
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

void CatchStopSignals() {
  if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_stopPipe[0] = g_stopPipe[1] = -1;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
  // Without SA_RESTART, so that an open waiting for a pipe's writer ends when the signal comes.
  action.sa_flags = 0;
  for (int signal : kStopSignals) {
    // nohup, or a shell starting a background job, leaves the signal ignored on purpose.
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

std::vector<std::string> ProcessArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return arguments;
  ProgramArgument() = argv[0];
  for (int i = 1; i < argc && argv[i] != nullptr && argv[i][0] != '\0'; ++i) {
    arguments.emplace_back(argv[i]);
  }
  return arguments;
}

void StartThreadsWithoutStopSignals(const std::function<void()>& start) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : kStopSignals) sigaddset(&stops, signal);
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &stops, &before);
  try {
    start();
  } catch (...) {
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

struct Thread::State {
  std::function<void()> body;
  pthread_t id{};
  bool joined = false;

  static void* Run(void* state) {
    // As for any thread of the standard library: a failure that leaves it ends the process.
    try {
      static_cast<State*>(state)->body();
    } catch (...) {
      std::terminate();
    }
    return nullptr;
  }
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
  pthread_attr_t attributes;
  int error = ::pthread_attr_init(&attributes);
  if (error == 0) {
    error = ::pthread_attr_setstacksize(&attributes, kThreadStackBytes);
    if (error == 0) error = ::pthread_create(&state_->id, &attributes, &State::Run, state_.get());
    ::pthread_attr_destroy(&attributes);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (state_->joined) return;
  state_->joined = true;
  ::pthread_join(state_->id, nullptr);
}

std::optional<int64_t> AddressSpaceLeft() {
  // What the process holds now, in pages: all of its mappings, and those that count as data.
  unsigned long long mapped = 0;
  unsigned long long data = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "re")) {
    unsigned long long resident = 0, shared = 0, text = 0, library = 0;
    if (std::fscanf(statm, "%llu %llu %llu %llu %llu %llu", &mapped, &resident, &shared, &text,
                    &library, &data) != 6) {
      mapped = data = 0;
    }
    std::fclose(statm);
  }
  const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  std::optional<int64_t> left;
  const std::pair<int, unsigned long long> limits[] = {{RLIMIT_AS, mapped * page},
                                                       {RLIMIT_DATA, data * page}};
  for (const auto& [resource, held] : limits) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) continue;
    const unsigned long long cap = std::min<unsigned long long>(limit.rlim_cur, INT64_MAX);
    const auto room = static_cast<int64_t>(cap > held ? cap - held : 0);
    left = left ? std::min(*left, room) : room;
  }
  return left;
}

void ShareFreedMemoryAcrossThreads() {
#if defined(__GLIBC__)
  // The workers allocate rarely (a batch's memory grows), so one arena costs no waiting.
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string ProgramFileName() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return std::string(
          WithoutFolder(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::string(WithoutFolder(ProgramArgument()));
}

uint32_t ModuleOffset(const void* address) {
  if (address == nullptr) return 0;
  const auto at = reinterpret_cast<uintptr_t>(address);
  uintptr_t base = 0;
  Dl_info info{};
  if (::dladdr(address, &info) != 0 && info.dli_fbase != nullptr) {
    base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  } else {
    ::dl_iterate_phdr(MainProgramBase, &base);
  }
  return static_cast<uint32_t>(at - base);
}

std::string OsErrorText(int code) {
  char buffer[256] = {};
  const char* text = ErrorTextResult(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "Unknown error " + std::to_string(code);
  return TrimOsErrorText(text);
}

void WriteStandardError(std::string_view utf8) {
  int error = 0;
  WriteAll(STDERR_FILENO, utf8.data(), utf8.size(), &error);
}

void ExitProcessWith(int code) {
  std::fflush(nullptr);
  if (const int signal = g_stopSignal; signal != 0) {
    // Ended as the signal would have ended it, so that a shell sees that (130 for Ctrl+C).
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }
  std::exit(code);
}

// ---------------------------------------------------------------------------------------------
// Memory

namespace {

// Whether a buffer of `size` bytes is mapped here rather than had from the allocator: the one
// rule by which it is given back too. Under the address sanitizer large buffers come from the
// allocator as well, so that their bounds stay checked.
constexpr bool IsMapped(std::size_t size) {
  return !kAddressSanitizer && size >= kLargeBufferBytes;
}

// The size of the pages that a large buffer is laid out for, and the mapping that holds `size`
// bytes of it.
constexpr std::size_t kLargePage = std::size_t{2} << 20;
std::size_t MappedSize(std::size_t size) {
  return (size + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

char* AllocateBuffer(std::size_t size) {
  if (!IsMapped(size)) return new char[size];
  const std::size_t mapped = MappedSize(size);
  if (mapped < size || mapped > SIZE_MAX - kLargePage) throw std::bad_alloc();
  // A large page's worth more, so that the buffer can start on a large page's boundary; the
  // ends before and after it are given back at once.
  void* const area = ::mmap(nullptr, mapped + kLargePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t begin = (start + kLargePage - 1) & ~uintptr_t{kLargePage - 1};
  const uintptr_t end = begin + mapped;
  const uintptr_t areaEnd = start + mapped + kLargePage;
  if (begin > start) ::munmap(area, begin - start);
  if (areaEnd > end) ::munmap(reinterpret_cast<void*>(end), areaEnd - end);
#if defined(MADV_HUGEPAGE)
  // Only advice: where large pages are off or none is free, small ones serve as before.
  ::madvise(reinterpret_cast<void*>(begin), mapped, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(begin);
}

void FreeBuffer(char* bytes, std::size_t size) noexcept {
  if (bytes == nullptr) return;
  if (!IsMapped(size)) {
    delete[] bytes;
    return;
  }
  ::munmap(bytes, MappedSize(size));
}

}  // namespace vt
