// What the split run asks of the operating system: files and console lines. One implementation
// per platform (env_posix.cpp, env_windows.cpp); tests put their own in its place to inject
// faults. No operating-system type appears here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "records/LogStream.h"
#include "util/TextOutput.h"

namespace vt {

// An open file. Reads and writes go straight to the operating system and return counts; they
// never throw. The destructor closes the file if Close() was not called.
class File : public LogStream {
 public:
  // Closes the file; returns 0, or the operating system's error code when closing failed.
  virtual int Close() = 0;
};

// Paths are the operating system's own names: bytes on POSIX, UTF-8 on Windows.
class Env {
 public:
  virtual ~Env() = default;

  // Opens an existing file for reading, letting others read and write it. Throws EFOpenError.
  virtual std::unique_ptr<File> OpenInput(const std::string& path) = 0;
  // Creates (or empties) a part file for reading and writing, letting others only read it.
  // Refuses, without touching it, a path that names the same file as `input` (when given).
  // Throws EFCreateError.
  virtual std::unique_ptr<File> CreatePart(const std::string& path, File* input) = 0;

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
};

// The platform's own Env, alive for the whole process.
Env& DefaultEnv();

}  // namespace vt
