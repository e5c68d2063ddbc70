// The launcher's helpers: hex and digest text, files and folders, manifest
// names, URL escaping and the progress counter.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <lumacast/launcher/basic.h>
#include <lumacast/launcher/http.h>
#include <lumacast/launcher/installer.h>

#include "test_support.h"

namespace lumacast::launcher {
namespace {

using testing::LogCapture;
using testing::TempFolderTest;
using testing::WriteText;
namespace fs = std::filesystem;

// Each byte becomes two lowercase hex digits, in input order. The length argument sets how many
// bytes are read, so 3 of the 4 bytes give "000fff" and a length of 0 gives the empty string.
TEST(HexText, EncodesLowercasePairsInOrder) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xff, 0xa5};
  EXPECT_EQ(HexEncode(bytes, 3), "000fff");
  EXPECT_EQ(HexEncode(bytes, 4), "000fffa5");
  EXPECT_EQ(HexEncode(bytes, 0), "");
}

// HexDecode gives a buffer only for even-length text made of hex digits of either case. Refusal
// shows as length -1 with a false buffer, while empty text decodes to a valid buffer of length 0.
TEST(HexText, DecodesEvenTextAndRefusesTheRest) {
  struct Case {
    const char* text;
    int64_t length;  // -1: no buffer
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"0", -1, {}},
      {"000fff", 3, {0x00, 0x0f, 0xff}},
      {"A5b6", 2, {0xa5, 0xb6}},
      {"abc", -1, {}},
      {"zz", -1, {}},   // not hex digits
      {"0x", -1, {}},
  };
  // Trace for "A5b6": two digit pairs give 0xa5 and 0xb6, so the length is 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ByteBuffer buffer = HexDecode(c.text);
    EXPECT_EQ(buffer.length, c.length);
    // The buffer tests true exactly when its length is non-negative, so the valid empty decode of
    // length 0 still counts as true.
    EXPECT_EQ(static_cast<bool>(buffer), c.length >= 0);
    // Bytes are compared only for positive lengths, because neither a refused buffer nor a
    // zero-length one has to hold data.
    if (c.length > 0) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.data.get(), buffer.data.get() + buffer.length), c.bytes);
    }
  }
}

// The first digest covers zero bytes passed as a null pointer with length 0. The second covers the
// three bytes of "abc".
TEST(Sha256Text, MatchesKnownDigests) {
  EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

using FileHelpers = TempFolderTest;

// An empty file still counts as read: the buffer is valid with length 0, and the reader also logs
// a size-zero line.
TEST_F(FileHelpers, ReadWholeFileOfAnEmptyFileLogsAndGivesZeroBytes) {
  LogCapture log;
  WriteText(dir_ / "empty", "");
  const ByteBuffer buffer = ReadWholeFile(dir_ / "empty");
  EXPECT_TRUE(buffer);
  EXPECT_EQ(buffer.length, 0);
  EXPECT_TRUE(log.Contains(": file size is zero "));
}

// A file that cannot be opened gives a false buffer of length -1, which keeps it apart from the
// empty-file case above.
TEST_F(FileHelpers, ReadWholeFileOfAMissingFileGivesNoBuffer) {
  LogCapture log;
  const ByteBuffer buffer = ReadWholeFile(dir_ / "missing");
  EXPECT_FALSE(buffer);
  EXPECT_EQ(buffer.length, -1);
  EXPECT_TRUE(log.Contains(": failed opening "));
}

// An embedded NUL and a 0xff byte check that the file is read as binary and that neither byte ends
// the read early.
TEST_F(FileHelpers, ReadWholeFileReturnsTheBytes) {
  WriteText(dir_ / "f", std::string("a\0b\xff", 4));
  const ByteBuffer buffer = ReadWholeFile(dir_ / "f");
  ASSERT_EQ(buffer.length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data.get()), 4), std::string("a\0b\xff", 4));
}

// MakeDirs creates only the folders that end before a path separator. A trailing empty component
// makes "b" a folder, while without it the last name "d" is treated as a leaf and is not created.
TEST_F(FileHelpers, MakeDirsCreatesEveryFolderEndingAtASeparator) {
  // The working folder is recorded so the test can show that MakeDirs never changes it while
  // walking the path.
  const fs::path before = fs::current_path();
  EXPECT_EQ(MakeDirs(dir_ / "a" / "b" / ""), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_EQ(MakeDirs(dir_ / "c" / "d"), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "c" / "d"));  // no separator after it
  EXPECT_EQ(MakeDirs(dir_ / "a" / "b" / ""), 0);  // existing folders are fine
  EXPECT_EQ(fs::current_path(), before);           // other threads rely on it
}

// A regular file standing where a folder should be makes MakeDirs return -1 and log. Nothing is
// created below the file, and the working folder is unchanged on this failure path too.
TEST_F(FileHelpers, MakeDirsFailsWhenAFileIsInTheWay) {
  LogCapture log;
  WriteText(dir_ / "file", "x");
  const fs::path before = fs::current_path();
  EXPECT_EQ(MakeDirs(dir_ / "file" / "sub" / ""), -1);
  EXPECT_FALSE(fs::exists(dir_ / "file" / "sub"));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(log.Contains("cannot create folder"));
}

// PathExists follows symbolic links: a link to a file counts, a dangling link does not, and a name
// below a regular file gives false rather than an error. FileSize and MovePath report a missing
// source by throwing filesystem_error.
TEST_F(FileHelpers, ExistsSizeMoveAndRemove) {
  WriteText(dir_ / "a", "12345");
  EXPECT_TRUE(PathExists(dir_ / "a"));
  EXPECT_FALSE(PathExists(dir_ / "nothing"));
  EXPECT_FALSE(PathExists(dir_ / "a" / "below-a-file"));
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  EXPECT_FALSE(PathExists(dir_ / "dangling"));  // names no file or folder
  fs::create_symlink(dir_ / "a", dir_ / "link");
  EXPECT_TRUE(PathExists(dir_ / "link"));
  EXPECT_EQ(FileSize(dir_ / "a"), 5u);
  EXPECT_THROW(FileSize(dir_ / "nothing"), fs::filesystem_error);
  WriteText(dir_ / "b", "old");
  MovePath(dir_ / "a", dir_ / "b");  // replaces
  EXPECT_EQ(testing::ReadText(dir_ / "b"), "12345");
  // After the move above, "a" no longer exists, so moving it a second time must throw.
  EXPECT_THROW(MovePath(dir_ / "a", dir_ / "c"), fs::filesystem_error);
  WriteText(dir_ / "tree" / "x" / "y", "1");
  RemoveAll(dir_ / "tree");
  RemoveAll(dir_ / "tree");  // a missing path is no error
  EXPECT_FALSE(PathExists(dir_ / "tree"));
}

// A move between two file systems cannot be a plain rename. This test checks that single files and
// whole trees are carried over, the source is removed, and an existing target is replaced.
TEST_F(FileHelpers, MoveAcrossVolumesReplacesTheTarget) {
  // /dev/shm is a memory file system on the machines we test on.
  std::string pattern = "/dev/shm/lumacast-test-XXXXXX";
  // `here` receives the test folder's device and `there` the other folder's, so comparing their
  // st_dev values tells whether the two sit on different volumes.
  struct stat here {}, there {};
  if (stat(dir_.c_str(), &here) != 0 || mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  // The unique_ptr works as a scope guard: its deleter removes the /dev/shm folder on every exit,
  // including the skip and any failed assertion below.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(&other, [](const fs::path* path) {
    std::error_code ignored;
    fs::remove_all(*path, ignored);
  });
  // The test is skipped when both folders share a device, because the move would then not cross
  // volumes.
  if (stat(other.c_str(), &there) != 0 || there.st_dev == here.st_dev) GTEST_SKIP() << "one volume only";

  WriteText(other / "f", "moved");
  WriteText(dir_ / "f", "old");
  MovePath(other / "f", dir_ / "f");
  EXPECT_EQ(testing::ReadText(dir_ / "f"), "moved");
  EXPECT_FALSE(fs::exists(other / "f"));
  WriteText(other / "d" / "x" / "y", "1");
  MovePath(other / "d", dir_ / "d");
  EXPECT_EQ(testing::ReadText(dir_ / "d" / "x" / "y"), "1");
  EXPECT_FALSE(fs::exists(other / "d"));
  // A missing source throws here just as it does within one volume.
  EXPECT_THROW(MovePath(other / "gone", dir_ / "g"), fs::filesystem_error);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), fs::directory_iterator()).size(), 2u);  // no leftovers
}

// Backslashes become path separators, and a name is accepted only if every part stays below the
// install root. Refused are ".." parts, absolute and drive-letter starts, empty parts from doubled
// or trailing separators, the empty name, and embedded NULs. A ".." inside a longer part, as in
// "a..b", is kept.
TEST(ManifestNames, OnlyNamesInsideTheRootAreAccepted) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    const char* path;  // nullptr: refused
  };
  const Case cases[] = {
      {"a.dll", "a.dll"},
      {"bin\\x.dll", "bin/x.dll"},
      {"bin\\sub\\x.dll", "bin/sub/x.dll"},
      {"a..b\\c.dll", "a..b/c.dll"},
      {"..\\evil.dll", nullptr},
      {"bin\\..\\..\\evil.dll", nullptr},
      {"bin/../../evil.dll", nullptr},
      {"..", nullptr},
      {"\\abs.dll", nullptr},
      {"/abs.dll", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:\\evil.dll", nullptr},
      {"c:evil.dll", nullptr},
      {"bin\\\\x.dll", nullptr},
      {"bin\\", nullptr},
      {"", nullptr},
      // The system calls stop at a NUL: "..\0" would reach the root's parent.
      {"..\0"s, nullptr},
      {"bin\\..\0\\x.dll"s, nullptr},
      {"a.dll\0.txt"s, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<fs::path> path = ManifestRelPath(c.name);
    // ASSERT stops the test at the first name that is wrongly accepted or wrongly refused.
    ASSERT_EQ(path.has_value(), c.path != nullptr);
    if (path) {
      EXPECT_EQ(*path, fs::path(c.path));
    }
  }
}

// Only letters, digits and "-._~" pass through unchanged. Every other byte becomes "%" plus two
// uppercase hex digits, including backslash, space, slash, each byte of a multibyte UTF-8
// sequence, and NUL.
TEST(UrlEscaping, KeepsUnreservedCharactersOnly) {
  struct Case {
    std::string text;
    const char* escaped;
  };
  const Case cases[] = {
      {"bin\\x.dll", "bin%5Cx.dll"},
      {"aZ09-._~", "aZ09-._~"},
      {"a b/c?d", "a%20b%2Fc%3Fd"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},
      {std::string("\0", 1), "%00"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlEscape(c.text), c.escaped);
}

TEST(ProgressCounter, StaysBelowTodoBytesUnlessTodoIsZero) {
  struct Case {
    uint64_t todo, done, received, expected;
  };
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const Case cases[] = {
      {10, 0, 5, 5},
      {10, 5, 3, 8},
      {10, 8, 5, 9},      // capped at todo - 1
      {10, 9, 100, 9},
      {0, 5, 100, 105},   // todo 0: todo - 1 wraps, no cap
      {0, kMax - 1, 1, kMax},
      {1, 0, 7, 0},
      {kMax, kMax - 3, 10, kMax - 1},
      {10, 12, 1, 9},     // already past the cap (a finished pass): back to the cap
      {10, 10, 0, 9},
  };
  for (const Case& c : cases) {
    // A fresh Installer for each case keeps one case's counters from affecting the next.
    Installer installer;
    installer.todoBytes = c.todo;
    installer.doneBytes = c.done;
    CountReceivedBytes(installer, c.received);
    EXPECT_EQ(installer.doneBytes.load(), c.expected) << c.todo << " " << c.done << " " << c.received;
  }
}

// Written by the message-box recorder installed in the test below; the recorder lambda captures
// nothing and writes its result here.
std::string recordedBox;

// The module path must end in this test binary's own name, and OwnFolder must be its parent with a
// trailing separator. Text converted to wide form and back must come out unchanged.
TEST(Platform, ModulePathFolderAndMessageRecorder) {
  EXPECT_EQ(OwnModulePath().filename(), "launcher_core_test");
  EXPECT_EQ(OwnFolder(), OwnModulePath().parent_path() / "");
  EXPECT_TRUE(fs::is_directory(TempFolder()));
  EXPECT_EQ(WideToUtf8(OemToWide("bin\xe4\xb8\xad")), "bin\xe4\xb8\xad");
  // While a recorder is installed, ShowMessageBox hands its text and caption to it. Passing
  // nullptr afterwards removes the recorder before the check.
  SetMessageBoxRecorder([](std::string_view text, std::string_view caption) {
    recordedBox = std::string(caption) + "|" + std::string(text);
  });
  ShowMessageBox("\xe7\xbd\x91\xe7\xbb\x9c", "\xe9\x94\x99\xe8\xaf\xaf");
  SetMessageBoxRecorder(nullptr);
  // The caption comes first in the recorded string, which shows that the second argument of
  // ShowMessageBox is the caption.
  EXPECT_EQ(recordedBox, "\xe9\x94\x99\xe8\xaf\xaf|\xe7\xbd\x91\xe7\xbb\x9c");
}

// The retry delay read when nothing has set it is one second.
TEST(RetryBackoff, DefaultsToOneSecond) {
  EXPECT_EQ(RetryBackoff(), std::chrono::milliseconds(1000));
}

// The digest streamed from a large patterned file must equal the digest of the same bytes held in
// memory. An empty file gives the digest of zero bytes, and a missing file returns false.
TEST_F(FileHelpers, Sha256OfAFileMatchesTheDigestOfItsBytes) {
  std::string bytes(600000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  WriteText(dir_ / "f", bytes);
  std::string hex;
  ASSERT_TRUE(Sha256FileHex(dir_ / "f", hex));
  EXPECT_EQ(hex, Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  WriteText(dir_ / "empty", "");
  ASSERT_TRUE(Sha256FileHex(dir_ / "empty", hex));
  EXPECT_EQ(hex, Sha256Hex(nullptr, 0));
  EXPECT_FALSE(Sha256FileHex(dir_ / "missing", hex));
}

// RemoveLeftoverLauncher deletes "launcher.exe.old" in the given folder whether it is a file or a
// non-empty folder. When nothing by that name is there, the call does nothing and raises no error.
TEST_F(FileHelpers, LeftoverLauncherIsRemovedWhetherFileOrFolder) {
  WriteText(dir_ / "launcher.exe.old", "old");
  RemoveLeftoverLauncher(dir_);
  EXPECT_FALSE(fs::exists(dir_ / "launcher.exe.old"));
  WriteText(dir_ / "launcher.exe.old" / "inner", "old");
  RemoveLeftoverLauncher(dir_);
  EXPECT_FALSE(fs::exists(dir_ / "launcher.exe.old"));
  RemoveLeftoverLauncher(dir_);  // nothing left: no error
}

// RaiseError writes exactly one "[e]: " log line and then throws runtime_error. That line holds
// the Where() location, which names this source file followed by '#', and the message ending in a
// newline.
TEST(ErrorReports, RaiseErrorLogsFlushedAndThrows) {
  LogCapture log;
  EXPECT_THROW(RaiseError(Where() + ": broken"), std::runtime_error);
  const auto lines = log.LinesContaining("[e]: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("core_test.cpp#"), std::string::npos);
  EXPECT_NE(lines[0].find(": broken\n"), std::string::npos);
}

// Each log call is captured as exactly one piece. Verbose and error lines gain "[v]: " or "[e]: "
// and a trailing newline, raw text is kept as written, and only the wide verbose write and the
// error write are flushed.
TEST(LogChannels, PrefixLineEndAndFlushPerChannel) {
  struct Case {
    const char* name;
    void (*write)();
    const char* text;
    bool flushed;
  };
  const Case cases[] = {
      {"verbose", [] { LogVerbose("a: b"); }, "[v]: a: b\n", false},
      {"verbose wide", [] { LogVerboseWide(OemToWide("w\xe4\xb8\xad")); }, "[v]: w\xe4\xb8\xad\n", true},
      {"raw", [] { LogRaw("Need Download:\n"); }, "Need Download:\n", false},
      {"error", [] { EXPECT_THROW(RaiseError("e: f"), std::runtime_error); }, "[e]: e: f\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    c.write();
    const std::vector<std::pair<std::string, bool>> expected = {{c.text, c.flushed}};
    EXPECT_EQ(log.Pieces(), expected);
  }
}

// With errno set, the text must start with the code and "=>", followed by at least one character
// of message.
TEST(ErrorReports, LastErrorTextNamesCodeAndMessage) {
  errno = 2;
  const std::string text = LastErrorText();
  // rfind with a start position of 0 can only match at the front, so a result of 0 is a prefix
  // test.
  EXPECT_EQ(text.rfind("2=>", 0), 0u) << text;
  EXPECT_GT(text.size(), 3u);
}

}  // namespace
}  // namespace lumacast::launcher
