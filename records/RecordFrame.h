// Where records end, found without converting them: what lets one thread cut the input into
// whole records while others convert them.
#pragma once

#include <cstdint>

#include "records/BufferedStream.h"

namespace vt {

// How the record at an input's position can be taken.
struct RecordFrame {
  enum class Kind {
    // Four bytes that are no handled format ID: the split run reports them and goes on behind
    // them.
    kUnsupported,
    // A whole record of `size` bytes (format ID included) that the input's block holds and that
    // CopyLogRecord converts from those bytes alone, without reading further or giving up on it.
    kWhole,
    // Anything else (a record cut short, refused, too large for the block, or a tail too short
    // for a format ID): only CopyLogRecord on the input itself may take it.
    kInPlace,
  };
  Kind kind = Kind::kInPlace;
  uint32_t formatId = 0;
  int64_t size = 0;
};

// Frames the record at `input`'s position, asking the input exactly what CopyLogRecord would
// ask it on the way to the same verdict, and reading nothing: the record's bytes stay to be
// Peeked.
RecordFrame FrameRecord(BufferedReader& input);

}  // namespace vt
