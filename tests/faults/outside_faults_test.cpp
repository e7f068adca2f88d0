// Faults that come from outside the process, on the built splitter started as a shell starts it:
// stop signals in the middle of a run, a CPU-time limit, a log read from a pipe whose writer
// comes late, a part that is a pipe, a second run that wants to write the same part, and a part
// that cannot be cut back after a failed write. Every part left behind holds whole records, and the
// parts before the one being written are those of a run that nothing disturbed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/PartNames.h"
#include "common/RecordBytes.h"
#include "e2e/Runner.h"
#include "faults/PartCheck.h"

namespace vt::faults {
namespace {

using e2e::CurrentTarget;
using e2e::Exists;
using e2e::ExpectReport;
using e2e::Lines;
using e2e::ReadFile;
using e2e::RunOptions;
using e2e::RunResult;
using e2e::TempFolder;
using e2e::WriteFile;
using test::PartName;
using namespace std::chrono_literals;

constexpr std::size_t kMiB = 1 << 20;

std::string PartLine(const TempFolder& folder, int n) {
  return test::PartLine(n, folder / PartName(n));
}

// The part lines of parts 1 to `count`.
std::string PartLines(const TempFolder& folder, int count) {
  std::vector<std::string> lines;
  for (int n = 1; n <= count; ++n) lines.push_back(PartLine(folder, n));
  return Lines(lines);
}

std::vector<std::string> PartsIn(const TempFolder& folder) {
  std::vector<std::string> parts;
  for (int n = 1; Exists(folder / PartName(n)); ++n)
    parts.push_back(ReadFile(folder / PartName(n)));
  return parts;
}

RunOptions In(const TempFolder& folder) {
  RunOptions options;
  options.folder = folder.Path();
  return options;
}

// Whether `condition` comes true within 30 seconds.
bool WaitFor(const std::function<bool()>& condition) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// The write end of the FIFO at `path`, once a reader has opened it; -1 when none comes.
int OpenFifoWriter(const std::string& path) {
  int fd = -1;
  WaitFor([&] {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  });
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Writes all of `bytes`; a pipe takes them only as its reader reads them.
bool WriteTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The log checker's verdict on `path`.
::testing::AssertionResult ScansClean(const std::string& path) {
  const RunResult scan = e2e::RunCommand({VT_SCANNER_PATH, "--check", path}, {});
  if (scan.exit_code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << ": " << scan.out << scan.err;
}

class OutsideFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TempFolder folder;
    const RunResult generated =
        e2e::RunCommand({VT_GENERATOR_PATH, "--seed", "13", "--size-mib", "5", "--mix", "all",
                         "--message-size", "mixed", folder / "Sample.vtl"},
                        {});
    ASSERT_EQ(generated.exit_code, 0) << generated.err;
    log_ = new std::string(ReadFile(folder / "Sample.vtl"));
  }
  static void TearDownTestSuite() { delete log_; }

  void SetUp() override {
    if (CurrentTarget().windows) GTEST_SKIP() << "these faults are made by POSIX means";
  }

  // The parts of a run over the log from a plain file that nothing disturbs.
  static std::vector<std::string> UndisturbedParts(const char* partSize) {
    const TempFolder folder;
    WriteFile(folder / "Sample.vtl", *log_);
    const RunResult run = e2e::Run({partSize, "Sample.vtl"}, In(folder));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return PartsIn(folder);
  }

  static std::string* log_;
};

std::string* OutsideFaults::log_ = nullptr;

TEST_F(OutsideFaults, AStopSignalMidRunEndsItAtARecordBoundaryAndByTheSignal) {
  const std::vector<std::string> undisturbed = UndisturbedParts("1");
  ASSERT_GE(undisturbed.size(), 4u);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "Sample.vtl").c_str(), 0600), 0);
    const auto run = e2e::Start({"1", "Sample.vtl"}, In(folder));
    const int writer = OpenFifoWriter(folder / "Sample.vtl");
    ASSERT_GE(writer, 0);
    // The log arrives in pieces; the run is stopped while it waits for the rest, with a part
    // complete behind it and one being written.
    ASSERT_TRUE(WriteTo(writer, std::string_view(*log_).substr(0, 5 * kMiB / 2)));
    ASSERT_TRUE(WaitFor([&] { return Exists(folder / PartName(2)); }));
    run->Signal(signal);
    const RunResult result = run->Wait();
    close(writer);

    EXPECT_EQ(result.signal, signal) << "exit code " << result.exit_code;
    EXPECT_EQ(result.err, "");
    const std::vector<std::string> parts = PartsIn(folder);
    ASSERT_GE(parts.size(), 2u);
    const int complete = static_cast<int>(parts.size()) - 1;
    EXPECT_EQ(result.out, PartLines(folder, complete)) << "no line after the stop";
    for (int n = 1; n <= complete; ++n) EXPECT_EQ(parts[n - 1], undisturbed[n - 1]) << n;
    const std::string& stopped = parts.back();
    EXPECT_TRUE(PacketRecordEnds(stopped)) << "the stopped part ends in a broken record";
    EXPECT_EQ(undisturbed[complete].substr(0, stopped.size()), stopped);
    for (int n = 1; n <= complete + 1; ++n) EXPECT_TRUE(ScansClean(folder / PartName(n)));
  }
}

TEST_F(OutsideFaults, ASecondStopSignalEndsTheRunAtOnce) {
  const TempFolder folder;
  std::string input;
  for (int i = 0; i < 100000; ++i) input += test::Fixed32(0xDEADBEEF);
  WriteFile(folder / "Sample.vtl", input);
  const auto run = e2e::Start({"20", "Sample.vtl"}, In(folder));
  // Its output is not read: the run fills the pipe and waits inside a console line, where no
  // record boundary comes. Until it waits there, it still passes record boundaries, and a first
  // signal would end it at one.
  ASSERT_TRUE(WaitFor([&] { return run->WaitsToWriteOutput(); }));
  run->Signal(SIGINT);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(run->Running()) << "the first signal only asks the run to stop";
  run->Signal(SIGTERM);
  const RunResult result = run->Wait();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

// A second stop signal ends the run at once, but what the console holds back goes out first: the
// lines of the parts already complete are not lost. The run is held here in a write to its third
// part, a pipe whose reader reads nothing, where the first signal cannot end it.
TEST_F(OutsideFaults, ASecondStopSignalKeepsTheLinesOfCompleteParts) {
  const TempFolder folder;
  std::string input;
  for (int i = 0; i < 2300; ++i) input += test::PacketRecordOfSize(1000);
  WriteFile(folder / "Sample.vtl", input);
  ASSERT_EQ(mkfifo((folder / PartName(3)).c_str(), 0600), 0);
  const int reader = open((folder / PartName(3)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto run = e2e::Start({"1", "Sample.vtl"}, In(folder));
  EXPECT_TRUE(WaitFor([&] {
    int inPipe = 0;
    return ioctl(reader, FIONREAD, &inPipe) == 0 && inPipe >= 60000;
  })) << "the third part never filled its pipe";
  run->Signal(SIGINT);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(run->Running()) << "the first signal only asks the run to stop";
  run->Signal(SIGTERM);
  const RunResult result = run->Wait();
  close(reader);
  EXPECT_EQ(result.signal, SIGTERM) << "exit code " << result.exit_code;
  EXPECT_EQ(result.out, PartLines(folder, 2));
  EXPECT_EQ(result.err, "");
}

TEST_F(OutsideFaults, AFifoIsReadToItsEndOnceItsWriterComes) {
  const std::vector<std::string> undisturbed = UndisturbedParts("1");
  struct Case {
    const char* name;
    std::string_view bytes;
    std::vector<std::string> parts;
  } cases[] = {
      {"a log in pieces", *log_, undisturbed},
      {"an empty stream", "", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "Sample.vtl").c_str(), 0600), 0);
    const auto run = e2e::Start({"1", "Sample.vtl"}, In(folder));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(run->Running()) << "it waits for its writer";
    const int writer = OpenFifoWriter(folder / "Sample.vtl");
    ASSERT_GE(writer, 0);
    for (std::size_t at = 0; at < c.bytes.size(); at += kMiB + 12345) {
      ASSERT_TRUE(WriteTo(writer, c.bytes.substr(at, kMiB + 12345)));
      std::this_thread::sleep_for(50ms);
    }
    close(writer);
    const RunResult result = run->Wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, PartLines(folder, static_cast<int>(c.parts.size())));
    EXPECT_EQ(PartsIn(folder), c.parts);
  }
}

// A log read from a pipe whose writer pauses after some whole records and half of the next: the
// records that came are converted and written to their parts while the run waits for the rest,
// and a stop then leaves them there, whatever the number of threads.
TEST_F(OutsideFaults, RecordsFromAPipeReachTheirPartsBeforeTheRunWaitsForMore) {
  std::string sent;
  std::vector<std::string> parts(1);
  for (int i = 0; sent.size() < 2 * kMiB + 300000; ++i) {
    const std::string record =
        test::PacketRecordOfSize(150 + (i * 7919) % 20000, static_cast<char>('a' + i % 26));
    sent += record;
    parts.back() += record;
    if (parts.back().size() >= kMiB) parts.emplace_back();
  }
  ASSERT_EQ(parts.size(), 3u);
  const TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "Sample.vtl").c_str(), 0600), 0);
  const auto run = e2e::Start({"1", "Sample.vtl"}, In(folder));
  const int writer = OpenFifoWriter(folder / "Sample.vtl");
  ASSERT_GE(writer, 0);
  ASSERT_TRUE(WriteTo(writer, sent + test::PacketRecordOfSize(5000).substr(0, 2500)));
  EXPECT_TRUE(WaitFor([&] { return PartsIn(folder) == parts; }))
      << "the records that came are not all in their parts";
  EXPECT_TRUE(run->Running()) << "it waits for the rest of the record";
  run->Signal(SIGTERM);
  const RunResult result = run->Wait();
  close(writer);
  EXPECT_EQ(result.signal, SIGTERM) << "exit code " << result.exit_code;
  EXPECT_EQ(result.out, PartLines(folder, 2));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(PartsIn(folder) == parts) << "the stop lost records that had come";
}

TEST_F(OutsideFaults, AStopWhileWaitingForTheWriterLeavesNothing) {
  const TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "Sample.vtl").c_str(), 0600), 0);
  const auto run = e2e::Start({"1", "Sample.vtl"}, In(folder));
  std::this_thread::sleep_for(200ms);
  run->Signal(SIGTERM);
  const RunResult result = run->Wait();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(Exists(folder / PartName(1)));
}

// A pipe where a part would be written: the run writes it as any writer writes a pipe, for a
// reader of its own. Without one it waits, and a stop ends the wait with nothing said to be
// saved (a run that read its own part would put a small log into the pipe, report it split, and
// lose it at its end).
TEST_F(OutsideFaults, APartThatIsAPipeWaitsForItsReader) {
  const TempFolder folder;
  std::string input;
  for (int i = 0; i < 20; ++i) input += test::PacketRecordOfSize(1000);
  WriteFile(folder / "Sample.vtl", input);
  ASSERT_EQ(mkfifo((folder / PartName(1)).c_str(), 0600), 0);
  const auto run = e2e::Start({"1", "Sample.vtl"}, In(folder));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(run->Running()) << "it waits for a reader";
  run->Signal(SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return !run->Running(); })) << "the stop did not end the wait";
  const RunResult result = run->Wait();
  EXPECT_EQ(result.signal, SIGTERM) << "exit code " << result.exit_code;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_FALSE(Exists(folder / PartName(2)));
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

// Parts that are pipes go to their readers: one that reads them in turn, each to its end, gets
// the parts of an undisturbed run (so the run holds no pipe open once it is written), and one that
// goes away early makes the write fail, and the run says so instead of waiting for a reader that
// will never come back (which it would do as a reader of its own part).
TEST_F(OutsideFaults, PipePartsGoToTheirReaderOrFailWhenTheReaderLeaves) {
  const std::vector<std::string> undisturbed = UndisturbedParts("1");
  const int count = static_cast<int>(undisturbed.size());
  struct Case {
    const char* name;
    std::size_t readerTakes;  // bytes the reader reads before it closes the first pipe
  } cases[] = {
      {"a reader that reads each part in turn", std::string::npos},
      {"a reader that leaves early", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool readsAll = c.readerTakes == std::string::npos;
    const TempFolder folder;
    WriteFile(folder / "Sample.vtl", *log_);
    for (int n = 1; n <= (readsAll ? count : 1); ++n) {
      ASSERT_EQ(mkfifo((folder / PartName(n)).c_str(), 0600), 0);
    }
    std::vector<std::string> got;
    std::atomic<bool> leave{false};
    std::atomic<bool> left{false};
    std::thread reader([&] {
      for (int n = 1; n <= (readsAll ? count : 1) && !leave; ++n) {
        const int fd = open((folder / PartName(n)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        std::string& part = got.emplace_back();
        char buffer[4096];
        while (part.size() < c.readerTakes) {
          const ssize_t r = read(fd, buffer, std::min(sizeof buffer, c.readerTakes - part.size()));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          part.append(buffer, static_cast<std::size_t>(r));
        }
        close(fd);
      }
      left = true;
    });
    const auto run = e2e::Start({"1", "Sample.vtl"}, In(folder));
    const bool ended = WaitFor([&] { return !run->Running(); });
    if (!ended) run->Signal(SIGKILL);
    const RunResult result = run->Wait();
    // A reader still waiting for a writer, because the run never opened that part, is let go.
    leave = true;
    while (!left) {
      for (int n = 1; n <= count; ++n) {
        const int unblock = open((folder / PartName(n)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (unblock >= 0) close(unblock);
      }
      std::this_thread::sleep_for(10ms);
    }
    reader.join();
    ASSERT_TRUE(ended) << "the run still waited to write a part";
    if (readsAll) {
      EXPECT_EQ(result.exit_code, 0) << result.err;
      EXPECT_EQ(result.out, PartLines(folder, count));
      EXPECT_EQ(got, undisturbed);
    } else {
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.out, Lines({"Incomplete message saved"}));
      // What the pipe took cannot be cut back to a whole record; only where it ends on one is
      // the failure the abort alone.
      EXPECT_TRUE(result.err.starts_with("Exception EInOutError") ||
                  result.err.starts_with("Exception EAbort"))
          << result.err;
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], undisturbed[0].substr(0, got[0].size()));
      EXPECT_FALSE(Exists(folder / PartName(2)));
    }
  }
}

// A standard output that the starting process left non-blocking (a shared pipe or terminal),
// here a pipe that fills before anyone reads it: the run waits for room, as it would at a
// blocking one, and ends with every line instead of an I/O error in the middle.
TEST_F(OutsideFaults, ANonBlockingStandardOutputThatFillsIsWaitedFor) {
  const TempFolder folder;
  std::string input;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    input += test::Fixed32(0xDEADBEEF);
    lines.push_back("Unsupported Message Format ($DEADBEEF)");
  }
  WriteFile(folder / "Sample.vtl", input);
  lines.push_back(PartLine(folder, 1));
  RunOptions options = In(folder);
  options.stdout_nonblocking = true;
  const auto run = e2e::Start({"1", "Sample.vtl"}, options);
  ASSERT_TRUE(WaitFor([&] { return run->UnreadOutput() >= 60000 || !run->Running(); }));
  std::this_thread::sleep_for(200ms);
  const RunResult result = run->Wait();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  // Not printed whole when it differs: twenty thousand lines.
  EXPECT_TRUE(result.out == Lines(lines)) << result.out.size() << " bytes of output";
}

// The first signal of a CPU-time limit (`ulimit -St`, a batch system's limit), SIGXCPU: the run
// stops at the next record boundary with the records converted so far written, and ends by the
// signal, where it used to die wherever it was. Each record here costs much time (sixteen MiB of
// text to inflate and look through) and writes little, so the limit comes long before the end.
TEST_F(OutsideFaults, ACpuTimeLimitEndsTheRunAtARecordBoundary) {
  const std::string text = "<BOM>MsgType=1|MsgText=kept|Padding=" + std::string(16 << 20, 'a');
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string payload(size, '\0');
  ASSERT_EQ(
      compress2(reinterpret_cast<Bytef*>(payload.data()), &size,
                reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()), 9),
      Z_OK);
  payload.resize(size);
  const std::string record =
      test::Fixed32(0x7F000005) + test::Fixed32(static_cast<uint32_t>(size)) + payload;
  std::string input;
  for (int i = 0; i < 400; ++i) input += record;
  const TempFolder folder;
  WriteFile(folder / "Sample.vtl", input);
  RunOptions options = In(folder);
  options.cpu_seconds_limit = 1;
  // One thread: with more, a batch of such records takes the converters longer than the limit
  // allows, and a stop rightly writes nothing that the writing has not reached.
  options.environment = {{"VT_THREADS", "1"}};
  const RunResult result = e2e::Run({"20", "Sample.vtl"}, options);
  EXPECT_EQ(result.signal, SIGXCPU) << "exit code " << result.exit_code;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::string part = ReadFile(folder / PartName(1));
  const auto ends = PacketRecordEnds(part);
  ASSERT_TRUE(ends.has_value()) << "the part ends in a broken record";
  EXPECT_GE(ends->size(), 1u) << "the records converted before the limit were not written";
  EXPECT_LT(ends->size(), 400u) << "the limit never came";
  EXPECT_TRUE(ScansClean(folder / PartName(1)));
}

// A background job of a shell script starts with interrupts ignored, and the tool leaves them
// so; a termination stops it, and the shell sees the signal's status.
TEST_F(OutsideFaults, AShellSeesTheStatusOfTheSignalThatEndedTheRun) {
  const TempFolder folder;
  ASSERT_EQ(mkfifo((folder / "Sample.vtl").c_str(), 0600), 0);
  const std::string script =
      "\"$0\" 1 Sample.vtl & pid=$!; sleep 0.3; kill -INT $pid; sleep 0.3; kill -TERM $pid; "
      "wait $pid; echo \"status $?\"";
  const RunResult result =
      e2e::RunCommand({"/bin/sh", "-c", script, CurrentTarget().program}, In(folder));
  // The shell itself may say "Terminated" on its standard error.
  EXPECT_EQ(result.out, "status 143\n");
  EXPECT_FALSE(Exists(folder / PartName(1)));
}

// Two runs whose parts have the same names (Sample.vtl and Sample.log): the second is refused at
// its first part, whether the first run is still writing that part or has completed it and
// writes a later one, and leaves every part of the first run as it is.
TEST_F(OutsideFaults, ASecondRunCannotWritePartsOfARunThatGoesOn) {
  struct Case {
    const char* name;
    const char* partSize;
    int waitForPart;  // the first run goes on until it has created this part
  } cases[] = {
      {"while the first run writes its first part", "3", 1},
      {"after the first run completed its first part", "1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> undisturbed = UndisturbedParts(c.partSize);
    const TempFolder folder;
    ASSERT_EQ(mkfifo((folder / "Sample.vtl").c_str(), 0600), 0);
    WriteFile(folder / "Sample.log", log_->substr(0, 100000));
    const auto first = e2e::Start({c.partSize, "Sample.vtl"}, In(folder));
    const int writer = OpenFifoWriter(folder / "Sample.vtl");
    ASSERT_GE(writer, 0);
    // Enough for the first run to write out a block of its first part.
    const std::size_t fed = 5 * kMiB / 2;
    ASSERT_TRUE(WriteTo(writer, std::string_view(*log_).substr(0, fed)));
    const std::string part = folder / PartName(1);
    // The run writes the records as they come, and then waits for more.
    ASSERT_TRUE(WaitFor([&] {
      if (!Exists(folder / PartName(c.waitForPart)) || ReadFile(part).size() < kMiB / 2) {
        return false;
      }
      const std::vector<std::string> before = PartsIn(folder);
      std::this_thread::sleep_for(200ms);
      return PartsIn(folder) == before;
    }));
    const std::string written = ReadFile(part);

    const RunResult second = e2e::Run({c.partSize, "Sample.log"}, In(folder));
    EXPECT_EQ(second.exit_code, 1);
    EXPECT_EQ(second.out, "");
    ExpectReport(second, "EFCreateError",
                 "Cannot create file \"" + part + "\". It is being written by another process.");
    EXPECT_EQ(ReadFile(part), written) << "the second run emptied the part";

    ASSERT_TRUE(WriteTo(writer, std::string_view(*log_).substr(fed)));
    close(writer);
    const RunResult result = first->Wait();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, PartLines(folder, static_cast<int>(undisturbed.size())));
    EXPECT_EQ(PartsIn(folder), undisturbed);
    for (std::size_t n = 1; n <= undisturbed.size(); ++n) {
      EXPECT_TRUE(ScansClean(folder / PartName(static_cast<int>(n))));
    }
  }
}

// A write that comes back short (a file-size limit) and a part that then cannot be cut back (a
// failing disk, made here by a preloaded ftruncate that fails): the run says so with the
// system's error after the writer's line, since the part now ends in a broken record.
TEST_F(OutsideFaults, APartThatCannotBeCutBackIsReportedAsAnIOError) {
#ifdef VT_STATIC_SPLITTER
  GTEST_SKIP() << "a statically linked splitter loads no preloaded library";
#endif
  const TempFolder folder;
  std::string input;
  for (int i = 0; i < 300; ++i) input += test::PacketRecordOfSize(1000);
  WriteFile(folder / "Sample.vtl", input);
  RunOptions options = In(folder);
  options.file_size_limit = 100 * 1000 + 500;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.environment = {
      {"LD_PRELOAD", VT_FAIL_TRUNCATE_PATH},
      // The sanitizer build wants its runtime first; the preloaded library is none of its affair.
      {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}};
  const RunResult result = e2e::Run({"1", "Sample.vtl"}, options);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, Lines({"Incomplete message saved"}));
  ExpectReport(result, "EInOutError", "I/O error 5.");
  EXPECT_EQ(ReadFile(folder / PartName(1)), input.substr(0, 100 * 1000 + 500));
  EXPECT_EQ(ReadFile(folder / "Sample.vtl"), input);
}

}  // namespace
}  // namespace vt::faults
