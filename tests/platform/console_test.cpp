/*
 * Tests the console that turns UTF-16 lines into UTF-8 text ending in CR LF. The first tests drive
 * ConsoleLines against a recording sink. In line-by-line mode each line is written at once.
 * Otherwise lines are held in a buffer of kConsoleBufferSize bytes, which goes out only in full
 * writes or on Flush. A failed write raises EInOutError once and drops what was held. The later
 * tests run the real standard-output console in a child process, through pipes, /dev/full, a
 * closed pipe and a closed descriptor.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "platform/Env.h"
#include "platform/Process.h"
#include "platform/common/ConsoleLines.h"
#include "util/Errors.h"

namespace vt {
namespace {

// Records every write; fails with `failWith` while that is not 0.
class RecordingSink : public ConsoleSink {
 public:
  // While fail_with is set, the bytes are counted as a failed write and never recorded, so writes
  // holds only what reached the sink.
  int WriteBytes(std::string_view bytes) override {
    if (fail_with != 0) {
      ++failed_writes;
      return fail_with;
    }
    writes.emplace_back(bytes);
    return 0;
  }

  std::vector<std::string> writes;
  int fail_with = 0;
  int failed_writes = 0;
};

std::u16string Repeat(char16_t c, std::size_t count) { return std::u16string(count, c); }

TEST(ConsoleLinesTest, LineByLineWritesEachLineAtOnceWithCrLf) {
  RecordingSink sink;
  ConsoleLines console(sink, true);
  console.WriteLine(u"Part 1:      /logs/a-0001.vtl");
  console.WriteLine(u"");
  // Line-by-line mode hands each line to the sink as one write with its CR LF, and an empty line
  // still becomes a bare CR LF.
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"Part 1:      /logs/a-0001.vtl\r\n", "\r\n"}));
  EXPECT_EQ(console.Pending(), 0u);
}

TEST(ConsoleLinesTest, RedirectedLinesWaitUntilTheBufferFills) {
  RecordingSink sink;
  ConsoleLines console(sink, false);
  console.WriteLine(u"one");
  console.WriteLine(u"two");
  EXPECT_TRUE(sink.writes.empty());
  // Without line-by-line mode, two short lines stay held and then leave together in a single
  // write.
  console.Flush();
  EXPECT_EQ(sink.writes, std::vector<std::string>{"one\r\ntwo\r\n"});
  // A flush with nothing held makes no call to the sink, not even an empty write.
  console.Flush();
  EXPECT_EQ(sink.writes.size(), 1u) << "nothing left to write";
}

TEST(ConsoleLinesTest, FullBuffersGoOutIn128ByteWrites) {
  struct Case {
    const char* name;
    std::vector<std::size_t> lineLengths;  // without CR LF
    std::size_t fullWrites;
    std::size_t pending;
  };
  // Each line costs its length plus two bytes. For example, 125 plus 2 is 127, which is held. 126
  // plus 2 is exactly 128, one full write. In "SecondLineFills", 62 plus 72 is 134, so one write
  // of 128 leaves 6 held. In "LongLineSpansBuffers", 302 bytes give two writes of 128 and leave
  // 46.
  const Case cases[] = {
      {"OneByteShort", {125}, 0, 127},        {"ExactlyFull", {126}, 1, 0},
      {"CrLfCrossesTheEdge", {127}, 1, 1},    {"SecondLineFills", {60, 70}, 1, 6},
      {"LongLineSpansBuffers", {300}, 2, 46},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    ConsoleLines console(sink, false);
    std::string all;
    for (std::size_t length : c.lineLengths) {
      console.WriteLine(Repeat(u'x', length));
      all += std::string(length, 'x') + "\r\n";
    }
    ASSERT_EQ(sink.writes.size(), c.fullWrites);
    // Before the final flush, every write that has reached the sink is exactly one full buffer,
    // never a partial one.
    for (const std::string& write : sink.writes) EXPECT_EQ(write.size(), kConsoleBufferSize);
    EXPECT_EQ(console.Pending(), c.pending);
    console.Flush();
    std::string joined;
    for (const std::string& write : sink.writes) joined += write;
    EXPECT_EQ(joined, all) << "bytes arrive whole and in order";
  }
}

TEST(ConsoleLinesTest, TextIsUtf8) {
  RecordingSink sink;
  ConsoleLines console(sink, true);
  // The pair of surrogates forms one four-byte UTF-8 character. The lone high surrogate on the
  // next line becomes U+FFFD, which is EF BF BD.
  console.WriteLine(u"\u00e9\U0001F600");
  console.WriteLine(std::u16string(1, char16_t{0xD800}));
  EXPECT_EQ(sink.writes,
            (std::vector<std::string>{"\xc3\xa9\xf0\x9f\x98\x80\r\n", "\xef\xbf\xbd\r\n"}));
}

TEST(ConsoleLinesTest, AFailedWriteRaisesOnceAndDropsWhatItHeld) {
  for (bool lineByLine : {true, false}) {
    SCOPED_TRACE(lineByLine ? "terminal" : "redirected");
    RecordingSink sink;
    ConsoleLines console(sink, lineByLine);
    console.WriteLine(u"held");
    sink.fail_with = 28;
    try {
      // A terminal fails at this line; a redirected console once the buffer fills.
      console.WriteLine(lineByLine ? u"x" : Repeat(u'x', 200));
      FAIL() << "no failure raised";
    } catch (const EInOutError& e) {
      EXPECT_STREQ(e.ClassName(), "EInOutError");
      EXPECT_EQ(e.Message(), "I/O error 28");
    }
    // After the failure nothing stays held, so the failed bytes are lost rather than retried.
    EXPECT_EQ(console.Pending(), 0u);
    EXPECT_NO_THROW(console.Flush()) << "the same failure must not come back from the exit flush";
    // Exactly one write reached the failing sink, which shows the exit flush did not retry it.
    EXPECT_EQ(sink.failed_writes, 1);

    // A console that works again takes new lines.
    sink.fail_with = 0;
    console.WriteLine(u"again");
    console.Flush();
    EXPECT_EQ(sink.writes.back(), "again\r\n");
  }
}

TEST(ConsoleLinesTest, AFailedFlushRaisesOnce) {
  RecordingSink sink;
  ConsoleLines console(sink, false);
  console.WriteLine(u"held");
  sink.fail_with = 5;
  // The failure comes from the flush itself. The held line is dropped, so the second flush has
  // nothing to write.
  EXPECT_THROW(console.Flush(), EInOutError);
  EXPECT_NO_THROW(console.Flush());
  EXPECT_EQ(sink.failed_writes, 1);
}

// The real console on standard output, in a child process.

int PendingInPipe(int readEnd) {
  // FIONREAD reports how many bytes wait unread in the pipe. The value stays -1 if the ioctl
  // fails, which fails every comparison made on it.
  int available = -1;
  ::ioctl(readEnd, FIONREAD, &available);
  return available;
}

TEST(StandardOutputConsoleTest, RedirectedOutputIsHeldBackUntil128BytesOrFlush) {
  const testing::ChildResult child = testing::RunInChild([] {
    int pipeEnds[2];
    // The pipe's write end becomes standard output before StartProcess, so the console is set up
    // on a pipe and counts as redirected.
    if (::pipe(pipeEnds) != 0 || ::dup2(pipeEnds[1], STDOUT_FILENO) < 0) return 10;
    StartProcess();
    TextOutput& console = DefaultEnv().Console();
    console.WriteLine(u"short line");
    if (PendingInPipe(pipeEnds[0]) != 0) return 11;
    console.WriteLine(std::u16string(120, u'y'));
    // "short line" with CR LF is 12 bytes. Adding 120 y's and CR LF makes 134, so exactly one
    // 128-byte write reaches the pipe and 6 bytes stay held.
    if (PendingInPipe(pipeEnds[0]) != 128) return 12;
    DefaultEnv().FlushConsole();
    if (PendingInPipe(pipeEnds[0]) != 12 + 122) return 13;
    std::string bytes(12 + 122, '\0');
    if (::read(pipeEnds[0], bytes.data(), bytes.size()) != 12 + 122) return 14;
    return bytes == "short line\r\n" + std::string(120, 'y') + "\r\n" ? 0 : 15;
  });
  EXPECT_EQ(child.exit_code, 0) << child.err;
}

TEST(StandardOutputConsoleTest, TheExitStepWritesOutWhatIsHeldBack) {
  const testing::ChildResult child = testing::RunInChild([]() -> int {
    StartProcess();
    DefaultEnv().Console().WriteLine(u"last words");
    // ExitProcessWith never returns, so the lambda needs no return. The held line reaches the
    // parent only through the exit step's flush.
    ExitProcessWith(3);
  });
  EXPECT_EQ(child.exit_code, 3);
  EXPECT_EQ(child.out, "last words\r\n");
}

TEST(StandardOutputConsoleTest, WritingToAFullDeviceIsIoError28) {
  const testing::ChildResult child = testing::RunInChild([] {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) return 10;
    StartProcess();
    DefaultEnv().Console().WriteLine(u"goes nowhere");
    try {
      DefaultEnv().FlushConsole();
    } catch (const EInOutError& e) {
      // Reported once: the next flush has nothing left to fail on.
      DefaultEnv().FlushConsole();
      throw;
    }
    return 0;
  });
  // The uncaught EInOutError is expected to end the child with code 99 and its class and message
  // on standard error.
  EXPECT_EQ(child.exit_code, 99);
  EXPECT_EQ(child.err, "EInOutError: I/O error 28");
}

TEST(StandardOutputConsoleTest, AClosedPipeIsIoError32NotASignal) {
  const testing::ChildResult child = testing::RunInChild([] {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0 || ::dup2(pipeEnds[1], STDOUT_FILENO) < 0) return 10;
    ::close(pipeEnds[0]);
    StartProcess();
    // Each line is 19 bytes, so 20 lines fill the buffer more than once, and a full write meets
    // the closed read end.
    for (int i = 0; i < 20; ++i) DefaultEnv().Console().WriteLine(u"nobody reads this");
    return 0;
  });
  // The write into a pipe with no reader is expected to fail with code 32 while the child keeps
  // running, so it does not die from a signal.
  EXPECT_EQ(child.signal, 0);
  EXPECT_EQ(child.exit_code, 99);
  EXPECT_EQ(child.err, "EInOutError: I/O error 32");
}

// Started without standard output, the console's descriptor must not go to a part. `emptyRoot`
// runs it in a folder of nothing (chroot), with no /dev/null to stand in for the console.
void ExpectAMissingStandardOutputToFail(bool emptyRoot) {
  // mkdtemp fills in the X's and creates the folder. The part is made inside it, so the folder can
  // be inspected and removed afterwards.
  char folder[] = "/tmp/vt-console-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string part = std::string(folder) + "/part.vtl";
  const testing::ChildResult child = testing::RunInChild([&] {
    if (emptyRoot && (::chroot(folder) != 0 || ::chdir("/") != 0)) return 20;
    ::close(STDOUT_FILENO);
    StartProcess();
    std::unique_ptr<File> file =
        DefaultEnv().CreatePart(emptyRoot ? "/part.vtl" : part, nullptr, {});
    DefaultEnv().Console().WriteLine(u"must not land in the part");
    DefaultEnv().FlushConsole();
    return 0;
  });
  // The console must report a write error with code 9 instead of writing through descriptor 1.
  EXPECT_EQ(child.exit_code, 99);
  EXPECT_EQ(child.err, "EInOutError: I/O error 9");
  struct stat info {};
  // The part exists and is empty, which shows that no console bytes went into it.
  ASSERT_EQ(::stat(part.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  ::unlink(part.c_str());
  ::rmdir(folder);
}

TEST(StandardOutputConsoleTest, AMissingStandardOutputFailsInsteadOfWritingIntoAFile) {
  ExpectAMissingStandardOutputToFail(false);
}

TEST(StandardOutputConsoleTest, AMissingStandardOutputFailsInAnEmptyRootToo) {
  // chroot needs root privileges, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "chroot needs root";
  ExpectAMissingStandardOutputToFail(true);
}

}  // namespace
}  // namespace vt
