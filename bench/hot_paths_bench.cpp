// The split's hot paths measured alone, on seeded sample data: the packet text read into a
// message record and written from it, the UTF conversions, the integer syntax, inflating a
// payload, and whole records of each form read and written again through block buffers as the
// split run does (without the operating system).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSinks.h"
#include "message/PacketText.h"
#include "message/VantrelMessage.h"
#include "records/BufferedStream.h"
#include "records/CompressedRecord.h"
#include "records/LogRecord.h"
#include "records/RecordCopy.h"
#include "tools/SampleLog.h"
#include "util/Coding.h"
#include "util/IntegerSyntax.h"
#include "util/TextScan.h"
#include "util/Utf.h"

namespace vt {
namespace {

constexpr uint64_t kSeed = 7;

std::vector<TVantrelMessage> SampleMessages(MessageSize size, std::size_t count) {
  SampleRandom random(kSeed);
  SampleMessageMaker maker(random, size);
  std::vector<TVantrelMessage> messages;
  messages.reserve(count);
  for (std::size_t i = 0; i < count; ++i) messages.push_back(maker.Next(std::size_t{4} << 20));
  return messages;
}

const std::vector<TVantrelMessage>& TinyMessages() {
  static const std::vector<TVantrelMessage> messages = SampleMessages(MessageSize::kTiny, 4096);
  return messages;
}

const std::vector<std::u16string>& TinyPackets() {
  static const std::vector<std::u16string> packets = [] {
    std::vector<std::u16string> result;
    for (const TVantrelMessage& m : TinyMessages()) result.push_back(m.AsTransportPacket());
    return result;
  }();
  return packets;
}

// ---------------------------------------------------------------------------------------------
// The transport packet

void BM_TransportPacketAssign(benchmark::State& state) {
  const std::vector<std::u16string>& packets = TinyPackets();
  TVantrelMessage message;
  std::size_t i = 0;
  for (auto _ : state) {
    message.SetAsTransportPacket(packets[i]);
    benchmark::DoNotOptimize(message);
    if (++i == packets.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("ns per record; ~300-byte packets");
}
BENCHMARK(BM_TransportPacketAssign);

void BM_TransportPacketRead(benchmark::State& state) {
  const std::vector<TVantrelMessage>& messages = TinyMessages();
  std::u16string out;
  std::size_t i = 0;
  for (auto _ : state) {
    messages[i].GetAsTransportPacket(out);
    benchmark::DoNotOptimize(out.data());
    if (++i == messages.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("ns per record; ~300-byte packets");
}
BENCHMARK(BM_TransportPacketRead);

// ---------------------------------------------------------------------------------------------
// UTF conversions

// About 1 MiB of text: plain ASCII, or the sample messages' packet texts (mostly ASCII, with
// Latin, Greek, CJK letters and characters outside the BMP).
std::u16string ConversionText(bool ascii) {
  std::u16string text;
  const std::vector<std::u16string>& packets = TinyPackets();
  for (std::size_t i = 0; text.size() < (std::size_t{1} << 20); ++i) {
    const std::u16string& packet = packets[i % packets.size()];
    if (!ascii) {
      text.append(packet);
      continue;
    }
    for (char16_t c : packet) text.push_back(c < 0x80 ? c : u'?');
  }
  return text;
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string bytes = Utf16ToUtf8(ConversionText(state.range(0) != 0));
  std::u16string out;
  for (auto _ : state) {
    Utf8ToUtf16(bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes.size()));
  state.SetLabel(state.range(0) != 0 ? "ASCII, per UTF-8 byte" : "mixed, per UTF-8 byte");
}
BENCHMARK(BM_Utf8ToUtf16)->Arg(1)->Arg(0);

void BM_Utf16ToUtf8(benchmark::State& state) {
  const std::u16string text = ConversionText(state.range(0) != 0);
  const int64_t bytes = static_cast<int64_t>(Utf16ToUtf8(text).size());
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendUtf16AsUtf8(text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.SetLabel(state.range(0) != 0 ? "ASCII, per UTF-8 byte" : "mixed, per UTF-8 byte");
}
BENCHMARK(BM_Utf16ToUtf8)->Arg(1)->Arg(0);

// ---------------------------------------------------------------------------------------------
// Integer syntax

void BM_IntegerSyntax(benchmark::State& state) {
  // What packet texts carry (types, ids, dates, times, colours) and the other forms the rule
  // takes.
  static const std::u16string texts[] = {u"0",         u"7",          u"1000",     u"739306",
                                         u"56053231",  u"4127882151", u"16777215", u"-16777201",
                                         u"$7FFFFFFF", u"  +0x1F",    u"12a",      u""};
  std::size_t i = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    if (state.range(0) == 32) {
      sum += ParseInt32(texts[i]).value_or(0);
    } else {
      sum += ParseInt64(texts[i]).value_or(0);
    }
    if (++i == std::size(texts)) i = 0;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel("ns per text");
}
BENCHMARK(BM_IntegerSyntax)->Arg(32)->Arg(64);

// ---------------------------------------------------------------------------------------------
// Inflating a payload

std::string Deflate(const std::string& bytes, int level) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), level);
  out.resize(size);
  return out;
}

void BM_InflatePayload(benchmark::State& state) {
  // range(0): 0 for a ~300-byte packet, 1 for one of about 1 MiB.
  const TVantrelMessage message =
      state.range(0) == 0 ? TinyMessages()[0] : SampleMessages(MessageSize::kHuge, 1)[0];
  const std::string packet = Utf16ToUtf8(message.AsTransportPacket());
  const std::string payload = Deflate(packet, 6);
  for (auto _ : state) {
    std::string inflated =
        UnpackCompressedPacket(payload.data(), static_cast<int64_t>(payload.size()));
    benchmark::DoNotOptimize(inflated.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(packet.size()));
  state.SetLabel(state.range(0) == 0 ? "~300-byte packet, per inflated byte"
                                     : "~1 MiB packet, per inflated byte");
}
BENCHMARK(BM_InflatePayload)->Arg(0)->Arg(1);

// ---------------------------------------------------------------------------------------------
// Whole records, as the split run handles them

// Bytes in memory read as a stream, from the start again after Rewind().
class ViewStream : public LogStream {
 public:
  explicit ViewStream(const std::string& bytes) : bytes_(bytes) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min(count, Size() - position_);
    if (n <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() override { return position_; }
  bool Truncate(int64_t) override { return false; }

 private:
  const std::string& bytes_;
  int64_t position_ = 0;
};

std::string SampleLogBytes(RecordMix mix, MessageSize size, int64_t bytes, int64_t* records) {
  SampleLogOptions options;
  options.seed = kSeed;
  options.targetBytes = bytes;
  options.mix = mix;
  options.messageSize = size;
  MemoryStream stream;
  std::vector<SampleLogRecord> written;
  WriteSampleLog(options, stream, &written);
  *records = static_cast<int64_t>(written.size());
  return stream.Bytes();
}

// The split run's loop over a log in memory, into a part that keeps nothing. `throughMessage`
// takes every record through the message record (the way of records that are not in the
// writer's form) instead of the split's record step.
void SplitRecords(benchmark::State& state, bool throughMessage) {
  const auto mix = static_cast<RecordMix>(state.range(0));
  const auto size = static_cast<MessageSize>(state.range(1));
  int64_t records = 0;
  const std::string log =
      SampleLogBytes(mix, size, size == MessageSize::kHuge ? 16 << 20 : 8 << 20, &records);
  bench::NoLines console;
  TVantrelMessage message;
  RecordScratch scratch;
  for (auto _ : state) {
    ViewStream source(log);
    BufferedReader input(source);
    bench::CountingSink sink;
    BufferedWriter output(sink);
    while (input.CanRead(1)) {
      if (!throughMessage) {
        if (TakeRecord(input, message, scratch, output, console).kind ==
            RecordTaken::Kind::kUnreadable) {
          break;
        }
        continue;
      }
      const unsigned char* formatField = input.Peek(4);
      if (formatField == nullptr) break;
      const uint32_t formatId = DecodeFixed32(formatField);
      input.Skip(4);
      message.Clear();
      if (!ReadLogRecord(formatId, input, message)) break;
      WriteLogRecord(message, output, console);
    }
    output.Flush();
    benchmark::DoNotOptimize(sink.Size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * records);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(log.size()));
  static const char* const kMixNames[] = {"packet", "fixed", "compressed", "all"};
  static const char* const kSizeNames[] = {"tiny", "small", "mixed", "large", "huge"};
  state.SetLabel(std::string(kMixNames[state.range(0)]) + " records, " +
                 kSizeNames[state.range(1)] + " messages");
}

void ApplyLogs(benchmark::internal::Benchmark* b) {
  const auto args = [b](RecordMix mix, MessageSize size) {
    b->Args({static_cast<int64_t>(mix), static_cast<int64_t>(size)});
  };
  args(RecordMix::kPacket, MessageSize::kTiny);
  args(RecordMix::kFixed, MessageSize::kTiny);
  args(RecordMix::kCompressed, MessageSize::kSmall);
  args(RecordMix::kPacket, MessageSize::kHuge);
  b->Unit(benchmark::kMillisecond);
}

// range(0): the record mix; range(1): the message size.
void BM_SplitRecords(benchmark::State& state) { SplitRecords(state, false); }
BENCHMARK(BM_SplitRecords)->Apply(ApplyLogs);

void BM_SplitRecordsThroughMessage(benchmark::State& state) { SplitRecords(state, true); }
BENCHMARK(BM_SplitRecordsThroughMessage)->Apply(ApplyLogs);

// A payload's packet text read into views and written again: range(0) 0 for one ~300-byte packet
// over and over, 1 for one ~1 MiB packet, 2 for 4096 different ~300-byte packets in turn (the
// branches and the values change from one to the next, as in a log), 3 for the same 4096
// messages as another writer may write them.
void BM_PacketTextReadWrite(benchmark::State& state) {
  std::vector<std::string> packets;
  if (state.range(0) <= 1) {
    const TVantrelMessage message =
        state.range(0) == 0 ? TinyMessages()[0] : SampleMessages(MessageSize::kHuge, 1)[0];
    message.AppendTransportPacketUtf8(packets.emplace_back());
  } else {
    SampleRandom random(kSeed);
    for (const TVantrelMessage& message : TinyMessages()) {
      if (state.range(0) == 3) {
        packets.push_back(OtherFormPacket(message, random));
      } else {
        message.AppendTransportPacketUtf8(packets.emplace_back());
      }
    }
  }
  std::size_t most = 0;
  int64_t bytes = 0;
  for (const std::string& packet : packets) {
    most = std::max(most, packet.size());
    bytes += static_cast<int64_t>(packet.size());
  }
  std::string out(2 * most + 512, '\0');
  std::size_t i = 0;
  for (auto _ : state) {
    PacketFields fields;
    ReadPacketText(packets[i], fields);
    benchmark::DoNotOptimize(WritePacketText(fields, true, out.data()));
    if (++i == packets.size()) i = 0;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes /
                          static_cast<int64_t>(packets.size()));
  static const char* const kLabels[] = {"one ~300-byte packet", "~1 MiB packet",
                                        "~300-byte packets", "~300-byte packets, other form"};
  state.SetLabel(kLabels[state.range(0)]);
}
BENCHMARK(BM_PacketTextReadWrite)->DenseRange(0, 3);

// The block-wise scans of each width over 1 MiB of packet text: range(0) the width in bytes,
// range(1) 0 for the UTF-8 check, 1 for the quote-cause scan (run from cause to cause).
void BM_TextScans(benchmark::State& state) {
  const TextScans* chosen = nullptr;
  for (const TextScans* scans : RunnableTextScans()) {
    if (static_cast<int64_t>(scans->width) == state.range(0)) chosen = scans;
  }
  if (chosen == nullptr) {
    state.SkipWithError("width not runnable here");
    return;
  }
  std::string text;
  while (text.size() < (std::size_t{1} << 20)) text += Utf16ToUtf8(TinyPackets()[text.size() % 97]);
  const char* const end = text.data() + text.size();
  for (auto _ : state) {
    if (state.range(1) == 0) {
      benchmark::DoNotOptimize(chosen->isValidUtf8(text.data(), end));
    } else {
      for (const char* p = text.data(); p != end; p = chosen->findQuoteCause(p + 1, end)) {
        benchmark::DoNotOptimize(p);
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_TextScans)->ArgsProduct({{1, 16, 32}, {0, 1}});

}  // namespace
}  // namespace vt

BENCHMARK_MAIN();
