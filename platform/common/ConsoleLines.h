// The console's line policy, shared by the platform implementations: every line ends with CR LF;
// on a terminal each line is written at once, otherwise bytes collect in a buffer of
// kConsoleBufferSize bytes that is written out whenever it fills and at Flush().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/TextOutput.h"

namespace vt {

inline constexpr std::size_t kConsoleBufferSize = 128;

// Where console bytes go, and how text becomes bytes there.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // Writes all of `bytes`; returns 0, or the operating system's error code when the write fails.
  virtual int WriteBytes(std::string_view bytes) = 0;
  // Appends `text` to `out` in the console's encoding (UTF-8 unless a platform says otherwise).
  virtual void AppendEncoded(std::u16string_view text, std::string& out);
  // The whole lines held back are now `lines`: the ones held before and more behind them, or,
  // after a WriteBytes (which takes what was held with it, written or not), others. Lets a
  // process that must end at once write them out first.
  virtual void Holding(std::string_view /*lines*/) {}
};

class ConsoleLines final : public TextOutput {
 public:
  // `lineByLine` (a terminal) writes each line at once. The sink must outlive this object.
  ConsoleLines(ConsoleSink& sink, bool lineByLine);

  // Throws EInOutError when a write that the line causes fails.
  void WriteLine(std::u16string_view line) override;
  // Writes out what is held back. Throws EInOutError when that fails.
  //
  // A failed write drops whatever it was to write and everything held back with it: those bytes
  // cannot be delivered in order any more, and keeping them would only raise the same failure
  // again at the next flush.
  void Flush();

  // Bytes held back, waiting for the buffer to fill.
  std::size_t Pending() const { return buffer_.size(); }

 private:
  void WriteOut(std::string_view bytes);

  ConsoleSink& sink_;
  bool line_by_line_;
  std::string buffer_;
  std::string encoded_;
};

}  // namespace vt
