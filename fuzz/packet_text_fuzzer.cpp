// Assigning arbitrary text to the packet-text reader. Assignment may fail (a value that is no
// number, ...) but must not crash; whatever the record then holds must write a packet text that
// reads back into the same values (but for the two colour rules), and writing that again gives the
// same text: a fixed point after one round. An assignment also leaves nothing of the record's
// earlier values behind. The record, and the split run's way from payload bytes to packet bytes
// through the packet text's reader and writer, are held to the slow UTF-16 reference record: the
// same failure (class and message), the same values and the same written text and bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "common/FullMessage.h"
#include "common/ReferenceBridge.h"
#include "fuzz/FuzzCheck.h"
#include "message/PacketText.h"
#include "message/VantrelMessage.h"
#include "reference/ReferenceMessage.h"
#include "util/Errors.h"
#include "util/TextScan.h"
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

// The failure that `f` raised, if any.
template <typename F>
std::optional<std::string> FailureOf(F f) {
  try {
    f();
  } catch (const vt::EVantrelError& failure) {
    return std::string(failure.ClassName()) + ": " + failure.Message();
  }
  return std::nullopt;
}

template <typename Message>
std::optional<std::string> Assign(Message& message, std::u16string_view text) {
  return FailureOf([&] { message.SetAsString(text); });
}

void CheckInvariant(const TVantrelMessage& m) {
  VT_FUZZ_CHECK(m.MsgType() == 0 || vt::IsMessageType(m.MsgType()), vt::fuzz::Describe(m));
  VT_FUZZ_CHECK(vt::IsContentKind(m.MsgContent()) || m.MsgContent() >= 1000, vt::fuzz::Describe(m));
}

// The same text assigned to the reference record.
void CheckText(std::u16string_view text, const TVantrelMessage& fast,
               const std::optional<std::string>& failure) {
  vt::reference::TVantrelMessage slow;
  const std::optional<std::string> slowFailure = Assign(slow, text);
  VT_FUZZ_CHECK(failure == slowFailure, "text " + vt::fuzz::Escaped(text) + "\n" +
                                            failure.value_or("none") + " against " +
                                            slowFailure.value_or("none"));
  VT_FUZZ_CHECK(vt::test::ToReference(fast) == slow,
                "text " + vt::fuzz::Escaped(text) + "\nread      " + vt::fuzz::Describe(fast) +
                    "\nreference " + vt::fuzz::Escaped(slow.AsString()));
  VT_FUZZ_CHECK(fast.AsTransportPacket() == slow.AsTransportPacket(),
                "text " + vt::fuzz::Escaped(text));
}

// Payload bytes read by the reference (decoded from UTF-8), by the record's UTF-8 edge, and by the
// split run's way (malformed UTF-8 replaced, the text read into views and written from them).
void CheckPayload(const std::string& payload) {
  vt::reference::TVantrelMessage slow;
  const std::optional<std::string> slowFailure =
      FailureOf([&] { vt::reference::ReadTransportPacketBytes(payload, slow); });
  const std::string slowBytes = vt::reference::TransportPacketBytes(slow);

  TVantrelMessage fast;
  const std::optional<std::string> failure =
      FailureOf([&] { fast.SetAsTransportPacketUtf8(payload); });
  VT_FUZZ_CHECK(failure == slowFailure, "payload " + payload);
  VT_FUZZ_CHECK(vt::test::ToReference(fast) == slow, "payload " + payload);
  std::string fastBytes = "kept";
  fast.AppendTransportPacketUtf8(fastBytes);
  VT_FUZZ_CHECK(fastBytes == "kept" + slowBytes, "payload " + payload);

  std::string replaced;
  vt::PacketFields fields;
  const std::optional<std::string> directFailure =
      FailureOf([&] { vt::ReadPacketPayload(payload, replaced, fields); });
  VT_FUZZ_CHECK(directFailure == slowFailure, "payload " + payload);
  if (directFailure) return;
  VT_FUZZ_CHECK(fields.msgType == slow.MsgType(), "payload " + payload);
  std::string written(vt::TransportPacketBound(fields), '\0');
  written.resize(
      static_cast<std::size_t>(vt::WritePacketText(fields, true, written.data()) - written.data()));
  VT_FUZZ_CHECK(written == slowBytes,
                "payload " + payload + "\nwritten   " + written + "\nreference " + slowBytes);

  // With the proof: a payload proven to be in the writer's form goes to the part as it stands,
  // which must be what the writer writes from the fields read; any other is read as above.
  vt::PacketFields provenFields;
  bool proven = false;
  const std::optional<std::string> provenFailure = FailureOf(
      [&] { proven = vt::ReadPacketPayload(payload, replaced, provenFields, true); });
  VT_FUZZ_CHECK(provenFailure == slowFailure, "payload " + payload);
  if (provenFailure) return;
  std::string rewritten(vt::TransportPacketBound(provenFields), '\0');
  rewritten.resize(static_cast<std::size_t>(
      vt::WritePacketText(provenFields, true, rewritten.data()) - rewritten.data()));
  VT_FUZZ_CHECK(rewritten == slowBytes,
                "payload " + payload + "\nwritten   " + rewritten + "\nreference " + slowBytes);
  VT_FUZZ_CHECK(!proven || payload == slowBytes,
                "proven payload " + payload + "\nreference " + slowBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::u16string text = TextOf(data, size);

  TVantrelMessage first;
  const std::optional<std::string> failure = Assign(first, text);
  CheckInvariant(first);

  // The same text over a record that held other values: the same outcome, field for field.
  TVantrelMessage reused = vt::test::FullMessage();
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

  const std::vector<const vt::TextScans*> widths = vt::RunnableTextScans();
  vt::UseTextScans(*widths[size % widths.size()]);
  CheckText(text, first, failure);
  CheckText(written, second, secondFailure);
  CheckPayload(std::string(reinterpret_cast<const char*>(data), size));
  CheckPayload(vt::Utf16ToUtf8(text));
  CheckPayload(vt::Utf16ToUtf8(packet));
  return 0;
}
