// The launcher's helpers: hex and digest text, printable log text, files and
// folders, the file lock, manifest names, URL escaping and the progress
// counter.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <lumacast/dialogs/dialogs.h>
#include <lumacast/core/digest.h>
#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>
#include <lumacast/core/process.h>

#include <lumacast/testing/core.h>

namespace lumacast::core {
namespace {

using testing::LogCapture;
using testing::TempFolderTest;
using testing::WriteText;
namespace fs = std::filesystem;

// Each byte becomes two lowercase hex digits, in order, for the first n bytes only: with n 3 the
// final 0xa5 is left out, and n 0 gives empty text.
TEST(HexText, EncodesLowercasePairsInOrder) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xff, 0xa5};
  EXPECT_EQ(HexEncode(bytes, 3), "000fff");
  EXPECT_EQ(HexEncode(bytes, 4), "000fffa5");
  EXPECT_EQ(HexEncode(bytes, 0), "");
}

// Empty text decodes to a valid buffer of length 0; odd lengths and non-hex characters give length
// -1 and a false buffer, and digits in either case are accepted.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ByteBuffer buffer = HexDecode(c.text);
    EXPECT_EQ(buffer.length, c.length);
    // The buffer's boolean follows length >= 0, so an empty but valid decode reads as true.
    EXPECT_EQ(static_cast<bool>(buffer), c.length >= 0);
    if (c.length > 0) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.data.get(), buffer.data.get() + buffer.length), c.bytes);
    }
  }
}

// The digest of no input is taken from a null pointer and zero length; both results are lowercase
// hex.
TEST(Sha256Text, MatchesKnownDigests) {
  EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

using FileHelpers = TempFolderTest;

// An empty file gives a valid buffer of length 0 plus a log line, which sets it apart from a
// missing file's false buffer of length -1.
TEST_F(FileHelpers, ReadWholeFileOfAnEmptyFileLogsAndGivesZeroBytes) {
  LogCapture log;
  WriteText(dir_ / "empty", "");
  const ByteBuffer buffer = ReadWholeFile(dir_ / "empty");
  EXPECT_TRUE(buffer);
  EXPECT_EQ(buffer.length, 0);
  EXPECT_TRUE(log.Contains(": file size is zero "));
}

TEST_F(FileHelpers, ReadWholeFileOfAMissingFileGivesNoBuffer) {
  LogCapture log;
  const ByteBuffer buffer = ReadWholeFile(dir_ / "missing");
  EXPECT_FALSE(buffer);
  EXPECT_EQ(buffer.length, -1);
  EXPECT_TRUE(log.Contains(": failed opening "));
}

TEST_F(FileHelpers, ReadWholeFileReturnsTheBytes) {
  // The bytes hold a NUL and 0xff, so the read must be binary and not stop at the NUL.
  WriteText(dir_ / "f", std::string("a\0b\xff", 4));
  const ByteBuffer buffer = ReadWholeFile(dir_ / "f");
  ASSERT_EQ(buffer.length, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data.get()), 4), std::string("a\0b\xff", 4));
}

// Every folder up to the last separator is made; a final part with no separator after it is taken
// as a file name and left alone, and the working directory, shared by the whole process, must not
// change.
TEST_F(FileHelpers, MakeDirsCreatesEveryFolderEndingAtASeparator) {
  const fs::path before = fs::current_path();
  EXPECT_EQ(MakeDirs(dir_ / "a" / "b" / ""), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "b"));
  EXPECT_EQ(MakeDirs(dir_ / "c" / "d"), 0);
  EXPECT_TRUE(fs::is_directory(dir_ / "c"));
  EXPECT_FALSE(fs::exists(dir_ / "c" / "d"));  // no separator after it
  EXPECT_EQ(MakeDirs(dir_ / "a" / "b" / ""), 0);  // existing folders are fine
  EXPECT_EQ(fs::current_path(), before);           // other threads rely on it
}

// A regular file on the path gives -1 and a log line, and nothing below it is created.
TEST_F(FileHelpers, MakeDirsFailsWhenAFileIsInTheWay) {
  LogCapture log;
  WriteText(dir_ / "file", "x");
  const fs::path before = fs::current_path();
  EXPECT_EQ(MakeDirs(dir_ / "file" / "sub" / ""), -1);
  EXPECT_FALSE(fs::exists(dir_ / "file" / "sub"));
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_TRUE(log.Contains("cannot create folder"));
}

// PathExists follows links and is false for a dangling link or a path below a file; FileSize and
// MovePath throw filesystem_error when the source is missing, and RemoveAll accepts a missing
// path.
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
  EXPECT_THROW(MovePath(dir_ / "a", dir_ / "c"), fs::filesystem_error);
  WriteText(dir_ / "tree" / "x" / "y", "1");
  RemoveAll(dir_ / "tree");
  RemoveAll(dir_ / "tree");  // a missing path is no error
  EXPECT_FALSE(PathExists(dir_ / "tree"));
}

TEST_F(FileHelpers, MoveAcrossVolumesReplacesTheTarget) {
  // /dev/shm is a memory file system on the machines we test on.
  std::string pattern = "/dev/shm/lumacast-test-XXXXXX";
  struct stat here {}, there {};
  // mkdtemp replaces the X's in pattern in place, so pattern then names the folder it made; a
  // failure of either call skips the test.
  if (stat(dir_.c_str(), &here) != 0 || mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = pattern;
  // The unique_ptr with its own deleter removes the second folder on every way out of the test,
  // including the skip below.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(&other, [](const fs::path* path) {
    std::error_code ignored;
    fs::remove_all(*path, ignored);
  });
  // The same st_dev means one file system, where a plain rename would do; only a second device
  // makes the move cross volumes.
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
  EXPECT_THROW(MovePath(other / "gone", dir_ / "g"), fs::filesystem_error);
  // Only f and d remain in dir_: the cross-volume moves leave no temporary files beside their
  // targets.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), fs::directory_iterator()).size(), 2u);  // no leftovers
}

// Builds text by appending it count times, for names whose length counts.
std::string Repeat(const std::string& text, size_t count) {
  std::string repeated;
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

// Accepted names come back with backslashes as '/'; each refused one gives no path and exactly one
// of the fixed reasons in why.
TEST(ManifestNames, OnlyNamesWindowsCanHoldInsideTheRootAreAccepted) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    const char* path;  // nullptr: refused
    const char* why = "";
  };
  constexpr const char* kOutside = "outside the install root";
  constexpr const char* kWindows = "not allowed on Windows";
  // 255 ASCII bytes are also 255 UTF-16 units, the largest part both systems hold.
  const std::string longest(255, 'n');
  // Device names are refused with or without an extension and before a blank, while COM10 and a
  // bare lpt pass; tmp in any case is the staging folder, and install.lock and Launcher.exe.old
  // are refused only as the whole name at the root.
  const Case cases[] = {
      {"a.dll", "a.dll"},
      {"bin\\x.dll", "bin/x.dll"},
      {"bin\\sub\\x.dll", "bin/sub/x.dll"},
      {"a..b\\c.dll", "a..b/c.dll"},
      {"console.txt", "console.txt"},
      {"COM10", "COM10"},
      {"lpt", "lpt"},
      {"tmp.txt", "tmp.txt"},
      {"data\\tmp\\x", "data/tmp/x"},
      {"bin\\install.lock", "bin/install.lock"},
      {"\xe4\xb8\xad.dll", "\xe4\xb8\xad.dll"},
      // Windows holds 255 UTF-16 units in one part, POSIX 255 bytes.
      {longest, longest.c_str()},
      {"bin\\" + std::string(256, 'n'), nullptr, kWindows},
      {std::string(256, 'n') + "\\x.dll", nullptr, kWindows},
      {Repeat("\xf0\x9d\x84\x9e", 128), nullptr, kWindows},  // 128 characters, 256 units
      {Repeat("\xe4\xb8\xad", 86), nullptr, "too long for this system"},  // 258 bytes
      {"..\\evil.dll", nullptr, kOutside},
      {"bin\\..\\..\\evil.dll", nullptr, kOutside},
      {"bin/../../evil.dll", nullptr, kOutside},
      {"..", nullptr, kOutside},
      {"\\abs.dll", nullptr, kOutside},
      {"/abs.dll", nullptr, kOutside},
      {"\\\\server\\share\\x", nullptr, kOutside},
      {"C:\\evil.dll", nullptr, kOutside},
      {"c:evil.dll", nullptr, kOutside},
      {"bin\\\\x.dll", nullptr, kOutside},
      {"bin\\", nullptr, kOutside},
      {"", nullptr, kOutside},
      // A drive further down would be a path of its own on Windows.
      {"x\\C:\\Windows\\evil.dll", nullptr, kWindows},
      {"a:b", nullptr, kOutside},  // drive A, relative
      {"ab:c", nullptr, kWindows},
      {"a<b", nullptr, kWindows},
      {"a>b", nullptr, kWindows},
      {"a\"b", nullptr, kWindows},
      {"a|b", nullptr, kWindows},
      {"a?b", nullptr, kWindows},
      {"a*b", nullptr, kWindows},
      {"a\tb", nullptr, kWindows},
      {"\x1b]0;x\x07", nullptr, kWindows},
      {".", nullptr, kWindows},
      {"bin\\.\\x.dll", nullptr, kWindows},
      {"a.", nullptr, kWindows},
      {"a ", nullptr, kWindows},
      {"bin.\\x.dll", nullptr, kWindows},
      {"CON", nullptr, kWindows},
      {"con.txt", nullptr, kWindows},
      {"bin\\aux", nullptr, kWindows},
      {"Nul.tar.gz", nullptr, kWindows},
      {"prn .txt", nullptr, kWindows},
      {"COM1", nullptr, kWindows},
      {"lpt9.log", nullptr, kWindows},
      {"com\xc2\xb9", nullptr, kWindows},
      {"CONOUT$", nullptr, kWindows},
      // The system calls stop at a NUL: "..\0" would reach the root's parent.
      {"..\0"s, nullptr, kWindows},
      {"bin\\..\0\\x.dll"s, nullptr, kWindows},
      {"a.dll\0.txt"s, nullptr, kWindows},
      // The updater's own places.
      {"tmp\\x", nullptr, "inside the staging folder"},
      {"TMP\\bin\\a.dll", nullptr, "inside the staging folder"},
      {"tmp", nullptr, "inside the staging folder"},
      {"install.lock", nullptr, "reserved for the updater"},
      {"Launcher.exe.old", nullptr, "reserved for the updater"},
      {"\xef\xbd\x94mp\\x", "\xef\xbd\x94mp/x"},  // a fullwidth t: another name
      {"install.lock\\x", "install.lock/x"},
  };
  for (const Case& c : cases) {
    // Printable keeps control bytes and NULs in the names from garbling the failure output.
    SCOPED_TRACE(Printable(c.name));
    std::string why;
    const std::optional<fs::path> path = ManifestRelPath(c.name, &why);
    ASSERT_EQ(path.has_value(), c.path != nullptr);
    if (path) {
      EXPECT_EQ(*path, fs::path(c.path));
    } else {
      // The reason is compared whole, so a refusal that meets several rules must give the one this
      // table names.
      EXPECT_EQ(why, c.why);
    }
  }
}

TEST(PrintableText, EscapesControlsAndCutsLongText) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    size_t limit;
    std::string printed;
  };
  // The limit counts input bytes, not output: "abcdefgh" at 5 keeps abcde and reports 3 more, and
  // three control bytes at 2 print two escapes and report 1 more.
  const Case cases[] = {
      {"bin\\x.dll", 256, "bin\\x.dll"},
      {"\xe4\xb8\xad \xf0\x9f\x98\x80", 256, "\xe4\xb8\xad \xf0\x9f\x98\x80"},  // UTF-8 stays
      {"\x1b]0;title\x07\x1b[2J", 256, "\\x1b]0;title\\x07\\x1b[2J"},
      {"a\r\nb\tc\x7f", 256, "a\\x0d\\x0ab\\x09c\\x7f"},
      {"nul\0"s, 256, "nul\\x00"},
      {"\xc2\x9b" "2J", 256, "\\u009b2J"},  // the 8-bit CSI, as UTF-8
      {"\x9b" "2J", 256, "\\x9b2J"},        // and as a lone byte
      {"\xe4\xb8", 256, "\\xe4\\xb8"},        // a sequence cut short
      {"\xc0\xaf", 256, "\\xc0\\xaf"},        // an overlong '/'
      {"\xed\xa0\x80", 256, "\\xed\\xa0\\x80"},  // a surrogate
      {"abcdefgh", 5, "abcde...(3 more bytes)"},
      {"\x01\x02\x03", 2, "\\x01\\x02...(1 more bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.text, c.limit), c.printed);
  // With the default limit the suffix counts 4744 of the 5000 bytes, which means a limit of 256.
  EXPECT_EQ(Printable(std::string(5000, 'a')).size(), kPrintableLimit + std::string("...(4744 more bytes)").size());
}

// Log adds the "[v]: " prefix and a line end and escapes ESC but keeps the tab; LogRaw writes its
// text as given, line breaks included. Neither piece is flushed.
TEST(LogChannels, ControlCharactersInALineAreEscapedButLineEndsAndTabsStay) {
  LogCapture log;
  Log(LogTo::launcher, "name\x1b[2J\tend");
  LogRaw("Need Download:\n{\n\t\"a\"\n}\n");
  const std::vector<std::pair<std::string, bool>> expected = {{"[v]: name\\x1b[2J\tend\n", false},
                                                              {"Need Download:\n{\n\t\"a\"\n}\n", false}};
  EXPECT_EQ(log.Pieces(), expected);
}

// Letters, digits and - . _ ~ stay; every other byte, NUL included, becomes % and two uppercase
// hex digits, each UTF-8 byte separately.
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
  // Each case gets a fresh installer, so the counters of one case never reach the next.
  for (const Case& c : cases) {
    Installer installer;
    installer.todoBytes = c.todo;
    installer.doneBytes = c.done;
    ProgressCounter(installer).Add(c.received);
    EXPECT_EQ(installer.doneBytes.load(), c.expected) << c.todo << " " << c.done << " " << c.received;
  }
  // A counter with nothing behind it must accept Add and do nothing.
  ByteCounter{}.Add(5);  // no counter: nothing to count into
}

// A CR, LF or DEL in the header makes SetAuthHeader log a line and throw, once per header, and the
// log never shows the header's text; an ordinary header and an empty one are accepted.
TEST(AuthHeader, ControlCharactersAreRefusedWithoutShowingTheToken) {
  LogCapture log;
  for (const char* header : {"Authorization: a\r\nX-Evil: 1", "Authorization: a\nb", "Authorization: \x7f"}) {
    EXPECT_THROW(SetAuthHeader(header), std::runtime_error);
  }
  EXPECT_EQ(log.LinesContaining("control character").size(), 3u);
  EXPECT_FALSE(log.Contains("X-Evil"));
  SetAuthHeader("Authorization: plain-token");
  SetAuthHeader("");
}

// Written by the recorder below, which reaches it without a capture.
std::string recordedBox;

// OwnModulePath names this test program and OwnFolder is its folder with a final separator;
// ShowMessageBox takes text then caption, and the recorder stores caption|text.
TEST(Platform, ModulePathFolderAndMessageRecorder) {
  EXPECT_EQ(OwnModulePath().filename(), "core_test");
  EXPECT_EQ(OwnFolder(), OwnModulePath().parent_path() / "");
  EXPECT_TRUE(fs::is_directory(TempFolder()));
  EXPECT_EQ(WideToUtf8(OemToWide("bin\xe4\xb8\xad")), "bin\xe4\xb8\xad");
  dialogs::SetMessageBoxRecorder([](std::string_view text, std::string_view caption) {
    recordedBox = std::string(caption) + "|" + std::string(text);
  });
  dialogs::ShowMessageBox("\xe7\xbd\x91\xe7\xbb\x9c", "\xe9\x94\x99\xe8\xaf\xaf");
  // The recorder is cleared so later tests see the normal message box path.
  dialogs::SetMessageBoxRecorder(nullptr);
  EXPECT_EQ(recordedBox, "\xe9\x94\x99\xe8\xaf\xaf|\xe7\xbd\x91\xe7\xbb\x9c");
}

// A program's own dialog comes after the standard-error line; with dialogs
// off (a run without a window) and under a recorder it is never called.
TEST(Platform, MessageBoxDialogAfterTheLineUnlessDialogsAreOff) {
  // Static so the capture-free lambda can reach it, and cleared because it would keep entries from
  // an earlier run of this test.
  static std::vector<std::string> dialogs;
  dialogs.clear();
  dialogs::SetMessageBoxDialog([](std::string_view text, std::string_view caption) {
    dialogs.push_back(std::string(caption) + "|" + std::string(text));
  });
  // dialogsAfter counts all calls so far: the first case calls the dialog once, and the next two
  // must not add to it; a recorder also keeps the line off standard error.
  const struct {
    bool dialogsOn, recorder;
    size_t dialogsAfter;
    std::string line;
  } cases[] = {
      {true, false, 1, "Caption: text\n"},
      {false, false, 1, "Caption: text\n"},
      {true, true, 1, ""},
  };
  for (const auto& c : cases) {
    dialogs::SetMessageBoxDialogs(c.dialogsOn);
    if (c.recorder) dialogs::SetMessageBoxRecorder([](std::string_view, std::string_view) {});
    ::testing::internal::CaptureStderr();
    dialogs::ShowMessageBox("text", "Caption");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(dialogs.size(), c.dialogsAfter);
    dialogs::SetMessageBoxRecorder(nullptr);
  }
  // Dialogs on and no dialog of the test's own restores the defaults for later tests.
  dialogs::SetMessageBoxDialogs(true);
  dialogs::SetMessageBoxDialog(nullptr);
  EXPECT_EQ(dialogs, std::vector<std::string>{"Caption|text"});
}

// Only pieces with a blank, tab or quote, or empty ones, are quoted; inside quotes, backslashes
// before a quote or before the closing quote are doubled and the quote escaped, so one backslash
// before a quote becomes three.
TEST(WindowsCommandLine, PiecesWithBlanksOrQuotesAreQuotedByTheParsingRules) {
  const struct {
    const wchar_t* piece;
    const wchar_t* written;
  } cases[] = {
      // The main program's usual pieces stay byte for byte.
      {L"--token=abc-_.~+/=", L"--token=abc-_.~+/="},
      {L"--dirRoot=C:\\x\\lumacast\\", L"--dirRoot=C:\\x\\lumacast\\"},
      {L"--token=", L"--token="},
      // A root with a blank: its final backslash must not escape the quote.
      {L"--dirRoot=C:\\Program Files\\lumacast\\", L"\"--dirRoot=C:\\Program Files\\lumacast\\\\\""},
      {L"a\tb", L"\"a\tb\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      // Backslashes before a quote are doubled, elsewhere they stay single.
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"a\\\\b c", L"\"a\\\\b c\""},
      {L"", L"\"\""},
  };
  // &c - cases gives the failing case's index, since wide text does not print readably.
  for (const auto& c : cases) EXPECT_EQ(WindowsCommandLinePiece(c.piece), c.written) << "case " << &c - cases;
}

// No backoff has been set in this process, so the default of 1000 ms applies.
TEST(RetryBackoff, DefaultsToOneSecond) {
  EXPECT_EQ(RetryBackoff(), std::chrono::milliseconds(1000));
}

TEST_F(FileHelpers, Sha256OfAFileMatchesTheDigestOfItsBytes) {
  std::string bytes(600000, '\0');
  // i * 131 + i / 7, cut to a byte, fills the 600000 bytes with varied values, so a file read in
  // pieces is compared with the digest of the whole buffer.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
  WriteText(dir_ / "f", bytes);
  std::string hex;
  ASSERT_TRUE(Sha256FileHex(dir_ / "f", hex));
  EXPECT_EQ(hex, Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  WriteText(dir_ / "empty", "");
  ASSERT_TRUE(Sha256FileHex(dir_ / "empty", hex));
  EXPECT_EQ(hex, Sha256Hex(nullptr, 0));
  // A missing file gives false, and hex is not a result then.
  EXPECT_FALSE(Sha256FileHex(dir_ / "missing", hex));
}

// With launcher.exe present, launcher.exe.old is removed whether it is a file or a folder, and a
// third call with nothing left does nothing.
TEST_F(FileHelpers, LeftoverLauncherIsRemovedOrPutBackWhenTheLauncherIsMissing) {
  WriteText(dir_ / "launcher.exe", "new");
  WriteText(dir_ / "launcher.exe.old", "old");
  TidyLeftoverLauncher(dir_);
  EXPECT_FALSE(fs::exists(dir_ / "launcher.exe.old"));
  WriteText(dir_ / "launcher.exe.old" / "inner", "old");
  TidyLeftoverLauncher(dir_);
  EXPECT_FALSE(fs::exists(dir_ / "launcher.exe.old"));
  TidyLeftoverLauncher(dir_);  // nothing left: no error
  EXPECT_EQ(testing::ReadText(dir_ / "launcher.exe"), "new");

  // A run that ended between the two moves of a self-update left no launcher.
  fs::remove(dir_ / "launcher.exe");
  WriteText(dir_ / "launcher.exe.old", "old");
  // With no launcher.exe, a file launcher.exe.old is moved back under the launcher's name.
  TidyLeftoverLauncher(dir_);
  EXPECT_EQ(testing::ReadText(dir_ / "launcher.exe"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "launcher.exe.old"));
  // A folder is no launcher to put back.
  fs::remove(dir_ / "launcher.exe");
  WriteText(dir_ / "launcher.exe.old" / "inner", "old");
  // A folder launcher.exe.old is removed and not moved back, so no launcher.exe appears.
  TidyLeftoverLauncher(dir_);
  EXPECT_FALSE(fs::exists(dir_ / "launcher.exe.old"));
  EXPECT_FALSE(fs::exists(dir_ / "launcher.exe"));
}

// The lock file kInstallLockName is created in the root; a second attempt returns busy and leaves
// its handle empty, and resetting the first handle frees the lock.
TEST_F(FileHelpers, FileLockIsExclusiveUntilReleased) {
  std::string error;
  FileLockHandle first, second;
  ASSERT_EQ(LockInstallRoot(dir_, first, error), LockResult::taken) << error;
  EXPECT_TRUE(fs::exists(dir_ / kInstallLockName));
  EXPECT_EQ(LockInstallRoot(dir_, second, error), LockResult::busy);  // a second holder, even in one process
  EXPECT_FALSE(second);
  first.reset();
  EXPECT_EQ(LockInstallRoot(dir_, second, error), LockResult::taken) << error;
  // A missing parent folder gives failed with error text, not busy.
  EXPECT_EQ(TryLockFile(dir_ / "missing" / "x.lock", first, error), LockResult::failed);
  EXPECT_FALSE(error.empty());
  // A link is not followed: the lock lives where it is named.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link.lock");
  // Locking through a link fails and leaves its target uncreated.
  EXPECT_EQ(TryLockFile(dir_ / "link.lock", first, error), LockResult::failed);
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
}

// Every updater's first step: staging folder, lock, then the tidying, which
// a busy root must not see.
TEST_F(FileHelpers, RootSetUpMakesTheStagingFolderLocksThenTidies) {
  // The root does not hold the staging folder yet; the final "" gives the root a trailing
  // separator.
  const fs::path root = dir_ / "new root" / "";
  WriteText(root / "launcher.exe.old", "old");
  std::string error;
  FileLockHandle first, second;
  // On ready the staging folder exists, the lock is held and the leftover launcher.exe.old has
  // been moved back, since no launcher.exe was there.
  ASSERT_EQ(SetUpInstallRoot(root, first, error), RootSetUp::ready) << error;
  EXPECT_TRUE(fs::is_directory(root / "tmp"));
  EXPECT_TRUE(first);
  EXPECT_EQ(testing::ReadText(root / "launcher.exe"), "old");

  // A new leftover while the first handle holds the lock: a busy setup gives no handle and leaves
  // the leftover where it is, so tidying runs only after the lock is taken.
  fs::rename(root / "launcher.exe", root / "launcher.exe.old");
  EXPECT_EQ(SetUpInstallRoot(root, second, error), RootSetUp::busy);
  EXPECT_FALSE(second);
  EXPECT_TRUE(fs::exists(root / "launcher.exe.old"));
  EXPECT_FALSE(fs::exists(root / "launcher.exe"));

  // The staging folder is made afresh where it is a link; what the link
  // leads to stays untouched.
  second.reset();
  first.reset();
  WriteText(dir_ / "user" / "keep.txt", "the user's file");
  fs::remove_all(root / "tmp");
  // tmp becomes a link to the user's folder; setup replaces the link with an empty folder and
  // leaves the linked folder's file as it was.
  fs::create_directory_symlink(dir_ / "user", root / "tmp");
  ASSERT_EQ(SetUpInstallRoot(root, first, error), RootSetUp::ready) << error;
  EXPECT_FALSE(fs::is_symlink(root / "tmp"));
  EXPECT_TRUE(fs::is_empty(root / "tmp"));
  EXPECT_EQ(testing::ReadText(dir_ / "user" / "keep.txt"), "the user's file");
  // A file there is someone's: it stays, and the root has no staging folder.
  first.reset();
  fs::remove_all(root / "tmp");
  // A file named tmp is kept as it is, and setup returns noStagingFolder with no lock taken.
  WriteText(root / "tmp", "a file");
  EXPECT_EQ(SetUpInstallRoot(root, first, error), RootSetUp::noStagingFolder);
  EXPECT_FALSE(first);
  EXPECT_EQ(testing::ReadText(root / "tmp"), "a file");

  WriteText(dir_ / "a file", "");
  // A root that is itself a file cannot hold a staging folder either.
  EXPECT_EQ(SetUpInstallRoot(dir_ / "a file" / "", second, error), RootSetUp::noStagingFolder);
  EXPECT_FALSE(second);
  fs::create_directories(dir_ / "no lock" / "tmp");
  // A folder where the lock file belongs makes locking fail, and the error text says why.
  fs::create_directories(dir_ / "no lock" / kInstallLockName);
  EXPECT_EQ(SetUpInstallRoot(dir_ / "no lock" / "", second, error), RootSetUp::lockFailed);
  EXPECT_FALSE(error.empty());
}

TEST_F(FileHelpers, MovePathReplacesInOneStepAndKeepsTheTargetWhenItFails) {
  WriteText(dir_ / "new", "new bytes");
  WriteText(dir_ / "target", "old bytes");
  // A failed move throws and leaves the target's old bytes in place.
  EXPECT_THROW(MovePath(dir_ / "missing", dir_ / "target"), fs::filesystem_error);
  EXPECT_EQ(testing::ReadText(dir_ / "target"), "old bytes");
  const auto inode = [](const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_ino;
  };
  const ino_t moved = inode(dir_ / "new");
  MovePath(dir_ / "new", dir_ / "target");
  // The same inode shows the target was renamed over, not copied and then replaced.
  EXPECT_EQ(inode(dir_ / "target"), moved);  // renamed over, not copied
  EXPECT_EQ(testing::ReadText(dir_ / "target"), "new bytes");
}

TEST(ErrorReports, RaiseErrorLogsFlushedAndThrows) {
  LogCapture log;
  // Where() adds the source file and line, so the "[e]: " line names core_test.cpp# before the
  // message.
  EXPECT_THROW(RaiseError(Where() + ": broken"), std::runtime_error);
  const auto lines = log.LinesContaining("[e]: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("core_test.cpp#"), std::string::npos);
  EXPECT_NE(lines[0].find(": broken\n"), std::string::npos);
}

TEST(LogChannels, PrefixLineEndAndFlushPerChannel) {
  struct Case {
    const char* name;
    void (*write)();
    const char* text;
    bool flushed;
  };
  // The bool is whether the piece was flushed: verbose and raw lines are not, wide verbose and
  // error lines are; RaiseError also throws.
  const Case cases[] = {
      {"verbose", [] { Log(LogTo::launcher, "a: b"); }, "[v]: a: b\n", false},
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

TEST(ErrorReports, LastErrorTextNamesCodeAndMessage) {
  // LastErrorText reads errno here and writes the code, "=>" and a message, so errno 2 gives text
  // starting "2=>" with more after it.
  errno = 2;
  const std::string text = LastErrorText();
  EXPECT_EQ(text.rfind("2=>", 0), 0u) << text;
  EXPECT_GT(text.size(), 3u);
}

}  // namespace
}  // namespace lumacast::core
