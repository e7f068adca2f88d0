#include "platform/Process.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildProcess.h"
#include "util/Errors.h"

namespace vt {
namespace {

TEST(ProgramFileNameTest, IsTheRunningProgramWithoutItsFolder) {
  EXPECT_EQ(ProgramFileName(), "platform_tests");
}

[[gnu::noinline]] void RaiseRangeError() { throw ERangeError(); }

// Where the start of this program's file is mapped, as the system lists the process's mappings;
// 0 when it is not found.
uintptr_t ProgramFileStart() {
  char program[4096] = {};
  if (::readlink("/proc/self/exe", program, sizeof program - 1) <= 0) return 0;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, path;
    fields >> range >> permissions >> offset >> device >> inode >> path;
    if (path == program && std::stoull(offset, nullptr, 16) == 0) {
      return static_cast<uintptr_t>(std::stoull(range, nullptr, 16));
    }
  }
  return 0;
}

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
  // From the start of the program as loaded, be it placed anywhere (position-independent) or at
  // its own fixed address (a static program).
  const uintptr_t start = ProgramFileStart();
  ASSERT_NE(start, 0u);
  EXPECT_EQ(ModuleOffset(text), reinterpret_cast<uintptr_t>(text) - start);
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
