// Zlib streams of texts that are mostly one byte repeated: decompression bombs of any size, made
// in a moment and in little memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vt::test {

namespace detail {

inline std::string DeflateStep(z_stream& stream, std::string_view bytes, int flush) {
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  char buffer[1 << 16];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    if (deflate(&stream, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (stream.avail_out == 0 || stream.avail_in > 0);
  return out;
}

}  // namespace detail

// The zlib stream (best compression) of `head`, then `count` times `fill`, then `tail`. The run
// is deflated one mebibyte at a time up to a flush point, and that block, whose matches reach
// back into nothing but the run, stands for every further mebibyte of it; the checksum is
// computed for the whole text.
inline std::string DeflatedRun(std::string_view head, char fill, uint64_t count,
                               std::string_view tail) {
  constexpr uint64_t kChunk = uint64_t{1} << 20;
  const std::string chunk(kChunk, fill);
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  std::string out = detail::DeflateStep(stream, head, Z_NO_FLUSH);
  uLong check = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.data()),
                        static_cast<uInt>(head.size()));
  const uLong chunkCheck =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.data()), kChunk);
  uint64_t left = count;
  if (left >= 2 * kChunk) {
    // The first mebibyte follows the head; the second is the block that repeats.
    out += detail::DeflateStep(stream, chunk, Z_SYNC_FLUSH);
    const std::string repeated = detail::DeflateStep(stream, chunk, Z_SYNC_FLUSH);
    check = adler32_combine(check, chunkCheck, kChunk);
    left -= kChunk;
    for (; left >= kChunk; left -= kChunk) {
      out += repeated;
      check = adler32_combine(check, chunkCheck, kChunk);
    }
  }
  for (; left > 0;) {
    const uint64_t n = left < kChunk ? left : kChunk;
    const std::string_view part(chunk.data(), n);
    out += detail::DeflateStep(stream, part, Z_NO_FLUSH);
    check = adler32(check, reinterpret_cast<const Bytef*>(part.data()), static_cast<uInt>(n));
    left -= n;
  }
  out += detail::DeflateStep(stream, tail, Z_FINISH);
  deflateEnd(&stream);
  check =
      adler32(check, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size()));
  // The trailer: the whole text's Adler-32, big-endian.
  for (int i = 0; i < 4; ++i) {
    out[out.size() - 4 + i] = static_cast<char>(check >> (24 - 8 * i));
  }
  return out;
}

}  // namespace vt::test
