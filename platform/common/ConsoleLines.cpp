/*
 * Lines go from WriteLine through the sink's encoding into encoded_, then either straight to
 * WriteOut or into buffer_. WriteOut empties buffer_ in full pieces, and Flush empties what is
 * left. After each buffered line, the sink is told what buffer_ still holds.
 */
#include "platform/common/ConsoleLines.h"

#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {

void ConsoleSink::AppendEncoded(std::u16string_view text, std::string& out) {
  AppendUtf16AsUtf8(text, out);
}

ConsoleLines::ConsoleLines(ConsoleSink& sink, bool lineByLine)
    : sink_(sink), line_by_line_(lineByLine) {
  buffer_.reserve(kConsoleBufferSize);
}

void ConsoleLines::WriteLine(std::u16string_view line) {
  encoded_.clear();
  sink_.AppendEncoded(line, encoded_);
  encoded_.append("\r\n");
  if (line_by_line_) {
    WriteOut(encoded_);
    return;
  }
  std::string_view rest = encoded_;
  // A line can span buffers: with 100 bytes held and a 60-byte line, 28 bytes fill the buffer,
  // those 128 go out, and 32 stay held. A buffer filled exactly is written at once.
  while (buffer_.size() + rest.size() >= kConsoleBufferSize) {
    const std::size_t take = kConsoleBufferSize - buffer_.size();
    buffer_.append(rest.substr(0, take));
    rest.remove_prefix(take);
    // The rest of the line cannot follow bytes that never arrived, so it goes with them.
    WriteOut(buffer_);
    buffer_.clear();
  }
  buffer_.append(rest);
  sink_.Holding(buffer_);
}

void ConsoleLines::Flush() {
  if (buffer_.empty()) return;
  WriteOut(buffer_);
  buffer_.clear();
}

void ConsoleLines::WriteOut(std::string_view bytes) {
  const int code = sink_.WriteBytes(bytes);
  if (code != 0) {
    buffer_.clear();
    throw EInOutError(code);
  }
}

}  // namespace vt
