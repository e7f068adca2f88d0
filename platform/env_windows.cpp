// The Windows side of the platform, in the order of the POSIX side. After what the sections share
// and the state of a stop request come files (the input, the parts and the console on standard
// output: Env.h), the process (its arguments, threads and limits, the failure report, the exit:
// Process.h) and memory (Memory.h). Paths arrive as UTF-8 and become UTF-16 at each call into the
// system.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Memory.h"
#include "platform/Process.h"
#include "platform/common/ConsoleLines.h"
#include "platform/common/OsText.h"
#include "util/Errors.h"
#include "util/Utf.h"
namespace vt {

namespace {

// ---------------------------------------------------------------------------------------------
// Shared: UTF-16 names, handles, whole writes, code pages

// One ReadFile or WriteFile moves at most this much, well inside a DWORD.
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

std::wstring Wide(std::string_view utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string Narrow(const wchar_t* text, std::size_t length) {
  return Utf16ToUtf8(std::u16string(text, text + length));
}

// Closes the handle it holds on every way out.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (Valid()) ::CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_;
};

// Writes all of `bytes` to `handle`; returns 0 or the system's error code.
DWORD WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kMaxTransfer));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      return error != 0 ? error : ERROR_WRITE_FAULT;
    }
    // A device that takes nothing would otherwise be asked again without end.
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes.remove_prefix(written);
  }
  return 0;
}

// `text` in the code page `codePage`; characters the code page lacks become its default
// character. A code page that the system cannot convert to gets UTF-8 instead of nothing.
void AppendInCodePage(UINT codePage, std::u16string_view text, std::string& out) {
  if (text.empty()) return;
  const std::wstring wide(text.begin(), text.end());
  // Lines and reports are far below 2 GiB; a longer text is converted in pieces of whole
  // characters.
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    std::size_t take = std::min<std::size_t>(rest.size(), 1 << 28);
    if (take < rest.size() && IS_HIGH_SURROGATE(rest[take - 1])) --take;
    const int length = static_cast<int>(take);
    const int needed =
        ::WideCharToMultiByte(codePage, 0, rest.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
      AppendUtf16AsUtf8(std::u16string_view(text.data() + (wide.size() - rest.size()), take), out);
    } else {
      const std::size_t at = out.size();
      out.resize(at + static_cast<std::size_t>(needed));
      const int made = ::WideCharToMultiByte(codePage, 0, rest.data(), length, out.data() + at,
                                             needed, nullptr, nullptr);
      out.resize(at + static_cast<std::size_t>(std::max(made, 0)));
    }
    rest.remove_prefix(take);
  }
}

// ---------------------------------------------------------------------------------------------
// Stop requests: what the console control handler leaves for the files' waits and the exit
// to see

// Set by the console control handler once the user or the system asked the process to stop.
std::atomic<bool> g_stopRequested{false};
// Set with it (manual reset), so that a wait for a pipe's writer ends at the stop; made before the
// handler is installed, and never where no handler is.
HANDLE g_stopEvent = nullptr;

// ---------------------------------------------------------------------------------------------
// Files and the console

// The reads of a pipe or a device, which wait for its writer as long as that likes. A read that
// the system has begun cannot be ended everywhere (under Wine a pipe's read waits in a loop that
// CancelSynchronousIo does not reach), so each is made on a thread of its own, and the thread
// that asked for it waits for it and for a stop at once. A read that a stop leaves behind ends on
// that thread, which then closes the file; meanwhile the process ends.
class WaitingReads {
 public:
  explicit WaitingReads(HANDLE file) : shared_(std::make_shared<Shared>(file)) {}
  // Ends the reads' thread; one that a read left behind ends once that read has.
  ~WaitingReads() {
    if (thread_ == nullptr) return;
    shared_->quit = true;
    shared_->closeFile = pending_;
    ::SetEvent(shared_->asked);
    if (!pending_) ::WaitForSingleObject(thread_, INFINITE);
    ::CloseHandle(thread_);
  }
  WaitingReads(const WaitingReads&) = delete;
  WaitingReads& operator=(const WaitingReads&) = delete;

  // As one ReadFile of at most `count` bytes (a pipe's read may return fewer than it holds);
  // false when it failed, the end of a pipe among them, or when a stop came first.
  bool Read(void* buffer, DWORD count, DWORD* got) {
    *got = 0;
    if (g_stopRequested.load()) return false;
    Shared& shared = *shared_;
    if (!pending_) {
      if (thread_ == nullptr && !StartThread()) {
        // No thread to spare: the read waits here, where only its writer ends it.
        return ::ReadFile(shared.file, buffer, count, got, nullptr);
      }
      shared.count = std::min<DWORD>(count, kBufferSize);
      pending_ = true;
      ::SetEvent(shared.asked);
    }
    const HANDLE waits[] = {shared.done, g_stopEvent};
    if (::WaitForMultipleObjects(g_stopEvent != nullptr ? 2 : 1, waits, FALSE, INFINITE) !=
        WAIT_OBJECT_0) {
      return false;
    }
    pending_ = false;
    if (!shared.ok) {
      ::SetLastError(shared.error);
      return false;
    }
    std::memcpy(buffer, shared.bytes.get(), shared.got);
    *got = shared.got;
    return true;
  }

  // Whether a read that a stop left behind still uses the file; the file is then closed by the
  // reads' thread once that read ends, when this object goes.
  bool Pending() const { return pending_; }

 private:
  // What one read takes at most; a pipe's read returns what it holds, which is seldom more.
  static constexpr DWORD kBufferSize = 256 << 10;

  // Shared by the two threads; each step of one is handed to the other through an event.
  struct Shared {
    explicit Shared(HANDLE handle) : file(handle) {}
    ~Shared() {
      ::CloseHandle(asked);
      ::CloseHandle(done);
    }
    HANDLE file;
    HANDLE asked = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::unique_ptr<char[]> bytes = std::make_unique<char[]>(kBufferSize);
    DWORD count = 0;
    DWORD got = 0;
    BOOL ok = FALSE;
    DWORD error = 0;
    bool quit = false;
    bool closeFile = false;
  };

  bool StartThread() {
    if (shared_->asked == nullptr || shared_->done == nullptr) return false;
    auto* owner = new std::shared_ptr<Shared>(shared_);
    thread_ =
        ::CreateThread(nullptr, 64 << 10, Reads, owner, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread_ == nullptr) delete owner;
    return thread_ != nullptr;
  }

  static DWORD WINAPI Reads(void* parameter) {
    const std::unique_ptr<std::shared_ptr<Shared>> owner(
        static_cast<std::shared_ptr<Shared>*>(parameter));
    Shared& shared = **owner;
    for (;;) {
      ::WaitForSingleObject(shared.asked, INFINITE);
      if (shared.quit) break;
      shared.ok = ::ReadFile(shared.file, shared.bytes.get(), shared.count, &shared.got, nullptr);
      shared.error = shared.ok ? 0 : ::GetLastError();
      ::SetEvent(shared.done);
    }
    if (shared.closeFile) ::CloseHandle(shared.file);
    return 0;
  }

  std::shared_ptr<Shared> shared_;
  HANDLE thread_ = nullptr;
  bool pending_ = false;
};

std::optional<FileIdentity> IdentityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

class WinFile final : public File {
 public:
  // A `stream` (a pipe, a device) has no size and no position of its own: it is read up to its
  // end.
  explicit WinFile(HANDLE handle, bool stream = false) : handle_(handle), stream_(stream) {}
  ~WinFile() override {
    Close();
    if (held_ != nullptr) ::CloseHandle(held_);
  }
  WinFile(const WinFile&) = delete;
  WinFile& operator=(const WinFile&) = delete;

  int64_t Read(void* buffer, int64_t count) override {
    auto* target = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
      DWORD got = 0;
      if (!ReadOnce(target + done, chunk, &got) || got == 0) break;
      done += got;
      // A pipe gives what it holds: waiting for the rest would keep what has arrived from the part.
      if (stream_) break;
    }
    stream_position_ += done;
    return done;
  }

  bool ReadWouldWait() override {
    if (!stream_) return false;
    DWORD available = 0;
    // A pipe whose writer has gone reads its end at once; what is no pipe cannot tell.
    if (!::PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) {
      return ::GetLastError() != ERROR_BROKEN_PIPE;
    }
    return available == 0;
  }

  int64_t Write(const void* buffer, int64_t count) override {
    const auto* source = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
      const auto chunk = static_cast<DWORD>(std::min(count - done, kMaxTransfer));
      DWORD written = 0;
      if (!::WriteFile(handle_, source + done, chunk, &written, nullptr) || written == 0) break;
      done += written;
    }
    return done;
  }

  bool Waits() const override { return stream_; }

  int64_t Size() override {
    LARGE_INTEGER size{};
    if (stream_ || !::GetFileSizeEx(handle_, &size)) return -1;
    return static_cast<int64_t>(size.QuadPart);
  }

  int64_t Position() override {
    if (stream_) return stream_position_;
    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(handle_, zero, &position, FILE_CURRENT)) return -1;
    return static_cast<int64_t>(position.QuadPart);
  }

  bool Truncate(int64_t size) override {
    if (size < 0) return false;
    LARGE_INTEGER target{};
    target.QuadPart = size;
    if (::SetFilePointerEx(handle_, target, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle_)) {
      return true;
    }
    truncate_error_ = static_cast<int>(::GetLastError());
    return false;
  }

  int TruncateError() const override { return truncate_error_; }

  std::optional<FileIdentity> Identity() override { return IdentityOf(handle_); }

  // The sharing belongs to the open file, which a second handle keeps open.
  void KeepHeld() override {
    if (held_ != nullptr || handle_ == INVALID_HANDLE_VALUE) return;
    HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, handle_, self, &held_, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      held_ = nullptr;
    }
  }

  int Close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    // A read that a stop left behind still reads the file: its thread closes it.
    const bool readLeftBehind = waiting_reads_ && waiting_reads_->Pending();
    waiting_reads_.reset();
    if (readLeftBehind) {
      handle_ = INVALID_HANDLE_VALUE;
      return 0;
    }
    const BOOL closed = ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed ? 0 : static_cast<int>(::GetLastError());
  }

 private:
  // One ReadFile; a stream's may wait for its writer, and a stop ends that wait (false).
  bool ReadOnce(void* buffer, DWORD count, DWORD* got) {
    if (!stream_) return ::ReadFile(handle_, buffer, count, got, nullptr);
    if (!waiting_reads_) waiting_reads_ = std::make_unique<WaitingReads>(handle_);
    return waiting_reads_->Read(buffer, count, got);
  }

  HANDLE handle_;
  HANDLE held_ = nullptr;
  std::unique_ptr<WaitingReads> waiting_reads_;
  bool stream_;
  int64_t stream_position_ = 0;
  int truncate_error_ = 0;
};

class StandardOutputSink final : public ConsoleSink {
 public:
  StandardOutputSink(HANDLE handle, UINT codePage) : handle_(handle), code_page_(codePage) {}

  int WriteBytes(std::string_view bytes) override {
    return static_cast<int>(WriteAll(handle_, bytes));
  }

  void AppendEncoded(std::u16string_view text, std::string& out) override {
    AppendInCodePage(code_page_, text, out);
  }

 private:
  HANDLE handle_;
  UINT code_page_;
};

// The last character of `name` that ends a folder, or npos.
std::size_t LastDelimiter(std::wstring_view name) { return name.find_last_of(L"\\/:"); }

class WinEnv final : public Env {
 public:
  ~WinEnv() override { FlushQuietly(); }

  std::unique_ptr<File> OpenInput(const std::string& path) override {
    const std::wstring name = Wide(path);
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw EFOpenError(path, OsErrorText(LastError()));
    return std::make_unique<WinFile>(handle, ::GetFileType(handle) != FILE_TYPE_DISK);
  }

  std::unique_ptr<File> CreatePart(const std::string& path, File* input,
                                   std::span<const FileIdentity> earlierParts) override {
    const std::wstring name = Wide(path);
    // CREATE_ALWAYS empties the file as it opens it, and the input's sharing lets it, as does a
    // closed earlier part: a part that is one of them under another name (a hard link, a link)
    // is refused before that. Reading attributes takes part in no sharing check, so this sees
    // files held open too.
    std::optional<FileIdentity> inputIdentity;
    if (input != nullptr) inputIdentity = input->Identity();
    ScopedHandle probe(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr));
    if (const auto existing = probe.Valid() ? IdentityOf(probe.Get()) : std::nullopt) {
      if (inputIdentity == existing) throw EFCreateError(path, "It is the input file");
      if (std::find(earlierParts.begin(), earlierParts.end(), *existing) != earlierParts.end()) {
        throw EFCreateError(path, "It is an earlier part of this run");
      }
    }
    // Windows itself refuses to replace a read-only file, but a layer that maps the attribute
    // onto file modes (Wine run by the superuser) would empty it: refused here the same way.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      throw EFCreateError(path, OsErrorText(ERROR_ACCESS_DENIED));
    }
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw EFCreateError(path, OsErrorText(LastError()));
    return std::make_unique<WinFile>(handle);
  }

  std::string FullPath(const std::string& name) override {
    const std::wstring wide = Wide(name);
    std::wstring buffer(MAX_PATH, L'\0');
    // The size asked for can change between the calls if the current folder does.
    for (int attempt = 0; attempt < 4; ++attempt) {
      const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
      // A name that cannot be expanded stays as given, and cannot be found either.
      if (length == 0) return name;
      if (length < buffer.size()) return Narrow(buffer.data(), length);
      buffer.assign(length, L'\0');
    }
    return name;
  }

  bool FileExists(const std::string& path) override {
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
      if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
      // A link to a file: it exists when its target does. A target that someone holds without
      // sharing exists too.
      ScopedHandle target(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
      return target.Valid() || ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
        error == ERROR_INVALID_NAME) {
      return false;
    }
    // The attributes of a file can be unreadable (a file held open without sharing on some
    // systems, a folder that may be listed but not entered); its folder's listing still shows
    // it. The search must not turn into a pattern.
    const std::size_t delimiter = LastDelimiter(name);
    const std::wstring_view fileName =
        std::wstring_view(name).substr(delimiter == std::wstring_view::npos ? 0 : delimiter + 1);
    if (fileName.empty() || fileName.find_first_of(L"*?<>\"") != std::wstring_view::npos) {
      return false;
    }
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW(name.c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  }

  std::string_view PathDelimiters() const override { return "\\:"; }

  TextOutput& Console() override { return TheConsole(); }

  void FlushConsole() override { TheConsole().Flush(); }

  bool StopRequested() override { return g_stopRequested.load(); }

  // The exit step's flush: nobody is left to hear of a failure.
  void FlushQuietly() noexcept {
    if (!console_) return;
    try {
      console_->Flush();
    } catch (...) {
    }
  }

 private:
  static int LastError() { return static_cast<int>(::GetLastError()); }

  // Decided at first use, when standard output is what it will stay.
  ConsoleLines& TheConsole() {
    if (!console_) {
      HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
      DWORD mode = 0;
      const bool isConsole = output != nullptr && output != INVALID_HANDLE_VALUE &&
                             ::GetFileType(output) == FILE_TYPE_CHAR &&
                             ::GetConsoleMode(output, &mode);
      sink_ =
          std::make_unique<StandardOutputSink>(output, isConsole ? ::GetConsoleOutputCP() : CP_ACP);
      console_ = std::make_unique<ConsoleLines>(*sink_, isConsole);
    }
    return *console_;
  }

  std::unique_ptr<StandardOutputSink> sink_;
  std::unique_ptr<ConsoleLines> console_;
};

WinEnv& TheEnv() {
  static WinEnv env;
  return env;
}

}  // namespace

Env& DefaultEnv() { return TheEnv(); }

// ---------------------------------------------------------------------------------------------
// The process

void StartProcess() {
  // A console tool must not stop on a dialog box: a drive without a medium or a missing file
  // is an error code for the caller, not a question for the user.
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

namespace {

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  // The second one goes on to the system's own handler, which ends the process at once.
  if (g_stopRequested.exchange(true)) return FALSE;
  ::SetEvent(g_stopEvent);
  // After a close event the system ends the process as soon as this returns; waiting lets the
  // run reach its record boundary and end the process itself, within the system's time limit.
  if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void CatchStopSignals() {
  g_stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

std::vector<std::string> ProcessArguments(int, char**) {
  const wchar_t* line = ::GetCommandLineW();
  std::u16string raw;
  if (line != nullptr) raw.assign(line, line + std::wcslen(line));
  const std::vector<std::u16string> split = SplitCommandLine(raw);
  std::vector<std::string> arguments;
  for (std::size_t i = 1; i < split.size(); ++i) arguments.push_back(Utf16ToUtf8(split[i]));
  return arguments;
}

void StartThreadsWithoutStopSignals(const std::function<void()>& start) { start(); }

struct Thread::State {
  std::function<void()> body;
  HANDLE handle = nullptr;

  static unsigned __stdcall Run(void* state) {
    // As for any thread of the standard library: a failure that leaves it ends the process.
    try {
      static_cast<State*>(state)->body();
    } catch (...) {
      std::terminate();
    }
    return 0;
  }
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
  // The stack is reserved at that size, not the program's default; pages are committed as used.
  const uintptr_t handle =
      ::_beginthreadex(nullptr, static_cast<unsigned>(kThreadStackBytes), &State::Run, state_.get(),
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == 0) {
    throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  }
  state_->handle = reinterpret_cast<HANDLE>(handle);
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (state_->handle == nullptr) return;
  ::WaitForSingleObject(state_->handle, INFINITE);
  ::CloseHandle(state_->handle);
  state_->handle = nullptr;
}

// A job's memory limit counts committed memory, not address space: nothing to fit threads to.
std::optional<int64_t> AddressSpaceLeft() { return std::nullopt; }

// The process heap is one for every thread already.
void ShareFreedMemoryAcrossThreads() {}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::wstring wideName = Wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // Too small a buffer: the length asked for counts the terminating zero.
    if (length < value.size()) return Narrow(value.data(), length);
    value.assign(length, L'\0');
  }
}

std::string ProgramFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::string();
    // A name that fills the buffer may have been cut.
    if (length < buffer.size()) {
      const std::wstring_view path(buffer.data(), length);
      const std::size_t delimiter = LastDelimiter(path);
      const std::wstring_view fileName =
          delimiter == std::wstring_view::npos ? path : path.substr(delimiter + 1);
      return Narrow(fileName.data(), fileName.size());
    }
    if (buffer.size() >= 32768) return std::string();
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

uint32_t ModuleOffset(const void* address) {
  if (address == nullptr) return 0;
  const auto at = reinterpret_cast<uintptr_t>(address);
  const auto base = reinterpret_cast<uintptr_t>(::GetModuleHandleW(nullptr));
  return static_cast<uint32_t>(at - base);
}

std::string OsErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::unique_ptr<wchar_t, decltype(&::LocalFree)> owner(text, &::LocalFree);
  std::string trimmed;
  if (length != 0 && text != nullptr) trimmed = TrimOsErrorText(Narrow(text, length));
  if (trimmed.empty()) return "Unknown error " + std::to_string(code);
  return trimmed;
}

void WriteStandardError(std::string_view utf8) {
  try {
    std::string bytes;
    AppendInCodePage(CP_OEMCP, Utf8ToUtf16(utf8), bytes);
    HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) WriteAll(error, bytes);
  } catch (...) {
  }
}

void ExitProcessWith(int code) {
  // ExitProcess runs no destructors of the program's own: the console is written out here.
  TheEnv().FlushQuietly();
  std::fflush(nullptr);
  // After a stop, the code that the system's own Ctrl+C handler ends a process with.
  ::ExitProcess(g_stopRequested.load() ? static_cast<UINT>(STATUS_CONTROL_C_EXIT)
                                       : static_cast<UINT>(code));
}

// ---------------------------------------------------------------------------------------------
// Memory

// Large pages need a right that a console tool is not given: every buffer comes from the
// allocator.
char* AllocateBuffer(std::size_t size) { return new char[size]; }

void FreeBuffer(char* bytes, std::size_t) noexcept { delete[] bytes; }

}  // namespace vt
