// The split run's record step against the slow way (format ID read, each record read into the
// UTF-16 reference record and written from it, all from the log's bytes): the same part bytes,
// lines, results and failures for every kind of record, sound, refused, damaged or cut off, through
// blocks of every size.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/FakeEnv.h"
#include "common/RecordBytes.h"
#include "records/BufferedStream.h"
#include "records/FixedRecordBuilder.h"
#include "records/LogRecord.h"
#include "records/RecordCopy.h"
#include "reference/ReferenceRecords.h"
#include "util/Errors.h"

namespace vt {
namespace {

using test::FakeConsole;
using test::Fixed32;
using test::PacketRecord;

struct Outcome {
  std::string part;
  std::vector<std::string> lines;
  std::string failure;  // class and message of a failure that ended the run
  bool finished = false;

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "part of " << o.part.size() << " bytes, " << o.lines.size() << " lines";
  for (const std::string& line : o.lines) out << " [" << line << "]";
  return out << (o.finished ? ", finished" : ", stopped") << " " << o.failure;
}

// The loop of the split run, with the record step given.
template <typename Step>
Outcome RunSplit(const std::string& log, int64_t blockSize, int64_t writeLimit, Step step) {
  MemoryStream source(log);
  BufferedReader input(source, blockSize);
  MemoryStream part;
  if (writeLimit >= 0) part.SetWriteLimit(writeLimit);
  FakeConsole console;
  Outcome outcome;
  try {
    outcome.finished = step(input, part, console);
  } catch (const EVantrelError& failure) {
    outcome.failure = std::string(failure.ClassName()) + ": " + failure.Message();
  }
  outcome.part = part.Bytes();
  outcome.lines = console.lines;
  return outcome;
}

// The slow way: every record read from the log's bytes into the reference record and written
// from it, into a part that holds at most `writeLimit` bytes (-1: no limit) and keeps the whole
// records that fit, as a part on a full disk does.
Outcome ReferenceSplit(const std::string& log, int64_t writeLimit) {
  reference::ByteInput input(log);
  reference::TVantrelMessage message;
  Outcome outcome;
  try {
    while (input.Remaining() > 0) {
      const std::optional<uint32_t> formatId = reference::ReadFormatId(input);
      if (!formatId) {
        outcome.lines.push_back("Error reading message from log file");
        return outcome;
      }
      if (!reference::IsHandledFormatId(*formatId)) {
        outcome.lines.push_back("Unsupported " + std::to_string(*formatId));
        continue;
      }
      message.Clear();
      if (!reference::ReadLogRecord(*formatId, input, message)) {
        outcome.lines.push_back("Error reading message from log file");
        return outcome;
      }
      const std::string record = reference::PacketRecordBytes(message);
      if (writeLimit >= 0 &&
          static_cast<int64_t>(outcome.part.size() + record.size()) > writeLimit) {
        outcome.lines.push_back("Incomplete message saved");
        throw EAbort();
      }
      outcome.part += record;
    }
    outcome.finished = true;
  } catch (const EVantrelError& failure) {
    outcome.failure = std::string(failure.ClassName()) + ": " + failure.Message();
  }
  return outcome;
}

bool CopyLoop(BufferedReader& input, LogStream& part, FakeConsole& console) {
  TVantrelMessage message;
  RecordScratch scratch;
  while (input.CanRead(1)) {
    const RecordTaken taken = TakeRecord(input, message, scratch, part, console);
    if (taken.kind == RecordTaken::Kind::kUnreadable) {
      console.lines.push_back("Error reading message from log file");
      return false;
    }
    if (taken.kind == RecordTaken::Kind::kUnsupported) {
      console.lines.push_back("Unsupported " + std::to_string(taken.formatId));
    }
  }
  return true;
}

// The copy loop into a part behind a block buffer, which takes packets written in place where
// its block has room and the others through Write.
auto BufferedCopyLoop(int64_t writerBlock) {
  return [writerBlock](BufferedReader& input, LogStream& part, FakeConsole& console) {
    BufferedWriter writer(part, writerBlock);
    try {
      const bool finished = CopyLoop(input, writer, console);
      writer.Flush();
      return finished;
    } catch (...) {
      writer.Flush();
      throw;
    }
  };
}

void ExpectSameOutcome(const std::string& log, const std::string& what, int64_t writeLimit = -1) {
  const Outcome reference = ReferenceSplit(log, writeLimit);
  for (const int64_t block : {int64_t{16}, int64_t{333}, int64_t{4096}, int64_t{1} << 20}) {
    const Outcome copied = RunSplit(log, block, writeLimit, CopyLoop);
    ASSERT_EQ(copied, reference) << what << ", block " << block;
    // A failing write surfaces at another record behind a block buffer: only whole runs here.
    if (writeLimit >= 0) continue;
    for (const int64_t writerBlock : {int64_t{64}, int64_t{700}, int64_t{1} << 20}) {
      const Outcome buffered = RunSplit(log, block, writeLimit, BufferedCopyLoop(writerBlock));
      ASSERT_EQ(buffered, reference) << what << ", block " << block << ", writer " << writerBlock;
    }
  }
}

std::string Deflated(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 6);
  out.resize(size);
  return out;
}

std::string CompressedRecord(std::string_view packet) {
  const std::string payload = Deflated(packet);
  return Fixed32(0x7F000005) + Fixed32(static_cast<uint32_t>(payload.size())) + payload;
}

std::string Packet(int type, std::string_view text) {
  return "<BOM>MsgType=" + std::to_string(type) + "|MsgContent=7|\"MsgText=" + std::string(text) +
         " \"\"quoted\"\" é\"|TimeStamp=738000.5|ProcessID=9|ThreadName=t|AppName=a|"
         "ComputerName=c|CategoryColor=255<EOM>";
}

// Records of every kind the step tells apart.
std::vector<std::string> RecordKinds() {
  test::FixedRecordBuilder fixed;
  test::FixedRecordBuilder fixedBroken;
  fixedBroken.msgText = "broken \xE3\x83 text";
  test::FixedRecordBuilder fixedDropped;
  fixedDropped.msgType = 40;
  test::FixedRecordBuilder fixedLate;
  fixedLate.date = 766500;
  test::FixedRecordBuilder fixedLong;
  fixedLong.details = std::string(3000, 'd') + "\"|";
  return {
      PacketRecord(Packet(1, "writer's form")),
      PacketRecord(Packet(40, "dropped")),
      PacketRecord("MsgType=2|MsgText=no markers"),
      PacketRecord("<BOM>MsgType=02|MsgText=not the writer's<EOM>"),
      PacketRecord(Packet(3, std::string(5000, 'p'))),
      CompressedRecord(Packet(1, "compressed")),
      CompressedRecord(Packet(40, "compressed, dropped")),
      CompressedRecord("<BOM>MsgText=compressed, not the writer's<EOM>"),
      fixed.Record(0x7F000000),
      fixed.Record(0x7F000001),
      fixedBroken.Record(),
      fixedDropped.Record(),
      fixedLong.Record(),
      Fixed32(0x12345678),  // unsupported: the next four bytes are read as a format ID
  };
}

// Records that end the run: refused, or raising a failure.
std::vector<std::string> EndingRecords() {
  test::FixedRecordBuilder fixedLate;
  fixedLate.date = 766500;
  return {
      PacketRecord(""),
      Fixed32(0x7F000004) + Fixed32(0xFFFFFFFF),
      Fixed32(0x7F000004) + Fixed32(2147483634) + "x",
      Fixed32(0x7F000004) + Fixed32(100) + "short",
      PacketRecord("<BOM>MsgType=abc<EOM>"),
      Fixed32(0x7F000005) + Fixed32(6) + "nozlib",
      Fixed32(0x7F000005) + Fixed32(2147483640),
      Fixed32(0x7F000005) + Fixed32(0),
      fixedLate.Record(),
      "\x04\x00",
  };
}

std::string RandomLog(uint32_t seed, std::size_t records) {
  std::mt19937 random(seed);
  const std::vector<std::string> kinds = RecordKinds();
  std::string log;
  for (std::size_t i = 0; i < records; ++i) log += kinds[random() % kinds.size()];
  return log;
}

TEST(RecordCopy, EveryKindOfRecordComesOutAsTheMessageRecordWritesIt) {
  for (const std::string& record : RecordKinds()) {
    ExpectSameOutcome(record + record, "kind of " + std::to_string(record.size()) + " bytes");
  }
  ExpectSameOutcome(RandomLog(1, 400), "a log of every kind");
}

TEST(RecordCopy, RecordsThatEndTheRunEndItAlike) {
  const std::string before = RandomLog(2, 30);
  for (const std::string& ending : EndingRecords()) {
    ExpectSameOutcome(before + ending + before, "ending of " + std::to_string(ending.size()));
  }
}

TEST(RecordCopy, ALogCutAnywhereEndsAlike) {
  const std::string log = RandomLog(3, 60);
  std::mt19937 random(4);
  for (int i = 0; i < 60; ++i) {
    const std::size_t cut = random() % log.size();
    ExpectSameOutcome(log.substr(0, cut), "cut at " + std::to_string(cut));
  }
}

TEST(RecordCopy, AFailedWriteLeavesTheSamePartAndLine) {
  const std::string log = RandomLog(5, 40);
  for (const int64_t limit : {0, 1, 100, 1000, 5000, 20000}) {
    ExpectSameOutcome(log, "write limit " + std::to_string(limit), limit);
  }
}

TEST(RecordCopy, RecordsUpToTheLargestHeldSizeGoThroughUnchangedAndLargerOnesToo) {
  const int64_t most = BufferedReader::kMaxPeekSize;
  for (const int64_t size : {most - 1000, most + 1000}) {
    const std::string big =
        PacketRecord(Packet(1, std::string(static_cast<std::size_t>(size), 'b')));
    const std::string log = RecordKinds()[0] + big + RecordKinds()[0] + big;
    const Outcome reference = ReferenceSplit(log, -1);
    EXPECT_TRUE(RunSplit(log, 4096, -1, CopyLoop) == reference) << size;
    EXPECT_TRUE(reference.part == log) << size;
  }
}

// The bytes behind a full block may be read by the copy of a record that ends there, and those
// behind a block that the source did not fill may not: fixed-layout records with short texts,
// ending at a block's end, one byte before it, or with the log.
TEST(RecordCopy, FixedRecordsEndingAtTheBlocksEndComeOutAlike) {
  for (const std::size_t textSize : {std::size_t{0}, std::size_t{5}, std::size_t{63}}) {
    test::FixedRecordBuilder builder;
    builder.msgText = std::string(textSize, 't');
    builder.details = "d";
    const std::string record = builder.Record();
    std::string log;
    for (int i = 0; i < 6; ++i) log += record;
    const Outcome reference = ReferenceSplit(log, -1);
    const auto size = static_cast<int64_t>(record.size());
    for (const int64_t block : {size, 2 * size, 2 * size + 1, 3 * size - 1, 7 * size}) {
      EXPECT_TRUE(RunSplit(log, block, -1, CopyLoop) == reference) << textSize << ", " << block;
      EXPECT_TRUE(RunSplit(log, block, -1, BufferedCopyLoop(1 << 20)) == reference)
          << textSize << ", " << block;
    }
  }
}

// A compressed payload too large for the input's block is read into memory of its own; sound,
// damaged or cut short, it ends as the slow way ends.
TEST(RecordCopy, CompressedPayloadsLargerThanTheBlockComeOutAlike) {
  std::mt19937 random(6);
  std::string text;
  while (text.size() < (std::size_t{7} << 20)) text += static_cast<char>(' ' + random() % 95);
  const std::string record = CompressedRecord(Packet(1, text));
  ASSERT_GT(record.size(), static_cast<std::size_t>(BufferedReader::kMaxPeekSize));
  std::string damaged = record;
  damaged[damaged.size() - 2] ^= 0x55;  // the checksum
  const std::string kinds[] = {record + RecordKinds()[0], damaged,
                               record.substr(0, record.size() - 10)};
  for (const std::string& log : kinds) {
    const Outcome reference = ReferenceSplit(log, -1);
    EXPECT_TRUE(RunSplit(log, 4096, -1, CopyLoop) == reference) << reference;
  }
}

}  // namespace
}  // namespace vt
