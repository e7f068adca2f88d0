#include "platform/Process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ChildProcess.h"
#include "util/Errors.h"

namespace vt {
namespace {

TEST(ProgramFileNameTest, IsTheRunningProgramWithoutItsFolder) {
  EXPECT_EQ(ProgramFileName(), "platform_tests");
}

[[gnu::noinline]] void RaiseRangeError() { throw ERangeError(); }

TEST(ModuleOffsetTest, PlacesRaiseAddressesInsideTheProgram) {
  struct stat program {};
  ASSERT_EQ(::stat("/proc/self/exe", &program), 0);
  try {
    RaiseRangeError();
    FAIL() << "no failure raised";
  } catch (const ERangeError& e) {
    const uint32_t offset = ModuleOffset(e.RaiseAddress());
    EXPECT_GT(offset, 0u);
    EXPECT_LT(offset, static_cast<uint64_t>(program.st_size));
  }
  const auto* text = reinterpret_cast<const char*>(&RaiseRangeError);
  EXPECT_EQ(ModuleOffset(text + 16) - ModuleOffset(text), 16u);
  EXPECT_EQ(ModuleOffset(nullptr), 0u);
}

// The split's threads have the stack they are given, not the system's default, which would take
// 8 MiB of an address-space limit each.
TEST(ThreadTest, RunsItsBodyOnAStackOfTheSizeItIsGiven) {
  std::size_t stack = 0;
  bool ran = false;
  Thread thread([&] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    ran = true;
  });
  thread.Join();
  ASSERT_TRUE(ran);
  EXPECT_GE(stack, kThreadStackBytes);
  EXPECT_LT(stack, 2 * kThreadStackBytes);
}

TEST(WriteStandardErrorTest, WritesTheBytesAsTheyAre) {
  const std::string report =
      "Exception EAbort in module x at 00001234.\r\nOperation aborted.\r\n\r\n";
  const testing::ChildResult child = testing::RunInChild([&] {
    WriteStandardError(report);
    WriteStandardError("\xc3\xa9");
    return 0;
  });
  EXPECT_EQ(child.exit_code, 0);
  EXPECT_EQ(child.err, report + "\xc3\xa9");
  EXPECT_EQ(child.out, "");
}

TEST(WriteStandardErrorTest, DropsAFailedWriteQuietly) {
  const testing::ChildResult child = testing::RunInChild([] {
    ::close(STDERR_FILENO);
    WriteStandardError("nowhere to go");
    return 7;
  });
  EXPECT_EQ(child.exit_code, 7);
}

TEST(ExitProcessWithTest, EndsWithTheCode) {
  for (int code : {0, 1}) {
    const testing::ChildResult child = testing::RunInChild([&]() -> int { ExitProcessWith(code); });
    EXPECT_EQ(child.exit_code, code);
  }
}

}  // namespace
}  // namespace vt
