// Reading a log file record by record the way the splitter reads it, to list its messages and to
// find the places where it is not a clean record stream. The record reader is the splitter's
// own, so the two never disagree about what a record holds or where it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "message/VantrelMessage.h"
#include "records/LogStream.h"

namespace vt {

struct ScannedRecord {
  // Where the record's format ID starts.
  int64_t offset = 0;
  uint32_t formatId = 0;
  // Bytes from the format ID to where the reader left off.
  int64_t length = 0;
  TVantrelMessage message;
};

struct ScanProblem {
  int64_t offset = 0;
  // UTF-8, one line.
  std::string description;
};

struct ScanSummary {
  int64_t streamBytes = 0;
  int64_t records = 0;
  std::map<uint32_t, int64_t> recordsPerFormatId;
  std::map<int32_t, int64_t> messagesPerType;
  // In the order of their offsets. A record that cannot be read ends the scan, as it ends a
  // split run; every other problem lets it go on.
  std::vector<ScanProblem> problems;
  // Where reading stopped: streamBytes unless a record could not be read.
  int64_t bytesScanned = 0;

  bool Clean() const { return problems.empty(); }
};

// "packet", "compressed" or "fixed-layout" for a handled format ID; "unsupported" otherwise.
std::string_view RecordFormName(uint32_t formatId);

// Reads `input` from its current position to its end. Calls `onRecord` for every record read,
// in order; the record is valid only during the call. Never throws for the stream's content:
// failures that the record reader raises become problems.
ScanSummary ScanLog(ByteStream& input,
                    const std::function<void(const ScannedRecord&)>& onRecord = {});

struct LogContents {
  std::vector<ScannedRecord> records;
  ScanSummary summary;
};

LogContents ReadLogContents(ByteStream& input);
// Opens `path` through the platform's Env; throws EFOpenError when it cannot be opened.
LogContents ReadLogContents(const std::string& path);

// What a packet text makes of a message's colours: a CategoryColor whose low 24 bits are all
// ones comes back as 16777215, a CategoryFontColor whose low 24 bits are zero as 0.
void NormalizePacketColors(TVantrelMessage& message);

// The scanner's lines, UTF-8 without line breaks. A record line is its offset, form, length
// and the message's packet text, in which control characters and "\" are escaped (\r, \n, \t,
// \\, \xHH) so that every record takes one line.
std::string RecordLine(const ScannedRecord& record);
std::string ProblemLine(const ScanProblem& problem);
std::vector<std::string> SummaryLines(const ScanSummary& summary);

}  // namespace vt
