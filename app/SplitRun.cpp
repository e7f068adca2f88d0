#include "app/SplitRun.h"

#include <memory>
#include <utility>

#include "app/PartNaming.h"
#include "records/LogRecord.h"
#include "util/Errors.h"

namespace vt {

void PartOutput::Create(const std::string& path) {
  writer_.reset();
  file_ = env_.CreatePart(path, &input_, earlier_parts_);
  // The first part stays held until the run ends: a second run that makes parts of the same
  // names is refused at its first part, before it could replace parts completed here.
  if (held_first_part_ == nullptr) file_->KeepHeld();
  // Remembered past the part's closing: a later part name that leads to it must not empty it.
  if (auto identity = file_->Identity()) earlier_parts_.push_back(*identity);
  writer_ = std::make_unique<BufferedWriter>(*file_);
}

void PartOutput::Flush() {
  if (writer_ == nullptr || writer_->Flush()) return;
  console_.WriteLine(u"Incomplete message saved");
  ThrowIfCutBackFailed();
  throw EAbort();
}

void PartOutput::ThrowIfCutBackFailed() {
  if (file_ != nullptr && file_->TruncateError() != 0) throw EInOutError(file_->TruncateError());
}

void PartOutput::WriteLine(std::u16string_view line) {
  Flush();
  console_.WriteLine(line);
}

void PartOutput::Close() {
  Flush();
  writer_.reset();
  const int error = file_->Close();
  if (held_first_part_ == nullptr) held_first_part_ = std::move(file_);
  file_.reset();
  if (error != 0) throw EInOutError(error);
}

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

void SplitRun::NextPart() {
  part_.WriteLine(PartLine(part_number_, part_name_));
  part_.Close();
  ++part_number_;
  part_name_ = PartFileName(base_name_, part_number_);
  part_.Create(part_name_);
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
}  // namespace vt
