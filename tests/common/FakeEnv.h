// An Env over files in memory, with switches to fail writes, part creation and console lines the
// way a full disk or a closed console would.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt::test {

struct FakeFileData {
  std::string bytes;
};

class FakeEnv;

class FakeFile : public File {
 public:
  FakeFile(FakeEnv& env, std::shared_ptr<FakeFileData> data, bool writable)
      : env_(env), data_(std::move(data)), writable_(writable) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Size() override;
  bool Waits() const override;
  int64_t Position() override { return position_; }
  bool Truncate(int64_t size) override;
  int TruncateError() const override { return truncate_error_; }
  int Close() override;

 private:
  FakeEnv& env_;
  std::shared_ptr<FakeFileData> data_;
  bool writable_;
  int64_t position_ = 0;
  int truncate_error_ = 0;
};

class FakeConsole : public TextOutput {
 public:
  void WriteLine(std::u16string_view line) override {
    if (fail_after_lines >= 0 && static_cast<int>(lines.size()) >= fail_after_lines) {
      throw EInOutError(28);
    }
    lines.push_back(Utf16ToUtf8(line));
  }
  std::vector<std::string> lines;
  int fail_after_lines = -1;
};

class FakeEnv : public Env {
 public:
  std::unique_ptr<File> OpenInput(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) throw EFOpenError(path, "No such file or directory");
    return std::make_unique<FakeFile>(*this, it->second, false);
  }
  std::unique_ptr<File> CreatePart(const std::string& path, File*,
                                   std::span<const FileIdentity>) override {
    ++parts_created;
    if (parts_created == fail_create_of_part) throw EFCreateError(path, "Permission denied");
    auto& data = files[path];
    data = std::make_shared<FakeFileData>();
    created.push_back(path);
    return std::make_unique<FakeFile>(*this, data, true);
  }
  std::string FullPath(const std::string& name) override { return name; }
  bool FileExists(const std::string& path) override { return files.count(path) != 0; }
  std::string_view PathDelimiters() const override { return "/"; }
  TextOutput& Console() override { return console; }
  void FlushConsole() override {}
  bool StopRequested() override { return ++stop_checks >= stop_at_check && stop_at_check > 0; }

  std::string& Bytes(const std::string& path) { return files.at(path)->bytes; }
  void AddFile(const std::string& path, std::string bytes) {
    files[path] = std::make_shared<FakeFileData>(FakeFileData{std::move(bytes)});
  }

  std::map<std::string, std::shared_ptr<FakeFileData>> files;
  std::vector<std::string> created;
  FakeConsole console;
  int parts_created = 0;
  int fail_create_of_part = -1;  // the N-th CreatePart fails (1-based)
  int parts_closed = 0;
  int fail_close_of_part = -1;  // the N-th Close of a part returns EIO (1-based)
  int64_t write_budget = -1;    // bytes all writes together may still write; -1: no limit
  bool fail_truncate = false;   // cutting a part back fails with EIO
  int stop_checks = 0;
  int stop_at_check = -1;  // StopRequested says yes from its N-th call on (1-based)
  // Called before each Size() of the input, to let a test grow it while the run goes on.
  std::function<void(std::string&)> on_input_size;
  // The input is read as a pipe is: it has no size, and a read may wait.
  bool input_is_pipe = false;
  // A read of the pipe gives at most this many bytes; -1: all it is asked for.
  int64_t pipe_read_bytes = -1;
  // Called before each read of the input, with the position it reads from.
  std::function<void(int64_t)> before_input_read;
};

inline int64_t FakeFile::Read(void* buffer, int64_t count) {
  if (!writable_ && env_.before_input_read) env_.before_input_read(position_);
  const int64_t size = static_cast<int64_t>(data_->bytes.size());
  if (count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(count, size - position_);
  if (Waits() && env_.pipe_read_bytes > 0) n = std::min(n, env_.pipe_read_bytes);
  std::memcpy(buffer, data_->bytes.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

inline int64_t FakeFile::Write(const void* buffer, int64_t count) {
  if (!writable_ || count <= 0) return 0;
  int64_t n = count;
  if (env_.write_budget >= 0) {
    n = std::min(n, env_.write_budget);
    env_.write_budget -= n;
  }
  data_->bytes.resize(static_cast<std::size_t>(position_));
  data_->bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

inline bool FakeFile::Truncate(int64_t size) {
  if (!writable_ || size < 0 || size > Size()) return false;
  if (env_.fail_truncate) {
    truncate_error_ = 5;
    return false;
  }
  data_->bytes.resize(static_cast<std::size_t>(size));
  position_ = size;
  return true;
}

inline int FakeFile::Close() {
  if (!writable_) return 0;
  return ++env_.parts_closed == env_.fail_close_of_part ? 5 : 0;
}

inline bool FakeFile::Waits() const { return !writable_ && env_.input_is_pipe; }

inline int64_t FakeFile::Size() {
  if (Waits()) return -1;
  if (!writable_ && env_.on_input_size) env_.on_input_size(data_->bytes);
  return static_cast<int64_t>(data_->bytes.size());
}

}  // namespace vt::test
