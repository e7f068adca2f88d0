// The split with many threads against the split with one: for logs of every record mix and form,
// sound and damaged, every thread count from 1 to 8 gives the same lines, the same result or
// failure (class, message and raise address) and the same parts, byte for byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Splitter.h"
#include "common/FakeEnv.h"
#include "common/RecordBytes.h"
#include "faults/PartCheck.h"
#include "records/LogFormat.h"
#include "tools/SampleLog.h"
#include "util/Errors.h"

namespace vt {
namespace {

using test::FakeEnv;
using test::Fixed32;
using test::PacketRecordOfSize;

constexpr char kInput[] = "/logs/Sample.vtl";
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

struct Outcome {
  std::optional<bool> returned;
  std::string failureClass;
  std::string failureMessage;
  const void* raisedAt = nullptr;
  std::vector<std::string> lines;
  std::vector<std::string> parts;
};

Outcome Split(const std::string& input, int64_t threshold, int threads, int64_t writeBudget = -1,
              bool pipe = false) {
  FakeEnv env;
  env.AddFile(kInput, input);
  env.write_budget = writeBudget;
  env.input_is_pipe = pipe;
  Outcome outcome;
  try {
    outcome.returned = SplitLogFile(env, kInput, threshold, threads);
  } catch (const EVantrelError& failure) {
    outcome.failureClass = failure.ClassName();
    outcome.failureMessage = failure.Message();
    outcome.raisedAt = failure.RaiseAddress();
  }
  outcome.lines = env.console.lines;
  for (const std::string& path : env.created) outcome.parts.push_back(env.Bytes(path));
  return outcome;
}

std::string SampleLog(SampleLogOptions options) {
  MemoryStream log;
  WriteSampleLog(options, log);
  return log.Bytes();
}

std::string Log(RecordMix mix, MessageSize size, int64_t bytes, uint64_t seed,
                PacketForm form = PacketForm::kWriter) {
  return SampleLog(
      {.seed = seed, .targetBytes = bytes, .mix = mix, .messageSize = size, .packetForm = form});
}

// A compressed record whose payload zlib refuses.
std::string BrokenCompressedRecord() {
  const std::string payload = "not a zlib stream";
  return Fixed32(kCompressedFormatId) + Fixed32(static_cast<uint32_t>(payload.size())) + payload;
}

// `count` compressed records whose payloads inflate a thousandfold: more text than a batch may
// hold, which the batch leaves to the thread that writes.
std::string InflatingRecords(int count) {
  const std::string text =
      "<BOM>MsgType=1|MsgContent=7|MsgText=" + std::string(256 << 10, 'A') + "|TimeStamp=0.5<EOM>";
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string payload(size, '\0');
  compress2(reinterpret_cast<Bytef*>(payload.data()), &size,
            reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9);
  payload.resize(size);
  const std::string record =
      Fixed32(kCompressedFormatId) + Fixed32(static_cast<uint32_t>(size)) + payload;
  std::string records;
  for (int i = 0; i < count; ++i) records += record;
  return records;
}

constexpr char kSplit[] = "split to its end";
constexpr char kUnreadable[] = "a record that cannot be read";

struct Case {
  const char* name;
  std::string input;
  int64_t threshold;
  std::string ending;  // kSplit, kUnreadable or the class of the failure
};

std::vector<Case> Cases() {
  const std::string mixed = Log(RecordMix::kAll, MessageSize::kMixed, 2 * kMiB, 21);
  const std::string small = Log(RecordMix::kAll, MessageSize::kSmall, kMiB, 22);
  std::string exact;
  for (int i = 0; i < 4000; ++i) exact += PacketRecordOfSize(256, static_cast<char>('a' + i % 26));
  return {
      {"packet records, the writer's form",
       Log(RecordMix::kPacket, MessageSize::kSmall, 2 * kMiB, 1), 100 * kKiB, kSplit},
      {"packet records, another writer's form",
       Log(RecordMix::kPacket, MessageSize::kMixed, 2 * kMiB, 2, PacketForm::kOther), 64 * kKiB,
       kSplit},
      {"compressed records", Log(RecordMix::kCompressed, MessageSize::kMixed, 2 * kMiB, 3),
       150 * kKiB, kSplit},
      {"fixed-layout records", Log(RecordMix::kFixed, MessageSize::kMixed, 2 * kMiB, 4), 64 * kKiB,
       kSplit},
      {"every form, tiny records", Log(RecordMix::kAll, MessageSize::kTiny, kMiB, 5), 10 * kKiB,
       kSplit},
      {"every form, every size", mixed, 200 * kKiB, kSplit},
      {"records of about 1 MiB", Log(RecordMix::kAll, MessageSize::kHuge, 6 * kMiB, 6), 2 * kMiB,
       kSplit},
      // Those from 64 KiB on go to the part from the input's block, between those copied.
      {"packet records of every size, the writer's form",
       Log(RecordMix::kPacket, MessageSize::kMixed, 3 * kMiB, 8), 300 * kKiB, kSplit},
      // Larger than the input's block: taken in its turn by the thread that writes.
      {"one record of 5 MiB between others",
       small + Log(RecordMix::kPacket, MessageSize::kWhole, 5 * kMiB, 7) + small, 512 * kKiB,
       kSplit},
      {"a threshold of one byte: every record a part of its own", small, 1, kSplit},
      {"records that fill parts exactly", exact, 64 * kKiB, kSplit},
      {"format IDs that are no format IDs between records",
       small + "\x01\x02\x03\x04\x05\x06\x07\x08" + Fixed32(0x7F000002) + small, 100 * kKiB,
       kSplit},
      // More of them than a batch takes, across the end of the input's first block.
      {"64 KiB of format IDs that are no format IDs",
       small + std::string(64 * kKiB, '\x01') + small, 100 * kKiB, kSplit},
      {"a record cut short at the end", mixed + PacketRecordOfSize(300).substr(0, 200), 100 * kKiB,
       kUnreadable},
      {"a length of 0 in the middle", small + Fixed32(kPacketFormatId) + Fixed32(0) + small,
       100 * kKiB, kUnreadable},
      {"a tail shorter than a format ID", small + std::string("\x04\x00", 2), 100 * kKiB,
       kUnreadable},
      {"a payload that zlib refuses in the middle", mixed + BrokenCompressedRecord() + small,
       100 * kKiB, "EZDecompressionError"},
      {"compressed records that inflate a thousandfold",
       small + InflatingRecords(60) + small + InflatingRecords(30), 3 * kMiB, kSplit},
      {"a payload that zlib refuses among records that inflate a thousandfold",
       InflatingRecords(40) + BrokenCompressedRecord() + InflatingRecords(5), 3 * kMiB,
       "EZDecompressionError"},
      {"a length of 0 among records that inflate a thousandfold",
       InflatingRecords(40) + Fixed32(kPacketFormatId) + Fixed32(0) + small, 3 * kMiB, kUnreadable},
      {"a packet length too large to hold",
       small + Fixed32(kPacketFormatId) + Fixed32(0x7FFFFFFF) + small, 100 * kKiB, "EIntOverflow"},
  };
}

std::string EndingOf(const Outcome& outcome) {
  if (!outcome.returned) return outcome.failureClass;
  return *outcome.returned ? kSplit : kUnreadable;
}

void ExpectSameRun(const Outcome& many, const Outcome& one) {
  EXPECT_EQ(many.returned, one.returned);
  EXPECT_EQ(many.failureClass, one.failureClass);
  EXPECT_EQ(many.failureMessage, one.failureMessage);
  EXPECT_EQ(many.raisedAt, one.raisedAt) << "the failure was raised somewhere else";
  EXPECT_EQ(many.lines, one.lines);
  ASSERT_EQ(many.parts.size(), one.parts.size());
  for (std::size_t i = 0; i < one.parts.size(); ++i) {
    EXPECT_TRUE(many.parts[i] == one.parts[i]) << "part " << i + 1 << " differs";
  }
}

TEST(ParallelSplit, EveryThreadCountGivesTheRunOfOneThread) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Outcome one = Split(c.input, c.threshold, 1);
    ASSERT_EQ(EndingOf(one), c.ending);
    ASSERT_FALSE(one.parts.empty());
    for (int threads = 2; threads <= 8; ++threads) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      ExpectSameRun(Split(c.input, c.threshold, threads), one);
    }
    // A pipe is read by the thread that writes, not by one of its own.
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, the input a pipe");
      ExpectSameRun(Split(c.input, c.threshold, threads, -1, true), one);
    }
  }
}

// Converted batches go to the part a run of records at a time, mostly straight from the batch,
// large packets in the writer's form straight from the input's block, and large records straight
// from the run's scratch: a disk that fills anywhere leaves the whole records that fitted, and with
// any number of threads the parts, the lines and the failure that one thread leaves.
TEST(ParallelSplit, ADiskThatFillsLeavesWhatItLeavesWithOneThread) {
  const std::string logs[] = {
      Log(RecordMix::kAll, MessageSize::kMixed, 3 * kMiB, 31) +
          Log(RecordMix::kPacket, MessageSize::kSmall, kMiB, 32),
      // Packet records of about 1 MiB that go to the part as they stand in the input.
      Log(RecordMix::kPacket, MessageSize::kSmall, kMiB / 2, 33) +
          Log(RecordMix::kPacket, MessageSize::kHuge, 3 * kMiB, 34) +
          Log(RecordMix::kPacket, MessageSize::kSmall, kMiB / 2, 35),
  };
  for (const std::string& log : logs) {
    for (const int64_t threshold : {kMiB, 256 * kKiB}) {
      std::string clean;
      for (const std::string& part : Split(log, threshold, 1).parts) clean += part;
      for (const int64_t budget : {int64_t{0}, int64_t{5}, 64 * kKiB + 3, 700 * kKiB + 1,
                                   kMiB + 257, 2 * kMiB + 9, 3 * kMiB + 4097}) {
        SCOPED_TRACE("threshold " + std::to_string(threshold) + ", write budget " +
                     std::to_string(budget));
        const Outcome one = Split(log, threshold, 1, budget);
        ASSERT_EQ(one.failureClass, "EAbort");
        std::string kept;
        for (const std::string& part : one.parts) kept += part;
        EXPECT_EQ(kept, faults::WholeRecordsWithin(clean, static_cast<std::size_t>(budget)))
            << "one thread: the parts keep every whole record that fitted, and no other";
        for (const int threads : {2, 4}) {
          SCOPED_TRACE(std::to_string(threads) + " threads");
          ExpectSameRun(Split(log, threshold, threads, budget), one);
        }
      }
    }
  }
}

TEST(ParallelSplit, ThreadCountFromTheEnvironment) {
  struct Setting {
    std::optional<std::string_view> setting;
    unsigned cores;
    int threads;
  } cases[] = {
      {std::nullopt, 8, 8},
      {std::nullopt, 0, 1},
      {"1", 8, 1},
      {"4", 2, 4},
      {"+3", 2, 3},
      {"0", 6, 6},
      {"-2", 6, 6},
      {"", 6, 6},
      {"four", 6, 6},
      {"4 ", 6, 6},
      {"100000", 2, kMaxSplitThreads},
      {std::nullopt, 100000, kMaxSplitThreads},
  };
  for (const Setting& c : cases) {
    EXPECT_EQ(SplitThreads(c.setting, c.cores), c.threads)
        << (c.setting ? std::string(*c.setting) : "(unset)") << ", " << c.cores << " cores";
  }
}

// Under a memory limit the split takes no more threads than fit in half of what the limit
// leaves, and one when not even two fit; more room never means fewer threads.
TEST(ParallelSplit, ThreadCountWithinAMemoryLimit) {
  constexpr int64_t kGiB = 1024 * kMiB;
  EXPECT_EQ(ThreadsWithin(64, std::nullopt), 64);
  EXPECT_EQ(ThreadsWithin(64, 1024 * kGiB), 64);
  EXPECT_EQ(ThreadsWithin(64, 0), 1);
  EXPECT_EQ(ThreadsWithin(1, 1024 * kGiB), 1);
  EXPECT_EQ(ThreadsWithin(256, 30 * kMiB), 1);
  int before = 1;
  bool between = false;
  for (int64_t left = 0; left <= 4 * kGiB; left += 8 * kMiB) {
    const int threads = ThreadsWithin(64, left);
    EXPECT_GE(threads, before) << left;
    between |= threads > 1 && threads < 64;
    before = threads;
  }
  EXPECT_EQ(before, 64);
  EXPECT_TRUE(between) << "no limit gave some threads but not all";
}

}  // namespace
}  // namespace vt
