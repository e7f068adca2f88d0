/*
 * Writes a sample log one record at a time. For each record it chooses a form, makes a message no
 * larger than the bytes still missing, and encodes it into an in-memory block. The block is
 * written out at 1 MiB and once more at the end. Form-specific draws come from a generator of
 * their own, so the packet form leaves the messages unchanged.
 */
#include "tools/SampleLog.h"

#include <utility>

#include "records/LogFormat.h"
#include "util/Errors.h"

namespace vt {

std::optional<RecordMix> ParseRecordMix(std::string_view name) {
  if (name == "packet") return RecordMix::kPacket;
  if (name == "fixed") return RecordMix::kFixed;
  if (name == "compressed") return RecordMix::kCompressed;
  if (name == "all") return RecordMix::kAll;
  return std::nullopt;
}

void WriteSampleLog(const SampleLogOptions& options, ByteStream& output,
                    std::vector<SampleLogRecord>* written) {
  SampleRandom random(options.seed);
  SampleMessageMaker maker(random, options.messageSize);
  // Seeded from the seed XORed with a fixed constant, apart from `random`.
  SampleRandom formRandom(options.seed ^ 0x6F74686572666F72ull);
  SampleRandom* const otherForm = options.packetForm == PacketForm::kOther ? &formRandom : nullptr;
  constexpr int kCompressionLevels[] = {1, 6, 9};
  // Records are gathered into blocks so that a log of small records costs few system calls.
  constexpr int64_t kBlockBytes = 1 << 20;
  MemoryStream block;
  int64_t flushed = 0;
  // Resetting `block` keeps `flushed + block.Size()` equal to the bytes produced so far.
  const auto flush = [&] {
    const int64_t size = block.Size();
    if (size == 0) return;
    if (output.Write(block.Bytes().data(), size) != size) throw EAbort();
    flushed += size;
    block = MemoryStream();
  };

  for (;;) {
    // Stops once the target is reached, so the last record may carry the log past it.
    const int64_t left = options.targetBytes - (flushed + block.Size());
    if (left <= 0) break;

    uint32_t formatId = kPacketFormatId;
    switch (options.mix) {
      case RecordMix::kPacket:
        break;
      case RecordMix::kFixed:
        formatId = kFixedFormatId;
        break;
      case RecordMix::kCompressed:
        formatId = kCompressedFormatId;
        break;
      case RecordMix::kAll: {
        const uint64_t roll = random.Below(100);
        // Rolls 0-39 give packet, 40-64 compressed and 65-99 fixed.
        formatId = roll < 40 ? kPacketFormatId : roll < 65 ? kCompressedFormatId : kFixedFormatId;
        break;
      }
    }
    if (formatId == kFixedFormatId && random.Chance(20)) formatId = kFixedFormatIdAlt;

    // About one text unit per byte left keeps the record from running far past the target.
    TVantrelMessage message = maker.Next(static_cast<std::size_t>(left));
    switch (formatId) {
      case kPacketFormatId:
        WritePacketRecord(message, block, otherForm);
        break;
      case kCompressedFormatId:
        WriteCompressedRecord(message, block, random.Pick(kCompressionLevels), otherForm);
        break;
      default:
        // Stores the fixed-layout form, so `written` holds what the reader gives back.
        message = FitToFixedLayout(message);
        WriteFixedRecord(message, block, formatId,
                         random.Chance(70) ? 0 : static_cast<uint32_t>(random.Next()));
        break;
    }
    if (written != nullptr) written->push_back({formatId, std::move(message)});
    if (block.Size() >= kBlockBytes) flush();
  }
  flush();
}

}  // namespace vt
