// The split run's step for one record: read it and append its message to a part as a packet
// record.
#pragma once

#include <cstdint>

#include "message/VantrelMessage.h"
#include "records/BufferedStream.h"
#include "records/LogStream.h"
#include "util/TextOutput.h"

namespace vt {

// Reads the record that starts at `input`'s position, whose format ID (a handled one) the caller
// has decoded without reading it, and appends its message to `output` as a packet record: the
// same bytes, lines, results and failures as reading the format ID, ReadLogRecord into the
// cleared `message` and WriteLogRecord. A packet or compressed payload that already is what the
// writer would write goes out unchanged, and a fixed-layout record whose texts are clean UTF-8 is
// written from its bytes; neither takes the detour through the message record's UTF-16 text.
// Every other record is read into `message` and written from it. Returns false when the record
// cannot be read; nothing is written then.
bool CopyLogRecord(uint32_t formatId, BufferedReader& input, TVantrelMessage& message,
                   LogStream& output, TextOutput& console);

}  // namespace vt
