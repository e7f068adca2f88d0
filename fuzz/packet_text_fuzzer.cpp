// Assigning arbitrary text to the packet-text reader. Assignment may fail (a value that is no
// number, ...) but must not crash; whatever the record then holds must write a packet text that
// reads back into the same values (but for the two colour rules), and writing that again gives the
// same text: a fixed point after one round. An assignment also leaves nothing of the record's
// earlier values behind. The split run's shortcuts agree with the message record: a payload that
// passes as the writer's own form reads and writes back to itself, and the UTF-8 writer gives the
// bytes of the transport packet.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "message/VantrelMessage.h"
#include "records/PacketBytes.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace {

using vt::TVantrelMessage;

// Bytes below 0x80 are ASCII; 0xF0 to 0xFF take the next two bytes as any UTF-16 code unit (lone
// surrogates and U+0000 included); the bytes between stand for characters that the reader treats
// specially or that a case-insensitive comparison might confuse with ASCII.
constexpr char16_t kSpecials[] = {
    0x0000, 0x00A0, 0x0300, 0x0301, 0x036F, 0x20DD, 0xD800, 0xDBFF, 0xDC00, 0xDFFF,
    0xFFFD, 0x00E9, 0x0130, 0x0131, 0x017F, 0x212A, 0x2028, 0x3000, 0xFEFF, 0xFF10,
    0x0660, 0x2212, 0xFF02, 0xFF5C, 0x007F, 0x0085, 0x1680, 0xD83D, 0xDE00, 0x0345,
};

std::u16string TextOf(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    if (b < 0x80) {
      text += static_cast<char16_t>(b);
    } else if (b >= 0xF0) {
      if (i + 2 >= size) break;
      text += static_cast<char16_t>(data[i + 1] | (data[i + 2] << 8));
      i += 2;
    } else {
      text += kSpecials[(b - 0x80) % (sizeof kSpecials / sizeof kSpecials[0])];
    }
  }
  return text;
}

// The failure that assigning `text` raised, if any.
std::optional<std::string> Assign(TVantrelMessage& message, std::u16string_view text) {
  try {
    message.SetAsString(text);
  } catch (const vt::EVantrelError& failure) {
    return std::string(failure.ClassName()) + ": " + failure.Message();
  }
  return std::nullopt;
}

void CheckInvariant(const TVantrelMessage& m) {
  VT_FUZZ_CHECK(m.MsgType() == 0 || vt::IsMessageType(m.MsgType()), vt::fuzz::Describe(m));
  VT_FUZZ_CHECK(vt::IsContentKind(m.MsgContent()) || m.MsgContent() >= 1000, vt::fuzz::Describe(m));
}

TVantrelMessage Dirty() {
  TVantrelMessage m;
  m.SetMsgType(93);
  m.SetMsgContent(1234);
  m.SetDispatchID(u"d");
  m.SetMsgText(u"earlier");
  m.SetDetails(u"x y");
  m.SetTimeStamp({5, 6});
  m.SetProcessID(77);
  m.SetThreadName(u"t");
  m.SetAppName(u"a");
  m.SetComputerName(u"c");
  m.SetTypeName(u"n");
  m.SetCategory(u"k");
  m.SetCategoryColor(1);
  m.SetCategoryFontColor(2);
  return m;
}

// A payload that passes as the writer's own form is what the writer makes of the message read
// from it.
void CheckWriterForm(const std::string& payload) {
  int32_t msgType = -1;
  if (!vt::IsWriterForm(payload, &msgType)) return;
  TVantrelMessage message;
  const std::optional<std::string> failure = Assign(message, vt::Utf8ToUtf16(payload));
  VT_FUZZ_CHECK(!failure, "payload " + payload + "\n" + *failure);
  VT_FUZZ_CHECK(vt::Utf16ToUtf8(message.AsTransportPacket()) == payload, "payload " + payload);
  VT_FUZZ_CHECK(message.MsgType() == msgType, "payload " + payload);
}

// The UTF-8 writer over the message's fields gives the transport packet's bytes.
void CheckUtf8Writer(const TVantrelMessage& m) {
  const std::string strings[] = {vt::Utf16ToUtf8(m.DispatchID()), vt::Utf16ToUtf8(m.MsgText()),
                                 vt::Utf16ToUtf8(m.Details()),    vt::Utf16ToUtf8(m.ThreadName()),
                                 vt::Utf16ToUtf8(m.AppName()),    vt::Utf16ToUtf8(m.ComputerName()),
                                 vt::Utf16ToUtf8(m.TypeName()),   vt::Utf16ToUtf8(m.Category())};
  vt::PacketFields fields;
  fields.msgType = m.MsgType();
  fields.msgContent = m.MsgContent();
  fields.dispatchId = strings[0];
  fields.msgText = strings[1];
  fields.details = strings[2];
  fields.timeStamp = m.TimeStamp();
  fields.processId = m.ProcessID();
  fields.threadName = strings[3];
  fields.appName = strings[4];
  fields.computerName = strings[5];
  fields.typeName = strings[6];
  fields.category = strings[7];
  fields.categoryColor = m.CategoryColor();
  fields.categoryFontColor = m.CategoryFontColor();
  std::string packet = "kept";
  vt::AppendTransportPacket(fields, packet);
  const std::string expected = "kept" + vt::Utf16ToUtf8(m.AsTransportPacket());
  VT_FUZZ_CHECK(packet == expected, "got      " + packet + "\nexpected " + expected);
  VT_FUZZ_CHECK(vt::TransportPacketBound(fields) >= expected.size() - 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::u16string text = TextOf(data, size);

  TVantrelMessage first;
  const std::optional<std::string> failure = Assign(first, text);
  CheckInvariant(first);

  // The same text over a record that held other values: the same outcome, field for field.
  TVantrelMessage reused = Dirty();
  const std::optional<std::string> failureAgain = Assign(reused, text);
  VT_FUZZ_CHECK(failure == failureAgain, "text " + vt::fuzz::Escaped(text));
  VT_FUZZ_CHECK(reused == first, "text " + vt::fuzz::Escaped(text) + "\nfresh  " +
                                     vt::fuzz::Describe(first) + "\nreused " +
                                     vt::fuzz::Describe(reused));

  // The reader never leaves U+0000 in a value (the text ends there), so the written packet text
  // must read back exactly.
  VT_FUZZ_CHECK(!vt::fuzz::AnyStringHolds(first, u'\0'), "text " + vt::fuzz::Escaped(text));
  const std::u16string written = first.AsString();
  TVantrelMessage second;
  const std::optional<std::string> secondFailure = Assign(second, written);
  VT_FUZZ_CHECK(!secondFailure, "written " + vt::fuzz::Escaped(written) + "\n" + *secondFailure);
  const TVantrelMessage expected = vt::fuzz::ExpectedReadBack(first, false);
  VT_FUZZ_CHECK(second == expected, "written " + vt::fuzz::Escaped(written) + "\nread back " +
                                        vt::fuzz::Describe(second));
  const std::u16string rewritten = second.AsString();
  VT_FUZZ_CHECK(rewritten == written, "written   " + vt::fuzz::Escaped(written) + "\nrewritten " +
                                          vt::fuzz::Escaped(rewritten));

  // The transport packet carries the same text between its markers.
  const std::u16string packet = first.AsTransportPacket();
  VT_FUZZ_CHECK(packet == u"<BOM>" + written + u"<EOM>");
  TVantrelMessage third;
  VT_FUZZ_CHECK(!Assign(third, packet), "packet " + vt::fuzz::Escaped(packet));
  VT_FUZZ_CHECK(third == second,
                "packet " + vt::fuzz::Escaped(packet) + "\nread back " + vt::fuzz::Describe(third));

  vt::AllowWideScans((size & 1) == 0);
  CheckWriterForm(std::string(reinterpret_cast<const char*>(data), size));
  CheckWriterForm(vt::Utf16ToUtf8(text));
  CheckWriterForm(vt::Utf16ToUtf8(packet));
  // The UTF-8 writer takes valid UTF-8 only: texts with lone surrogates keep the other way.
  TVantrelMessage clean = first;
  vt::fuzz::ForEachString(
      clean, [](const std::u16string& s) { return vt::Utf8ToUtf16(vt::Utf16ToUtf8(s)); });
  CheckUtf8Writer(clean);
  return 0;
}
