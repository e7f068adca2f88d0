#include "app/Splitter.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "message/VantrelMessage.h"
#include "records/BufferedStream.h"
#include "records/LogRecord.h"
#include "records/RecordCopy.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {

std::string PartBaseName(std::string_view fullPath, std::string_view delimiters) {
  const std::size_t folderEnd = fullPath.find_last_of(delimiters);
  const std::size_t nameStart = folderEnd == std::string_view::npos ? 0 : folderEnd + 1;
  const std::size_t dot = fullPath.rfind('.');
  if (dot == std::string_view::npos || dot < nameStart) return std::string(fullPath);
  return std::string(fullPath.substr(0, dot));
}

std::string PartFileName(std::string_view baseName, int64_t partNumber) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "-%04lld.vtl", static_cast<long long>(partNumber));
  return std::string(baseName) + digits;
}

std::u16string PartLine(int64_t partNumber, std::string_view partPath) {
  char label[32];
  std::snprintf(label, sizeof label, "Part %-8s", (std::to_string(partNumber) + ":").c_str());
  return Utf8ToUtf16(std::string(label) + std::string(partPath));
}

std::u16string UnsupportedFormatLine(uint32_t formatId) {
  char line[48];
  std::snprintf(line, sizeof line, "Unsupported Message Format ($%X)", formatId);
  return Utf8ToUtf16(line);
}

namespace {

// The part being written: its file behind a block buffer. What the buffer holds back reaches the
// file before every console line and before the run ends, whichever way it ends, so the lines and
// the files come out as if every record had been written straight away.
class PartOutput {
 public:
  PartOutput(Env& env, TextOutput& console, File& input)
      : env_(env), console_(console), input_(input) {}

  void Create(const std::string& path) {
    writer_.reset();
    file_ = env_.CreatePart(path, &input_, earlier_parts_);
    // The first part stays held until the run ends: a second run that makes parts of the same
    // names is refused at its first part, before it could replace parts completed here.
    if (held_first_part_ == nullptr) file_->KeepHeld();
    // Remembered past the part's closing: a later part name that leads to it must not empty it.
    if (auto identity = file_->Identity()) earlier_parts_.push_back(*identity);
    writer_ = std::make_unique<BufferedWriter>(*file_);
  }
  LogStream& Stream() { return *writer_; }
  TextOutput& Console() { return console_; }
  int64_t Size() { return writer_->Size(); }

  // Writes out what is held back. A failure is that of a record write: the part is cut back to
  // its last whole record, the line is written and the run aborts.
  void Flush() {
    if (writer_ == nullptr || writer_->Flush()) return;
    console_.WriteLine(u"Incomplete message saved");
    ThrowIfCutBackFailed();
    throw EAbort();
  }
  // A part that could not be cut back after a failed write may end in a broken record: that is
  // reported as the system's error, not as the abort that the write alone would be.
  void ThrowIfCutBackFailed() {
    if (file_ != nullptr && file_->TruncateError() != 0) throw EInOutError(file_->TruncateError());
  }
  void WriteLine(std::u16string_view line) {
    Flush();
    console_.WriteLine(line);
  }
  void Close() {
    Flush();
    writer_.reset();
    const int error = file_->Close();
    if (held_first_part_ == nullptr) held_first_part_ = std::move(file_);
    file_.reset();
    if (error != 0) throw EInOutError(error);
  }

 private:
  Env& env_;
  TextOutput& console_;
  File& input_;
  std::unique_ptr<File> file_;
  std::unique_ptr<BufferedWriter> writer_;
  std::vector<FileIdentity> earlier_parts_;
  std::unique_ptr<File> held_first_part_;  // closed, and held until the run ends
};

// A stop asked for from outside ends the run between records, before anything more is printed.
void StopIfRequested(Env& env) {
  if (env.StopRequested()) throw RunStopped();
}

bool SplitRecords(Env& env, BufferedReader& input, PartOutput& part, const std::string& baseName,
                  int64_t threshold) {
  int64_t partNumber = 1;
  std::string partName = PartFileName(baseName, partNumber);
  part.Create(partName);
  TVantrelMessage message;
  RecordScratch scratch;
  // CanRead asks for the input's size afresh once the bytes known to be there are used up, so
  // records appended while the run goes on are split too.
  while (input.CanRead(1)) {
    StopIfRequested(env);
    // The format ID is looked at where it stands, so that a record can go on from the input's
    // block to the part as it is.
    const unsigned char* formatField = input.Peek(4);
    if (formatField == nullptr) {
      // A tail too short for a format ID is a record that cannot be read, unless a stop cut the
      // read short.
      StopIfRequested(env);
      part.WriteLine(u"Error reading message from log file");
      part.Close();
      return false;
    }
    const uint32_t formatId = DecodeFixed32(formatField);
    if (!IsHandledFormatId(formatId)) {
      input.Skip(4);
      part.WriteLine(UnsupportedFormatLine(formatId));
      continue;
    }
    if (!CopyLogRecord(formatId, input, message, scratch, part.Stream(), part.Console())) {
      StopIfRequested(env);
      part.WriteLine(u"Error reading message from log file");
      part.Close();
      return false;
    }
    if (part.Size() >= threshold) {
      part.WriteLine(PartLine(partNumber, partName));
      part.Close();
      ++partNumber;
      partName = PartFileName(baseName, partNumber);
      part.Create(partName);
    }
  }
  StopIfRequested(env);
  part.WriteLine(PartLine(partNumber, partName));
  part.Close();
  return true;
}

}  // namespace

bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold) {
  const std::string baseName = PartBaseName(inputPath, env.PathDelimiters());
  // The input is opened first, so that an input that cannot be opened leaves no part behind.
  std::unique_ptr<File> inputFile = env.OpenInput(inputPath);
  BufferedReader input(*inputFile);
  PartOutput part(env, env.Console(), *inputFile);
  try {
    return SplitRecords(env, input, part, baseName, threshold);
  } catch (...) {
    // The records written before the failure reach the part first; a part that cannot take them
    // turns the failure into the run abort, as the failed write would have done at once. A
    // record write that failed has been cut back already, or not, which is the worse failure.
    part.Flush();
    part.ThrowIfCutBackFailed();
    throw;
  }
}

}  // namespace vt
