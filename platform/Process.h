// The process around the tool: its arguments, its threads and limits, the failure report's facts,
// standard error and the exit. One implementation per platform; no operating-system type appears
// here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/Sanitizers.h"

namespace vt {

// Sets the process up for a console tool (on POSIX: a closed pipe or a file-size limit becomes a
// write error, not a signal).
void StartProcess();

// From now on an interrupt, termination or hang-up signal (on Windows Ctrl+C, Ctrl+Break or the
// console's closing) asks the run to stop (Env::StopRequested) instead of ending the process, and
// a second one ends it at once, on POSIX after writing out the whole lines that the console holds
// back where standard output takes them without waiting. A signal that the process was started
// with ignored stays ignored.
void CatchStopSignals();

// The stack of every thread that the split starts (Thread): the deepest path of the record step
// (reading, converting and writing any record, raising and unwinding a failure) measured at about
// 16 KiB, with room to spare for other compilers and builds. The sanitizers' frames are larger.
inline constexpr std::size_t kThreadStackBytes =
    kAddressSanitizer || kThreadSanitizer ? std::size_t{8} << 20 : std::size_t{256} << 10;

// A thread of the process running `body`, with a stack of kThreadStackBytes: so many threads take
// little of an address-space limit, where the system's default stack (8 MiB on Linux) would take
// it all. Joined when the object goes.
class Thread {
 public:
  // Throws std::system_error when the system cannot start a thread. `body` must not throw.
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits until `body` has returned. Once only; the destructor does it otherwise.
  void Join();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How many more bytes the process may map under its limits (on POSIX the address space,
// RLIMIT_AS, and the data, RLIMIT_DATA, less what it holds now); nothing when no limit is set.
std::optional<int64_t> AddressSpaceLeft();

// Runs `start`, which starts threads, with the stop signals held back from the calling thread, so
// that the threads it starts never take one: a stop signal reaches a thread that was there before
// (on POSIX; on Windows the system calls the console handler on a thread of its own anyway).
void StartThreadsWithoutStopSignals(const std::function<void()>& start);

// Makes the threads of the process allocate from memory they all share (on POSIX with the GNU C
// library: one allocator arena), so that a large block that one thread frees is used again by any
// other instead of staying with the thread that allocated it, which would let the memory grow
// with the number of threads. Called before threads are started; elsewhere nothing to do.
void ShareFreedMemoryAcrossThreads();

// The arguments after the program's own name, as UTF-8 (POSIX: the bytes of argv). The count
// ends at the first empty argument. Windows splits GetCommandLineW by SplitCommandLine.
std::vector<std::string> ProcessArguments(int argc, char** argv);

// Splits a raw command line by the tool's own rule: blanks (codes 1 to 32) and empty quote pairs
// before an argument are skipped; in an argument, a double quote opens a stretch that runs to the
// next one (or the end) in which blanks belong to the argument; quote characters are dropped.
// Returns every argument, the program's name first, up to the first empty one.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

// The value of the process's environment variable `name`, as UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const std::string& name);

// The running program's file name without its folder.
std::string ProgramFileName();
// `address` as an offset from the program's load address.
uint32_t ModuleOffset(const void* address);

// The operating system's description of an error code, without trailing blanks, line breaks and
// full stops.
std::string OsErrorText(int code);

// Writes the failure report straight to standard error, in the console's encoding. Never throws;
// a failed write is dropped.
void WriteStandardError(std::string_view utf8);

// Ends the process with `code`; after a stop signal (CatchStopSignals), as that signal ends it.
[[noreturn]] void ExitProcessWith(int code);

}  // namespace vt
