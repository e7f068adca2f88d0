// Compressed payloads inflate exactly as zlib alone inflates them, whichever inflater does the
// work: the same bytes for every stream that zlib takes, zlib's own error for every stream that
// it refuses. Held against a plain zlib inflate on sound streams of every kind and on streams
// with flipped bits, changed bytes, cut ends and trailing bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "records/CompressedRecord.h"
#include "reference/ReferenceRecords.h"
#include "util/Errors.h"

namespace vt {
namespace {

// zlib alone, as the record reader used it before any other inflater: the whole payload in, the
// output grown as needed; the error's text when the stream is refused, and "Range check error"
// when it has put out more than `limit` bytes, whatever it came to after them.
std::string ZlibInflate(const std::string& payload, bool* refused, std::size_t limit = SIZE_MAX) {
  z_stream stream{};
  inflateInit(&stream);
  std::string out(64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data()));
  stream.avail_in = static_cast<uInt>(payload.size());
  std::size_t produced = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (produced == out.size()) out.resize(out.size() * 2);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    stream.avail_out = static_cast<uInt>(out.size() - produced);
    result = inflate(&stream, Z_NO_FLUSH);
    produced = out.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  *refused = result != Z_STREAM_END || produced > limit;
  if (produced > limit) return "Range check error";
  if (*refused) return zError(result);
  out.resize(produced);
  return out;
}

std::string Inflated(const std::string& payload, bool* refused) {
  try {
    *refused = false;
    return UnpackCompressedPacket(payload.data(), static_cast<int64_t>(payload.size()));
  } catch (const EZDecompressionError& failure) {
    *refused = true;
    return failure.Message();
  }
}

std::string InflatedWithin(Inflater& inflater, const std::string& payload, std::size_t limit,
                           bool* refused) {
  try {
    *refused = false;
    return std::string(
        inflater.Inflate(payload.data(), static_cast<int64_t>(payload.size()), limit));
  } catch (const EVantrelError& failure) {
    *refused = true;
    return failure.Message();
  }
}

std::string Deflated(const std::string& bytes, int level, int strategy) {
  z_stream stream{};
  deflateInit2(&stream, level, Z_DEFLATED, 15, 8, strategy);
  std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Texts that give stored, fixed and dynamic blocks, long matches and none.
std::string SampleText(std::mt19937& random) {
  static const char* const words[] = {"MsgType=", "|",   "\"",      "Überweisung ",
                                      "データ",   "0",   "1234567", "  ",
                                      "\r\n",     "abc", "<EOM>",   "\xF0\x9F\x98\x80"};
  std::string text;
  const std::size_t length = random() % 3 == 0 ? random() % 40 : random() % 2000;
  while (text.size() < length) {
    if (random() % 10 == 0) {
      text += static_cast<char>(random() % 256);
    } else {
      text += words[random() % std::size(words)];
    }
  }
  return text;
}

void ExpectAgreement(const std::string& payload, int* taken) {
  bool zlibRefused = false;
  bool refused = false;
  const std::string expected = ZlibInflate(payload, &zlibRefused);
  const std::string got = Inflated(payload, &refused);
  ASSERT_EQ(refused, zlibRefused) << testing::PrintToString(payload);
  ASSERT_TRUE(got == expected) << testing::PrintToString(payload);
  if (!refused) ++*taken;
}

TEST(InflateAgreement, SoundStreamsOfEveryKindInflateAsZlibInflatesThem) {
  std::mt19937 random(21);
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int taken = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = SampleText(random);
    const int level = static_cast<int>(random() % 10);
    const int strategy = strategies[random() % std::size(strategies)];
    ExpectAgreement(Deflated(text, level, strategy) + (i % 3 == 0 ? "trailing" : ""), &taken);
  }
  EXPECT_EQ(taken, 2000);
}

TEST(InflateAgreement, DamagedStreamsInflateOrFailAsZlibDoes) {
  std::mt19937 random(22);
  int taken = 0;
  for (int i = 0; i < 60000; ++i) {
    std::string payload = Deflated(SampleText(random), static_cast<int>(random() % 10),
                                   random() % 4 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
    switch (random() % 5) {
      case 0:
      case 1:  // flipped bits, most of them early, where the block headers are
        for (auto flips = 1 + random() % 3; flips > 0; --flips) {
          const std::size_t at = random() % 2 == 0
                                     ? random() % std::min<std::size_t>(payload.size(), 40)
                                     : random() % payload.size();
          payload[at] = static_cast<char>(payload[at] ^ (1 << (random() % 8)));
        }
        break;
      case 2:  // a changed byte
        payload[random() % payload.size()] = static_cast<char>(random() % 256);
        break;
      case 3:  // cut off
        payload.resize(random() % payload.size());
        break;
      default:  // a damaged header or check value
        payload[random() % 2 == 0 ? random() % 2 : payload.size() - 1 - random() % 4] =
            static_cast<char>(random() % 256);
        break;
    }
    ExpectAgreement(payload, &taken);
  }
  // Some damage leaves a stream that still inflates (a flipped bit in stored data, say).
  EXPECT_GT(taken, 100);
}

// Under a limit, sound and damaged streams inflate, or fail, as zlib does when it is stopped once
// it has put out more than the limit: the whole-buffer inflater neither takes a text beyond the
// limit nor stops one that zlib would refuse first. The limits fall around the texts' lengths.
TEST(InflateAgreement, StreamsInflateWithinALimitAsZlibDoes) {
  std::mt19937 random(23);
  Inflater inflater;
  int taken = 0;
  int stopped = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = SampleText(random);
    std::string payload = Deflated(text, static_cast<int>(random() % 10),
                                   random() % 4 == 0 ? Z_FIXED : Z_DEFAULT_STRATEGY);
    if (random() % 2 == 0) {
      payload[random() % payload.size()] = static_cast<char>(random() % 256);
    }
    const std::size_t limit = random() % 4 == 0 ? text.size() : random() % (text.size() + 2);
    bool zlibRefused = false;
    bool refused = false;
    const std::string expected = ZlibInflate(payload, &zlibRefused, limit);
    const std::string got = InflatedWithin(inflater, payload, limit, &refused);
    ASSERT_EQ(refused, zlibRefused) << limit << " " << testing::PrintToString(payload);
    ASSERT_TRUE(got == expected) << limit << " " << testing::PrintToString(payload);
    std::string byReference;
    try {
      byReference = reference::UnpackCompressedPacket(payload, limit);
    } catch (const EVantrelError& failure) {
      byReference = failure.Message();
    }
    ASSERT_TRUE(byReference == expected) << limit << " " << testing::PrintToString(payload);
    if (!refused) ++taken;
    if (got == "Range check error") ++stopped;
  }
  EXPECT_GT(taken, 1000);
  EXPECT_GT(stopped, 1000);
}

// A payload that inflates to more than the whole-buffer inflater tries is inflated into memory
// that grows, from a size that the allocator hands out to ones that the system maps: every byte
// is kept on the way, and a stream damaged near its end still fails as zlib's does.
TEST(InflateAgreement, PayloadsThatInflateBeyondSixtyFourMiBKeepEveryByte) {
  std::string text(std::size_t{80} << 20, 'a');
  for (std::size_t at = 0; at + 8 <= text.size(); at += 4096) {
    const uint64_t stamp = at * 0x9E3779B97F4A7C15ull;
    for (int k = 0; k < 8; ++k) text[at + k] = static_cast<char>(stamp >> (8 * k));
  }
  const std::string payload = Deflated(text, 1, Z_DEFAULT_STRATEGY);
  bool refused = true;
  const std::string inflated = Inflated(payload, &refused);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(inflated == text) << inflated.size() << " bytes against " << text.size();
  int taken = 0;
  ExpectAgreement(payload.substr(0, payload.size() - 100), &taken);
  EXPECT_EQ(taken, 0);
}

}  // namespace
}  // namespace vt
