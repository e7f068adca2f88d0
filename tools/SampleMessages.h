// The messages of sample logs: realistic texts and names drawn from word tables, chosen to hit
// the awkward cases of every record form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "message/VantrelMessage.h"
#include "tools/SampleRandom.h"

namespace vt {

// kHuge: every message's texts near 1 MiB, for measuring the split of very large records;
// kWhole: one message that fills the whole log.
enum class MessageSize { kTiny, kSmall, kMixed, kLarge, kHuge, kWhole };

std::optional<MessageSize> ParseMessageSize(std::string_view name);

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

}  // namespace vt
