// The split run's step for one record: read it and append its message to a part as a packet
// record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "message/PacketText.h"
#include "message/VantrelMessage.h"
#include "records/BufferedStream.h"
#include "records/ByteBuffer.h"
#include "records/CompressedRecord.h"
#include "records/LogStream.h"
#include "records/RecordFrame.h"
#include "util/TextOutput.h"

namespace vt {

// The memory that a split run keeps from one record to the next, so that records cost no
// allocation of their own. After every record, each buffer that a large record grew beyond the
// retained size (kRetainedBytes unless told) is given back.
class RecordScratch {
 public:
  RecordScratch() = default;
  explicit RecordScratch(std::size_t retainedBytes) : retained_bytes_(retainedBytes) {}

  // Room for `size` bytes, contents not kept.
  char* Packet(std::size_t size) { return Fresh(packet_, size); }
  char* Payload(std::size_t size) { return Fresh(payload_, size); }
  // Texts replaced for malformed UTF-8.
  std::string& Replaced() { return replaced_; }
  // Values for a reader that sets every one of them, kept so that they need no clearing.
  PacketFields& Fields() { return fields_; }
  Inflater& Inflating() { return inflater_; }

  // Whether the next packet is worth proving to be in the writer's form, and what the proof
  // came to. Mostly a log's packets are all in that form or none of them: once kGiveUpAfter in a
  // row have failed, only one in kRetryEvery is tried.
  bool ProofWorthTrying() {
    return failed_proofs_ < kGiveUpAfter || (++untried_ & (kRetryEvery - 1)) == 0;
  }
  void ProofTried(bool proven) {
    failed_proofs_ = proven ? 0 : failed_proofs_ + 1;
    ++proofs_tried_;
    proofs_held_ += proven ? 1 : 0;
  }
  // How many packets the proof was tried on, and how many it held for.
  uint64_t ProofsTried() const { return proofs_tried_; }
  uint64_t ProofsHeld() const { return proofs_held_; }

  // Gives back each buffer that holds more than the retained size.
  void Trim() {
    TrimAfterFixed();
    payload_.Trim(retained_bytes_);
    inflater_.Trim(retained_bytes_);
  }
  // The same for a fixed-layout record, which grows only the packet and the replaced texts.
  void TrimAfterFixed() {
    packet_.Trim(retained_bytes_);
    if (replaced_.capacity() > retained_bytes_) std::string().swap(replaced_);
  }

  static constexpr std::size_t kRetainedBytes = std::size_t{4} << 20;
  static constexpr uint64_t kGiveUpAfter = 16;
  static constexpr uint64_t kRetryEvery = 256;

 private:
  static char* Fresh(ByteBuffer& buffer, std::size_t size) {
    buffer.Clear();
    return buffer.Room(size);
  }

  std::size_t retained_bytes_ = kRetainedBytes;
  ByteBuffer packet_;
  ByteBuffer payload_;
  std::string replaced_;
  PacketFields fields_;
  Inflater inflater_;
  uint64_t failed_proofs_ = 0;
  uint64_t untried_ = 0;
  uint64_t proofs_tried_ = 0;
  uint64_t proofs_held_ = 0;
};

// Appends the message of a whole record that FrameRecord framed to `output` as a packet record,
// from the record's bytes at `record` alone: the same bytes, lines and failures as reading the
// format ID, ReadLogRecord into a cleared message and WriteLogRecord. A packet in the writer's
// form goes to the part as it stands; every other record goes from its payload's bytes to the
// part through the packet text's reader and writer, without the message record. The bytes from
// `record` up to `readableEnd` (the record's end at least) may be read, and copies of a fixed size
// run into them past a text's end.
void CopyWholeRecord(const RecordFrame& frame, const unsigned char* record, const char* readableEnd,
                     RecordScratch& scratch, LogStream& output, TextOutput& console);

// What one turn of the split's record loop came to.
struct RecordTaken {
  enum class Kind {
    kCopied,       // a record appended to the output (nothing, for a dropped message)
    kUnsupported,  // four bytes that are no handled format ID, passed over
    kUnreadable,   // a record that cannot be read, or a tail too short for a format ID
  };
  Kind kind = Kind::kCopied;
  uint32_t formatId = 0;  // the unsupported format ID
};

// The record loop's turn at `input`'s position, as reading the format ID, ReadLogRecord into the
// cleared `message` and WriteLogRecord take it: framed where it stands and converted by
// CopyWholeRecord where the input's block holds it whole; a larger packet or compressed record
// read into memory of its own; the rest (records cut short or refused, and larger fixed-layout
// ones) through ReadLogRecord and WriteLogRecord. Every loop over records on one thread (the
// split run's, and those of the tests and benchmarks) turns through here.
RecordTaken TakeRecord(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                       LogStream& output, TextOutput& console);
// The same into a part's writer, whose room for a record is taken without a virtual call.
RecordTaken TakeRecord(BufferedReader& input, TVantrelMessage& message, RecordScratch& scratch,
                       BufferedWriter& output, TextOutput& console);

}  // namespace vt
