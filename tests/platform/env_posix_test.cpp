/*
 * Tests the POSIX side of Env. The first test covers purely textual path resolution. The others
 * cover FullPath, FileExists, OpenInput and its error texts, and reading a fifo that stop signals
 * interrupt. They also cover how CreatePart refuses the input, earlier parts and missing folders,
 * plain unbuffered reads and writes, and short writes at the file-size limit. The file tests share
 * a fixture that makes a fresh folder under /tmp for each test and removes it afterwards. Tests
 * that change signals, resource limits or standard streams run inside a child process, so the test
 * runner is left untouched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ChildProcess.h"
#include "common/PartHold.h"
#include "platform/Env.h"
#include "platform/Process.h"
#include "platform/common/LexicalPath.h"
#include "util/Errors.h"

namespace vt {
namespace {

struct PathCase {
  std::string_view name;
  std::string expected;
};

// Each name is resolved against "/home/u" using text alone. "." and empty parts are dropped, ".."
// removes one part but never climbs above "/", and a trailing folder keeps its "/".
TEST(LexicalFullPathTest, ResolvesByTextAlone) {
  const PathCase cases[] = {
      {"a.vtl", "/home/u/a.vtl"},
      {"./a.vtl", "/home/u/a.vtl"},
      {"../a.vtl", "/home/a.vtl"},
      {"../../../../a.vtl", "/a.vtl"},
      {"x//y///./a.vtl", "/home/u/x/y/a.vtl"},
      {"x/../../b/a.vtl", "/home/b/a.vtl"},
      {"/abs/./b/../c.vtl", "/abs/c.vtl"},
      {"//abs//c.vtl", "/abs/c.vtl"},
      {"/..", "/"},
      {"/", "/"},
      // What ends in a folder keeps its "/": a file name followed by "/" is no file.
      {"dir/", "/home/u/dir/"},
      {"a.vtl/.", "/home/u/a.vtl/"},
      {"x/..", "/home/u/"},
      {".", "/home/u/"},
      {"", "/home/u/"},
      // Wildcards, backslashes and bytes that are not UTF-8 are ordinary characters.
      {"*?.vtl", "/home/u/*?.vtl"},
      {"a\\b.vtl", "/home/u/a\\b.vtl"},
      {"\xff\xfe.vtl", "/home/u/\xff\xfe.vtl"},
      {"...", "/home/u/..."},
  };
  for (const PathCase& c : cases) {
    // The name is streamed into the failure message so that a failing case can be identified.
    EXPECT_EQ(LexicalFullPath("/home/u", c.name), c.expected) << "name: " << c.name;
  }
  EXPECT_EQ(LexicalFullPath("/", "a.vtl"), "/a.vtl");
  // A base that already ends in "/" gives no doubled slash.
  EXPECT_EQ(LexicalFullPath("/home/u/", "a.vtl"), "/home/u/a.vtl");
}

// A fresh folder under /tmp, removed with everything in it.
class TempFolderTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the X's in pattern in place, so the folder name is copied out only after the
  // call succeeds.
  void SetUp() override {
    char pattern[] = "/tmp/vt-env-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps TearDown from throwing when the folder is already gone or only
    // partly removable.
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string In(std::string_view name) const { return folder_ + "/" + std::string(name); }

  std::string MakeFile(std::string_view name, std::string_view content = "") const {
    const std::string path = In(name);
    // The temporary stream is written and closed by the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string folder_;
  // All tests share the process-wide default Env through this reference.
  Env& env_ = DefaultEnv();
};

using FullPathTest = TempFolderTest;

TEST_F(FullPathTest, ExpandsAgainstTheCurrentFolder) {
  // The current folder belongs to the whole process, so it is restored before any assertion can
  // end the test early.
  const std::string before = std::filesystem::current_path();
  ASSERT_EQ(::mkdir(In("sub").c_str(), 0777), 0);
  ASSERT_EQ(::chdir(In("sub").c_str()), 0);
  // From inside "sub", "../Sample.vtl" resolves to the temp folder itself.
  const std::string relative = env_.FullPath("../Sample.vtl");
  const std::string absolute = env_.FullPath("/x/./y.vtl");
  ASSERT_EQ(::chdir(before.c_str()), 0);
  // mkdtemp under /tmp gives a path without links on the usual systems; compare to what the
  // system says the folder is.
  const std::string canonical = std::filesystem::canonical(folder_);
  EXPECT_EQ(relative, canonical + "/Sample.vtl");
  EXPECT_EQ(absolute, "/x/y.vtl");
  EXPECT_EQ(env_.PathDelimiters(), "/");
}

using FileExistsTest = TempFolderTest;

// The cases show the rules. Links are followed, so "to-file" counts and "dangling" does not. A
// fifo counts as a file. Folders never count, even through a link. Wildcards are not expanded:
// "*.vtl" is false although matching files exist. A trailing "/" or a path below a file is false.
TEST_F(FileExistsTest, FollowsLinksAndRefusesFolders) {
  MakeFile("file.vtl", "x");
  MakeFile("empty.vtl");
  MakeFile("a*b?.vtl");
  MakeFile("\xff\xfe.vtl");
  ASSERT_EQ(::mkdir(In("folder").c_str(), 0777), 0);
  ASSERT_EQ(::symlink("file.vtl", In("to-file").c_str()), 0);
  ASSERT_EQ(::symlink("folder", In("to-folder").c_str()), 0);
  ASSERT_EQ(::symlink("gone.vtl", In("dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0666), 0);

  const struct {
    const char* name;
    bool exists;
  } cases[] = {
      {"file.vtl", true},    {"empty.vtl", true},    {"a*b?.vtl", true}, {"\xff\xfe.vtl", true},
      {"to-file", true},     {"fifo", true},         {"folder", false},  {"to-folder", false},
      {"dangling", false},   {"missing.vtl", false}, {"*.vtl", false},   {"file.vtl/", false},
      {"file.vtl/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(env_.FileExists(In(c.name)), c.exists) << c.name;
  EXPECT_FALSE(env_.FileExists(""));
}

using FileTest = TempFolderTest;

TEST_F(FileTest, OpenInputReportsWhatTheSystemSays) {
  ASSERT_EQ(::mkdir(In("folder").c_str(), 0777), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {In("folder"), "Is a directory"},
      {In("missing.vtl"), "No such file or directory"},
      {In("missing/a.vtl"), "No such file or directory"},
  };
  for (const auto& c : cases) {
    try {
      env_.OpenInput(c.path);
      ADD_FAILURE() << "opened " << c.path;
    } catch (const EFOpenError& e) {
      EXPECT_STREQ(e.ClassName(), "EFOpenError");
      // The message puts the path in quotes and then the system's text for the error number.
      EXPECT_EQ(e.Message(), "Cannot open file \"" + c.path + "\". " + c.reason);
    }
  }
}

// Sends `signal` to the process once, `milliseconds` from now.
bool SignalMeLater(int signal, long milliseconds) {
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = signal;
  timer_t timer{};
  if (::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) return false;
  itimerspec when{};
  when.it_value.tv_sec = milliseconds / 1000;
  when.it_value.tv_nsec = (milliseconds % 1000) * 1000000;
  return ::timer_settime(timer, 0, &when, nullptr) == 0;
}

TEST_F(FileTest, AFifoIsOpenedAsAPipesReaderAndAStopEndsEveryWait) {
  ASSERT_EQ(::mkfifo(In("fifo").c_str(), 0666), 0);
  const std::string path = In("fifo");
  // Without a writer the open waits, until the stop.
  testing::ChildResult child = testing::RunInChild([&] {
    // The stop signals are caught before the timer starts, so SIGINT becomes a stop request that
    // ends the blocked open instead of killing the child outright.
    CatchStopSignals();
    if (!SignalMeLater(SIGINT, 200)) return 10;
    try {
      DefaultEnv().OpenInput(path);
    } catch (const RunStopped&) {
      ExitProcessWith(DefaultEnv().StopRequested() ? 0 : 11);
    }
    return 12;
  });
  // The child is expected to end by SIGINT itself, so the exit code only appears in the failure
  // message.
  EXPECT_EQ(child.signal, SIGINT) << "exit " << child.exit_code << child.err;

  // With a writer that stays silent, a read returns at once what has come; the next one waits,
  // and the stop ends it with nothing.
  const int writer = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  child = testing::RunInChild([&] {
    CatchStopSignals();
    std::unique_ptr<File> input = DefaultEnv().OpenInput(path);
    // A pipe has no size, so Size reports -1.
    if (input->Size() != -1) return 10;
    char buffer[16];
    if (input->ReadWouldWait()) return 14;
    if (input->Read(buffer, sizeof buffer) != 3 || input->Position() != 3) return 12;
    // The 3 bytes have been taken and the writer stays silent, so the next read would wait.
    if (DefaultEnv().StopRequested() || !input->ReadWouldWait()) return 15;
    if (!SignalMeLater(SIGTERM, 200)) return 11;
    // The read blocks until SIGTERM arrives. It then returns 0 bytes and leaves the position at 3.
    if (input->Read(buffer, sizeof buffer) != 0 || input->Position() != 3) return 16;
    return DefaultEnv().StopRequested() ? 0 : 13;
  });
  ::close(writer);
  EXPECT_EQ(child.exit_code, 0) << child.err;
}

TEST(StopSignalTest, TheFirstAsksTheSecondEnds) {
  testing::ChildResult child = testing::RunInChild([] {
    CatchStopSignals();
    ::raise(SIGINT);
    // The first stop signal only records a request, so the child keeps running to the next line.
    if (!DefaultEnv().StopRequested()) return 10;
    ::raise(SIGTERM);
    return 11;
  });
  // The second stop signal ends the process by that signal, so "return 11" is never reached.
  EXPECT_EQ(child.signal, SIGTERM);
  // A signal ignored by whoever started the process (nohup) stays ignored.
  child = testing::RunInChild([] {
    ::signal(SIGHUP, SIG_IGN);
    CatchStopSignals();
    ::raise(SIGHUP);
    // SIGHUP was ignored before CatchStopSignals, so raising it makes no stop request.
    return DefaultEnv().StopRequested() ? 10 : 0;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.signal, 0);
}

TEST_F(FileTest, CreatePartInAMissingFolderFails) {
  const std::string path = In("missing/Sample-0001.vtl");
  try {
    env_.CreatePart(path, nullptr, {});
    FAIL() << "created " << path;
  } catch (const EFCreateError& e) {
    EXPECT_STREQ(e.ClassName(), "EFCreateError");
    EXPECT_EQ(e.Message(), "Cannot create file \"" + path + "\". No such file or directory");
  }
  // CreatePart does not make missing folders.
  EXPECT_FALSE(std::filesystem::exists(In("missing")));
}

TEST_F(FileTest, CreatePartRefusesTheInputFileAndLeavesItAlone) {
  const std::string input = MakeFile("Sample.vtl", "original bytes");
  ASSERT_EQ(::symlink("Sample.vtl", In("link.vtl").c_str()), 0);
  ASSERT_EQ(::link(input.c_str(), In("hard.vtl").c_str()), 0);
  std::unique_ptr<File> in = env_.OpenInput(input);
  // The paths are a symlink, a hard link and a "./" form of the input. All of them name the same
  // file, so the refusal cannot rest on comparing the text of the path.
  for (const std::string& path : {input, In("link.vtl"), In("hard.vtl"), In("./Sample.vtl")}) {
    try {
      env_.CreatePart(path, in.get(), {});
      ADD_FAILURE() << "created " << path;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Cannot create file \"" + path + "\". It is the input file");
    }
  }
  EXPECT_EQ(Content(input), "original bytes");
  char first[8] = {};
  // The input handle still reads its first 8 bytes, "original", after the refusals.
  EXPECT_EQ(in->Read(first, 8), 8) << "the input stays readable";
}

TEST_F(FileTest, APartIsHeldWhileWrittenAndWhileKeptHeld) {
  const std::string path = In("Sample-0001.vtl");
  // A shared helper runs the holding checks, given the expected refusal message and a way to read
  // the part back.
  test::ExpectPartHeldWhileWrittenAndKeptHeld(
      env_, path, "Cannot create file \"" + path + "\". It is being written by another process",
      [&] { return Content(path); });
}

TEST_F(FileTest, CreatePartRefusesAnEarlierPartThroughAnyLink) {
  const std::string first = MakeFile("Sample-0001.vtl", "first part");
  std::optional<FileIdentity> identity;
  {
    std::unique_ptr<File> part = env_.OpenInput(first);
    identity = part->Identity();
  }
  ASSERT_TRUE(identity.has_value());
  ASSERT_EQ(::symlink("Sample-0001.vtl", In("soft.vtl").c_str()), 0);
  ASSERT_EQ(::link(first.c_str(), In("hard.vtl").c_str()), 0);
  for (const std::string& path : {first, In("soft.vtl"), In("hard.vtl")}) {
    try {
      // The identity is passed as a one-element span of earlier parts. Each link to it is refused
      // without touching its content.
      env_.CreatePart(path, nullptr, std::span(&*identity, 1));
      ADD_FAILURE() << "created " << path;
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(),
                "Cannot create file \"" + path + "\". It is an earlier part of this run");
    }
  }
  EXPECT_EQ(Content(first), "first part");
}

TEST_F(FileTest, CreatePartEmptiesAnEarlierPart) {
  const std::string input = MakeFile("Sample.vtl", "input");
  const std::string path = MakeFile("Sample-0001.vtl", "left from an earlier run");
  std::unique_ptr<File> in = env_.OpenInput(input);
  std::unique_ptr<File> part = env_.CreatePart(path, in.get(), {});
  // Creating over an existing file that is not refused truncates it to zero bytes.
  EXPECT_EQ(part->Size(), 0);
  EXPECT_EQ(Content(path), "");
}

TEST_F(FileTest, ReadsAndWritesGoStraightToTheFile) {
  const std::string path = In("Sample-0001.vtl");
  std::unique_ptr<File> part = env_.CreatePart(path, nullptr, {});
  EXPECT_EQ(part->Write("0123456789", 10), 10);
  EXPECT_EQ(part->Write("", 0), 0);
  // The content is read back through a separate stream while the part is still open, which shows
  // that Write does not buffer.
  EXPECT_EQ(Content(path), "0123456789") << "nothing held back";
  EXPECT_EQ(part->Size(), 10);
  EXPECT_EQ(part->Position(), 10);
  EXPECT_TRUE(part->Truncate(4));
  EXPECT_EQ(part->Size(), 4);
  // Truncating to 4 while at position 10 also moves the position back to 4.
  EXPECT_EQ(part->Position(), 4);
  EXPECT_EQ(part->Close(), 0);
  // A second Close also returns 0.
  EXPECT_EQ(part->Close(), 0);

  std::unique_ptr<File> input = env_.OpenInput(path);
  char buffer[16] = {};
  EXPECT_EQ(input->Read(buffer, 3), 3);
  EXPECT_EQ(input->Position(), 3);
  // With 4 bytes in the file and 3 already read, a request for 16 returns the 1 byte left.
  EXPECT_EQ(input->Read(buffer, 16), 1) << "fewer at the end";
  EXPECT_EQ(input->Read(buffer, 16), 0);
  // Write on a handle from OpenInput returns 0 and changes nothing.
  EXPECT_EQ(input->Write("x", 1), 0) << "the input is read-only";
  EXPECT_EQ(Content(path), "0123");
}

TEST_F(FileTest, AWritePastTheFileSizeLimitComesBackShort) {
  const std::string path = In("Sample-0001.vtl");
  const testing::ChildResult child = testing::RunInChild([&] {
    StartProcess();
    const rlimit limit{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    std::unique_ptr<File> part = DefaultEnv().CreatePart(path, nullptr, {});
    const std::string block(4096, 'b');
    if (part->Write(block.data(), 600) != 600) return 11;
    // With a limit of 1000 bytes and 600 already written, a request for 4096 returns only 400. The
    // test expects the child to keep running to this point.
    if (part->Write(block.data(), 4096) != 400) return 12;
    if (part->Write(block.data(), 1) != 0) return 13;
    // Close's result becomes the exit code, so the parent's check of exit code 0 also checks that
    // Close succeeded.
    return part->Close();
  });
  EXPECT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(Content(path), std::string(1000, 'b'));
}

}  // namespace
}  // namespace vt
