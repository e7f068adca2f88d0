// Sample logs for trying and testing the splitter: a seeded generator of realistic messages
// (SampleMessages.h) written as records of every form a log can hold (SampleRecords.h). The same
// seed and options always give the same bytes (with the same zlib, for compressed records), on
// every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "message/VantrelMessage.h"
#include "records/LogStream.h"
#include "tools/SampleMessages.h"
#include "tools/SampleRandom.h"
#include "tools/SampleRecords.h"

namespace vt {

enum class RecordMix { kPacket, kFixed, kCompressed, kAll };

std::optional<RecordMix> ParseRecordMix(std::string_view name);

struct SampleLogOptions {
  uint64_t seed = 1;
  // The log grows until it holds at least this many bytes; message sizes are held to what is
  // left, so the log ends by less than one small record past it.
  int64_t targetBytes = 1 << 20;
  RecordMix mix = RecordMix::kAll;
  MessageSize messageSize = MessageSize::kMixed;
  // Of packet and compressed packet records. Another form draws its choices from a generator of
  // its own, so the messages are those of the writer's form with the same seed.
  PacketForm packetForm = PacketForm::kWriter;
};

struct SampleLogRecord {
  uint32_t formatId;
  // The message as the record reader will read it back (before the colour rule of packet
  // texts).
  TVantrelMessage message;
};

// Appends a sample log to `output`, in blocks of about 1 MiB; throws EAbort when a block cannot be
// written whole. When `written` is given, every record's form and message is appended to it.
void WriteSampleLog(const SampleLogOptions& options, ByteStream& output,
                    std::vector<SampleLogRecord>* written = nullptr);

}  // namespace vt
