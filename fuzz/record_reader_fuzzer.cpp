// The record reader over arbitrary bytes, record by record as the split run reads a log: format
// IDs, unsupported ones skipped, ReadLogRecord until it refuses a record or a failure is raised.
// Each message is written back as a packet record; those records must read back into the same
// messages (but for the colour rules of packet texts), and write the same bytes again. The input
// is read both straight and through the run's block reader, which must agree; and the writes are
// repeated into a part that fills up, which must keep whole records only. The split run's own
// step, TakeRecord (which passes records through without the message record where it can),
// must give the same bytes, the same end and the same failure as that way, into a part that
// takes everything and into one that fills up. Both are held to the slow UTF-16 reference record:
// the same messages, the same failure and the same written bytes. Last, the whole split run with
// threads converting beside it must give the run of one thread: lines, result, failure and parts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/PartNaming.h"
#include "app/Splitter.h"
#include "common/FakeEnv.h"
#include "common/ReferenceBridge.h"
#include "fuzz/FuzzCheck.h"
#include "message/VantrelMessage.h"
#include "records/BufferedStream.h"
#include "records/LogFormat.h"
#include "records/LogRecord.h"
#include "records/LogStream.h"
#include "records/RecordCopy.h"
#include "reference/ReferenceRecords.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/TextOutput.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace {

using vt::LogStream;
using vt::TVantrelMessage;

class Console : public vt::TextOutput {
 public:
  void WriteLine(std::u16string_view line) override { lines.emplace_back(line); }
  std::vector<std::u16string> lines;
};

template <typename Message>
struct ReadOutcomeOf {
  std::vector<Message> messages;       // every message read, type 40 included
  std::optional<std::string> failure;  // the failure that ended the reading, if any
  int unsupported = 0;
  std::vector<std::u16string> lines;  // the split run's lines for unsupported format IDs
  bool refused = false;               // a record could not be read
};
using ReadOutcome = ReadOutcomeOf<TVantrelMessage>;

ReadOutcome ReadAll(LogStream& input) {
  ReadOutcome outcome;
  TVantrelMessage message;
  while (input.Remaining() > 0) {
    unsigned char field[vt::kFormatIdSize];
    if (input.Read(field, vt::kFormatIdSize) != vt::kFormatIdSize) {
      outcome.refused = true;
      break;
    }
    const uint32_t formatId = vt::DecodeFixed32(field);
    if (!vt::IsHandledFormatId(formatId)) {
      ++outcome.unsupported;
      outcome.lines.push_back(vt::UnsupportedFormatLine(formatId));
      continue;
    }
    message.Clear();
    try {
      if (!vt::ReadLogRecord(formatId, input, message)) {
        outcome.refused = true;
        break;
      }
    } catch (const vt::EVantrelError& failure) {
      outcome.failure = std::string(failure.ClassName()) + ": " + failure.Message();
      break;
    }
    outcome.messages.push_back(message);
  }
  return outcome;
}

// The same reading by the reference, from the bytes alone.
ReadOutcomeOf<vt::reference::TVantrelMessage> ReadAllByReference(vt::reference::ByteInput& input) {
  ReadOutcomeOf<vt::reference::TVantrelMessage> outcome;
  vt::reference::TVantrelMessage message;
  while (input.Remaining() > 0) {
    const std::optional<uint32_t> formatId = vt::reference::ReadFormatId(input);
    if (!formatId) {
      outcome.refused = true;
      break;
    }
    if (!vt::reference::IsHandledFormatId(*formatId)) {
      ++outcome.unsupported;
      outcome.lines.push_back(vt::reference::UnsupportedFormatLine(*formatId));
      continue;
    }
    message.Clear();
    try {
      if (!vt::reference::ReadLogRecord(*formatId, input, message)) {
        outcome.refused = true;
        break;
      }
    } catch (const vt::EVantrelError& failure) {
      outcome.failure = std::string(failure.ClassName()) + ": " + failure.Message();
      break;
    }
    outcome.messages.push_back(message);
  }
  return outcome;
}

void WriteAll(const std::vector<TVantrelMessage>& messages, LogStream& output) {
  Console console;
  for (const TVantrelMessage& message : messages) {
    vt::WriteLogRecord(message, output, console);
  }
  VT_FUZZ_CHECK(console.lines.empty());
}

std::vector<TVantrelMessage> Kept(const std::vector<TVantrelMessage>& messages) {
  std::vector<TVantrelMessage> kept;
  for (const TVantrelMessage& m : messages) {
    if (m.MsgType() != vt::kDroppedMsgType) kept.push_back(m);
  }
  return kept;
}

// The ends of the packet records in `bytes`, which must hold nothing else.
std::vector<std::size_t> RecordEnds(const std::string& bytes) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  while (at < bytes.size()) {
    VT_FUZZ_CHECK(at + vt::kFrameSize <= bytes.size());
    VT_FUZZ_CHECK(vt::DecodeFixed32(bytes.data() + at) == vt::kPacketFormatId);
    const int32_t length = vt::DecodeSigned32(bytes.data() + at + vt::kLengthOffset);
    VT_FUZZ_CHECK(length > 0);
    at += vt::kFrameSize + static_cast<std::size_t>(length);
    VT_FUZZ_CHECK(at <= bytes.size());
    ends.push_back(at);
  }
  return ends;
}

struct CopyOutcome {
  std::string bytes;                   // what reached the part
  std::optional<std::string> failure;  // the failure that ended the run, if any
  std::vector<std::u16string> lines;
  int unsupported = 0;
};

// The records as the split run takes them, one TakeRecord after the other, into a part that
// holds at most `writeLimit` bytes (-1: no limit).
CopyOutcome CopyAll(const std::string& bytes, int64_t blockSize, int64_t writeLimit) {
  CopyOutcome outcome;
  vt::MemoryStream source(bytes);
  vt::BufferedReader input(source, blockSize);
  vt::MemoryStream part;
  if (writeLimit >= 0) part.SetWriteLimit(writeLimit);
  Console console;
  TVantrelMessage message;
  vt::RecordScratch scratch;
  while (input.CanRead(1)) {
    try {
      const vt::RecordTaken taken = vt::TakeRecord(input, message, scratch, part, console);
      if (taken.kind == vt::RecordTaken::Kind::kUnreadable) break;
      if (taken.kind == vt::RecordTaken::Kind::kUnsupported) ++outcome.unsupported;
    } catch (const vt::EVantrelError& failure) {
      outcome.failure = std::string(failure.ClassName()) + ": " + failure.Message();
      break;
    }
  }
  outcome.bytes = part.Bytes();
  outcome.lines = console.lines;
  return outcome;
}

// The split run itself, over the bytes as an input file, into parts too large to fill (one part),
// whose writes stop after `writeBudget` bytes (-1: never).
CopyOutcome SplitAll(const std::string& bytes, int64_t writeBudget) {
  vt::test::FakeEnv env;
  env.AddFile("/f/in.vtl", bytes);
  env.write_budget = writeBudget;
  CopyOutcome outcome;
  try {
    vt::SplitLogFile(env, "/f/in.vtl", INT64_MAX, 1);
  } catch (const vt::EVantrelError& failure) {
    outcome.failure = std::string(failure.ClassName()) + ": " + failure.Message();
  }
  outcome.bytes = env.Bytes("/f/in-0001.vtl");
  for (const std::string& line : env.console.lines) outcome.lines.push_back(vt::Utf8ToUtf16(line));
  return outcome;
}

struct SplitOutcome {
  std::optional<bool> returned;
  std::string failure;
  std::vector<std::string> lines;
  std::vector<std::string> parts;

  bool operator==(const SplitOutcome&) const = default;
};

SplitOutcome SplitInMemory(const std::string& bytes, int64_t threshold, int threads) {
  vt::test::FakeEnv env;
  env.AddFile("/logs/Fuzz.vtl", bytes);
  SplitOutcome outcome;
  try {
    outcome.returned = vt::SplitLogFile(env, "/logs/Fuzz.vtl", threshold, threads);
  } catch (const vt::EVantrelError& failure) {
    outcome.failure = std::string(failure.ClassName()) + ": " + failure.Message();
  }
  outcome.lines = env.console.lines;
  for (const std::string& path : env.created) outcome.parts.push_back(env.Bytes(path));
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  vt::MemoryStream direct(bytes);
  const ReadOutcome outcome = ReadAll(direct);

  // The slow way reads the same messages and ends alike.
  vt::reference::ByteInput slow(bytes);
  const auto reference = ReadAllByReference(slow);
  VT_FUZZ_CHECK(
      reference.failure == outcome.failure,
      reference.failure.value_or("none") + " against " + outcome.failure.value_or("none"));
  VT_FUZZ_CHECK(reference.unsupported == outcome.unsupported);
  VT_FUZZ_CHECK(reference.lines == outcome.lines);
  VT_FUZZ_CHECK(reference.refused == outcome.refused);
  VT_FUZZ_CHECK(reference.messages.size() == outcome.messages.size());
  for (std::size_t i = 0; i < outcome.messages.size(); ++i) {
    VT_FUZZ_CHECK(vt::test::ToReference(outcome.messages[i]) == reference.messages[i],
                  "record " + std::to_string(i) + "\nread      " +
                      vt::fuzz::Describe(outcome.messages[i]) + "\nreference " +
                      vt::fuzz::Escaped(reference.messages[i].AsString()));
  }
  VT_FUZZ_CHECK(static_cast<int64_t>(slow.Position()) == direct.Position());

  // The split run reads through a block buffer; a small block crosses record boundaries often.
  vt::MemoryStream source(bytes);
  vt::BufferedReader buffered(source, 16 + static_cast<int64_t>(size % 61));
  const ReadOutcome viaBlocks = ReadAll(buffered);
  VT_FUZZ_CHECK(viaBlocks.messages == outcome.messages);
  VT_FUZZ_CHECK(viaBlocks.failure == outcome.failure);
  VT_FUZZ_CHECK(viaBlocks.unsupported == outcome.unsupported);
  VT_FUZZ_CHECK(buffered.Position() == direct.Position());

  const std::vector<TVantrelMessage> kept = Kept(outcome.messages);
  vt::MemoryStream written;
  WriteAll(outcome.messages, written);
  {
    std::string slowWritten;
    for (const auto& message : reference.messages) {
      slowWritten += vt::reference::PacketRecordBytes(message);
    }
    VT_FUZZ_CHECK(slowWritten == written.Bytes(), "the reference wrote other bytes");
  }
  const std::vector<std::size_t> ends = RecordEnds(written.Bytes());
  VT_FUZZ_CHECK(ends.size() == kept.size());

  // What was written reads back whole, message for message.
  vt::MemoryStream again(written.Bytes());
  const ReadOutcome reread = ReadAll(again);
  VT_FUZZ_CHECK(!reread.failure, *reread.failure);
  VT_FUZZ_CHECK(reread.unsupported == 0);
  VT_FUZZ_CHECK(again.Position() == static_cast<int64_t>(written.Bytes().size()));
  VT_FUZZ_CHECK(reread.messages.size() == kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (vt::fuzz::AnyStringHolds(kept[i], u'\0')) continue;  // cut there by the packet text
    const TVantrelMessage expected = vt::fuzz::ExpectedReadBack(kept[i], true);
    VT_FUZZ_CHECK(reread.messages[i] == expected, "record " + std::to_string(i) + "\nread    " +
                                                      vt::fuzz::Describe(reread.messages[i]) +
                                                      "\nwritten " + vt::fuzz::Describe(kept[i]));
  }
  // A second round changes nothing.
  vt::MemoryStream rewritten;
  WriteAll(reread.messages, rewritten);
  VT_FUZZ_CHECK(rewritten.Bytes() == written.Bytes());

  // The run's block writer gives the same bytes.
  vt::MemoryStream part;
  {
    vt::BufferedWriter writer(part, 64 + static_cast<int64_t>(size % 200));
    WriteAll(outcome.messages, writer);
    VT_FUZZ_CHECK(writer.Flush());
  }
  VT_FUZZ_CHECK(part.Bytes() == written.Bytes());

  // The split run's step agrees with the reference way, with the wide scans and without, through
  // a small block (records that do not fit make it grow) and through the run's own.
  const std::vector<const vt::TextScans*> widths = vt::RunnableTextScans();
  vt::UseTextScans(*widths[size % widths.size()]);
  const int64_t blockSize =
      size % 8 == 0 ? vt::BufferedReader::kDefaultBlockSize : 16 + static_cast<int64_t>(size % 61);
  const CopyOutcome copied = CopyAll(bytes, blockSize, -1);
  VT_FUZZ_CHECK(copied.bytes == written.Bytes(), "the split run's step wrote other bytes");
  VT_FUZZ_CHECK(copied.failure == outcome.failure,
                copied.failure.value_or("none") + " against " + outcome.failure.value_or("none"));
  VT_FUZZ_CHECK(copied.unsupported == outcome.unsupported);
  VT_FUZZ_CHECK(copied.lines.empty());

  // The library's split run gives the same part and failure, and its lines.
  const CopyOutcome split = SplitAll(bytes, -1);
  VT_FUZZ_CHECK(split.bytes == written.Bytes(), "the split run wrote other bytes");
  VT_FUZZ_CHECK(split.failure == outcome.failure,
                split.failure.value_or("none") + " against " + outcome.failure.value_or("none"));
  std::vector<std::u16string> lines = outcome.lines;
  if (outcome.refused) {
    lines.push_back(u"Error reading message from log file");
  } else if (!outcome.failure) {
    lines.push_back(vt::PartLine(1, "/f/in-0001.vtl"));
  }
  VT_FUZZ_CHECK(split.lines == lines, "the split run printed other lines");

  // A part that fills up keeps only the whole records that fit, and the writer aborts with its
  // line.
  if (!written.Bytes().empty()) {
    const int64_t limit = static_cast<int64_t>((size * 7919) % written.Bytes().size());
    vt::MemoryStream full;
    full.SetWriteLimit(limit);
    Console console;
    bool aborted = false;
    try {
      for (const TVantrelMessage& message : outcome.messages) {
        vt::WriteLogRecord(message, full, console);
      }
    } catch (const vt::EAbort&) {
      aborted = true;
    }
    VT_FUZZ_CHECK(aborted);
    VT_FUZZ_CHECK(console.lines == std::vector<std::u16string>{u"Incomplete message saved"});
    std::size_t whole = 0;
    for (std::size_t end : ends) {
      if (static_cast<int64_t>(end) <= limit) whole = end;
    }
    VT_FUZZ_CHECK(full.Bytes() == written.Bytes().substr(0, whole));

    const CopyOutcome filled = CopyAll(bytes, blockSize, limit);
    VT_FUZZ_CHECK(filled.failure == std::optional<std::string>("EAbort: Operation aborted"),
                  filled.failure.value_or("none"));
    VT_FUZZ_CHECK(filled.lines == console.lines);

    const CopyOutcome splitFilled = SplitAll(bytes, limit);
    VT_FUZZ_CHECK(splitFilled.failure == std::optional<std::string>("EAbort: Operation aborted"),
                  splitFilled.failure.value_or("none"));
    VT_FUZZ_CHECK(splitFilled.bytes == full.Bytes());
    VT_FUZZ_CHECK(!splitFilled.lines.empty() &&
                  splitFilled.lines.back() == u"Incomplete message saved");
    VT_FUZZ_CHECK(filled.bytes == full.Bytes());
  }

  const int64_t threshold = 1 + static_cast<int64_t>(size % 4096);
  VT_FUZZ_CHECK(SplitInMemory(bytes, threshold, 3) == SplitInMemory(bytes, threshold, 1),
                "the split with threads differs from the split with one");
  return 0;
}
