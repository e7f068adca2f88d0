// Sample logs for trying and testing the splitter: a seeded generator of realistic messages and
// writers for every record form a log can hold. The same seed and options always give the same
// bytes (with the same zlib, for compressed records), on every platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/VantrelMessage.h"
#include "records/LogFormat.h"
#include "records/LogStream.h"

namespace vt {

// xoshiro256** seeded through splitmix64: fixed output for a seed, unlike the standard
// library's distributions.
class SampleRandom {
 public:
  explicit SampleRandom(uint64_t seed);

  uint64_t Next();
  // Uniform enough for sample data in [0, bound); 0 when `bound` is 0.
  uint64_t Below(uint64_t bound);
  // In [low, high], both included.
  int64_t Between(int64_t low, int64_t high);
  // True with a probability of `percent` in 100.
  bool Chance(unsigned percent);
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t state_[4];
};

enum class RecordMix { kPacket, kFixed, kCompressed, kAll };
// kHuge: every message's texts near 1 MiB, for measuring the split of very large records;
// kWhole: one message that fills the whole log.
enum class MessageSize { kTiny, kSmall, kMixed, kLarge, kHuge, kWhole };

// The form of packet texts: the writer's own, or what another writer may legally write for the
// same message (items in another order, names in other letter cases, numbers with leading zeros
// or in hexadecimal, items quoted that need no quotes, items repeated with the later one
// overriding, default items left out).
enum class PacketForm { kWriter, kOther };

std::optional<RecordMix> ParseRecordMix(std::string_view name);
std::optional<MessageSize> ParseMessageSize(std::string_view name);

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

// Makes the messages of one sample log: a few processes on a few computers, time stamps that
// move forward through plausible days (now and then one at the edges of what fixed-layout
// records accept), every field set, texts with quotes, "|", blanks, line breaks, non-ASCII
// letters and characters outside the BMP. Never U+0000 or unpaired surrogates, so that a packet
// record gives back exactly the message written (but for the colour rule of packet texts).
class SampleMessageMaker {
 public:
  SampleMessageMaker(SampleRandom& random, MessageSize size);

  // The next message. Its texts together stay near `maxTextUnits` UTF-16 units at most (a soft
  // cap that keeps a log near its target size).
  TVantrelMessage Next(std::size_t maxTextUnits);

 private:
  std::size_t ChooseTextUnits();
  void SetTypes(TVantrelMessage& message);
  void SetTimeStamp(TVantrelMessage& message);
  void SetColors(TVantrelMessage& message);
  std::u16string MakeMsgText(std::size_t units);
  std::u16string MakeDetails(std::size_t units);

  SampleRandom& random_;
  MessageSize size_;
  TTimeStamp clock_;
  uint32_t processIds_[3];
};

// What a fixed-layout record of `message` reads back as: no DispatchID, MsgContent as the
// reader's MsgType setter leaves it, names cut to their field widths on character boundaries,
// texts cut at their first U+0000 and unpaired surrogates as U+FFFD.
TVantrelMessage FitToFixedLayout(const TVantrelMessage& message);

// The UTF-8 bytes of `text`, cut to at most `width` bytes without splitting a character.
std::string Utf8CutToWidth(std::u16string_view text, std::size_t width);

// The record writers append one whole record to `output` and throw EInOutError when a write
// comes back short. Fields are written as given: a fixed-layout record with an implausible time
// stamp is written, and its reader will refuse it.
//
// Fixed-layout: `formatId` is kFixedFormatId or kFixedFormatIdAlt; `unusedField` fills the
// header's unused field. A MsgType of 0 with a content kind in MsgContent is written as that
// content kind, which the reader's setter moves back into MsgContent.
void WriteFixedRecord(const TVantrelMessage& message, LogStream& output,
                      uint32_t formatId = kFixedFormatId, uint32_t unusedField = 0);
// Compressed packet record: compress2 at `level` of the UTF-8 transport packet.
void WriteCompressedRecord(const TVantrelMessage& message, LogStream& output, int level = 6,
                           SampleRandom* otherForm = nullptr);
// A transport packet of `message` in another writer's legal form (see PacketForm), which the
// reader reads into the same message as the writer's form.
std::string OtherFormPacket(const TVantrelMessage& message, SampleRandom& random);

// Packet record of any message, type 40 included (the splitter's writer drops those, so a
// sample log frames them itself).
// With `otherForm`, the packet is written in another writer's form drawn from it.
void WritePacketRecord(const TVantrelMessage& message, LogStream& output,
                       SampleRandom* otherForm = nullptr);

struct SampleLogRecord {
  uint32_t formatId;
  // The message as the record reader will read it back (before the colour rule of packet
  // texts).
  TVantrelMessage message;
};

// Appends a sample log to `output`, in blocks of about 1 MiB; throws EAbort when a block cannot be
// written whole. When `written` is given, every record's form and message is appended to it.
void WriteSampleLog(const SampleLogOptions& options, LogStream& output,
                    std::vector<SampleLogRecord>* written = nullptr);

}  // namespace vt
