// Where records end and where their payloads lie, found without converting them: what lets one
// thread cut the input into whole records while others convert them. The one place of the frame
// rules; converting a framed record never looks at its frame again.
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
    // CopyWholeRecord converts from those bytes alone, without reading further or giving up on it.
    kWhole,
    // A record that only the input itself can take (so named wherever the idea comes back):
    // anything else (a record cut short, refused, too large for the block, or a tail too short for
    // a format ID), which only TakeRecord on the input itself may take.
    kInPlace,
  };
  Kind kind = Kind::kInPlace;
  uint32_t formatId = 0;
  // A whole record's bytes, format ID included, and where in them its payload (a packet's text,
  // a compressed payload, a fixed-layout record's body) lies.
  int64_t size = 0;
  int64_t payloadOffset = 0;
  int64_t payloadLength = 0;
  // A whole record's bytes where the input's block holds them, valid until the input is read on.
  const unsigned char* bytes = nullptr;
  // Of a record that only the input itself can take: a packet or compressed record whose bytes are
  // all there, `size` of them, but more than the block holds; read from the input into memory of
  // its own.
  bool large = false;
};

// Frames the record at `input`'s position, asking the input exactly what the record reader would
// ask it on the way to the same verdict, and reading nothing: the record's bytes stay to be
// Peeked.
RecordFrame FrameRecord(BufferedReader& input);

}  // namespace vt
