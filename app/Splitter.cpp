#include "app/Splitter.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/SplitRun.h"
#include "platform/Process.h"
#include "records/LogRecord.h"
#include "util/Errors.h"
#include "util/IntegerSyntax.h"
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

SplitRun::SplitRun(Env& env, PartOutput& part, std::string baseName, int64_t threshold)
    : env_(env), part_(part), base_name_(std::move(baseName)), threshold_(threshold) {}

void SplitRun::Begin() {
  part_name_ = PartFileName(base_name_, part_number_);
  part_.Create(part_name_);
}

void SplitRun::StopIfRequested() {
  if (env_.StopRequested()) throw RunStopped();
}

void SplitRun::Unsupported(uint32_t formatId) { part_.WriteLine(UnsupportedFormatLine(formatId)); }

std::size_t SplitRun::Records(const char* records, int64_t begin, std::span<const int64_t> ends) {
  // The part is full at the first record that brings it to the threshold.
  const int64_t room = threshold_ - part_.Size();
  std::size_t taken = 0;
  bool stopped = false;
  while (taken < ends.size()) {
    if (env_.StopRequested()) {
      stopped = true;
      break;
    }
    if (ends[taken++] - begin >= room) break;
  }
  // The records before a stop are the run's, as they would have been one by one.
  WritePacketRecords(records, begin, ends.first(taken), part_.Stream(), part_.Console());
  if (stopped) throw RunStopped();
  NextPartIfFull();
  return taken;
}

bool SplitRun::ReadError() {
  // A record cut short by a stop is no record that cannot be read.
  StopIfRequested();
  part_.WriteLine(u"Error reading message from log file");
  part_.Close();
  return false;
}

void SplitRun::Finish() {
  StopIfRequested();
  part_.WriteLine(PartLine(part_number_, part_name_));
  part_.Close();
}

void SplitRun::WriteOut() { part_.Flush(); }

bool SplitRun::Step(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch) {
  StopIfRequested();
  const RecordTaken taken = TakeRecord(input, message, scratch, part_.Stream(), part_.Console());
  switch (taken.kind) {
    case RecordTaken::Kind::kUnsupported:
      Unsupported(taken.formatId);
      return true;
    case RecordTaken::Kind::kUnreadable:
      return ReadError();
    case RecordTaken::Kind::kCopied:
      break;
  }
  NextPartIfFull();
  return true;
}

void SplitRun::NextPartIfFull() {
  if (part_.Size() < threshold_) return;
  part_.WriteLine(PartLine(part_number_, part_name_));
  part_.Close();
  ++part_number_;
  part_name_ = PartFileName(base_name_, part_number_);
  part_.Create(part_name_);
}

int SplitThreads(std::optional<std::string_view> setting, unsigned cores) {
  if (setting) {
    const std::optional<int32_t> threads = ParseInt32(*setting);
    if (threads && *threads >= 1) return std::min(*threads, kMaxSplitThreads);
  }
  return std::clamp(static_cast<int>(cores), 1, kMaxSplitThreads);
}

int ThreadsWithin(int threads, std::optional<int64_t> memoryLeft) {
  if (!memoryLeft) return threads;
  while (threads > 1 && ParallelSplitBytes(threads) > *memoryLeft / 2) --threads;
  return threads;
}

bool SplitInTurn(SplitRun& run, BufferedReader& input) {
  TVantrelMessage message;
  RecordScratch scratch;
  // CanRead asks for the input's size afresh once the bytes known to be there are used up, so
  // records appended while the run goes on are split too.
  while (input.CanRead(1)) {
    if (!run.Step(input, message, scratch)) return false;
  }
  run.Finish();
  return true;
}

bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold) {
  const std::optional<std::string> setting = EnvironmentVariable("VT_THREADS");
  const int threads = SplitThreads(setting, std::thread::hardware_concurrency());
  return SplitLogFile(env, inputPath, threshold, ThreadsWithin(threads, AddressSpaceLeft()));
}

bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold, int threads) {
  const std::string baseName = PartBaseName(inputPath, env.PathDelimiters());
  // The input is opened first, so that an input that cannot be opened leaves no part behind.
  std::unique_ptr<File> inputFile = env.OpenInput(inputPath);
  PartOutput part(env, env.Console(), *inputFile);
  SplitRun run(env, part, baseName, threshold);
  try {
    run.Begin();
    if (threads > 1) return SplitInParallel(run, *inputFile, threads);
    InputBeforeWaits watched(*inputFile, [&run] { run.WriteOut(); });
    BufferedReader input(watched);
    return SplitInTurn(run, input);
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
