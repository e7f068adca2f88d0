#include "app/Splitter.h"

#include <cstdio>
#include <memory>

#include "message/VantrelMessage.h"
#include "records/LogRecord.h"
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

// Closes a finished part, making sure its last bytes reached the disk's cache.
void ClosePart(std::unique_ptr<File>& part) {
  const int error = part->Close();
  part.reset();
  if (error != 0) throw EInOutError(error);
}

}  // namespace

bool SplitLogFile(Env& env, const std::string& inputPath, int64_t threshold) {
  TextOutput& console = env.Console();
  const std::string baseName = PartBaseName(inputPath, env.PathDelimiters());
  int64_t partNumber = 1;
  std::string partName = PartFileName(baseName, partNumber);

  // The input is opened first, so that an input that cannot be opened leaves no part behind.
  std::unique_ptr<File> input = env.OpenInput(inputPath);
  std::unique_ptr<File> part = env.CreatePart(partName, input.get());
  TVantrelMessage message;

  // Asked afresh before every record, so that records appended while the run goes on are split too.
  while (input->Remaining() > 0) {
    unsigned char formatField[4];
    if (input->Read(formatField, 4) != 4) {
      // A tail too short for a format ID is a record that cannot be read.
      console.WriteLine(u"Error reading message from log file");
      ClosePart(part);
      return false;
    }
    const uint32_t formatId = DecodeFixed32(formatField);
    if (!IsHandledFormatId(formatId)) {
      console.WriteLine(UnsupportedFormatLine(formatId));
      continue;
    }
    message.Clear();
    if (!ReadLogRecord(formatId, *input, message)) {
      console.WriteLine(u"Error reading message from log file");
      ClosePart(part);
      return false;
    }
    WriteLogRecord(message, *part, console);
    if (part->Size() >= threshold) {
      console.WriteLine(PartLine(partNumber, partName));
      ClosePart(part);
      ++partNumber;
      partName = PartFileName(baseName, partNumber);
      part = env.CreatePart(partName, input.get());
    }
  }
  console.WriteLine(PartLine(partNumber, partName));
  ClosePart(part);
  return true;
}

}  // namespace vt
