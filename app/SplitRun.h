// What every way of running a split shares: the run's order of records, lines and parts. Internal
// to app/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "message/VantrelMessage.h"
#include "platform/Env.h"
#include "records/BufferedStream.h"
#include "records/RecordCopy.h"

namespace vt {

// The part being written: its file behind a block buffer. What the buffer holds back reaches the
// file before every console line and before the run ends, whichever way it ends, so the lines and
// the files come out as if every record had been written straight away.
class PartOutput {
 public:
  PartOutput(Env& env, TextOutput& console, File& input)
      : env_(env), console_(console), input_(input) {}

  void Create(const std::string& path);
  BufferedWriter& Stream() { return *writer_; }
  TextOutput& Console() { return console_; }
  int64_t Size() { return writer_->Size(); }

  // Writes out what is held back. A failure is that of a record write: the part is cut back to
  // its last whole record, the line is written and the run aborts.
  void Flush();
  // A part that could not be cut back after a failed write may end in a broken record: that is
  // reported as the system's error, not as the abort that the write alone would be.
  void ThrowIfCutBackFailed();
  void WriteLine(std::u16string_view line);
  void Close();

 private:
  Env& env_;
  TextOutput& console_;
  File& input_;
  std::unique_ptr<File> file_;
  std::unique_ptr<BufferedWriter> writer_;
  std::vector<FileIdentity> earlier_parts_;
  std::unique_ptr<File> held_first_part_;  // closed, and held until the run ends
};

// The record loop's order, one record boundary at a time: the stop check before every record, the
// lines, and a new part as soon as one is full. Whoever converts the records, they pass through
// here in input order.
class SplitRun {
 public:
  SplitRun(Env& env, PartOutput& part, std::string baseName, int64_t threshold);

  // Creates the first part.
  void Begin();
  // At a record boundary: a stop asked for from outside ends the run here (RunStopped).
  void StopIfRequested();
  void Unsupported(uint32_t formatId);
  // Converted records, packet records back to back in `records` from offset `begin` up to the
  // last of `ends` (where each ends; a dropped message's where the one before it does), appended
  // to the part in input order with the stop check before each, up to the one that fills the
  // part: that part is then closed and followed by the next. Those that go to one part are
  // written in one piece. Returns how many it took.
  std::size_t Records(const char* records, int64_t begin, std::span<const int64_t> ends);
  // A record that cannot be read ends the run: its line, and the part closed without one.
  // Returns false, the run's result.
  bool ReadError();
  // The end of the input: the last part's line.
  void Finish();
  // Writes every record taken so far out to the part's file, as before a read that may wait: a
  // part held back in memory would be lost to a stop that comes meanwhile.
  void WriteOut();

  // One turn of the record loop on `input` where it stands, the record converted on this thread.
  // False when the run ended at a record that cannot be read.
  bool Step(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch);

 private:
  // The part is full at the first record that brings it to the threshold: the test is made after
  // every record, the change of part only now and then.
  void NextPartIfFull() {
    if (part_.Size() >= threshold_) NextPart();
  }
  void NextPart();

  Env& env_;
  PartOutput& part_;
  const std::string base_name_;
  const int64_t threshold_;
  int64_t part_number_ = 1;
  std::string part_name_;
};

// The input as the split reads it: before a read that would wait (a pipe that holds nothing yet),
// `beforeWait` writes every record read so far to its part.
class InputBeforeWaits : public LogStream {
 public:
  InputBeforeWaits(File& input, std::function<void()> beforeWait)
      : input_(input), before_wait_(std::move(beforeWait)) {}

  int64_t Read(void* buffer, int64_t count) override {
    if (input_.ReadWouldWait()) before_wait_();
    return input_.Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override { return input_.Write(buffer, count); }
  int64_t Size() override { return input_.Size(); }
  int64_t Position() override { return input_.Position(); }
  bool Truncate(int64_t size) override { return input_.Truncate(size); }

 private:
  File& input_;
  std::function<void()> before_wait_;
};

// Splits the rest of `input` on this thread, one run.Step after the other, and finishes the run.
// Returns the run's result.
bool SplitInTurn(SplitRun& run, BufferedReader& input);

// The most memory that a split with `workers` converting threads takes beyond what a run on one
// thread takes: threads, their scratch and the batches in flight.
int64_t ParallelSplitBytes(int workers);

// Splits `input` (read from its position) with `workers` threads converting records beside this
// one, which writes in input order through `run` and reads too when a read may wait (a pipe);
// a file is read by a thread of its own. The same parts, lines, result and failures as repeating
// run.Step on a BufferedReader over `input`. Returns the run's result; raises what the run raises.
bool SplitInParallel(SplitRun& run, File& input, int workers);

}  // namespace vt
