// Fixed-layout records (kFixedFormatId and kFixedFormatIdAlt): a packed header (fixed:: in
// LogFormat.h) with the message's numbers and short names in fixed-width character fields, then the
// message text and the details as counted UTF-8 runs, then one trailing byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "message/VantrelMessage.h"
#include "records/LogFormat.h"
#include "records/LogStream.h"

namespace vt {

struct PacketFields;

// Whether a header's time stamp is plausible: Date and Time within the bounds of LogFormat.h.
bool IsValidTimeStamp(TTimeStamp timeStamp);

// Reads a fixed-layout record's body; the branch of ReadLogRecord for those format IDs.
bool ReadFixedRecord(LogStream& input, TVantrelMessage& message);

// Copies a record that passed the checks (its header, then its text area of L1 + L2 + 1 bytes,
// missing bytes zero) into `message`. `size` is the bytes at `record`.
void LoadFixedRecord(TVantrelMessage& message, const unsigned char* record, std::size_t size);

// The size of the record whose header (fixed::kHeaderSize bytes) is at `header`: the header, the
// text area and the trailing byte; -1 when ReadFixedRecord refuses the header.
int64_t FixedRecordSize(const unsigned char* header);

// What LoadFixedRecord puts into a cleared message, into `fields`, every value of which it sets
// (as cleared ones hold them where the record leaves them), for a whole record
// (FixedRecordSize bytes): the texts as views into `record`, or, where a text is malformed
// UTF-8, into `replaced`, which then holds its replaced form (one U+FFFD per maximal subpart).
// `readable` (at least `size`) is how many bytes from `record` may be read: each text that has
// kBackedBytes of them from its start is marked backed.
void FixedRecordFields(const unsigned char* record, std::size_t size, std::size_t readable,
                       std::string& replaced, PacketFields& fields);

}  // namespace vt
