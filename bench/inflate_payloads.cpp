// vt_inflate_payloads: the time that zlib alone needs for the compressed payloads of a log.
//
//   vt_inflate_payloads LOG.vtl [REPEATS] [--whole-buffer-only]
//
// The whole log is read into memory first; then every compressed packet record's payload is
// inflated into one reused buffer by one reused inflate state, and only that loop is timed. The
// best of REPEATS passes (default 1) is printed as "inflate_seconds S payloads N in_bytes I
// out_bytes O". It is the floor that zlib sets for the split of a compressed log. Where the
// whole-buffer inflater is built in, the same payloads are also timed with it, printed as
// "whole_buffer_seconds S". With --whole-buffer-only the zlib passes are left out, so that an
// instruction count of the program is the whole-buffer inflater's (bench/instructions.sh).
#include <zlib.h>

#if defined(VT_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "platform/Process.h"
#include "records/BufferedStream.h"
#include "records/FixedRecord.h"
#include "records/LogFormat.h"
#include "records/LogRecord.h"
#include "util/Coding.h"

namespace {

struct Payload {
  int64_t offset;
  int64_t size;
};

// Finds the compressed payloads; stops at the first record that cannot be walked over.
std::vector<Payload> FindPayloads(const std::string& log) {
  std::vector<Payload> payloads;
  const auto size = static_cast<int64_t>(log.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(log.data());
  int64_t at = 0;
  while (size - at >= vt::kFrameSize) {
    const uint32_t formatId = vt::DecodeFixed32(bytes + at);
    int64_t body = 0;
    if (formatId == vt::kPacketFormatId || formatId == vt::kCompressedFormatId) {
      const int64_t length = vt::DecodeSigned32(bytes + at + vt::kLengthOffset);
      if (length <= 0 || length > size - at - vt::kFrameSize) break;
      if (formatId == vt::kCompressedFormatId) payloads.push_back({at + vt::kFrameSize, length});
      body = vt::kLengthSize + length;
    } else if (formatId == vt::kFixedFormatId || formatId == vt::kFixedFormatIdAlt) {
      if (size - at - vt::kFormatIdSize < static_cast<int64_t>(vt::fixed::kHeaderSize)) break;
      const int64_t textLength =
          vt::DecodeSigned32(bytes + at + vt::kFormatIdSize + vt::fixed::kTextLengthOffset);
      const int64_t detailsLength =
          vt::DecodeSigned32(bytes + at + vt::kFormatIdSize + vt::fixed::kDetailsLengthOffset);
      if (textLength < 0 || detailsLength < 0) break;
      body = static_cast<int64_t>(vt::fixed::kHeaderSize + vt::fixed::kTrailerSize) + textLength +
             detailsLength;
    } else {
      break;
    }
    at += vt::kFormatIdSize + body;
  }
  return payloads;
}

}  // namespace

int main(int argc, char** argv) {
  bool zlibPasses = true;
  if (argc >= 3 && std::string(argv[argc - 1]) == "--whole-buffer-only") {
    zlibPasses = false;
    --argc;
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: vt_inflate_payloads LOG.vtl [REPEATS] [--whole-buffer-only]\n");
    return 2;
  }
  const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 1;

  vt::StartProcess();
  vt::Env& env = vt::DefaultEnv();
  std::string log;
  {
    std::unique_ptr<vt::File> file = env.OpenInput(env.FullPath(argv[1]));
    vt::BufferedReader reader(*file);
    log.resize(static_cast<std::size_t>(reader.Size()));
    log.resize(static_cast<std::size_t>(reader.Read(log.data(), static_cast<int64_t>(log.size()))));
  }
  const std::vector<Payload> payloads = FindPayloads(log);

  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return 1;
  std::vector<unsigned char> out(1 << 20);
  double best = 0;
  uint64_t inBytes = 0;
  uint64_t outBytes = 0;
  for (int pass = 0; zlibPasses && pass < repeats; ++pass) {
    inBytes = 0;
    outBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const Payload& payload : payloads) {
      inflateReset(&stream);
      stream.next_in = reinterpret_cast<Bytef*>(log.data() + payload.offset);
      stream.avail_in = static_cast<uInt>(payload.size);
      int result = Z_OK;
      while (result == Z_OK) {
        if (stream.total_out == out.size()) out.resize(out.size() * 2);
        stream.next_out = out.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        result = inflate(&stream, Z_NO_FLUSH);
      }
      if (result != Z_STREAM_END) {
        std::fprintf(stderr, "vt_inflate_payloads: payload at %lld: %s\n",
                     static_cast<long long>(payload.offset), zError(result));
        return 1;
      }
      inBytes += static_cast<uint64_t>(payload.size);
      outBytes += stream.total_out;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pass == 0 || seconds < best) best = seconds;
  }
  inflateEnd(&stream);
  if (zlibPasses) {
    std::printf("inflate_seconds %.4f payloads %zu in_bytes %llu out_bytes %llu\n", best,
              payloads.size(), static_cast<unsigned long long>(inBytes),
                static_cast<unsigned long long>(outBytes));
  }

#if defined(VT_HAVE_LIBDEFLATE)
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  if (decompressor == nullptr) return 1;
  for (int pass = 0; pass < repeats; ++pass) {
    const auto start = std::chrono::steady_clock::now();
    for (const Payload& payload : payloads) {
      std::size_t consumed = 0;
      std::size_t produced = 0;
      libdeflate_result result = LIBDEFLATE_INSUFFICIENT_SPACE;
      while (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
        result = libdeflate_zlib_decompress_ex(decompressor, log.data() + payload.offset,
                                               static_cast<std::size_t>(payload.size), out.data(),
                                               out.size(), &consumed, &produced);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE) out.resize(out.size() * 2);
      }
      if (result != LIBDEFLATE_SUCCESS) {
        std::fprintf(stderr, "vt_inflate_payloads: payload at %lld refused\n",
                     static_cast<long long>(payload.offset));
        return 1;
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pass == 0 || seconds < best) best = seconds;
  }
  libdeflate_free_decompressor(decompressor);
  std::printf("whole_buffer_seconds %.4f\n", best);
#endif
  return 0;
}
