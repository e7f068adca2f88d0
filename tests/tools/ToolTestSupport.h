// Support for the tools' tests: temporary folders, whole-file reads and running built binaries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "message/VantrelMessage.h"
#include "records/LogStream.h"
#include "tools/LogScan.h"
#include "tools/SampleLog.h"
#include "util/Utf.h"

namespace vt::tools_test {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempFolder {
 public:
  TempFolder() {
    const auto base = std::filesystem::temp_directory_path();
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / ("vt-tools-" + std::to_string(stamp) + "-" + std::to_string(attempt));
      if (std::filesystem::create_directory(path_)) return;
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path);
}

// A sample log's bytes, made in memory.
inline std::string SampleLogBytes(const SampleLogOptions& options,
                                  std::vector<SampleLogRecord>* written = nullptr) {
  MemoryStream stream;
  WriteSampleLog(options, stream, written);
  return stream.Bytes();
}

// The messages with the colour rule of packet texts applied, so that messages read from any
// record form compare with the same messages read back from packet records.
inline std::vector<TVantrelMessage> Normalized(std::vector<TVantrelMessage> messages) {
  for (TVantrelMessage& message : messages) NormalizePacketColors(message);
  return messages;
}

inline std::vector<TVantrelMessage> MessagesOf(const std::vector<ScannedRecord>& records) {
  std::vector<TVantrelMessage> messages;
  for (const ScannedRecord& record : records) messages.push_back(record.message);
  return messages;
}

// Names the first message that differs and shows its packet text around the first difference:
// messages may hold MiB.
inline ::testing::AssertionResult SameMessages(const std::vector<TVantrelMessage>& expected,
                                               const std::vector<TVantrelMessage>& actual) {
  for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (expected[i] == actual[i]) continue;
    const std::u16string want = expected[i].AsString();
    const std::u16string got = actual[i].AsString();
    std::size_t at = 0;
    while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
    const std::size_t from = at > 40 ? at - 40 : 0;
    return ::testing::AssertionFailure()
           << "message " << i << " differs at packet-text position " << at << "\n  expected: ..."
           << Utf16ToUtf8(want.substr(from, 100)) << "\n  actual:   ..."
           << Utf16ToUtf8(got.substr(from, 100)) << "\n  colours expected "
           << expected[i].CategoryColor() << "/" << expected[i].CategoryFontColor() << ", actual "
           << actual[i].CategoryColor() << "/" << actual[i].CategoryFontColor();
  }
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << expected.size() << " messages expected, " << actual.size() << " found";
  }
  return ::testing::AssertionSuccess();
}

struct ToolRun {
  int exitCode = -1;  // -1 when the process did not end normally
  std::string out;
};

// Runs `program` with `arguments` in `folder` through the shell, standard output and standard
// error captured together, or standard output alone.
enum class Capture { kOutputAndErrors, kOutputOnly };

inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& arguments,
                       const TempFolder& folder, Capture capture = Capture::kOutputAndErrors) {
  const bool withErrors = capture == Capture::kOutputAndErrors;
  const std::string outPath = folder / ".tool-output";
#ifdef _WIN32
  // cmd.exe: every word in double quotes, the whole line once more.
  const auto quoted = [](const std::string& word) { return "\"" + word + "\""; };
  std::string command = "\"cd /d " + quoted(folder.Path().string()) + " && " + quoted(program);
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  command += " > " + quoted(outPath) + (withErrors ? " 2>&1" : " 2> NUL") + " < NUL\"";
  const int status = std::system(command.c_str());
  ToolRun run;
  run.exitCode = status;
#else
  const auto quoted = [](const std::string& word) {
    std::string text = "'";
    for (char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
  };
  std::string command = "cd " + quoted(folder.Path().string()) + " && " + quoted(program);
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  command += " > " + quoted(outPath) + (withErrors ? " 2>&1" : " 2> /dev/null") + " < /dev/null";
  const int status = std::system(command.c_str());
  ToolRun run;
  // std::system gives the wait status: the exit code in bits 8 to 15 after a normal end.
  run.exitCode = status != -1 && (status & 0x7F) == 0 ? (status >> 8) & 0xFF : -1;
#endif
  // Line ends as the platform writes them; the tests look at lines.
  for (char c : ReadWholeFile(outPath)) {
    if (c != '\r') run.out.push_back(c);
  }
  std::filesystem::remove(outPath);
  return run;
}

}  // namespace vt::tools_test
