// The split on every core: this thread reads the input and cuts it into batches of whole records,
// worker threads convert the batches, and this thread writes them strictly in input order, the
// way the records would have been written one by one. Memory is bounded by one budget for what
// the batches in flight hold: their input, the texts inflated for them and their output.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/SplitRun.h"
#include "platform/Process.h"
#include "records/ByteBuffer.h"
#include "records/LogFormat.h"
#include "records/RecordFrame.h"
#include "util/Coding.h"

namespace vt {

namespace {

// The input bytes that the batches in flight hold together, whatever the number of workers (one
// batch may take them past it: a record larger than a batch travels alone), and a batch's share
// of them: two batches per worker, each from kMinBatchBytes to kMaxBatchBytes. With more workers
// than the budget has batches of kMinBatchBytes for, some wait.
constexpr int64_t kInFlightBytes = 4 << 20;
constexpr int64_t kMaxBatchBytes = 1 << 20;
constexpr int64_t kMinBatchBytes = 64 << 10;
constexpr int kBatchesPerWorker = 2;
// Four bytes of garbage make an item of their own: the items of a batch are capped too.
constexpr std::size_t kMaxBatchItems = 16384;

// What the batches between the reading and the writing may hold together, whatever the number
// of workers: their input, their output buffers (spare ones too), and, while a record is
// converted, what it is reckoned to take (its inflated text and its packet). A worker that would
// go beyond it waits, unless its batch is the one that the writing waits for: that one goes on,
// as far as kOldestBatchBytes of its own output, and then leaves the rest of its records to the
// writing, which takes them one at a time as a run on one thread does. A batch whose records
// inflate a thousandfold thus waits or travels alone, whatever the number of threads.
// The budget counts what batches are reckoned to take, not what they hold at once, so it stands
// above what a run is seen to hold: at 12 MiB the batches of a log of compressed records of a few
// KiB filled it and the reading waited (a quarter slower with two threads), while 16 MiB kept
// the peak of a log whose records inflate a thousandfold under 28 MiB at 256 threads.
constexpr int64_t kBudgetBytes = 16 << 20;
constexpr int64_t kOldestBatchBytes = 6 << 20;
// The most that zlib's format lets a payload inflate to, per byte: what a compressed record is
// reckoned at before the run has seen one.
constexpr int64_t kMostInflation = 1032;

// What a worker keeps of its scratch from one record to the next, each buffer: the workers share
// the in-flight input's worth, so that it does not grow with their number.
std::size_t RetainedScratchBytes(int workers) {
  return static_cast<std::size_t>(std::max<int64_t>(kInFlightBytes / workers, kMinBatchBytes));
}

// Whole records in input order, and what converting them came to.
struct Batch {
  // A whole record as the reading framed it, or a format ID that is not handled.
  struct Item {
    bool unsupported = false;
    uint32_t formatId = 0;
    int64_t inputSize = 0;  // the record's bytes in `input` (format ID included)
    int64_t payloadOffset = 0;
    int64_t payloadLength = 0;
  };
  // How converting the batch ended before its last item: at `endingAt`. kCut leaves that item
  // and those behind it to the writing.
  enum class Ending { kNone, kFailure, kCancelled, kCut };

  // The items' bytes back to back (the format IDs that are not handled too), where the input's
  // block holds them: they are not copied, and the block is kept while the batch is.
  std::string_view input;
  std::shared_ptr<const char> inputBlock;
  // How far the block may be read behind them (BufferedReader::ReadableEnd).
  const char* readableEnd = nullptr;
  std::vector<Item> items;
  ByteBuffer output;  // their packet records, back to back
  // Where each converted item's packet record ends in `output` (an item without one: where the
  // one before it ends).
  std::vector<int64_t> outputEnds;
  // A packet record that goes to the part as it stands in `input` is not copied into `output`:
  // the writing takes it from where it stands, in its turn among the items. Its item has no
  // bytes in `output`. In item order.
  struct Borrowed {
    std::size_t item;
    const char* bytes;
    int64_t size;
  };
  std::vector<Borrowed> borrowed;
  Ending ending = Ending::kNone;
  std::size_t endingAt = 0;
  std::exception_ptr failure;  // what converting the item at `endingAt` raised
  // No records: the place of one that only the input itself can take, which the writing
  // converts in its turn.
  bool inPlace = false;
  bool converted = false;  // guarded by the pipeline's lock

  bool Empty() const { return items.empty(); }

  // Keeps the output's memory, which the budget goes on counting.
  void Clear() {
    input = {};
    inputBlock.reset();
    readableEnd = nullptr;
    output.Clear();
    items.clear();
    outputEnds.clear();
    borrowed.clear();
    ending = Ending::kNone;
    endingAt = 0;
    failure = nullptr;
    inPlace = false;
    converted = false;
  }
};

// A batch's packet records, appended as the record writer writes them, or written in place. A
// record written from the batch's own input (a large packet that goes to the part as it stands) is
// borrowed from there instead: copying it would take one more pass over its bytes, into memory as
// large again.
class OutputSink : public LogStream {
 public:
  explicit OutputSink(Batch& batch) : batch_(batch), bytes_(batch.output) {}
  // The item whose record the writes that follow are.
  void At(std::size_t item) { item_ = item; }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const char* const bytes = static_cast<const char*>(buffer);
    const std::string_view input = batch_.input;
    // Compared as addresses: a pointer into another block is no pointer into this one.
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    const auto begin = reinterpret_cast<std::uintptr_t>(input.data());
    if (at >= begin && at - begin <= input.size() &&
        static_cast<std::uint64_t>(count) <= input.size() - (at - begin)) {
      batch_.borrowed.push_back({.item = item_, .bytes = bytes, .size = count});
      return count;
    }
    bytes_.Append(bytes, static_cast<std::size_t>(count));
    return count;
  }
  int64_t Size() override { return static_cast<int64_t>(bytes_.Size()); }
  int64_t Position() override { return Size(); }
  bool Truncate(int64_t size) override {
    if (size < 0 || size > Size()) return false;
    bytes_.Resize(static_cast<std::size_t>(size));
    return true;
  }
  char* RecordRoom(int64_t bound) override { return bytes_.Room(static_cast<std::size_t>(bound)); }
  void CommitRecord(int64_t size) override { bytes_.Commit(static_cast<std::size_t>(size)); }

 private:
  Batch& batch_;
  ByteBuffer& bytes_;
  std::size_t item_ = 0;
};

// Writes to memory never fail, so the record writer never has a line to write here.
class NoConsole : public TextOutput {
 public:
  void WriteLine(std::u16string_view) override {
    throw std::logic_error("a record converted in memory wrote a console line");
  }
};

class Pipeline;

// A worker's own state, kept from one batch to the next: the record step's scratch.
class Converter {
 public:
  explicit Converter(std::size_t retainedBytes) : retained_bytes_(retainedBytes) {}

  // Converts `batch`'s records into its output, one after the other, up to the first that raises
  // a failure; stops early, between records, once the run has ended, or where
  // the pipeline's budget has no room for the next record (below).
  void Convert(Batch& batch, Pipeline& pipeline);
  // Gives its scratch back while it has nothing to do: with more workers than batches in flight,
  // memory then goes with the work, not with the number of workers.
  void Idle() { scratch_.reset(); }

 private:
  static void End(Batch& batch, Batch::Ending ending, std::size_t at) {
    batch.ending = ending;
    batch.endingAt = at;
  }

  const std::size_t retained_bytes_;
  std::unique_ptr<RecordScratch> scratch_;
  NoConsole console_;
};

// The worker threads and the batches between the reading, the converting and the writing. The
// reading and the writing are done by one thread, or each by a thread of its own; the members
// are grouped by the side that calls them. The batches belong to the reading: it submits them,
// and takes them back once they are written. The lock hands a batch, and with it the input's
// bytes and the output, from one thread to the next: its queues, the batches' `converted` and
// the ends of the reading and the writing are guarded by it.
class Pipeline {
 public:
  Pipeline(int workers, int64_t batchBytes)
      : batch_bytes_(batchBytes),
        max_in_flight_(static_cast<std::size_t>(std::clamp<int64_t>(
            kInFlightBytes / batchBytes, 1, int64_t{workers} * kBatchesPerWorker))),
        filling_(std::make_unique<Batch>()),
        ask_bytes_(std::clamp<int64_t>(kBudgetBytes / (8 * int64_t{workers}), 4 << 10, 256 << 10)) {
    std::vector<std::unique_ptr<Converter>> converters;
    const std::size_t retained = RetainedScratchBytes(workers);
    for (int i = 0; i < workers; ++i) converters.push_back(std::make_unique<Converter>(retained));
    // Nothing below may throw but a thread that cannot be started.
    threads_.reserve(converters.size());
    converters_.reserve(converters.size());
    // What the workers allocate for a batch is freed by the reading: the memory must come back
    // to all.
    ShareFreedMemoryAcrossThreads();
    // A stop signal goes on reaching this thread, which writes, as in a run of one.
    StartThreadsWithoutStopSignals([&] {
      try {
        for (auto& converter : converters) {
          Converter* const taken = converter.get();
          threads_.push_back(std::make_unique<Thread>([this, taken] { Work(taken); }));
          converters_.push_back(std::move(converter));
        }
      } catch (const std::system_error&) {
        // The threads that could be had do the work; none at all, and the caller converts alone.
      } catch (const std::bad_alloc&) {
      }
    });
  }
  ~Pipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    cancelled_.store(true, std::memory_order_relaxed);
    work_.notify_all();
    NotifyBudgetWaiters();
    for (const std::unique_ptr<Thread>& thread : threads_) thread->Join();
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  int Workers() const { return static_cast<int>(threads_.size()); }
  int64_t BatchBytes() const { return batch_bytes_; }

  // --- The budget, which every side charges what it makes and releases what it lets go of

  enum class Grant { kGranted, kCut, kCancelled };
  // `amount` more bytes for `batch`'s worker, whose output would hold `outputAfter` bytes with
  // them (0 while none of its records is converted). Waits while the budget has no room, unless
  // the writing waits for this batch: it then goes on past the budget, as far as
  // kOldestBatchBytes of output, and leaves the rest to the writing (kCut). kCancelled when the
  // run has ended meanwhile.
  Grant Acquire(const Batch& batch, int64_t amount, int64_t outputAfter);
  // Gives `amount` bytes back; a negative amount charges what was used beyond what was acquired.
  void Release(int64_t amount);
  // What converting a record of `size` bytes with `formatId` is reckoned to take while it lasts:
  // a compressed payload by the largest inflation seen so far (the most zlib allows before the
  // first), its text twice (inflated, then as a packet).
  int64_t Reckoned(uint32_t formatId, int64_t size) const {
    if (formatId != kCompressedFormatId) return 2 * size + kRecordSlack;
    const int64_t seen = inflation_.load(std::memory_order_relaxed);
    return 2 * size * (seen > 0 ? seen : kMostInflation) + kRecordSlack;
  }
  // A record of `size` bytes with `formatId` was converted into `output` bytes.
  void Learn(uint32_t formatId, int64_t size, int64_t output) {
    if (formatId != kCompressedFormatId) return;
    const int64_t inflation = output / std::max<int64_t>(size, 1) + 1;
    int64_t seen = inflation_.load(std::memory_order_relaxed);
    while (inflation > seen &&
           !inflation_.compare_exchange_weak(seen, inflation, std::memory_order_relaxed)) {
    }
  }
  // Whether the run has ended, and the workers convert no more.
  bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
  // What a worker asks for at least when it asks, so that the budget is not asked at every
  // record; small enough that the workers' unused shares leave most of it.
  int64_t AskBytes() const { return ask_bytes_; }

  // --- The reading

  // The batch that the reading fills.
  Batch& Filling() { return *filling_; }
  // Hands the filling batch, if it holds anything, to the workers and then to the writing.
  void Submit() {
    if (!filling_->Empty()) Hand(false);
  }
  // Hands the writing, behind what was submitted, the place of a record that only the input
  // itself can take. The filling batch holds nothing.
  void SubmitInPlace() { Hand(true); }
  // Whether the batches in flight take up the budget; those written are taken back first.
  bool Full() {
    TakeBackWritten();
    return in_flight_.size() >= max_in_flight_ || in_flight_bytes_ >= kInFlightBytes ||
           (!in_flight_.empty() && held_.load() >= kBudgetBytes);
  }
  // For a reading apart from the writing: waits until a batch more is written, or with `all`
  // until every batch submitted is. False when the writing has ended the run instead.
  bool WaitForWriting(bool all) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      written_cv_.wait(lock,
                       [&] { return writing_ended_ || (all ? unwritten_.empty() : written_ > 0); });
      if (writing_ended_) return false;
    }
    TakeBackWritten();
    return true;
  }
  // The reading has reached the input's end, or raised `failure`.
  void EndReading(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reading_ended_ = true;
      reading_failure_ = std::move(failure);
    }
    done_.notify_one();
  }

  // --- The writing

  // The oldest batch not written yet once it is converted (waiting for that when `wait`); null
  // when none is submitted or, without `wait`, it is not converted yet.
  Batch* Oldest(bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (unwritten_.empty()) return nullptr;
    Batch* batch = unwritten_.front();
    if (wait) done_.wait(lock, [batch] { return batch->converted; });
    return batch->converted ? batch : nullptr;
  }
  // For a writing apart from the reading: the oldest batch not written yet once it is converted,
  // waiting for it to be submitted and converted; null once the reading has ended and every
  // batch is written.
  Batch* Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] {
      return unwritten_.empty() ? reading_ended_ : unwritten_.front()->converted;
    });
    return unwritten_.empty() ? nullptr : unwritten_.front();
  }
  // The oldest batch is written: the reading takes it back. Its output's memory is kept for the
  // next batch, within reason (a record larger than a batch leaves its memory behind only until
  // here).
  void Written() {
    Batch* batch = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batch = unwritten_.front();
    }
    const std::size_t capacity = batch->output.Capacity();
    batch->output.Trim(kRetainedOutputBatches * static_cast<std::size_t>(batch_bytes_));
    const auto trimmed = static_cast<int64_t>(capacity - batch->output.Capacity());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      unwritten_.pop_front();
      ++written_;
    }
    written_cv_.notify_one();
    Release(trimmed);
    // Another batch is now the one that the writing waits for.
    NotifyBudgetWaiters();
  }
  // What ended the reading, once Next has returned null.
  std::exception_ptr ReadingFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reading_failure_;
  }
  // The run has ended: a reading apart stops at its next wait, and the workers convert no more.
  void EndWriting() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      writing_ended_ = true;
    }
    cancelled_.store(true, std::memory_order_relaxed);
    written_cv_.notify_all();
    NotifyBudgetWaiters();
  }

 private:
  // Batches' output kept for the next, in batches' worth of input.
  static constexpr std::size_t kRetainedOutputBatches = 2;
  // What a record is reckoned at beyond its bytes.
  static constexpr int64_t kRecordSlack = 1 << 10;

  void NotifyBudgetWaiters() {
    if (budget_waiters_.load() == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    budget_cv_.notify_all();
  }

  void Work(Converter* converter) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (queue_.empty() && !closing_) {
        lock.unlock();
        converter->Idle();
        lock.lock();
      }
      work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      if (closing_) return;
      Batch* batch = queue_.front();
      queue_.pop_front();
      lock.unlock();
      converter->Convert(*batch, *this);
      lock.lock();
      batch->converted = true;
      done_.notify_one();
    }
  }

  // The filling batch goes in flight, and a spare one is filled next; with `inPlace` it stands
  // for a record that only the input itself can take. What may fail for lack of memory comes
  // first: a batch is never handed on twice.
  void Hand(bool inPlace) {
    std::unique_ptr<Batch> next;
    if (spare_.empty()) {
      next = std::make_unique<Batch>();
    } else {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
    Batch* batch = filling_.get();
    in_flight_.push_back(std::move(filling_));
    filling_ = std::move(next);
    in_flight_bytes_ += static_cast<int64_t>(batch->input.size());
    held_ += static_cast<int64_t>(batch->input.size());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (inPlace) {
        batch->inPlace = true;
        batch->converted = true;
      } else {
        queue_.push_back(batch);
      }
      unwritten_.push_back(batch);
    }
    if (inPlace) {
      done_.notify_one();
    } else {
      work_.notify_one();
    }
  }

  // The written batches are used again. On the reading's thread, so that the input's blocks
  // are let go of where the reader looks at whether they are held.
  void TakeBackWritten() {
    std::size_t written = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      written = std::exchange(written_, 0);
    }
    for (; written > 0; --written) {
      const auto input = static_cast<int64_t>(in_flight_.front()->input.size());
      in_flight_bytes_ -= input;
      Release(input);
      in_flight_.front()->Clear();
      spare_.push_back(std::move(in_flight_.front()));
      in_flight_.pop_front();
    }
  }

  const int64_t batch_bytes_;
  const std::size_t max_in_flight_;
  // The reading's own.
  int64_t in_flight_bytes_ = 0;
  std::unique_ptr<Batch> filling_;
  std::deque<std::unique_ptr<Batch>> in_flight_;  // in input order, written or not
  std::vector<std::unique_ptr<Batch>> spare_;
  std::vector<std::unique_ptr<Converter>> converters_;

  std::mutex mutex_;
  std::condition_variable work_;        // the workers wait on it
  std::condition_variable done_;        // the writing waits on it
  std::condition_variable written_cv_;  // a reading apart waits on it
  std::deque<Batch*> queue_;            // submitted, not yet taken by a worker
  std::deque<Batch*> unwritten_;        // submitted, not yet written, in input order
  std::size_t written_ = 0;             // written, not yet taken back
  bool reading_ended_ = false;
  std::exception_ptr reading_failure_;
  bool writing_ended_ = false;
  bool closing_ = false;
  std::atomic<bool> cancelled_{false};

  // The budget: what is held, charged and released without the lock; the lock only for a wait.
  const int64_t ask_bytes_;
  std::atomic<int64_t> held_{0};
  std::atomic<int> budget_waiters_{0};
  std::condition_variable budget_cv_;  // workers waiting for room wait on it
  std::atomic<int64_t> inflation_{0};  // the most a compressed record inflated, per byte

  std::vector<std::unique_ptr<Thread>> threads_;  // last: joined before the rest goes
};

Pipeline::Grant Pipeline::Acquire(const Batch& batch, int64_t amount, int64_t outputAfter) {
  if (held_.fetch_add(amount) + amount <= kBudgetBytes) return Grant::kGranted;
  held_.fetch_sub(amount);
  std::unique_lock<std::mutex> lock(mutex_);
  // Counted before the budget is looked at again, so that a release in between notifies.
  ++budget_waiters_;
  Grant grant = Grant::kGranted;
  for (;;) {
    if (closing_ || cancelled_.load(std::memory_order_relaxed)) {
      grant = Grant::kCancelled;
      break;
    }
    if (held_.load() + amount <= kBudgetBytes) break;
    if (!unwritten_.empty() && unwritten_.front() == &batch) {
      // Everything else waits for this batch: it cannot wait for them.
      if (outputAfter > kOldestBatchBytes) grant = Grant::kCut;
      break;
    }
    budget_cv_.wait(lock);
  }
  --budget_waiters_;
  if (grant == Grant::kGranted) held_ += amount;
  return grant;
}

void Pipeline::Release(int64_t amount) {
  if (amount == 0) return;
  held_ -= amount;
  if (amount > 0) NotifyBudgetWaiters();
}

void Converter::Convert(Batch& batch, Pipeline& pipeline) {
  // The records are converted where the batch holds them, from the frames that the reading found.
  const char* next = batch.input.data();
  OutputSink sink(batch);
  const std::size_t capacityBefore = batch.output.Capacity();
  auto grown = [&] { return static_cast<int64_t>(batch.output.Capacity() - capacityBefore); };
  int64_t acquired = 0;  // from the budget, for this batch
  std::size_t at = 0;
  try {
    for (; at < batch.items.size(); ++at) {
      const Batch::Item& item = batch.items[at];
      const char* const record = next;
      next += item.inputSize;
      if (item.unsupported) {
        batch.outputEnds.push_back(sink.Size());
        continue;
      }
      if (pipeline.Cancelled()) {
        End(batch, Batch::Ending::kCancelled, at);
        break;
      }
      const uint32_t formatId = item.formatId;
      // The output grown so far stays charged; the record needs what it is reckoned at on top,
      // and the output's memory, which grows by doubling, what it would grow to.
      const int64_t reckoned = pipeline.Reckoned(formatId, item.inputSize);
      const auto capacity = static_cast<int64_t>(batch.output.Capacity());
      const int64_t needed = sink.Size() + reckoned;
      const int64_t capacityAfter = needed > capacity ? std::max(needed, 2 * capacity) : capacity;
      const int64_t missing =
          static_cast<int64_t>(capacityAfter - capacityBefore) + reckoned - acquired;
      if (missing > 0) {
        const int64_t asked = std::max(missing, pipeline.AskBytes());
        // Once the batch has records converted, what its output would come to decides whether
        // it may go on past the budget.
        const Pipeline::Grant grant = pipeline.Acquire(batch, asked, at > 0 ? capacityAfter : 0);
        if (grant != Pipeline::Grant::kGranted) {
          End(batch,
              grant == Pipeline::Grant::kCut ? Batch::Ending::kCut : Batch::Ending::kCancelled, at);
          break;
        }
        acquired += asked;
      }
      const int64_t outputBefore = sink.Size();
      if (scratch_ == nullptr) scratch_ = std::make_unique<RecordScratch>(retained_bytes_);
      sink.At(at);
      const RecordFrame frame{.kind = RecordFrame::Kind::kWhole,
                              .formatId = formatId,
                              .size = item.inputSize,
                              .payloadOffset = item.payloadOffset,
                              .payloadLength = item.payloadLength};
      CopyWholeRecord(frame, reinterpret_cast<const unsigned char*>(record), batch.readableEnd,
                      *scratch_, sink, console_);
      pipeline.Learn(formatId, item.inputSize, sink.Size() - outputBefore);
      batch.outputEnds.push_back(sink.Size());
    }
  } catch (...) {
    batch.failure = std::current_exception();
    End(batch, Batch::Ending::kFailure, at);
  }
  // What the output grew by stays charged to the batch; the rest goes back.
  pipeline.Release(acquired - grown());
}

int64_t BatchBytesFor(int workers) {
  const int64_t share = kInFlightBytes / (int64_t{workers} * kBatchesPerWorker);
  return std::clamp(share, kMinBatchBytes, kMaxBatchBytes);
}

// The record step's own state, for the records that the writing converts itself.
struct RecordStep {
  TVantrelMessage message;
  RecordScratch scratch;
};

// The records of `batch` from its item `from` on, which its worker left to the writing: taken
// through `run` one at a time, as a run on one thread takes them.
bool StepThrough(SplitRun& run, const Batch& batch, std::size_t from, RecordStep& step) {
  int64_t offset = 0;
  for (std::size_t i = 0; i < from; ++i) offset += batch.items[i].inputSize;
  BufferedReader rest(batch.input.substr(static_cast<std::size_t>(offset)));
  for (std::size_t i = from; i < batch.items.size(); ++i) {
    if (!run.Step(rest, step.message, step.scratch)) return false;
  }
  return true;
}

// Writes a converted batch's records through `run` as the record loop would have met them: the
// stop check before each, then its line or its packet record; the run ends at the first record
// that cannot be read or that raised a failure. False when the run ended there.
bool WriteBatch(SplitRun& run, const Batch& batch, RecordStep& step) {
  const std::size_t count = batch.items.size();
  const auto ends = std::span<const int64_t>(batch.outputEnds);
  const std::size_t converted = batch.ending == Batch::Ending::kNone ? count : batch.endingAt;
  auto borrowed = batch.borrowed.begin();
  std::size_t at = 0;
  while (at < count) {
    // The packet records up to the next line, borrowed record or the end of what was converted go
    // through in runs.
    const std::size_t next = borrowed == batch.borrowed.end() ? count : borrowed->item;
    std::size_t last = at;
    while (last < converted && last < next && !batch.items[last].unsupported) ++last;
    if (last > at) {
      const int64_t begin = at == 0 ? 0 : ends[at - 1];
      at += run.Records(batch.output.Data(), begin, ends.subspan(at, last - at));
      continue;
    }
    if (at == next && at < converted) {
      const int64_t end[] = {borrowed->size};
      at += run.Records(borrowed->bytes, 0, end);
      ++borrowed;
      continue;
    }
    run.StopIfRequested();
    if (at == converted) {
      if (batch.ending == Batch::Ending::kCut) return StepThrough(run, batch, at, step);
      // A batch is cancelled only after the run has ended, so it is never written.
      std::rethrow_exception(batch.failure);
    }
    run.Unsupported(batch.items[at].formatId);
    ++at;
  }
  return true;
}

// Writes the converted batches at the head of the pipeline: every batch in flight when `all`,
// else those that are ready, waiting only while the pipeline is full.
bool WriteConverted(Pipeline& pipeline, SplitRun& run, RecordStep& step, bool all) {
  for (;;) {
    Batch* batch = pipeline.Oldest(all || pipeline.Full());
    if (batch == nullptr) return true;
    if (!WriteBatch(run, *batch, step)) return false;
    pipeline.Written();
  }
}

// Submits what the filling batch holds and writes every batch read so far, as the records
// would have been written one by one up to here.
bool WriteEverything(Pipeline& pipeline, SplitRun& run, RecordStep& step) {
  pipeline.Submit();
  return WriteConverted(pipeline, run, step, true);
}

// Framing looks at a few bytes of each record only. The block's bytes are fetched into the cache
// a little ahead of it, or the next record's format ID would wait for memory at every record.
class FetchAhead {
 public:
  // The framing has reached `at`.
  void Past(const char* at) {
    const auto from = reinterpret_cast<std::uintptr_t>(at);
    // Another block, or a jump: start again from here.
    if (next_ < from || next_ > from + 2 * kDistance) next_ = from;
    for (; next_ < from + kDistance; next_ += kCacheLine) {
      __builtin_prefetch(reinterpret_cast<const char*>(next_));
    }
  }

 private:
  static constexpr std::uintptr_t kDistance = 4096;
  static constexpr std::uintptr_t kCacheLine = 64;
  std::uintptr_t next_ = 0;
};

// How the reading goes on with the writing when the writing is done by the same thread: it
// writes what is converted between batches, and everything before a record that only the input
// itself can take, which it then converts in its turn.
class WritingHere {
 public:
  WritingHere(Pipeline& pipeline, SplitRun& run, BufferedReader& input, RecordStep& step)
      : pipeline_(pipeline), run_(run), input_(input), step_(step) {}

  // After a batch is submitted.
  bool Submitted() { return WriteConverted(pipeline_, run_, step_, false); }
  // Before a record that only the input itself can take.
  bool InPlace() {
    return WriteEverything(pipeline_, run_, step_) &&
           run_.Step(input_, step_.message, step_.scratch);
  }
  // At the input's end.
  bool End() {
    if (!WriteEverything(pipeline_, run_, step_)) return false;
    run_.Finish();
    return true;
  }

 private:
  Pipeline& pipeline_;
  SplitRun& run_;
  BufferedReader& input_;
  RecordStep& step_;
};

// How the reading goes on when the writing is done by another thread: it waits only while the
// pipeline is full, and hands that thread the records that only the input itself can take,
// leaving the input to it until they are written.
class WritingApart {
 public:
  explicit WritingApart(Pipeline& pipeline) : pipeline_(pipeline) {}

  bool Submitted() {
    while (pipeline_.Full()) {
      if (!pipeline_.WaitForWriting(false)) return false;
    }
    return true;
  }
  // Before a record that only the input itself can take.
  bool InPlace() {
    pipeline_.Submit();
    pipeline_.SubmitInPlace();
    return pipeline_.WaitForWriting(true);
  }
  bool End() {
    pipeline_.Submit();
    pipeline_.EndReading(nullptr);
    return true;
  }

 private:
  Pipeline& pipeline_;
};

// The record loop's reading: records read and framed here and handed on in batches, to be
// converted by the workers and written in input order. False when the run ended before the
// input did.
template <typename Writing>
bool ReadRecords(BufferedReader& input, Pipeline& pipeline, Writing& writing) {
  FetchAhead ahead;
  // CanRead asks for the input's size afresh once the bytes known to be there are used up, so
  // records appended while the run goes on are split too.
  while (input.CanRead(1)) {
    const RecordFrame frame = FrameRecord(input);
    if (frame.kind == RecordFrame::Kind::kInPlace) {
      // Everything before it is written first, so that it comes in its turn.
      if (!writing.InPlace()) return false;
      continue;
    }
    const bool whole = frame.kind == RecordFrame::Kind::kWhole;
    const int64_t size = whole ? frame.size : kFormatIdSize;
    const char* bytes = reinterpret_cast<const char*>(input.Peek(size));
    // A batch is one run of the input's block: a record in another block (the reader moved on to
    // one), or one that would take the batch past its size, starts the next batch. One larger
    // than a batch travels alone.
    if (Batch& batch = pipeline.Filling();
        !batch.input.empty() &&
        (bytes != batch.input.data() + batch.input.size() ||
         batch.inputBlock.get() != input.BlockData() ||
         static_cast<int64_t>(batch.input.size()) + size > pipeline.BatchBytes())) {
      pipeline.Submit();
      if (!writing.Submitted()) return false;
    }
    Batch& batch = pipeline.Filling();
    if (batch.input.empty()) {
      batch.inputBlock = input.ShareBlock();
      batch.input = {bytes, 0};
    }
    batch.input = {batch.input.data(), batch.input.size() + static_cast<std::size_t>(size)};
    batch.readableEnd = input.ReadableEnd();
    input.Skip(size);
    ahead.Past(bytes + size);
    batch.items.push_back({.unsupported = !whole,
                           .formatId = frame.formatId,
                           .inputSize = size,
                           .payloadOffset = frame.payloadOffset,
                           .payloadLength = frame.payloadLength});
    // The batches converted meanwhile are written at each batch's end, not at every record, which
    // would take the lock each time.
    if (static_cast<int64_t>(batch.input.size()) >= pipeline.BatchBytes() ||
        batch.items.size() >= kMaxBatchItems) {
      pipeline.Submit();
      if (!writing.Submitted()) return false;
    }
  }
  return writing.End();
}

// The reading of a file on a thread of its own, beside the writing: the two system calls that
// copy every byte, into the reader's block and out of the part's, are then made on two cores.
// A read from a file never waits long, so the thread that reads may ignore stop signals; the
// writing stays on the thread that gets them, which also reads the records that only the input
// itself can take.
class ReadingApart {
 public:
  ReadingApart(Pipeline& pipeline, BufferedReader& input) : pipeline_(pipeline) {
    StartThreadsWithoutStopSignals([&] {
      try {
        thread_ = std::make_unique<Thread>([&pipeline, &input] { Read(pipeline, input); });
      } catch (const std::system_error&) {
        // The calling thread reads then.
      }
    });
  }
  ~ReadingApart() {
    if (thread_ == nullptr) return;
    pipeline_.EndWriting();
    thread_->Join();
  }
  ReadingApart(const ReadingApart&) = delete;
  ReadingApart& operator=(const ReadingApart&) = delete;

  bool Started() const { return thread_ != nullptr; }

  // Writes the batches in input order as they are converted, and converts the records that only
  // the input itself can take, up to the input's end or the run's. Returns the run's result;
  // raises what the run raises, and after the records read before it, what the reading raised.
  static bool Write(SplitRun& run, BufferedReader& input, Pipeline& pipeline) {
    RecordStep step;
    while (Batch* batch = pipeline.Next()) {
      if (batch->inPlace ? !run.Step(input, step.message, step.scratch)
                         : !WriteBatch(run, *batch, step)) {
        return false;
      }
      pipeline.Written();
    }
    if (std::exception_ptr failure = pipeline.ReadingFailure()) std::rethrow_exception(failure);
    run.Finish();
    return true;
  }

 private:
  static void Read(Pipeline& pipeline, BufferedReader& input) {
    WritingApart writing(pipeline);
    try {
      ReadRecords(input, pipeline, writing);
    } catch (...) {
      // The records read before the failure are written first, as they would have been one by
      // one.
      std::exception_ptr failure = std::current_exception();
      try {
        pipeline.Submit();
      } catch (...) {
      }
      pipeline.EndReading(failure);
    }
  }

  Pipeline& pipeline_;
  std::unique_ptr<Thread> thread_;
};

// The run ended at a record that cannot be read while the records before a read were written.
struct RunEnded {};

}  // namespace

int64_t ParallelSplitBytes(int workers) {
  // A scratch buffer for the record's payload, one for its packet, the inflater's output and its
  // state.
  constexpr int64_t kScratchBuffers = 3;
  constexpr int64_t kInflaterState = 128 << 10;
  // A thread's stack is mapped with a guard page behind it.
  constexpr int64_t kStackGuard = 64 << 10;
  const int64_t perWorker = static_cast<int64_t>(kThreadStackBytes) + kStackGuard +
                            kScratchBuffers * static_cast<int64_t>(RetainedScratchBytes(workers)) +
                            kInflaterState;
  // The batches in flight, with the input's blocks that they hold, and the reading thread.
  const int64_t shared =
      kBudgetBytes + kOldestBatchBytes + kInFlightBytes + kThreadStackBytes + kStackGuard;
  return shared + int64_t{workers} * perWorker;
}

bool SplitInParallel(SplitRun& run, File& source, int workers) {
  Pipeline pipeline(workers, BatchBytesFor(workers));
  if (pipeline.Workers() > 0 && !source.Waits()) {
    BufferedReader input(source);
    ReadingApart reading(pipeline, input);
    if (reading.Started()) return ReadingApart::Write(run, input, pipeline);
  }
  // A read from a pipe may wait for its writer as long as that likes: before one, every record
  // read so far is written to its part, as it would have been one by one, so that a part is
  // never held back by a wait (nor a failure behind it), and a stop meanwhile loses nothing.
  RecordStep step;
  InputBeforeWaits watched(source, [&] {
    if (!WriteEverything(pipeline, run, step)) throw RunEnded();
    run.WriteOut();
  });
  BufferedReader input(watched);
  if (pipeline.Workers() == 0) return SplitInTurn(run, input);
  try {
    WritingHere writing(pipeline, run, input, step);
    return ReadRecords(input, pipeline, writing);
  } catch (const RunEnded&) {
    return false;
  }
}

}  // namespace vt
