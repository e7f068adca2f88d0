// The Win32 platform layer against the real file system (on Windows, or under Wine).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/Env.h"
#include "platform/Process.h"
#include "tests/common/PartHold.h"
#include "util/Errors.h"
#include "util/Utf.h"

namespace vt {
namespace {

// Win32 wide calls take UTF-16, and on Windows wchar_t is 16 bits, so each UTF-16 unit is copied
// into the wide string unchanged. Malformed UTF-8 becomes U+FFFD as Utf8ToUtf16 decodes it, so
// such bytes would name a different file.
std::wstring Wide(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// Owns one handle from CreateFileW or CreateNamedPipeW and closes it when it goes out of scope.
// Both calls report failure as INVALID_HANDLE_VALUE, which is the only value treated as holding
// nothing.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (Valid()) ::CloseHandle(handle_);
  }
  // Copying is refused so that exactly one owner closes the handle.
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A fresh folder under the system's temporary folder, removed with what it holds.
class EnvWindowsTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, named from the temporary path, the process id and the test's
  // name. This lets runs and tests side by side never share a folder.
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    ASSERT_GT(length, 0u);
    // Kept wide so that TearDown can make it the current folder again without converting.
    base_.assign(temp, temp + length);
    const std::u16string base(base_.begin(), base_.end());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // GetTempPathW gives a path that ends in a backslash, so the name is appended directly.
    folder_ = Utf16ToUtf8(base) + "vt-env-windows-" + std::to_string(::GetCurrentProcessId()) +
              "-" + info->name();
    // CreateDirectoryW fails when the folder already exists, for example one left by an earlier
    // run with the same process id. The test then stops instead of running among old files.
    ASSERT_TRUE(::CreateDirectoryW(Wide(folder_).c_str(), nullptr)) << folder_;
  }

  // Removal is best effort: a failure here is not reported, and the folder may remain.
  void TearDown() override {
    // A folder that is the current one cannot be removed.
    ::SetCurrentDirectoryW(base_.c_str());
    RemoveTree(Wide(folder_));
  }

  // Removes depth first, then the folder itself, because RemoveDirectoryW only removes an empty
  // folder.
  static void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        // Skipping these two entries keeps the walk from recursing into the folder itself or its
        // parent.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveTree(path);
        } else {
          ::DeleteFileW(path.c_str());
        }
      } while (::FindNextFileW(search, &entry));
      ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
  }

  // Joins with a backslash, the form that FullPath is expected to give back.
  std::string PathOf(const std::string& name) const { return folder_ + "\\" + name; }

  // CREATE_ALWAYS replaces any file of that name. The handle is closed on return, so the file is
  // free for the test. Failures use EXPECT, not ASSERT, because this helper returns a value.
  std::string MakeFile(const std::string& name, const std::string& bytes) const {
    const std::string path = PathOf(name);
    OwnedHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(file.Valid()) << path;
    DWORD written = 0;
    // For empty contents no write is made; written stays 0, which matches a size of 0.
    if (!bytes.empty()) {
      ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    EXPECT_EQ(written, bytes.size());
    return path;
  }

  // Opens with read and write sharing, so it still succeeds while the run holds a part open for
  // writing. It reads at most 64 KiB in one call, which is more than any file here holds. If the
  // file cannot be opened, the marker text makes the comparison fail with a readable message.
  static std::string Contents(const std::string& path) {
    OwnedHandle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
    if (!file.Valid()) return "<cannot open>";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    bytes.resize(got);
    return bytes;
  }

  // Opens `path` the way another program might; true when the system allows it.
  static bool CanOpen(const std::string& path, DWORD access, DWORD sharing) {
    // OPEN_EXISTING never creates a file. The handle is closed as soon as the result is known, so
    // the probe holds nothing afterwards.
    OwnedHandle file(
        ::CreateFileW(Wide(path).c_str(), access, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
    return file.Valid();
  }

  // The platform layer under test, shared by every test in the fixture.
  Env& env_ = DefaultEnv();
  std::wstring base_;
  std::string folder_;
};

// Relative names resolve against the current folder, both slash kinds are accepted, and ".." is
// collapsed. A path that starts with a drive ignores the current folder.
TEST_F(EnvWindowsTest, FullPathExpandsAgainstTheCurrentFolder) {
  ASSERT_TRUE(::SetCurrentDirectoryW(Wide(folder_).c_str()));
  EXPECT_EQ(env_.FullPath("Sample.vtl"), PathOf("Sample.vtl"));
  EXPECT_EQ(env_.FullPath("sub/../x/Sample.vtl"), PathOf("x\\Sample.vtl"));
  EXPECT_EQ(env_.FullPath(".\\a.b.vtl"), PathOf("a.b.vtl"));
  EXPECT_EQ(env_.FullPath("C:/Logs/Sample.vtl"), "C:\\Logs\\Sample.vtl");
  EXPECT_EQ(env_.PathDelimiters(), "\\:");
}

// Forty folder levels make the name longer than 300 bytes, past MAX_PATH. None of these folders is
// created, so FullPath is expected to resolve the name without touching the disk.
TEST_F(EnvWindowsTest, FullPathKeepsALongPathWhole) {
  ASSERT_TRUE(::SetCurrentDirectoryW(Wide(folder_).c_str()));
  std::string name;
  for (int i = 0; i < 40; ++i) name += "folder-" + std::to_string(i) + "\\";
  name += "\xc3\xa9t\xc3\xa9.vtl";  // UTF-8 survives the round trip too
  ASSERT_GT(name.size(), 300u);
  EXPECT_EQ(env_.FullPath(name), PathOf(name));
}

// A directory, a missing file, a missing folder and wildcard patterns are all reported as absent.
// Only the plain file counts.
TEST_F(EnvWindowsTest, FileExistsOnlyForFilesThatCanBeSplit) {
  const std::string file = MakeFile("Sample.vtl", "x");
  ASSERT_TRUE(::CreateDirectoryW(Wide(PathOf("folder.vtl")).c_str(), nullptr));
  struct Case {
    std::string path;
    bool exists;
  };
  const Case cases[] = {
      {file, true},
      {PathOf("folder.vtl"), false},
      {PathOf("missing.vtl"), false},
      {PathOf("missing\\Sample.vtl"), false},
      // A pattern that matches Sample.vtl is no name of it.
      {PathOf("*.vtl"), false},
      {PathOf("Sampl?.vtl"), false},
      {PathOf("S*"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(env_.FileExists(c.path), c.exists) << c.path;
}

TEST_F(EnvWindowsTest, AFileHeldWithoutSharingExistsButCannotBeOpened) {
  const std::string path = MakeFile("Held.vtl", "abc");
  // Share mode 0 keeps every other open out while this holder lives, but the file's existence can
  // still be seen.
  OwnedHandle holder(::CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.Valid());
  EXPECT_TRUE(env_.FileExists(path));
  try {
    env_.OpenInput(path);
    FAIL() << "opened a file held without sharing";
  } catch (const EFOpenError& failure) {
    // Taking rfind from position 0 tests that the message starts with the prefix; the text from
    // the system follows it.
    EXPECT_EQ(failure.Message().rfind("Cannot open file \"" + path + "\". ", 0), 0u)
        << failure.Message();
  }
}

TEST_F(EnvWindowsTest, FileExistsFollowsLinksToFiles) {
  const std::string target = MakeFile("Target.vtl", "x");
  ASSERT_TRUE(::CreateDirectoryW(Wide(PathOf("dir")).c_str(), nullptr));
  // This flag lets a link be made without administrator rights where the system allows it.
  const DWORD unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!::CreateSymbolicLinkW(Wide(PathOf("link.vtl")).c_str(), Wide(target).c_str(),
                             unprivileged)) {
    GTEST_SKIP() << "symbolic links cannot be made here (error " << ::GetLastError() << ")";
  }
  // Some layers report success and make nothing.
  const DWORD linkAttributes = ::GetFileAttributesW(Wide(PathOf("link.vtl")).c_str());
  if (linkAttributes == INVALID_FILE_ATTRIBUTES ||
      !(linkAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "symbolic links are not reparse points here";
  }
  ::CreateSymbolicLinkW(Wide(PathOf("dangling.vtl")).c_str(), Wide(PathOf("gone.vtl")).c_str(),
                        unprivileged);
  ::CreateSymbolicLinkW(Wide(PathOf("dirlink")).c_str(), Wide(PathOf("dir")).c_str(),
                        unprivileged | SYMBOLIC_LINK_FLAG_DIRECTORY);
  // A link to a file counts as that file. A dangling link and a link to a directory do not count.
  EXPECT_TRUE(env_.FileExists(PathOf("link.vtl")));
  EXPECT_FALSE(env_.FileExists(PathOf("dangling.vtl")));
  EXPECT_FALSE(env_.FileExists(PathOf("dirlink")));
}

TEST_F(EnvWindowsTest, OpenInputReportsAMissingFileInWords) {
  const std::string path = PathOf("missing.vtl");
  try {
    env_.OpenInput(path);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& failure) {
    const std::string prefix = "Cannot open file \"" + path + "\". ";
    ASSERT_EQ(failure.Message().rfind(prefix, 0), 0u) << failure.Message();
    // The message is the prefix followed by the system's text, trimmed of any final period and
    // newline. It matches OsErrorText for the same error.
    const std::string osText = failure.Message().substr(prefix.size());
    EXPECT_FALSE(osText.empty());
    EXPECT_NE(osText.back(), '.');
    EXPECT_NE(osText.back(), '\n');
    EXPECT_EQ(osText, OsErrorText(ERROR_FILE_NOT_FOUND));
  }
  // Opening for reading leaves no file behind.
  EXPECT_FALSE(env_.FileExists(path));
}

// The input is shared for reading and writing, and its size is asked afresh on each call. Worked
// through: 10 bytes plus 2 appended gives a size of 12; after reading 4, 8 remain; a read of 16
// returns those 8, then 0.
TEST_F(EnvWindowsTest, TheInputStaysOpenToOtherReadersAndWriters) {
  const std::string path = MakeFile("Sample.vtl", "0123456789");
  std::unique_ptr<File> input = env_.OpenInput(path);
  EXPECT_TRUE(CanOpen(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
  // A writer that appends while the run reads: the size is asked afresh.
  OwnedHandle writer(::CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr));
  ASSERT_TRUE(writer.Valid());
  char buffer[16] = {};
  EXPECT_EQ(input->Read(buffer, 4), 4);
  EXPECT_EQ(input->Position(), 4);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(writer.Get(), "ab", 2, &written, nullptr));
  EXPECT_EQ(input->Size(), 12);
  EXPECT_EQ(input->Remaining(), 8);
  // A read across the end comes back short, then empty.
  EXPECT_EQ(input->Read(buffer, 16), 8);
  EXPECT_EQ(std::string(buffer, 8), "456789ab");
  EXPECT_EQ(input->Read(buffer, 16), 0);
  // Nobody may delete it meanwhile.
  EXPECT_FALSE(::DeleteFileW(Wide(path).c_str()));
  EXPECT_EQ(input->Close(), 0);
}

// CreatePart empties an existing file. Others may open it to read but not to write. Truncate(3)
// also moves the position back to 3, and a negative length is refused.
TEST_F(EnvWindowsTest, APartIsEmptiedAndOthersMayOnlyReadIt) {
  const std::string path = MakeFile("Sample-0001.vtl", "old contents");
  std::unique_ptr<File> part = env_.CreatePart(path, nullptr, {});
  EXPECT_EQ(part->Size(), 0);
  EXPECT_EQ(part->Write("record", 6), 6);
  EXPECT_EQ(part->Position(), 6);
  EXPECT_TRUE(CanOpen(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_FALSE(CanOpen(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE));
  EXPECT_TRUE(part->Truncate(3));
  EXPECT_EQ(part->Position(), 3);
  EXPECT_FALSE(part->Truncate(-1));
  EXPECT_EQ(part->Close(), 0);
  EXPECT_EQ(Contents(path), "rec");
}

TEST_F(EnvWindowsTest, APartThatCannotBeCreatedIsReportedInWords) {
  const std::string held = MakeFile("Held-0001.vtl", "keep");
  OwnedHandle holder(::CreateFileW(Wide(held).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(holder.Valid());
  const std::string readOnly = MakeFile("ReadOnly-0001.vtl", "keep");
  ASSERT_TRUE(::SetFileAttributesW(Wide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));

  // The three failures: a file held without sharing, a read-only file, and a folder that does not
  // exist. Each message is the prefix followed by some text from the system.
  for (const std::string& path : {held, readOnly, PathOf("no-folder\\Sample-0001.vtl")}) {
    try {
      env_.CreatePart(path, nullptr, {});
      ADD_FAILURE() << "created " << path;
    } catch (const EFCreateError& failure) {
      const std::string prefix = "Cannot create file \"" + path + "\". ";
      EXPECT_EQ(failure.Message().rfind(prefix, 0), 0u) << failure.Message();
      EXPECT_GT(failure.Message().size(), prefix.size()) << failure.Message();
    }
  }
  // The refused read-only file keeps its contents.
  EXPECT_EQ(Contents(readOnly), "keep");
}

// The check goes by the file, not by its name. A hard link gives the input a second name, and both
// names are refused with a fixed message while the input stays whole.
TEST_F(EnvWindowsTest, APartNeverReplacesTheInput) {
  const std::string input = MakeFile("Sample.vtl", "input bytes");
  ASSERT_TRUE(
      ::CreateHardLinkW(Wide(PathOf("Alias-0001.vtl")).c_str(), Wide(input).c_str(), nullptr));
  std::unique_ptr<File> in = env_.OpenInput(input);
  for (const std::string& path : {input, PathOf("Alias-0001.vtl")}) {
    try {
      env_.CreatePart(path, in.get(), {});
      ADD_FAILURE() << "created " << path;
    } catch (const EFCreateError& failure) {
      EXPECT_EQ(failure.Message(), "Cannot create file \"" + path + "\". It is the input file");
    }
  }
  EXPECT_EQ(in->Size(), 11);
  EXPECT_EQ(Contents(input), "input bytes");
  // Any other name is created as usual.
  EXPECT_EQ(env_.CreatePart(PathOf("Sample-0001.vtl"), in.get(), {})->Size(), 0);
}

// An earlier part is closed by the time a later one is created, and CREATE_ALWAYS would empty it
// through a link: its identity, remembered by the run, keeps it.
TEST_F(EnvWindowsTest, APartNeverReplacesAnEarlierPart) {
  const std::string first = PathOf("Sample-0001.vtl");
  std::unique_ptr<File> part = env_.CreatePart(first, nullptr, {});
  ASSERT_EQ(part->Write("first part", 10), 10);
  // The identity is taken before Close, while the part is still open.
  const std::optional<FileIdentity> identity = part->Identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(part->Close(), 0);
  const std::string alias = PathOf("Sample-0002.vtl");
  ASSERT_TRUE(::CreateHardLinkW(Wide(alias).c_str(), Wide(first).c_str(), nullptr));
  try {
    // Only identities passed in this span are refused. Part 0002 is a hard link to part 0001, so
    // it matches the remembered identity.
    env_.CreatePart(alias, nullptr, std::span(&*identity, 1));
    ADD_FAILURE() << "created " << alias;
  } catch (const EFCreateError& failure) {
    EXPECT_EQ(failure.Message(),
              "Cannot create file \"" + alias + "\". It is an earlier part of this run");
  }
  EXPECT_EQ(Contents(first), "first part");
  // A new name whose file is not among the identities is created empty.
  EXPECT_EQ(env_.CreatePart(PathOf("Sample-0003.vtl"), nullptr, std::span(&*identity, 1))->Size(),
            0);
}

// Another run's part, held with the sharing a run holds its part with (and kept held after its
// close), is refused by the system.
TEST_F(EnvWindowsTest, APartIsHeldWhileWrittenAndWhileKeptHeld) {
  const std::string path = PathOf("Sample-0001.vtl");
  // The expected refusal is the prefix followed by the system's text for a sharing violation.
  test::ExpectPartHeldWhileWrittenAndKeptHeld(
      env_, path, "Cannot create file \"" + path + "\". " + OsErrorText(ERROR_SHARING_VIOLATION),
      [&] { return Contents(path); });
}

// A pipe has no size: it is read as its writer writes, to the end that the writer's going makes,
// by reads that wait for the writer on a thread of their own.
TEST_F(EnvWindowsTest, APipeIsReadAsItsWriterWritesToItsEnd) {
  // The process id in the pipe name keeps runs that happen at the same time from opening each
  // other's pipe.
  const std::wstring name =
      L"\\\\.\\pipe\\vt-env-windows-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE writer = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 1 << 16, 1 << 16, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::unique_ptr<File> input =
      env_.OpenInput(Utf16ToUtf8(std::u16string(name.begin(), name.end())));
  EXPECT_TRUE(input->Waits());
  EXPECT_EQ(input->Size(), -1);
  // The reader waits for the bytes, then for the end.
  std::thread writing([writer] {
    ::Sleep(100);
    DWORD written = 0;
    ::WriteFile(writer, "0123456789", 10, &written, nullptr);
    ::Sleep(100);
    ::CloseHandle(writer);
  });
  char buffer[64] = {};
  // The read returns as soon as the 10 bytes arrive, without filling the 64-byte buffer. The end
  // is seen only when the writer closes, about 100 ms later.
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 10);
  writing.join();
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 0);
  EXPECT_EQ(input->Position(), 10);
  EXPECT_EQ(input->Close(), 0);
}

// A pipe given as the input: a read returns what the pipe holds at once, and says beforehand
// whether it would wait.
TEST_F(EnvWindowsTest, AReadOfAPipeReturnsWhatThePipeHolds) {
  // Here a read is asked in advance whether it would block: true while the pipe is empty, false
  // once 3 bytes are waiting, and true again after they are read.
  const std::string name =
      "\\\\.\\pipe\\vt-env-windows-ready-" + std::to_string(::GetCurrentProcessId());
  OwnedHandle server(::CreateNamedPipeW(Wide(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(server.Valid());
  std::unique_ptr<File> input = env_.OpenInput(name);
  ::ConnectNamedPipe(server.Get(), nullptr);
  EXPECT_EQ(input->Size(), -1);
  EXPECT_TRUE(input->ReadWouldWait());
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(server.Get(), "abc", 3, &written, nullptr));
  EXPECT_FALSE(input->ReadWouldWait());
  char buffer[16];
  EXPECT_EQ(input->Read(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(input->Position(), 3);
  EXPECT_TRUE(input->ReadWouldWait());
}

// The split's threads reserve the stack they are given (the system may round it up: Wine to
// 1 MiB), not the program's default.
TEST(ProcessWindowsTest, AThreadHasTheStackItIsGiven) {
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  // GetCurrentThreadStackLimits gives the bounds of the stack reserved for the calling thread,
  // here the new thread.
  Thread thread([&] { ::GetCurrentThreadStackLimits(&low, &high); });
  thread.Join();
  const auto* image = reinterpret_cast<const BYTE*>(::GetModuleHandleW(nullptr));
  // e_lfanew gives the offset from the DOS header to the NT headers. The optional header there
  // holds the program's default stack reserve.
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  // The stack must be at least the size asked for, yet smaller than the default that a thread
  // would get without being given one.
  EXPECT_GE(high - low, kThreadStackBytes);
  EXPECT_LT(high - low, headers->OptionalHeader.SizeOfStackReserve);
}

TEST(ProcessWindowsTest, ReportFactsComeFromTheSystem) {
  const std::string name = ProgramFileName();
  EXPECT_EQ(name, "windows_tests.exe");
  // An address inside this program lies a little above its load address.
  const uint32_t offset = ModuleOffset(reinterpret_cast<const void*>(&ProgramFileName));
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, 64u << 20);
  EXPECT_EQ(ModuleOffset(nullptr), 0u);

  // The system's message text comes back trimmed: no final period, newline or space.
  const std::string text = OsErrorText(ERROR_ACCESS_DENIED);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), ' ');
}

}  // namespace
}  // namespace vt
