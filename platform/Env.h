// What the split run asks of the operating system: files and console lines. One implementation
// per platform (env_posix.cpp, env_windows.cpp); tests put their own in its place to inject
// faults. No operating-system type appears here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/ByteStream.h"
#include "util/TextOutput.h"

namespace vt {

// What makes a file the same file under every name it has: the device and the file number on
// POSIX, the volume serial number and the file index on Windows.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;

  bool operator==(const FileIdentity&) const = default;
};

// An open file. Reads and writes go straight to the operating system and return counts; they
// never throw. The destructor closes the file if Close() was not called. An input that is no
// regular file (a pipe, a device) cannot tell its size: Size() is -1, and a read returns what it
// holds, waiting for its writer only while it holds nothing; 0 at its end, and once a stop signal
// has come.
class File : public ByteStream {
 public:
  // Closes the file; returns 0, or the operating system's error code when closing failed.
  virtual int Close() = 0;
  // The file's identity; nothing when the system cannot tell it.
  virtual std::optional<FileIdentity> Identity() { return std::nullopt; }
  // Whether a read may wait for another process as long as that likes: a pipe or a device, which
  // has no size either.
  virtual bool Waits() const { return false; }
  // Whether a read now would wait: the file waits and holds nothing to read yet (nor its end).
  // Where the system cannot tell, any read of a file that waits may.
  virtual bool ReadWouldWait() { return Waits(); }
  // The operating system's error code of the last Truncate that failed; 0 when none did.
  virtual int TruncateError() const { return 0; }
  // Keeps other processes from writing the file, as while it is written, until this object goes,
  // also once Close() has been called.
  virtual void KeepHeld() {}
};

// Raised where the process was asked to stop (Env::StopRequested) and the run gives way. It is no
// failure: nothing is reported, and the process ends as the signal that asked would have ended it.
struct RunStopped {};

// Paths are the operating system's own names: bytes on POSIX, UTF-8 on Windows.
class Env {
 public:
  virtual ~Env() = default;

  // Opens an existing file for reading, letting others read and write it. Throws EFOpenError.
  virtual std::unique_ptr<File> OpenInput(const std::string& path) = 0;
  // Creates (or empties) a part file for reading and writing, letting others only read it, and
  // holds it so that no other run writes it meanwhile. Refuses, without emptying it, a path that
  // names, through any link, the same file as `input` (when given) or as one of `earlierParts`,
  // and a part that another process is writing. A pipe at the path is opened for writing only,
  // once a reader has opened it; a stop signal ends that wait with RunStopped. Throws
  // EFCreateError.
  virtual std::unique_ptr<File> CreatePart(const std::string& path, File* input,
                                           std::span<const FileIdentity> earlierParts) = 0;

  // `name` expanded to a full path against the current folder.
  virtual std::string FullPath(const std::string& name) = 0;
  // Whether `path` names something that can be split: it exists and is not a folder.
  virtual bool FileExists(const std::string& path) = 0;
  // The characters that end a folder in a full path ("/" on POSIX, "\\:" on Windows).
  virtual std::string_view PathDelimiters() const = 0;

  // Standard output, line by line. WriteLine throws EInOutError when the write fails.
  virtual TextOutput& Console() = 0;
  // Writes out what the console holds back. Throws EInOutError when that fails.
  virtual void FlushConsole() = 0;

  // Whether the process has been asked to stop (an interrupt, termination or hang-up signal; on
  // Windows Ctrl+C, Ctrl+Break or the console's closing). The run then stops at its next record
  // boundary.
  virtual bool StopRequested() { return false; }
};

// The platform's own Env, alive for the whole process.
Env& DefaultEnv();

}  // namespace vt
