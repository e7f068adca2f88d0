/*
 * Tests for compressed log records, whose body is a four-byte length and then a zlib stream that
 * inflates to a transport packet. The zlib helpers build payloads of each kind: ordinary, stored,
 * raw, gzip, dictionary-bound, truncated or with a changed checksum. Each case is read through
 * ReadCompressedRecord, UnpackCompressedPacket or an Inflater. Results are compared with reading
 * the inflated bytes as a packet record, and with the reference reader in the reference namespace,
 * which must agree on sizes, positions and error texts. SpyStream records each read request, so
 * the tests can show that a rejected length never leads to a read of the payload.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/DeflatedRun.h"
#include "common/FullMessage.h"
#include "message/VantrelMessage.h"
#include "records/BufferedStream.h"
#include "records/CompressedRecord.h"
#include "records/LogRecord.h"
#include "records/LogStream.h"
#include "reference/ReferenceRecords.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {
namespace {

using namespace std::string_literals;
using test::FullMessage;

std::string Le32(int64_t value) {
  // The cast to uint32_t turns a negative value into its 32-bit two's complement, so Le32(-1)
  // gives the same four bytes as 0xFFFFFFFF; the framing tests rely on this.
  std::string bytes(4, '\0');
  EncodeFixed32(bytes.data(), static_cast<uint32_t>(value));
  return bytes;
}

// A record body as it follows the format ID: the length, then the payload.
std::string Body(const std::string& payload) {
  return Le32(static_cast<int64_t>(payload.size())) + payload;
}

std::string Compress(std::string_view data, int level = Z_DEFAULT_COMPRESSION) {
  // compressBound is zlib's worst-case output size, so compress2 cannot run out of room. compress2
  // then overwrites size with the bytes it actually used, which the resize trims to.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                      level),
            Z_OK);
  out.resize(size);
  return out;
}

// Streams that compress() cannot make: raw deflate (negative window bits), gzip (31), or a zlib
// stream that needs a preset dictionary.
std::string Deflate(std::string_view data, int windowBits, std::string_view dictionary = {}) {
  // Zero-initialised, so zalloc, zfree and opaque are null and zlib uses its default allocator.
  z_stream stream{};
  EXPECT_EQ(
      deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  if (!dictionary.empty()) {
    EXPECT_EQ(deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                   static_cast<uInt>(dictionary.size())),
              Z_OK);
  }
  // deflateBound plus some slack means the single Z_FINISH call below has room to finish the
  // stream in one step, which the Z_STREAM_END check expects.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // total_out counts everything deflate produced, header and trailer included.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Records every read request, and can hide its size as a pipe-like stream would.
class SpyStream : public LogStream {
 public:
  explicit SpyStream(std::string bytes, bool sizeKnown = true)
      : inner_(std::move(bytes)), size_known_(sizeKnown) {}

  // Each requested count is logged before the request is passed on, whatever the inner stream
  // returns, so the tests see what was asked for, not what was received.
  int64_t Read(void* buffer, int64_t count) override {
    reads.push_back(count);
    return inner_.Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override { return inner_.Write(buffer, count); }
  // A hidden size is reported as -1, so the reader cannot compare a record's length with what
  // remains and must find out by reading.
  int64_t Size() override { return size_known_ ? inner_.Size() : -1; }
  int64_t Position() override { return inner_.Position(); }
  bool Truncate(int64_t size) override { return inner_.Truncate(size); }

  std::vector<int64_t> reads;

 private:
  MemoryStream inner_;
  bool size_known_;
};

std::string TransportBytes(const TVantrelMessage& message) {
  // AsTransportPacket gives UTF-16 text; records carry it as UTF-8 bytes.
  return Utf16ToUtf8(message.AsTransportPacket());
}

// What a packet record with these payload bytes puts into a cleared message.
TVantrelMessage AsPacketRecord(const std::string& payload) {
  // Reading the same bytes uncompressed, under the packet format ID, gives the message each
  // compressed case must equal.
  MemoryStream input(Body(payload));
  TVantrelMessage message;
  EXPECT_TRUE(ReadLogRecord(kPacketFormatId, input, message));
  return message;
}

TEST(CompressedRecordTest, ReadsLikeThePacketRecordOfTheInflatedBytes) {
  const std::string packet = TransportBytes(FullMessage());
  const TVantrelMessage expected = AsPacketRecord(packet);
  // Bytes after the body show whether the reader stops exactly at the record's end and reads
  // nothing of the next record.
  const std::string nextRecord = "\x04\x00\x00\x7F"s;
  const std::string other = Compress("x");
  struct Case {
    const char* name;
    std::string payload;
  };
  const Case cases[] = {
      {"default level", Compress(packet)},
      {"stored blocks", Compress(packet, 0)},
      {"best compression", Compress(packet, 9)},
      {"garbage after the stream", Compress(packet) + "garbage"},
      {"a second stream after the first", Compress(packet) + Compress("<BOM>MsgType=3<EOM>")},
      {"another stream's checksum after the first",
       Compress(packet) + other.substr(other.size() - 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream input(Body(c.payload) + nextRecord);
    TVantrelMessage message;
    ASSERT_TRUE(ReadCompressedRecord(input, message));
    EXPECT_TRUE(message == expected);
    EXPECT_EQ(message.MsgText(), FullMessage().MsgText());
    // The position is four length bytes plus the whole payload, wherever the zlib stream itself
    // ended inside it.
    EXPECT_EQ(input.Position(), static_cast<int64_t>(4 + c.payload.size()));
  }
}

TEST(CompressedRecordTest, ConsecutiveRecordsInOneStream) {
  TVantrelMessage second = FullMessage();
  second.SetMsgText(u"second");
  second.SetProcessID(7);
  const std::string first = TransportBytes(FullMessage());
  const std::string next = TransportBytes(second);
  const std::string bytes = Body(Compress(first)) + Body(Compress(next));

  // Directly, and through a block buffer much smaller than a record, as the split run reads.
  for (bool throughBuffer : {false, true}) {
    SCOPED_TRACE(throughBuffer ? "buffered" : "direct");
    MemoryStream memory(bytes);
    // A 7-byte block is far smaller than either record, so the reader refills many times within
    // one record.
    BufferedReader buffered(memory, /*blockSize=*/7);
    LogStream& input = throughBuffer ? static_cast<LogStream&>(buffered) : memory;

    TVantrelMessage message;
    ASSERT_TRUE(ReadCompressedRecord(input, message));
    EXPECT_TRUE(message == AsPacketRecord(first));
    // The message is cleared before the second record, so the comparison does not depend on
    // leftovers from the first.
    message.Clear();
    ASSERT_TRUE(ReadLogRecord(kCompressedFormatId, input, message));
    EXPECT_TRUE(message == AsPacketRecord(next));
    EXPECT_EQ(input.Position(), static_cast<int64_t>(bytes.size()));
  }
}

TEST(CompressedRecordTest, EmptyStreamClearsTheMessage) {
  // A zlib stream of empty input inflates to no text, and reading it resets even a fully populated
  // message to the default.
  MemoryStream input(Body(Compress("")));
  TVantrelMessage message = FullMessage();
  ASSERT_TRUE(ReadCompressedRecord(input, message));
  EXPECT_TRUE(message == TVantrelMessage());
}

TEST(CompressedRecordTest, ZeroByteIsPartOfTheInflatedText) {
  // The s suffix keeps the embedded zero byte; without it the string would end at the zero.
  const std::string text = "<BOM>MsgType=1|MsgText=a\0b|ProcessID=9<EOM>"s;
  const std::string payload = Compress(text);
  EXPECT_EQ(UnpackCompressedPacket(payload.data(), static_cast<int64_t>(payload.size())), text);

  MemoryStream input(Body(payload));
  TVantrelMessage message;
  ASSERT_TRUE(ReadCompressedRecord(input, message));
  TVantrelMessage expected;
  expected.SetAsTransportPacket(u"<BOM>MsgType=1|MsgText=a\0b|ProcessID=9<EOM>"s);
  EXPECT_TRUE(message == expected);
}

TEST(CompressedRecordTest, SmallPayloadInflatesToOneMebibyte) {
  // A repeated 100-byte block deflates to a few KiB.
  std::string block;
  uint32_t seed = 12345;
  for (int i = 0; i < 100; ++i) {
    // A linear congruential step gives letters that look random, so the 100-byte block does not
    // shrink within itself, while its repeats still compress.
    seed = seed * 1103515245u + 12345u;
    block.push_back(static_cast<char>('A' + (seed >> 16) % 26));
  }
  std::string data;
  while (data.size() < (size_t{1} << 20)) data += block;
  // Repeats are added until at least 1 MiB and then cut to exactly 2^20 bytes, which the size
  // checks compare against.
  data.resize(size_t{1} << 20);
  const std::string payload = Compress(data, 9);
  // A payload under 8 KiB inflating to 1 MiB is an expansion of more than 128 times.
  ASSERT_LT(payload.size(), 8192u);

  // Twice, so that the second run starts from the buffers the first one left.
  for (int run = 0; run < 2; ++run) {
    std::string inflated =
        UnpackCompressedPacket(payload.data(), static_cast<int64_t>(payload.size()));
    ASSERT_EQ(inflated.size(), data.size());
    EXPECT_TRUE(inflated == data);
  }

  TVantrelMessage big;
  big.SetMsgText(Utf8ToUtf16(data));
  MemoryStream input(Body(Compress(TransportBytes(big), 9)));
  TVantrelMessage message;
  ASSERT_TRUE(ReadCompressedRecord(input, message));
  EXPECT_EQ(message.MsgText().size(), data.size());
  EXPECT_TRUE(message.MsgText() == big.MsgText());
}

// Builds the two header bytes of a zlib stream with the given first byte and a valid check.
std::string WithHeaderByte(std::string stream, unsigned char cmf) {
  stream[0] = static_cast<char>(cmf);
  // Only the top three bits of the second byte are kept; the low five bits are recomputed so that
  // CMF*256+FLG is a multiple of 31, as zlib's header check requires. For example, cmf 0x88 with
  // flags 0xC0 gives 35008, which is 9 mod 31, so 22 is added: 0xD6, giving 35030 = 31*1130.
  unsigned flags = static_cast<unsigned char>(stream[1]) & 0xE0;
  unsigned check = (cmf * 256u + flags) % 31u;
  stream[1] = static_cast<char>(flags + (check == 0 ? 0 : 31 - check));
  return stream;
}

TEST(CompressedRecordTest, RefusedStreamsRaiseZlibsText) {
  const std::string packet = TransportBytes(FullMessage());
  const std::string good = Compress(packet, 9);
  std::string changedChecksum = good;
  changedChecksum.back() = static_cast<char>(changedChecksum.back() ^ 0x01);
  const std::string raw = Deflate(packet, -15);
  // The fixture must not happen to begin like a zlib stream.
  ASSERT_TRUE(
      (static_cast<unsigned char>(raw[0]) & 0x0F) != 8 ||
      (static_cast<unsigned char>(raw[0]) * 256 + static_cast<unsigned char>(raw[1])) % 31 != 0);

  struct Case {
    const char* name;
    std::string payload;
    const char* text;
  };
  const Case cases[] = {
      {"raw deflate", raw, "data error"},
      {"gzip", Deflate(packet, 31), "data error"},
      {"changed checksum byte", changedChecksum, "data error"},
      {"window larger than 32 KiB", WithHeaderByte(good, 0x88), "data error"},
      {"cut inside the compressed data", good.substr(0, good.size() / 2), "buffer error"},
      {"cut inside the checksum", good.substr(0, good.size() - 2), "buffer error"},
      {"header only", good.substr(0, 2), "buffer error"},
      {"preset dictionary", Deflate(packet, 15, "MsgType=MsgContent="), "need dictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream input(Body(c.payload));
    TVantrelMessage message = FullMessage();
    try {
      ReadCompressedRecord(input, message);
      ADD_FAILURE() << "no failure raised";
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message(), c.text);
      EXPECT_STREQ(e.ClassName(), "EZDecompressionError");
    }
    // A refused stream leaves the message exactly as it was before the call.
    EXPECT_TRUE(message == FullMessage());

    EXPECT_THROW(UnpackCompressedPacket(c.payload.data(), static_cast<int64_t>(c.payload.size())),
                 EZDecompressionError);

    const std::string body = Body(c.payload);
    reference::ByteInput slowInput(body);
    reference::TVantrelMessage slow;
    try {
      reference::ReadLogRecord(kCompressedFormatId, slowInput, slow);
      ADD_FAILURE() << "no failure raised by the reference";
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message(), c.text) << "reference";
    }

    // The failure must not leave anything behind for the next record.
    MemoryStream next(Body(good));
    TVantrelMessage after;
    ASSERT_TRUE(ReadCompressedRecord(next, after));
    EXPECT_TRUE(after == AsPacketRecord(packet));
  }
}

// Inflating stops as soon as the text is longer than the limit, whatever the rest of the stream
// holds, and fails as zlib does for damage that comes before that. A small limit stands for the
// real one. Small bombs are tried first by the whole-buffer inflater where it is built in,
// which must then not go past the limit either; one beyond its reach shows zlib's own stop. One
// inflater takes every case in turn, as a run's does, so later cases start from the larger
// buffers that earlier ones left, and nothing of a stopped stream stays behind.
TEST(CompressedRecordTest, InflatingStopsOnceTheTextIsLongerThanTheLimit) {
  constexpr std::size_t kSmall = 40000;
  constexpr std::size_t kLarge = std::size_t{65} << 20;  // past what the whole-buffer one tries
  const std::string small = test::DeflatedRun("", 'A', kSmall, "");
  const std::string large = test::DeflatedRun("<BOM>MsgText=", 'A', kLarge - 18, "<EOM>");
  // The run of one letter deflates to less than 1/500 of its inflated size.
  ASSERT_LT(large.size(), kLarge / 500);
  std::string damagedEnd = small;
  // Flipping a bit in the last byte damages the Adler-32 trailer, so only the final check fails.
  damagedEnd.back() = static_cast<char>(damagedEnd.back() ^ 0x01);
  // Dropping six bytes removes the four-byte trailer and two bytes of the compressed data.
  const std::string cutShort = small.substr(0, small.size() - 6);

  // SIZE_MAX serves as the mark that the case must raise, never as a real size.
  const std::size_t kFails = SIZE_MAX;
  const std::string kRange = "Range check error";
  struct Case {
    const char* name;
    // The cases hold references to the payload strings above, which outlive the array.
    const std::string& payload;
    std::size_t limit;
    std::size_t size;   // inflated bytes, or kFails
    std::string error;  // the failure's message then
  };
  const std::string empty = Compress("");
  const std::string gzip = Deflate(std::string(kSmall, 'A'), 31);
  const Case cases[] = {
      {"beyond the whole-buffer inflater, at the limit", large, kLarge, kLarge, ""},
      {"beyond the whole-buffer inflater, a byte over", large, kLarge - 1, kFails, kRange},
      {"at the limit", small, kSmall, kSmall, ""},
      {"a byte over the limit", small, kSmall - 1, kFails, kRange},
      {"far over the limit", small, 1000, kFails, kRange},
      {"anything over a limit of 0", small, 0, kFails, kRange},
      {"nothing, within a limit of 0", empty, 0, 0, ""},
      {"checksum damaged, within the limit", damagedEnd, kSmall, kFails, "data error"},
      {"checksum damaged, past the limit", damagedEnd, 1000, kFails, kRange},
      {"cut short, within the limit", cutShort, kSmall, kFails, "buffer error"},
      {"cut short, past the limit", cutShort, 1000, kFails, kRange},
      {"damaged before the limit", gzip, 1000, kFails, "data error"},
  };
  const std::string good = Compress(TransportBytes(FullMessage()));
  Inflater inflater;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const std::string_view text =
          inflater.Inflate(c.payload.data(), static_cast<int64_t>(c.payload.size()), c.limit);
      EXPECT_EQ(text.size(), c.size);
      EXPECT_EQ(text.find_first_not_of("<BOM>MsgText=AE"), std::string_view::npos);
    } catch (const EVantrelError& e) {
      EXPECT_EQ(e.Message(), c.error);
      // A limit overrun raises ERangeError, and every zlib failure raises EZDecompressionError.
      EXPECT_STREQ(e.ClassName(), c.error == kRange ? "ERangeError" : "EZDecompressionError");
      EXPECT_EQ(c.size, kFails);
    }
    try {
      EXPECT_EQ(reference::UnpackCompressedPacket(c.payload, c.limit).size(), c.size)
          << "reference";
    } catch (const EVantrelError& e) {
      EXPECT_EQ(e.Message(), c.error) << "reference";
      EXPECT_EQ(c.size, kFails) << "reference";
    }
    // After every case, including the failed ones, the same inflater must still inflate a good
    // stream correctly.
    EXPECT_EQ(inflater.Inflate(good.data(), static_cast<int64_t>(good.size()), 1000),
              TransportBytes(FullMessage()));
  }
}

TEST(CompressedRecordTest, RejectedFramingReadsNothingMore) {
  const std::string payload = Compress(TransportBytes(FullMessage()));
  struct Case {
    const char* name;
    std::string bytes;
    int64_t position;
  };
  const Case cases[] = {
      {"length cut short", "\x05\x00"s, 2},
      {"N = 0", Le32(0) + payload, 4},
      {"N = -1", Le32(-1) + payload, 4},
      {"N = -2147483648", Le32(INT32_MIN) + payload, 4},
      {"N one beyond the input", Le32(static_cast<int64_t>(payload.size()) + 1) + payload, 4},
      {"N = 2147483639, beyond the input", Le32(2147483639) + payload, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpyStream input(c.bytes);
    TVantrelMessage message = FullMessage();
    EXPECT_FALSE(ReadCompressedRecord(input, message));
    // Only the four length bytes are requested: a length of zero or less, or one that runs beyond
    // the known input, is refused before any payload read. With the cut-short length the read gets
    // only two bytes, so the position is 2.
    EXPECT_EQ(input.reads, std::vector<int64_t>{4});
    EXPECT_EQ(input.Position(), c.position);
    EXPECT_TRUE(message == FullMessage());

    reference::ByteInput slowInput(c.bytes);
    reference::TVantrelMessage slow;
    EXPECT_FALSE(reference::ReadLogRecord(kCompressedFormatId, slowInput, slow));
    EXPECT_EQ(static_cast<int64_t>(slowInput.Position()), c.position);
  }
}

TEST(CompressedRecordTest, LengthTooLargeForABufferIsARangeError) {
  // These lengths raise ERangeError although the input is short, whereas 2147483639 in the
  // previous test is only refused.
  for (int64_t length : {int64_t{2147483640}, int64_t{2147483647}}) {
    SCOPED_TRACE(length);
    SpyStream input(Le32(length) + "payload");
    TVantrelMessage message = FullMessage();
    try {
      ReadCompressedRecord(input, message);
      ADD_FAILURE() << "no failure raised";
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), "Range check error");
    }
    EXPECT_EQ(input.reads, std::vector<int64_t>{4});
    EXPECT_TRUE(message == FullMessage());

    const std::string bytes = Le32(length) + "payload";
    reference::ByteInput slowInput(bytes);
    reference::TVantrelMessage slow;
    EXPECT_THROW(reference::ReadLogRecord(kCompressedFormatId, slowInput, slow), ERangeError);
  }
}

TEST(CompressedRecordTest, StreamOfUnknownSizeLetsTheReadDecide) {
  const std::string packet = TransportBytes(FullMessage());
  const std::string payload = Compress(packet);

  SpyStream whole(Body(payload), /*sizeKnown=*/false);
  TVantrelMessage message;
  ASSERT_TRUE(ReadCompressedRecord(whole, message));
  EXPECT_TRUE(message == AsPacketRecord(packet));

  SpyStream cut(Body(payload).substr(0, 4 + payload.size() - 1), /*sizeKnown=*/false);
  TVantrelMessage untouched = FullMessage();
  EXPECT_FALSE(ReadCompressedRecord(cut, untouched));
  // With no size to compare against, the reader asks for the whole payload, gets one byte too few,
  // and returns false without touching the message.
  EXPECT_EQ(cut.reads, (std::vector<int64_t>{4, static_cast<int64_t>(payload.size())}));
  EXPECT_TRUE(untouched == FullMessage());
}

}  // namespace
}  // namespace vt
