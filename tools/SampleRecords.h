// The records of sample logs: writers for every record form a log can hold, including the forms
// the splitter itself never writes (fixed-layout and compressed records, packets as another
// writer may write them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/VantrelMessage.h"
#include "records/LogFormat.h"
#include "records/LogStream.h"
#include "tools/SampleRandom.h"

namespace vt {

// The form of packet texts: the writer's own, or what another writer may legally write for the
// same message (items in another order, names in other letter cases, numbers with leading zeros
// or in hexadecimal, items quoted that need no quotes, items repeated with the later one
// overriding, default items left out).
enum class PacketForm { kWriter, kOther };

// What a fixed-layout record of `message` reads back as: no DispatchID, MsgContent as the
// reader's MsgType setter leaves it, names cut to their field widths on character boundaries,
// texts cut at their first U+0000 and unpaired surrogates as U+FFFD.
TVantrelMessage FitToFixedLayout(const TVantrelMessage& message);

// The UTF-8 bytes of `text`, cut to at most `width` bytes without splitting a character.
std::string Utf8CutToWidth(std::u16string_view text, std::size_t width);

// The record writers append one whole record to `output`; a write that comes back short is
// taken back and raises EAbort. Fields are written as given: a fixed-layout record with an
// implausible time stamp is written, and its reader will refuse it.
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

}  // namespace vt
