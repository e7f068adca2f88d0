// The record reader and writer over the reference message record: each record's texts decoded to
// UTF-16 and read as the reference reads them, and written back from its UTF-16 transport packet.
// Framing, inflating and writing out are the product's own (they are not what the reference is
// for); the fixed-layout fields are cut and decoded here, one by one.
#pragma once

#include <cstdint>

#include "records/LogStream.h"
#include "reference/ReferenceMessage.h"
#include "util/TextOutput.h"

namespace vt::reference {

// As vt::ReadLogRecord, into the reference record.
bool ReadLogRecord(uint32_t formatId, LogStream& input, TVantrelMessage& message);
// As vt::WriteLogRecord, from the reference record.
void WriteLogRecord(const TVantrelMessage& message, LogStream& output, TextOutput& console);

}  // namespace vt::reference
