/*
 * Reads a log stream one record at a time and reports what it holds, as records, counts per format
 * ID and message type, and problems tied to byte offsets. Scan::Run calls Step while the stream
 * has input. Step reads a format ID, collects IDs it does not handle into runs, and passes each
 * handled ID to ReadLogRecord through a RecordTap, which keeps the first body bytes so that a
 * refusal can be explained later. Any failure ends the scan. The line helpers then format records,
 * problems and the summary as text.
 */
#include "tools/LogScan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>

#include "platform/Env.h"
#include "records/BufferedStream.h"
#include "records/FixedRecord.h"
#include "records/LogRecord.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {

namespace {

// Passes reads through and keeps the first bytes of the current record's body, so that a record
// the reader refuses can be explained without reading it twice.
class RecordTap : public LogStream {
 public:
  explicit RecordTap(LogStream& source) : source_(source) {}

  void StartRecord() { head_.clear(); }
  const std::string& Head() const { return head_; }

  // Keeps only bytes actually delivered, and at most kKept of them since the last StartRecord. If
  // kKept were 10 and reads returned 6 and then 8 bytes, head would hold the 6 and then the first
  // 4 of the 8.
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t got = source_.Read(buffer, count);
    if (got > 0 && head_.size() < kKept) {
      const auto keep = std::min<std::size_t>(static_cast<std::size_t>(got), kKept - head_.size());
      head_.append(static_cast<const char*>(buffer), keep);
    }
    return got;
  }
  // The tap only reads: writes store nothing and truncation is refused.
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() override { return source_.Size(); }
  int64_t Position() override { return source_.Position(); }
  bool Truncate(int64_t) override { return false; }
  bool CanRead(int64_t count) override { return source_.CanRead(count); }

 private:
  // Enough to hold a whole fixed-layout header, which RefusalReason and CheckFixedTextArea decode.
  static constexpr std::size_t kKept = fixed::kHeaderSize;
  LogStream& source_;
  std::string head_;
};

bool IsFixedFormatId(uint32_t formatId) {
  return formatId == kFixedFormatId || formatId == kFixedFormatIdAlt;
}

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "$%08X", value);
  return text;
}

// Why the reader refused a record, from the body bytes it consumed.
std::string RefusalReason(uint32_t formatId, const std::string& head, int64_t bodyStart,
                          int64_t streamBytes) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(head.data());
  // For fixed layouts the checks follow the header's fields in turn: completeness, then the time
  // stamp, and otherwise the two text lengths are named as the cause.
  if (IsFixedFormatId(formatId)) {
    if (head.size() < fixed::kHeaderSize) {
      return "header cut short by the end of the file (" + std::to_string(head.size()) + " of " +
             std::to_string(fixed::kHeaderSize) + " bytes)";
    }
    const TTimeStamp stamp{DecodeSigned32(bytes + fixed::kTimeOffset),
                           DecodeSigned32(bytes + fixed::kDateOffset)};
    if (!IsValidTimeStamp(stamp)) {
      return "implausible time stamp (Date " + std::to_string(stamp.Date) + ", Time " +
             std::to_string(stamp.Time) + ")";
    }
    const int32_t textLength = DecodeSigned32(bytes + fixed::kTextLengthOffset);
    const int32_t detailsLength = DecodeSigned32(bytes + fixed::kDetailsLengthOffset);
    return "text lengths refused (L1 " + std::to_string(textLength) + ", L2 " +
           std::to_string(detailsLength) + ")";
  }
  // Other formats start their body with a length field, so the reason comes from that length.
  if (head.size() < static_cast<std::size_t>(kLengthSize)) {
    return "length field cut short by the end of the file";
  }
  const int32_t length = DecodeSigned32(bytes);
  if (length <= 0) return "length " + std::to_string(length) + " refused";
  // Clamped so a stream shorter than the length field's end gives 0 rather than a negative count.
  // A 100-byte stream with the body starting at 20 leaves 80 bytes less the length field's size.
  const int64_t left = std::max<int64_t>(streamBytes - bodyStart - kLengthSize, 0);
  if (length > left) {
    return "payload of " + std::to_string(length) + " bytes runs past the end of the file (" +
           std::to_string(left) + " bytes left)";
  }
  return "payload of " + std::to_string(length) + " bytes cannot be read";
}

// Consecutive format-ID-sized values that are no handled format ID, reported as one stretch.
struct UnsupportedRun {
  int64_t offset = 0;
  int64_t count = 0;
  uint32_t first = 0;

  ScanProblem AsProblem() const {
    // A run of 3 starting at offset 40 reports "3 unsupported 4-byte values (the first …) up to
    // offset 40 + 3 × kFormatIdSize", which is the first offset after the run.
    if (count == 1) return {offset, "unsupported format ID " + Hex32(first)};
    return {offset, std::to_string(count) + " unsupported 4-byte values (the first " +
                        Hex32(first) + ") up to offset " +
                        std::to_string(offset + kFormatIdSize * count)};
  }
};

class Scan {
 public:
  Scan(LogStream& input, const std::function<void(const ScannedRecord&)>& onRecord)
      : tap_(input), onRecord_(onRecord) {}

  ScanSummary Run() {
    // Taken before reading and again after it, and the larger is kept, so a stream that grows
    // during the scan is reported at its final size.
    summary_.streamBytes = tap_.Size();
    // The same test for more input as the split run's.
    while (tap_.CanRead(1)) {
      if (!Step()) break;
    }
    // A run still open at the end would otherwise never reach the problems.
    FlushUnsupported();
    summary_.bytesScanned = tap_.Position();
    summary_.streamBytes = std::max(summary_.streamBytes, tap_.Size());
    return std::move(summary_);
  }

 private:
  // Reads one format ID and what follows it; false when reading cannot go on.
  bool Step() {
    const int64_t offset = tap_.Position();
    unsigned char idField[kFormatIdSize];
    const int64_t got = tap_.Read(idField, kFormatIdSize);
    if (got != kFormatIdSize) {
      AddProblem(offset, std::to_string(std::max<int64_t>(got, 0)) +
                             " bytes at the end, too few for a format ID");
      return false;
    }
    const uint32_t formatId = DecodeFixed32(idField);
    if (!IsHandledFormatId(formatId)) {
      // A value extends the current run only when it starts exactly where the run ends. Otherwise
      // the old run is reported and a new one starts here.
      if (unsupported_ && unsupported_->offset + kFormatIdSize * unsupported_->count == offset) {
        ++unsupported_->count;
      } else {
        FlushUnsupported();
        unsupported_ = UnsupportedRun{offset, 1, formatId};
      }
      // An unsupported value consumes only its own bytes, so scanning resumes right after it.
      return true;
    }
    // Reported before any record-level problem so problems stay in offset order.
    FlushUnsupported();

    const std::string form(RecordFormName(formatId));
    record_.message.Clear();
    // Resets the kept head so that Head() describes only this record's body.
    tap_.StartRecord();
    bool read = false;
    // Exceptions from the reader end the scan and become a problem at the record's offset instead
    // of leaving ScanLog.
    try {
      read = ReadLogRecord(formatId, tap_, record_.message);
    } catch (const EVantrelError& failure) {
      AddProblem(offset, form + " record: " + failure.ClassName() + ": " + failure.Message() +
                             "; reading stops here");
      return false;
    } catch (const std::bad_alloc&) {
      AddProblem(offset, form + " record: EOutOfMemory: Out of memory; reading stops here");
      return false;
    }
    if (!read) {
      AddProblem(offset,
                 form + " record cannot be read: " +
                     RefusalReason(formatId, tap_.Head(), offset + kFormatIdSize, tap_.Size()) +
                     "; reading stops here");
      return false;
    }

    record_.offset = offset;
    record_.formatId = formatId;
    // The length counts the format ID as well as the body.
    record_.length = tap_.Position() - offset;
    if (IsFixedFormatId(formatId)) CheckFixedTextArea();
    ++summary_.records;
    ++summary_.recordsPerFormatId[formatId];
    ++summary_.messagesPerType[record_.message.MsgType()];
    // record_ is reused for every record, so a callback that needs a record later must copy it, as
    // ReadLogContents does.
    if (onRecord_) onRecord_(record_);
    return true;
  }

  // The reader accepts a fixed-layout record whose text area the file cuts short; the stream is
  // not clean for all that.
  void CheckFixedTextArea() {
    const auto* header = reinterpret_cast<const unsigned char*>(tap_.Head().data());
    // The expected length is derived from the header the tap kept and, like record_.length, counts
    // the format ID.
    const int64_t expected = kFormatIdSize + FixedRecordSize(header);
    if (record_.length < expected) {
      AddProblem(record_.offset, "fixed-layout record cut short by the end of the file (" +
                                     std::to_string(record_.length) + " of " +
                                     std::to_string(expected) +
                                     " bytes); its texts are read shortened");
    }
  }

  void FlushUnsupported() {
    if (!unsupported_) return;
    summary_.problems.push_back(unsupported_->AsProblem());
    unsupported_.reset();
  }

  // Any open run is reported first so that problems stay in offset order.
  void AddProblem(int64_t offset, std::string description) {
    FlushUnsupported();
    summary_.problems.push_back({offset, std::move(description)});
  }

  RecordTap tap_;
  // Holds only a reference, so the callback must outlive the Scan. In ScanLog both live until the
  // end of the same statement.
  const std::function<void(const ScannedRecord&)>& onRecord_;
  ScanSummary summary_;
  ScannedRecord record_;
  std::optional<UnsupportedRun> unsupported_;
};

// Control characters and "\" escaped, so that a packet text takes one line.
void AppendEscaped(std::string& out, std::string_view utf8) {
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        // Other control bytes and DEL become \x with two hex digits, for example byte 0x1B becomes
        // \x1B. Bytes of 0x80 and above pass through, so UTF-8 sequences stay intact.
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02X", byte);
          out.append(escape);
        } else {
          out.push_back(c);
        }
        break;
    }
  }
}

}  // namespace

std::string_view RecordFormName(uint32_t formatId) {
  switch (formatId) {
    case kPacketFormatId:
      return "packet";
    case kCompressedFormatId:
      return "compressed";
    case kFixedFormatId:
    case kFixedFormatIdAlt:
      return "fixed-layout";
    default:
      return "unsupported";
  }
}

// The Scan is a temporary that runs at once, so the reader and the callback reference outlive it.
ScanSummary ScanLog(ByteStream& input, const std::function<void(const ScannedRecord&)>& onRecord) {
  // Read through the same block buffer as the split run, which also spares a log of small
  // records a system call per read.
  BufferedReader reader(input);
  return Scan(reader, onRecord).Run();
}

LogContents ReadLogContents(ByteStream& input) {
  LogContents contents;
  contents.summary =
      ScanLog(input, [&](const ScannedRecord& record) { contents.records.push_back(record); });
  return contents;
}

LogContents ReadLogContents(const std::string& path) {
  std::unique_ptr<File> file = DefaultEnv().OpenInput(path);
  // Records reach the vector as copies, one per record the scan accepts.
  LogContents contents = ReadLogContents(*file);
  file->Close();
  return contents;
}

void NormalizePacketColors(TVantrelMessage& message) {
  // The colours alone go through a packet text and back, so that the rule is the writer's own.
  TVantrelMessage colors;
  colors.SetCategoryColor(message.CategoryColor());
  colors.SetCategoryFontColor(message.CategoryFontColor());
  // The round trip makes message carry whatever colours the packet text form turns its originals
  // into.
  colors.SetAsString(colors.AsString());
  message.SetCategoryColor(colors.CategoryColor());
  message.SetCategoryFontColor(colors.CategoryFontColor());
}

std::string RecordLine(const ScannedRecord& record) {
  char prefix[96];
  // Fixed widths line up the columns: offset right-aligned in 12, form name left-aligned in 12,
  // then length right-aligned in 10, then the message text.
  std::snprintf(
      prefix, sizeof prefix, "%12lld  %-12s %10lld  ", static_cast<long long>(record.offset),
      std::string(RecordFormName(record.formatId)).c_str(), static_cast<long long>(record.length));
  std::string line = prefix;
  // The message text is converted from UTF-16 and escaped so that each record takes exactly one
  // line.
  AppendEscaped(line, Utf16ToUtf8(record.message.AsString()));
  return line;
}

std::string ProblemLine(const ScanProblem& problem) {
  std::string line = "Problem at offset " + std::to_string(problem.offset) + ": ";
  // Problem texts are escaped as well, since they can contain text drawn from the stream.
  AppendEscaped(line, problem.description);
  return line;
}

std::vector<std::string> SummaryLines(const ScanSummary& summary) {
  std::vector<std::string> lines;
  lines.push_back("Records: " + std::to_string(summary.records) + " in " +
                  std::to_string(summary.streamBytes) + " bytes");
  for (const auto& [formatId, count] : summary.recordsPerFormatId) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-12s (%s): %lld",
                  std::string(RecordFormName(formatId)).c_str(), Hex32(formatId).c_str(),
                  static_cast<long long>(count));
    lines.emplace_back(line);
  }
  lines.emplace_back("Messages per type:");
  for (const auto& [type, count] : summary.messagesPerType) {
    std::string line = "  MsgType " + std::to_string(type) + ": " + std::to_string(count);
    if (type == kDroppedMsgType) line += " (dropped by the splitter)";
    lines.push_back(std::move(line));
  }
  lines.push_back("Problems: " + std::to_string(summary.problems.size()));
  // Three cases: clean; stopped with bytes left unread, where the remainder is counted; or read to
  // the end but with problems.
  if (summary.Clean()) {
    lines.emplace_back("Stream: clean");
  } else if (summary.bytesScanned < summary.streamBytes) {
    lines.push_back("Stream: not clean; reading stopped at offset " +
                    std::to_string(summary.bytesScanned) + ", " +
                    std::to_string(summary.streamBytes - summary.bytesScanned) + " bytes not read");
  } else {
    lines.emplace_back("Stream: not clean");
  }
  return lines;
}

}  // namespace vt
