// Faults that the operating system cannot be made to produce on cue, injected through an Env over
// files in memory, swept over every point of a run: a disk that fills at any byte, a part that
// cannot be created, a console that fails at any line, an input that grows while it is read, and
// an input cut short at any byte. Whatever the fault, the run ends the right way, every part holds
// whole packet records only, the parts hold the input's messages in order up to the fault, and
// the input is left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Splitter.h"
#include "common/FakeEnv.h"
#include "faults/PartCheck.h"
#include "records/FixedRecord.h"
#include "records/LogRecord.h"
#include "tools/LogScan.h"
#include "tools/SampleLog.h"
#include "util/Errors.h"

namespace vt {
namespace {

using faults::MessagesOf;
using faults::PacketRecordEnds;
using faults::WholeRecordsWithin;
using test::FakeEnv;

constexpr char kInput[] = "/logs/Sample.vtl";
constexpr int64_t kThreshold = 1500;
constexpr char kReadError[] = "Error reading message from log file";
constexpr char kIncomplete[] = "Incomplete message saved";

struct Outcome {
  std::optional<bool> returned;  // what SplitLogFile returned, when it did
  std::string failure;           // the class of the failure it raised, when it did
  bool stopped = false;          // whether it gave way to a stop request
  std::vector<std::string> lines;
  std::vector<std::string> parts;  // in the order they were created
  std::string input;               // the input as the run left it
};

Outcome Split(const std::string& input, const std::function<void(FakeEnv&)>& arrange = {}) {
  FakeEnv env;
  env.AddFile(kInput, input);
  if (arrange) arrange(env);
  Outcome outcome;
  try {
    outcome.returned = SplitLogFile(env, kInput, kThreshold);
  } catch (const EVantrelError& failure) {
    outcome.failure = failure.ClassName();
  } catch (const RunStopped&) {
    outcome.stopped = true;
  }
  outcome.lines = env.console.lines;
  for (const std::string& path : env.created) outcome.parts.push_back(env.Bytes(path));
  outcome.input = env.Bytes(kInput);
  return outcome;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& part : parts) all += part;
  return all;
}

std::vector<std::string> FirstLines(const std::vector<std::string>& lines, std::size_t count) {
  return {lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(count)};
}

// A few KiB of every record form, with the record boundaries of the input.
struct SampleInput {
  std::string bytes;
  std::vector<SampleLogRecord> records;
  std::vector<std::size_t> ends;  // where each record ends in `bytes`
};

SampleInput MakeSampleInput() {
  SampleInput sample;
  MemoryStream log;
  WriteSampleLog(
      {.seed = 5, .targetBytes = 7000, .mix = RecordMix::kAll, .messageSize = MessageSize::kSmall},
      log, &sample.records);
  sample.bytes = log.Bytes();
  MemoryStream input(sample.bytes);
  TVantrelMessage message;
  for (std::size_t i = 0; i < sample.records.size(); ++i) {
    unsigned char field[4];
    input.Read(field, 4);
    message.Clear();
    if (!ReadLogRecord(DecodeFixed32(field), input, message)) break;
    sample.ends.push_back(static_cast<std::size_t>(input.Position()));
  }
  return sample;
}

// The whole run, once, with no fault: what every faulty run is measured against.
class FaultMatrix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new SampleInput(MakeSampleInput());
    clean_ = new Outcome(Split(sample_->bytes));
  }
  static void TearDownTestSuite() {
    delete sample_;
    delete clean_;
  }

  // The checks every run must pass, whatever the fault: the input unchanged, whole packet records
  // in every part, and each part but the last the same as in the clean run, the last a run of
  // whole records at the start of the clean one.
  static void ExpectSound(const Outcome& run) {
    EXPECT_EQ(run.input, sample_->bytes) << "the input was changed";
    ASSERT_LE(run.parts.size(), clean_->parts.size());
    for (std::size_t i = 0; i < run.parts.size(); ++i) {
      SCOPED_TRACE("part " + std::to_string(i + 1));
      ASSERT_TRUE(PacketRecordEnds(run.parts[i])) << "a part holds a broken record";
      if (i + 1 < run.parts.size()) {
        EXPECT_EQ(run.parts[i], clean_->parts[i]);
      } else {
        EXPECT_EQ(clean_->parts[i].substr(0, run.parts[i].size()), run.parts[i]);
      }
    }
  }

  static SampleInput* sample_;
  static Outcome* clean_;
};

SampleInput* FaultMatrix::sample_ = nullptr;
Outcome* FaultMatrix::clean_ = nullptr;

TEST_F(FaultMatrix, TheCleanRunHoldsEveryMessageOfEveryForm) {
  ASSERT_EQ(sample_->ends.size(), sample_->records.size()) << "the sample log does not read back";
  bool forms[3] = {};
  std::vector<TVantrelMessage> expected;
  for (const SampleLogRecord& record : sample_->records) {
    forms[0] |= record.formatId == kPacketFormatId;
    forms[1] |= record.formatId == kCompressedFormatId;
    forms[2] |= record.formatId == kFixedFormatId || record.formatId == kFixedFormatIdAlt;
    if (record.message.MsgType() == kDroppedMsgType) continue;
    TVantrelMessage message = record.message;
    // The one change a packet text makes: colours it leaves out read back as their cleared values.
    NormalizePacketColors(message);
    expected.push_back(message);
  }
  EXPECT_TRUE(forms[0] && forms[1] && forms[2]) << "the sample lacks a record form";
  ASSERT_EQ(clean_->returned, true);
  EXPECT_GE(clean_->parts.size(), 4u);
  EXPECT_EQ(clean_->lines.size(), clean_->parts.size());
  ExpectSound(*clean_);
  EXPECT_TRUE(MessagesOf(Joined(clean_->parts)) == expected);
}

TEST_F(FaultMatrix, ADiskThatFillsAtAnyByteKeepsWholeRecordsAndAborts) {
  const std::string all = Joined(clean_->parts);
  const std::vector<std::size_t> ends = PacketRecordEnds(all).value();
  std::vector<std::size_t> partEnds;
  for (const std::string& part : clean_->parts) {
    partEnds.push_back((partEnds.empty() ? 0 : partEnds.back()) + part.size());
  }
  // Every byte near a record boundary (in a format ID, in a length, at a part's first byte), and
  // a stride through the payloads.
  std::vector<std::size_t> budgets;
  for (std::size_t b = 0; b < all.size(); ++b) {
    bool nearEnd = b < 12;
    for (std::size_t end : ends) nearEnd |= b + 3 >= end && b <= end + 12;
    if (nearEnd || b % 29 == 0) budgets.push_back(b);
  }
  for (std::size_t budget : budgets) {
    SCOPED_TRACE("write budget " + std::to_string(budget));
    const Outcome run = Split(
        sample_->bytes, [&](FakeEnv& env) { env.write_budget = static_cast<int64_t>(budget); });
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.failure, "EAbort");
    // The parts that fit whole are complete and reported; the one that did not keeps the records
    // that fit, and gets the writer's line instead of its own.
    std::size_t complete = 0;
    while (partEnds[complete] <= budget) ++complete;
    std::vector<std::string> lines = FirstLines(clean_->lines, complete);
    lines.push_back(kIncomplete);
    EXPECT_EQ(run.lines, lines);
    ASSERT_EQ(run.parts.size(), complete + 1);
    EXPECT_EQ(Joined(run.parts), WholeRecordsWithin(all, budget));
    ExpectSound(run);
  }
}

// A log read from a pipe that gives a few bytes at a time, where every read may wait for its
// writer: before each, every record that has come whole is on disk in its part, so that a stop
// during the wait would lose none of them.
TEST_F(FaultMatrix, BeforeEachReadOfAPipeEveryRecordThatCameIsInItsPart) {
  const std::vector<std::size_t> written = PacketRecordEnds(Joined(clean_->parts)).value();
  for (int64_t piece : {1, 100, 4096}) {
    SCOPED_TRACE("bytes a read " + std::to_string(piece));
    std::vector<std::pair<int64_t, std::size_t>> reads;  // where each read began; bytes in parts
    const Outcome run = Split(sample_->bytes, [&](FakeEnv& env) {
      env.input_is_pipe = true;
      env.pipe_read_bytes = piece;
      env.before_input_read = [&env, &reads](int64_t position) {
        std::size_t held = 0;
        for (const std::string& path : env.created) held += env.Bytes(path).size();
        reads.emplace_back(position, held);
      };
    });
    EXPECT_EQ(run.returned, true);
    EXPECT_EQ(run.lines, clean_->lines);
    EXPECT_EQ(run.parts, clean_->parts);
    EXPECT_GE(reads.size(), sample_->bytes.size() / static_cast<std::size_t>(piece));
    for (const auto& [position, held] : reads) {
      std::size_t converted = 0;
      for (std::size_t i = 0;
           i < sample_->ends.size() && sample_->ends[i] <= static_cast<std::size_t>(position);
           ++i) {
        converted += sample_->records[i].message.MsgType() != kDroppedMsgType;
      }
      ASSERT_EQ(held, converted == 0 ? 0 : written[converted - 1]) << "read at " << position;
    }
  }
}

// A part that cannot be cut back after a failed write may keep a broken record: that is told, as
// the system's error, after the writer's line, instead of the abort that would promise whole
// records.
TEST_F(FaultMatrix, APartThatCannotBeCutBackIsAnIOErrorAfterTheWritersLine) {
  const std::string all = Joined(clean_->parts);
  const std::size_t firstPart = clean_->parts[0].size();
  for (std::size_t budget :
       {std::size_t{0}, std::size_t{5}, firstPart / 2, firstPart + 9, all.size() - 1}) {
    SCOPED_TRACE("write budget " + std::to_string(budget));
    const Outcome run = Split(sample_->bytes, [&](FakeEnv& env) {
      env.write_budget = static_cast<int64_t>(budget);
      env.fail_truncate = true;
    });
    EXPECT_EQ(run.failure, "EInOutError");
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), kIncomplete);
    const std::size_t complete = run.lines.size() - 1;
    EXPECT_EQ(FirstLines(run.lines, complete), FirstLines(clean_->lines, complete));
    ASSERT_EQ(run.parts.size(), complete + 1);
    for (std::size_t i = 0; i < complete; ++i) EXPECT_EQ(run.parts[i], clean_->parts[i]);
    EXPECT_EQ(Joined(run.parts), all.substr(0, budget)) << "what could not be cut back stays";
  }
}

// A stop asked for at any point: the run gives way between two records, without another line;
// the parts before are as a whole run leaves them, the current one holds whole records.
TEST_F(FaultMatrix, AStopAtAnyPointEndsTheRunAtARecordBoundary) {
  std::size_t stops = 0;
  for (int check = 1;; ++check) {
    SCOPED_TRACE("stop at check " + std::to_string(check));
    const Outcome run = Split(sample_->bytes, [&](FakeEnv& env) { env.stop_at_check = check; });
    if (!run.stopped) {
      // Past the last check: the whole run.
      EXPECT_EQ(run.returned, true);
      EXPECT_EQ(run.parts, clean_->parts);
      break;
    }
    ++stops;
    EXPECT_TRUE(run.failure.empty()) << run.failure;
    ASSERT_FALSE(run.parts.empty());
    EXPECT_EQ(run.lines, FirstLines(clean_->lines, run.parts.size() - 1));
    ExpectSound(run);
  }
  EXPECT_GT(stops, sample_->records.size()) << "a check at every record and at the end";
}

TEST_F(FaultMatrix, APartThatCannotBeCreatedEndsTheRunAfterThePartsBefore) {
  for (std::size_t failing = 1; failing <= clean_->parts.size(); ++failing) {
    SCOPED_TRACE("part " + std::to_string(failing) + " cannot be created");
    const Outcome run = Split(
        sample_->bytes, [&](FakeEnv& env) { env.fail_create_of_part = static_cast<int>(failing); });
    EXPECT_EQ(run.failure, "EFCreateError");
    EXPECT_EQ(run.lines, FirstLines(clean_->lines, failing - 1));
    EXPECT_EQ(run.parts.size(), failing - 1);
    ExpectSound(run);
  }
}

// A part whose close fails (a network share or a quota can refuse the last write-back there) is
// still reported, since its records were all written; the run then ends as a failure.
TEST_F(FaultMatrix, APartThatCannotBeClosedEndsTheRunAsAFailure) {
  for (std::size_t failing = 1; failing <= clean_->parts.size(); ++failing) {
    SCOPED_TRACE("part " + std::to_string(failing) + " cannot be closed");
    const Outcome run = Split(
        sample_->bytes, [&](FakeEnv& env) { env.fail_close_of_part = static_cast<int>(failing); });
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.failure, "EInOutError");
    EXPECT_EQ(run.lines, FirstLines(clean_->lines, failing));
    ASSERT_EQ(run.parts.size(), failing);
    EXPECT_EQ(run.parts.back(), clean_->parts[failing - 1]);
    ExpectSound(run);
  }
}

TEST_F(FaultMatrix, AConsoleThatFailsAtAnyLineEndsTheRunWithItsPartWritten) {
  for (std::size_t failing = 0; failing < clean_->lines.size(); ++failing) {
    SCOPED_TRACE("line " + std::to_string(failing + 1) + " cannot be written");
    const Outcome run = Split(sample_->bytes, [&](FakeEnv& env) {
      env.console.fail_after_lines = static_cast<int>(failing);
    });
    EXPECT_EQ(run.failure, "EInOutError");
    EXPECT_EQ(run.lines, FirstLines(clean_->lines, failing));
    // The line that failed reports a part that was written out whole before it.
    ASSERT_EQ(run.parts.size(), failing + 1);
    EXPECT_EQ(run.parts.back(), clean_->parts[failing]);
    ExpectSound(run);
  }
}

// The input is appended to each time the run asks for its size, a record (or a piece of one) at
// a time, the way a program that still logs writes it.
TEST_F(FaultMatrix, AnInputThatGrowsWhileSplitIsSplitToItsNewEnd) {
  struct Case {
    const char* name;
    std::size_t startRecords;  // records there when the run starts
    std::size_t every;         // the input grows at every n-th size request
    bool halves;               // a record arrives in two pieces
  } cases[] = {
      {"a record at every request", 0, 1, false},
      {"a record at every second request", 3, 2, false},
      {"half a record at every request", 2, 1, true},
      {"half a record at every second request", 0, 2, true},
  };
  const std::vector<std::size_t>& ends = sample_->ends;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> steps;  // the input's lengths, one after the other
    for (std::size_t i = c.startRecords; i < ends.size(); ++i) {
      const std::size_t start = i == 0 ? 0 : ends[i - 1];
      if (c.halves) steps.push_back(start + (ends[i] - start) / 2);
      steps.push_back(ends[i]);
    }
    std::size_t requests = 0;
    std::size_t next = 0;
    const std::string initial =
        sample_->bytes.substr(0, c.startRecords ? ends[c.startRecords - 1] : 0);
    FakeEnv env;
    env.AddFile(kInput, initial);
    env.on_input_size = [&](std::string& bytes) {
      if (++requests % c.every == 0 && next < steps.size()) {
        bytes = sample_->bytes.substr(0, steps[next++]);
      }
    };
    std::optional<bool> returned;
    EXPECT_NO_THROW(returned = SplitLogFile(env, kInput, kThreshold));
    const std::string grown = env.Bytes(kInput);
    env.on_input_size = nullptr;
    std::vector<std::string> parts;
    for (const std::string& path : env.created) parts.push_back(env.Bytes(path));

    // Measured against a run over the input as it ended up.
    const Outcome after = Split(grown);
    if (returned == true) {
      EXPECT_EQ(env.console.lines, after.lines);
      EXPECT_EQ(parts, after.parts);
    } else {
      // Only a record caught half written may end the run, as a record cut short.
      ASSERT_TRUE(c.halves);
      ASSERT_FALSE(env.console.lines.empty());
      EXPECT_EQ(env.console.lines.back(), kReadError);
      ASSERT_LE(parts.size(), after.parts.size());
      for (std::size_t i = 0; i < parts.size(); ++i) {
        ASSERT_TRUE(PacketRecordEnds(parts[i]));
        EXPECT_EQ(after.parts[i].substr(0, parts[i].size()), parts[i]);
      }
    }
    if (!c.halves) {
      // Whole records keep coming as long as the run asks; it takes every one of them.
      EXPECT_EQ(returned, true);
      EXPECT_GT(grown.size(), initial.size());
      EXPECT_TRUE(MessagesOf(Joined(parts)) == MessagesOf(grown));
    }
  }
}

TEST_F(FaultMatrix, AnInputCutShortAtAnyByteEndsAtTheLastWholeRecord) {
  const std::vector<std::size_t>& ends = sample_->ends;
  std::size_t record = 0;             // the record that the cut falls into or ends
  std::optional<Outcome> upToRecord;  // the clean run over the records before it
  constexpr std::size_t kHeaderEnd = 4 + fixed::kHeaderSize;  // of a fixed-layout record
  for (std::size_t cut = 0; cut < sample_->bytes.size(); ++cut) {
    while (record < ends.size() && ends[record] < cut) {
      ++record;
      upToRecord.reset();
    }
    const std::size_t start = record == 0 ? 0 : ends[record - 1];
    if (cut == start) continue;  // a whole log: the clean case
    // Every byte of a format ID, a length and the start of a payload, the bytes around the end of
    // a fixed-layout header and of each record, and a stride through the rest.
    const std::size_t into = cut - start;
    const bool nearHeaderEnd = into + 2 >= kHeaderEnd && into <= kHeaderEnd + 2;
    if (into > 12 && !nearHeaderEnd && cut + 8 < ends[record] && cut % 37 != 0) continue;
    if (!upToRecord) upToRecord = Split(sample_->bytes.substr(0, start));
    SCOPED_TRACE("cut at byte " + std::to_string(cut) + ", " + std::to_string(cut - start) +
                 " bytes into record " + std::to_string(record + 1));
    const std::string input = sample_->bytes.substr(0, cut);
    const Outcome run = Split(input);
    EXPECT_EQ(run.input, input);
    for (const std::string& part : run.parts) ASSERT_TRUE(PacketRecordEnds(part));

    const uint32_t formatId = sample_->records[record].formatId;
    const bool fixed = formatId == kFixedFormatId || formatId == kFixedFormatIdAlt;
    if (cut == ends[record]) {
      EXPECT_EQ(run.returned, true);
    } else if (fixed && into >= kHeaderEnd) {
      // A fixed-layout record whose header is whole is taken with the texts that are there.
      EXPECT_EQ(run.returned, true);
      const std::vector<TVantrelMessage> before = MessagesOf(Joined(upToRecord->parts));
      std::vector<TVantrelMessage> got = MessagesOf(Joined(run.parts));
      const TVantrelMessage& cutShort = sample_->records[record].message;
      if (cutShort.MsgType() != kDroppedMsgType) {
        ASSERT_EQ(got.size(), before.size() + 1);
        EXPECT_EQ(got.back().ProcessID(), cutShort.ProcessID());
        EXPECT_EQ(got.back().ThreadName(), cutShort.ThreadName());
        got.pop_back();
      }
      EXPECT_TRUE(got == before);
    } else {
      // The record cannot be read: the parts before it as a clean run leaves them, and the
      // current part without its line.
      EXPECT_EQ(run.returned, false);
      std::vector<std::string> lines = upToRecord->lines;
      lines.back() = kReadError;
      EXPECT_EQ(run.lines, lines);
      EXPECT_EQ(run.parts, upToRecord->parts);
    }
  }
}

}  // namespace
}  // namespace vt
