#include "records/CompressedRecord.h"

#include <zlib.h>

#if defined(VT_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "platform/Memory.h"
#include "records/LogFormat.h"
#include "util/Coding.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {

namespace {

// Growth never asks for less than this, so small payloads do not double their way up from a
// few hundred bytes.
constexpr size_t kMinOutputSize = size_t{64} << 10;

[[noreturn]] void ThrowZlibError(int code) { throw EZDecompressionError(zError(code)); }

// A byte buffer whose contents survive growth and whose memory is reused from record to record,
// a large one in the system's largest pages (AllocateBuffer). Allocation failures are the tool's
// "Out of memory".
class ScratchBuffer {
 public:
  ScratchBuffer() = default;
  ScratchBuffer(const ScratchBuffer&) = delete;
  ScratchBuffer& operator=(const ScratchBuffer&) = delete;
  ~ScratchBuffer() { Release(); }

  unsigned char* Data() { return data_; }
  size_t Capacity() const { return capacity_; }

  // At least `size` bytes; the old contents are not needed.
  void EnsureFresh(size_t size) {
    if (!TryEnsureFresh(size)) throw EOutOfMemory();
  }

  // At least `size` bytes, the old contents not needed; false, and nothing held, when the memory
  // cannot be had.
  bool TryEnsureFresh(size_t size) {
    if (size <= capacity_) return true;
    Release();
    try {
      data_ = reinterpret_cast<unsigned char*>(AllocateBuffer(size));
    } catch (const std::bad_alloc&) {
      return false;
    }
    capacity_ = size;
    return true;
  }

  // At least `size` bytes, keeping the contents.
  void Grow(size_t size) {
    if (size <= capacity_) return;
    unsigned char* const grown = Allocate(size);
    if (capacity_ > 0) std::memcpy(grown, data_, capacity_);
    Release();
    data_ = grown;
    capacity_ = size;
  }

  void Release() {
    FreeBuffer(reinterpret_cast<char*>(data_), capacity_);
    data_ = nullptr;
    capacity_ = 0;
  }

  void Trim(size_t retained) {
    if (capacity_ > retained) Release();
  }

 private:
  static unsigned char* Allocate(size_t size) {
    try {
      return reinterpret_cast<unsigned char*>(AllocateBuffer(size));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }

  unsigned char* data_ = nullptr;
  size_t capacity_ = 0;
};

}  // namespace

// The inflate state, reset for every payload instead of being set up and torn down each time;
// the buffers are kept for the same reason.
class Inflater::State {
 public:
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (initialized_) inflateEnd(&stream_);
#if defined(VT_HAVE_LIBDEFLATE)
    if (decompressor_ != nullptr) libdeflate_free_decompressor(decompressor_);
#endif
  }

  // Inflates the zlib stream at the start of `payload` into Output(); returns the number of
  // inflated bytes. Throws ERangeError as soon as they are more than `limit`, having held no
  // more than `limit` + 1 of them.
  size_t Inflate(const unsigned char* payload, uint64_t size, size_t limit);

  ScratchBuffer& Output() { return output_; }

  void Trim(size_t retained) { output_.Trim(retained); }

 private:
  z_stream* ResetStream();
  bool InflateWhole(const unsigned char* payload, uint64_t size, size_t limit, size_t* produced);

  z_stream stream_{};
  bool initialized_ = false;
#if defined(VT_HAVE_LIBDEFLATE)
  libdeflate_decompressor* decompressor_ = nullptr;
#endif
  ScratchBuffer output_;
};

z_stream* Inflater::State::ResetStream() {
  if (initialized_) {
    if (inflateReset(&stream_) == Z_OK) return &stream_;
    inflateEnd(&stream_);
    initialized_ = false;
  }
  stream_ = z_stream{};
  int result = inflateInit(&stream_);
  if (result != Z_OK) ThrowZlibError(result);
  initialized_ = true;
  return &stream_;
}

// Inflates the payload in one call of the whole-buffer inflater; false when it is not there, it
// refuses the stream, or the output would be too large for it or for `limit`. zlib then inflates
// the payload afresh, so that every refused payload fails with zlib's own error (a text beyond
// the limit too), and every payload that zlib takes but the other does not is still taken.
bool Inflater::State::InflateWhole(const unsigned char* payload, uint64_t size, size_t limit,
                                   size_t* produced) {
#if defined(VT_HAVE_LIBDEFLATE)
  // A whole-buffer inflater does a payload in about half zlib's time. It has to guess the output
  // size and starts again with twice the room when that was too small; it is tried up to this
  // much room, and never with more than the limit.
  constexpr size_t kMaxWholeOutput = size_t{64} << 20;
  if (decompressor_ == nullptr) {
    decompressor_ = libdeflate_alloc_decompressor();
    if (decompressor_ == nullptr) return false;
  }
  if (size > kMaxWholeOutput) return false;
  for (size_t room = std::max(kMinOutputSize, static_cast<size_t>(size) * 4);
       room <= kMaxWholeOutput; room *= 2) {
    const size_t usable = std::min(room, limit);
    // A byte at least, so that there is a buffer even for a limit of 0.
    if (!output_.TryEnsureFresh(std::max<size_t>(usable, 1))) return false;
    size_t consumed = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(decompressor_, payload, static_cast<size_t>(size),
                                      output_.Data(), usable, &consumed, produced);
    if (result == LIBDEFLATE_SUCCESS) return true;
    if (result != LIBDEFLATE_INSUFFICIENT_SPACE || usable == limit) return false;
  }
  return false;
#else
  static_cast<void>(payload);
  static_cast<void>(size);
  static_cast<void>(limit);
  static_cast<void>(produced);
  return false;
#endif
}

size_t Inflater::State::Inflate(const unsigned char* payload, uint64_t size, size_t limit) {
  size_t whole = 0;
  if (InflateWhole(payload, size, limit, &whole)) return whole;

  constexpr uint64_t kMaxChunk = std::numeric_limits<uInt>::max();
  z_stream* stream = ResetStream();

  // Room for one byte more than the limit at most: that byte tells a text beyond it. The buffer
  // doubles up to half that room and then takes all of it, so that it never holds more than the
  // room, not even while its bytes are copied into the grown one.
  const size_t mostRoom = std::min(limit, std::numeric_limits<size_t>::max() - 1) + 1;
  const size_t halfRoom = std::max<size_t>(mostRoom / 2, 1);
  // The first guess is the payload rounded up to 256 bytes, in 64 bits so that lengths near
  // 2 GiB do not wrap.
  const uint64_t step = (size + 255) & ~uint64_t{255};
  output_.EnsureFresh(
      static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(step, kMinOutputSize), halfRoom)));

  // Positions are tracked here rather than through total_in/total_out, which are only 32 bits
  // wide on some platforms.
  uint64_t consumed = 0;
  size_t produced = 0;
  stream->next_in = const_cast<Bytef*>(payload);
  stream->avail_in = 0;
  for (;;) {
    if (stream->avail_in == 0 && consumed < size) {
      stream->avail_in = static_cast<uInt>(std::min(size - consumed, kMaxChunk));
      consumed += stream->avail_in;
    }
    // A buffer kept from an earlier payload may be larger than the room; one that is full is
    // smaller, since no more than the limit has been inflated.
    if (produced == output_.Capacity()) {
      const size_t held = output_.Capacity();
      output_.Grow(held < halfRoom ? std::min(held * 2, halfRoom) : mostRoom);
    }
    const size_t space =
        std::min<size_t>(std::min(output_.Capacity(), mostRoom) - produced, kMaxChunk);
    stream->next_out = output_.Data() + produced;
    stream->avail_out = static_cast<uInt>(space);

    const int result = inflate(stream, Z_NO_FLUSH);
    produced += space - stream->avail_out;
    // Whatever else the call came to, the text had grown too long first.
    if (produced > limit) throw ERangeError();
    if (result == Z_STREAM_END) return produced;
    if (result == Z_OK) continue;
    // There is always output space when inflate runs, so Z_BUF_ERROR means the payload ran out
    // before its stream ended. Like Z_NEED_DICT (no dictionary can be supplied), no further call
    // could make progress.
    ThrowZlibError(result);
  }
}

bool ReadCompressedRecord(LogStream& input, TVantrelMessage& message) {
  unsigned char lengthBytes[kLengthSize];
  if (input.Read(lengthBytes, kLengthSize) != kLengthSize) return false;
  int64_t length = DecodeSigned32(lengthBytes);
  if (length <= 0) return false;
  // A longer payload's buffer size cannot be represented: a range failure, not a refused record.
  if (length > kMaxCompressedLength) throw ERangeError();
  // A length beyond the end of the input cannot be met; refusing it before allocating keeps a
  // damaged length from costing up to 2 GiB. When the size cannot be told, the read decides.
  if (!input.CanRead(length) && input.Size() >= 0) return false;

  ScratchBuffer payload;
  payload.EnsureFresh(static_cast<size_t>(length));
  if (input.Read(payload.Data(), length) != length) return false;
  Inflater inflater;
  message.SetAsTransportPacketUtf8(inflater.Inflate(payload.Data(), length));
  return true;
}

Inflater::Inflater() : state_(std::make_unique<State>()) {}

Inflater::~Inflater() = default;

std::string_view Inflater::Inflate(const void* payload, int64_t size, std::size_t limit) {
  if (size < 0) throw ERangeError();
  inflated_ = true;
  const size_t inflated = state_->Inflate(static_cast<const unsigned char*>(payload),
                                          static_cast<uint64_t>(size), limit);
  return {reinterpret_cast<const char*>(state_->Output().Data()), inflated};
}

void Inflater::TrimState(std::size_t retained) { state_->Trim(retained); }

std::string UnpackCompressedPacket(const void* payload, int64_t size) {
  Inflater inflater;
  return std::string(inflater.Inflate(payload, size));
}

}  // namespace vt
