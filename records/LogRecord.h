// The record stream: every record is a 4-byte little-endian format ID and a body. The reader
// turns one record's body into a message record; the writer appends a message record as a packet
// record, the only form that part files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "message/VantrelMessage.h"
#include "records/LogFormat.h"
#include "records/LogStream.h"
#include "util/TextOutput.h"

namespace vt {

// Whether the split run hands records of this format ID to ReadLogRecord.
bool IsHandledFormatId(uint32_t formatId);

// Reads the body of one record whose format ID (a handled one) has just been read from `input`,
// into `message` (cleared by the caller). Returns true when the message holds the record and
// `input` stands at the next format ID; false when the record is cut short or refused (the
// message is then unchanged and `input` stands wherever reading stopped). Failures raised while
// the message is filled (EVariantTypeCastError, ...), decompression failures and allocation
// failures (EIntOverflow, ERangeError, EOutOfMemory) pass through.
bool ReadLogRecord(uint32_t formatId, LogStream& input, TVantrelMessage& message);

// Appends `message` to `output` as one packet record, or nothing for a message of type 40.
// When a write fails it cuts `output` back to where the record began, writes
// "Incomplete message saved" (or "Error saving record") to `console` and throws EAbort.
// Throws ERangeError, before writing anything, when the packet cannot be framed (over
// 2,147,483,647 bytes).
void WriteLogRecord(const TVantrelMessage& message, LogStream& output, TextOutput& console);

// The tail of WriteLogRecord: appends `size` bytes, one whole framed packet record, to `output`,
// with the same handling of a failed write. A buffered part takes a large one straight from
// `record`, without copying it into its block first.
void WritePacketRecordBytes(const void* record, int64_t size, LogStream& output,
                            TextOutput& console);
// WritePacketRecordBytes for whole packet records back to back in `records`, from offset `begin`
// up to the last of `ends` (where each ends), in as few requests as `output` likes. When a write
// fails, `output` keeps the records that reached it whole.
void WritePacketRecords(const char* records, int64_t begin, std::span<const int64_t> ends,
                        LogStream& output, TextOutput& console);

// The length field for a packet payload of `payloadBytes` bytes. Throws ERangeError when the
// payload is too large to be framed.
int32_t PacketLengthField(std::size_t payloadBytes);

}  // namespace vt
