// The check pass over local files: which manifest entries are listed for
// download, in which order, and what the counters say afterwards.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>

#include <lumacast/testing/core.h>

namespace lumacast::core {
namespace {

using testing::LogCapture;
using testing::WriteText;
namespace fs = std::filesystem;

constexpr const char* kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"

// Each test gets a fresh installer rooted at its own temporary folder, so manifests, counters and
// refusedNames never carry over from another test.
class CheckPassTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    installer_ = MakeInstaller(dir_, "RelCC86", {});
  }

  // Sets the manifest from JSON text and runs the check pass.
  int Check(const std::string& json) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The text is parsed straight into the installer's manifest, replacing the last one; a parse
    // failure is reported, but the pass still runs on whatever the reader left there.
    EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &installer_->manifest, &errors)) << errors;
    // The pass returns 0 when it finishes and -1 when it refuses the manifest.
    return CheckPass(*installer_);
  }

  // After the pass the "files" object keeps only the entries still to download, so its member
  // names are the pending list, in sorted order.
  std::vector<std::string> Pending() const { return installer_->manifest["files"].getMemberNames(); }

  static std::string Entry(uint64_t size, const std::string& hash, bool check, uint64_t csize) {
    return "{\"size\":" + std::to_string(size) + ",\"hash\":\"" + hash + "\",\"check\":" +
           (check ? "true" : "false") + ",\"compress\":false,\"path\":\"p\",\"csize\":" + std::to_string(csize) +
           "}";
  }

  std::unique_ptr<Installer> installer_;
};

// An empty file list still finishes the pass: every counter stays zero, nothing is pending and
// checkDone is set.
TEST_F(CheckPassTest, EmptyFileListIsDoneAtOnce) {
  ASSERT_EQ(Check(R"({"files":{}})"), 0);
  EXPECT_EQ(installer_->totalFiles.load(), 0);
  EXPECT_EQ(installer_->checkedFiles.load(), 0);
  EXPECT_EQ(installer_->todoBytes.load(), 0u);
  EXPECT_TRUE(Pending().empty());
  EXPECT_TRUE(installer_->checkDone.load(std::memory_order_acquire));
}

TEST_F(CheckPassTest, ListsOnlyFilesThatAreMissingOrDifferent) {
  WriteText(dir_ / "same.txt", "hello");
  WriteText(dir_ / "bin" / "same.txt", "hello");
  WriteText(dir_ / "changed.txt", "jello");      // right size, wrong content
  WriteText(dir_ / "unchecked.txt", "jello");    // the same, but "check" false: kept
  WriteText(dir_ / "longer.txt", "hello!");
  LogCapture log;
  // In the C++ text "bin\\\\same.txt" is the JSON string bin\\same.txt, which decodes to
  // bin\same.txt; the pass reads the backslash as a folder separator and finds dir_/bin/same.txt.
  const std::string files = std::string("{\"files\":{") +                     //
                            "\"same.txt\":" + Entry(5, kHelloHash, true, 5) +     //
                            ",\"bin\\\\same.txt\":" + Entry(5, kHelloHash, true, 3) +
                            ",\"changed.txt\":" + Entry(5, kHelloHash, true, 7) +
                            ",\"unchecked.txt\":" + Entry(5, kHelloHash, false, 11) +
                            ",\"longer.txt\":" + Entry(5, kHelloHash, true, 13) +
                            ",\"missing\\\\a.txt\":" + Entry(5, kHelloHash, true, 17) + "}}";
  ASSERT_EQ(Check(files), 0);
  // Both same.txt entries match size and digest and drop out; unchecked.txt has the right size and
  // "check" false, so its wrong content is never hashed; changed.txt fails the digest, longer.txt
  // is 6 bytes against 5 and missing\a.txt has no file.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"changed.txt", "longer.txt", "missing\\a.txt"}));
  // totalFiles and checkedFiles count every entry, kept or listed: six here.
  EXPECT_EQ(installer_->totalFiles.load(), 6);
  EXPECT_EQ(installer_->checkedFiles.load(), 6);
  // Only the listed entries' csize values add up: 7 + 13 + 17 = 37, the total the log reports
  // below; the kept entries' 5, 3 and 11 are left out.
  EXPECT_EQ(installer_->todoBytes.load(), 7u + 13u + 17u);
  EXPECT_TRUE(installer_->checkDone.load());
  EXPECT_TRUE(log.Contains(": file hash error! changed.txt"));
  EXPECT_TRUE(log.Contains(": file size not equal! longer.txt"));
  EXPECT_FALSE(log.Contains("file hash error! longer.txt"));  // size decides before any digest
  EXPECT_TRUE(log.Contains(": file not exists! missing\\a.txt"));
  EXPECT_TRUE(log.Contains(": total bytes count is 37"));
  // Only the raw header is checked here; the "\n" shows it is written as one line of its own.
  EXPECT_TRUE(log.Contains("Need Download:\n"));
}

// A link whose target is gone is treated like an absent file, logged and listed, instead of ending
// the pass.
TEST_F(CheckPassTest, DanglingLinkCountsAsAMissingFile) {
  fs::create_symlink(dir_ / "gone.txt", dir_ / "a.txt");
  LogCapture log;
  ASSERT_EQ(Check("{\"files\":{\"a.txt\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(log.Contains(": file not exists! a.txt"));
}

// The file's digest is compared as text with the manifest's lowercase hex, so the same digest in
// uppercase lists a file whose content matches.
TEST_F(CheckPassTest, UppercaseHashNeverMatches) {
  WriteText(dir_ / "a.txt", "hello");
  std::string upper = kHelloHash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(Check("{\"files\":{\"a.txt\":" + Entry(5, upper, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"a.txt"});
}

// The entry named setup.exe is checked against launcher.exe on disk: a setup.exe file does not
// satisfy it, while launcher.exe with matching size and digest does.
TEST_F(CheckPassTest, SetupExeIsCheckedAsLauncherExe) {
  WriteText(dir_ / "setup.exe", "hello");  // ignored
  ASSERT_EQ(Check("{\"files\":{\"setup.exe\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"setup.exe"});

  fs::remove(dir_ / "setup.exe");
  WriteText(dir_ / "launcher.exe", "hello");
  ASSERT_EQ(Check("{\"files\":{\"setup.exe\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_TRUE(Pending().empty());
}

// Names compare by byte value, so uppercase C (0x43) comes before a (0x61) and b; none of the
// three files exists, so the "not exists" lines show the visiting order.
TEST_F(CheckPassTest, MembersAreVisitedInByteOrderOfTheirNames) {
  LogCapture log;
  ASSERT_EQ(Check("{\"files\":{\"b.dll\":" + Entry(1, kHelloHash, true, 1) + ",\"a.dll\":" +
                  Entry(1, kHelloHash, true, 1) + ",\"C.dll\":" + Entry(1, kHelloHash, true, 1) + "}}"),
            0);
  const auto lines = log.LinesContaining(": file not exists! ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("C.dll"), std::string::npos);
  EXPECT_NE(lines[1].find("a.dll"), std::string::npos);
  EXPECT_NE(lines[2].find("b.dll"), std::string::npos);
}

TEST_F(CheckPassTest, SizesBeyondTheFormatsRangeAreRefusedNotCut) {
  // 4 GiB + 5 would pass as 5 bytes if cut to 32 bits, 2^64 + 5 as 5 if
  // converted; the format's sizes are signed 32-bit, so both are refused.
  WriteText(dir_ / "big.bin", "hello");
  // Check already fails with -1 on these sizes; running CheckPass again on the same manifest fails
  // the same way and also fills in the reason naming the entry and its member.
  for (const char* size : {"4294967301", "18446744073709551621"}) {
    SCOPED_TRACE(size);
    std::string reason;
    ASSERT_EQ(Check(std::string("{\"files\":{\"big.bin\":{\"size\":") + size + ",\"hash\":\"" + kHelloHash +
                    "\",\"check\":false,\"csize\":5}}}"),
              -1);
    EXPECT_EQ(CheckPass(*installer_, &reason), -1);
    EXPECT_EQ(reason, "manifest entry \"big.bin\": \"size\": out of range");
  }
  ASSERT_EQ(Check("{\"files\":{\"big.bin\":" + Entry(2147483647, kHelloHash, false, 2147483647) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(installer_->todoBytes.load(), 2147483647u);
}

// Names that leave the root are recorded in refusedNames and logged, then skipped without failing
// the pass; they still count as checked, three in all.
TEST_F(CheckPassTest, NamesOutsideTheRootAreRefusedAndNotListed) {
  LogCapture log;
  ASSERT_EQ(Check("{\"files\":{\"..\\\\evil.dll\":" + Entry(5, kHelloHash, true, 5) + ",\"C:\\\\x.dll\":" +
                  Entry(5, kHelloHash, true, 5) + ",\"ok.dll\":" + Entry(5, kHelloHash, true, 5) + "}}"),
            0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"ok.dll"});
  EXPECT_EQ(installer_->refusedNames, (std::vector<std::string>{"..\\evil.dll", "C:\\x.dll"}));
  EXPECT_EQ(installer_->checkedFiles.load(), 3);
  EXPECT_EQ(log.LinesContaining("refused file name outside the install root").size(), 2u);
}

TEST_F(CheckPassTest, NamePartsTooLongForTheSystemAreRefusedAndTheRestListed) {
  // Looking such a name up fails ("File name too long"); it must not end
  // the pass for the release's other files.
  const std::string longPart(300, 'n');
  LogCapture log;
  // The 300-byte part exceeds the 255 a name part may hold, nested or at the top; both entries are
  // refused with the Windows reason while ok.dll, which has no file, is still listed.
  ASSERT_EQ(Check("{\"files\":{\"bin\\\\" + longPart + "\":" + Entry(5, kHelloHash, true, 5) + ",\"" + longPart +
                  "\":" + Entry(5, kHelloHash, true, 5) + ",\"ok.dll\":" + Entry(5, kHelloHash, true, 5) + "}}"),
            0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"ok.dll"});
  EXPECT_EQ(installer_->refusedNames, (std::vector<std::string>{"bin\\" + longPart, longPart}));
  EXPECT_EQ(log.LinesContaining("refused file name not allowed on Windows").size(), 2u);
}

TEST_F(CheckPassTest, NamesWithANulAreRefused) {
  // Cut at the NUL, "..\u0000" is the root's parent and "ok.dll\u0000x" is
  // ok.dll: neither may stand for those.
  WriteText(dir_ / "ok.dll", "hello");
  ASSERT_EQ(Check("{\"files\":{\"..\\u0000\":" + Entry(5, kHelloHash, true, 5) + ",\"ok.dll\\u0000x\":" +
                  Entry(5, kHelloHash, true, 5) + "}}"),
            0);
  EXPECT_TRUE(Pending().empty());
  // refusedNames keeps each name with its NUL, so the expected strings need explicit lengths of 3
  // and 8.
  EXPECT_EQ(installer_->refusedNames,
            (std::vector<std::string>{std::string("..\0", 3), std::string("ok.dll\0x", 8)}));
}

// Unlike a refused name, a manifest of the wrong shape ends the whole pass: -1, a reason naming
// the problem, checkFailed set and checkDone left false.
TEST_F(CheckPassTest, ManifestOfTheWrongShapeEndsThePassNamingTheEntry) {
  struct Case {
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"files":{"a.txt":{"size":"five","hash":"","check":true}}})",
       "manifest entry \"a.txt\": \"size\": "},
      {R"({"other":1})", "the manifest has no \"files\" object"},
      {R"({"files":{"setup.exe":{},"launcher.exe":{}}})", "name the same file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string reason;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Parsed here without Check because this loop needs CheckPass's reason and tests the result of
    // a single call.
    ASSERT_TRUE(reader->parse(c.json, c.json + std::strlen(c.json), &installer_->manifest, nullptr));
    EXPECT_EQ(CheckPass(*installer_, &reason), -1);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_FALSE(installer_->checkDone.load());
    EXPECT_TRUE(installer_->checkFailed.load());
  }
}

// A folder standing where a file belongs counts as missing and is listed, not reported as an
// error.
TEST_F(CheckPassTest, FolderWhereAFileBelongsIsListed) {
  fs::create_directories(dir_ / "a.txt" / "inner");
  LogCapture log;
  ASSERT_EQ(Check("{\"files\":{\"a.txt\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(log.Contains(": file not exists! a.txt"));
}

TEST_F(CheckPassTest, FileSystemErrorNamesTheEntryBriefly) {
  // A link loop cannot be looked at; the report names it without the manifest.
  fs::create_symlink(dir_ / "loop", dir_ / "loop");
  // A 1 MiB "path" in another entry; the reason must stay under 600 bytes, so it cannot carry the
  // manifest text.
  const std::string padding(1 << 20, 'p');
  std::string reason;
  ASSERT_EQ(Check("{\"files\":{\"loop\":" + Entry(5, kHelloHash, true, 5) + ",\"z.txt\":{\"path\":\"" + padding +
                  "\"}}}"),
            -1);
  EXPECT_EQ(CheckPass(*installer_, &reason), -1);
  EXPECT_NE(reason.find("manifest entry \"loop\": "), std::string::npos) << reason;
  EXPECT_NE(reason.find("symbolic links"), std::string::npos) << reason;
  EXPECT_LT(reason.size(), 600u);
}

// Each accepted text gives true, an empty problem and an object "files"; each refused one gives
// false, a one-line problem and a null manifest. Trailing text, a second value, repeated names and
// nesting past the reader's limit are all refused, while comments and absent members are not.
TEST(ManifestText, OnlyWholeJsonOfTheRightShapeIsAccepted) {
  struct Case {
    const char* name;
    std::string text;
    const char* problem;  // nullptr: accepted
  };
  const std::string entry = R"({"size":5,"hash":"h","check":true,"compress":false,"path":"p","csize":5})";
  // Besides the JSON rules, sizes must be whole numbers from 0 to 2^31 - 1, and no two names may
  // reach one Windows file through case, separators or the setup.exe alias, nor may a file also be
  // another entry's folder.
  const Case cases[] = {
      {"empty files", R"({"files":{}})", nullptr},
      {"comments and spaces", "// release\n{\"files\":{\"a\":" + entry + "}} /* end */ \n", nullptr},
      {"missing members read as null", R"({"files":{"a":{}}})", nullptr},
      {"empty body", "", "not valid JSON"},
      {"HTML page", "<html><body>503 Service Unavailable</body></html>", "not valid JSON"},
      {"cut short", "{\"files\":{\"a\":" + entry.substr(0, 30), "not valid JSON"},
      {"junk after the value", "{\"files\":{}}junk", "not valid JSON"},
      {"a second value", "{\"files\":{}}{}", "not valid JSON"},
      {"a NUL byte, then more", "{\"files\":{}}" + std::string(1, '\0') + "{\"files\":5}",
       "not valid JSON: a NUL byte at offset 12"},
      {"repeated name", "{\"files\":{\"a\":" + entry + ",\"a\":" + entry + "}}", "not valid JSON"},
      {"not an object", "[1,2]", "not a JSON object"},
      {"no files", "{}", "no \"files\" object"},
      {"files a number", R"({"files":5})", "no \"files\" object"},
      {"entry a number", R"({"files":{"a":5}})", "manifest entry \"a\" is not an object"},
      {"negative size", R"({"files":{"a":{"size":-1}}})", "manifest entry \"a\": \"size\": "},
      {"csize text", R"({"files":{"a":{"csize":"7"}}})", "manifest entry \"a\": \"csize\": "},
      {"check text", R"({"files":{"a":{"check":"yes"}}})", "manifest entry \"a\": \"check\": "},
      {"hash object", R"({"files":{"a":{"hash":{}}}})", "manifest entry \"a\": \"hash\": "},
      {"launcher twice", "{\"files\":{\"launcher.exe\":" + entry + ",\"setup.exe\":" + entry + "}}",
       "manifest entries \"launcher.exe\" and \"setup.exe\" name the same file"},
      {"case only", "{\"files\":{\"A.dll\":" + entry + ",\"a.dll\":" + entry + "}}", "name the same file"},
      {"separators only", "{\"files\":{\"bin/x\":" + entry + ",\"bin\\\\x\":" + entry + "}}", "name the same file"},
      {"file and folder", "{\"files\":{\"z\":" + entry + ",\"Z\\\\b\":" + entry + "}}",
       "manifest entry \"z\" is a file and also the folder of \"Z\\b\""},
      {"refused names do not collide", "{\"files\":{\"tmp\\\\x\":" + entry + ",\"x\":" + entry + "}}", nullptr},
      // Windows compares names through its uppercase table, beyond ASCII too.
      {"case beyond ASCII", "{\"files\":{\"\xc3\xa4.bin\":" + entry + ",\"\xc3\x84.bin\":" + entry + "}}",
       "name the same file"},
      {"Cyrillic case in a folder", "{\"files\":{\"\xd1\x8f\\\\a\":" + entry + ",\"\xd0\xaf\\\\a\":" + entry + "}}",
       "name the same file"},
      {"final sigma and capital sigma", "{\"files\":{\"\xcf\x82\":" + entry + ",\"\xce\xa3\":" + entry + "}}",
       "name the same file"},
      {"titlecase digraph", "{\"files\":{\"\xc7\x85\":" + entry + ",\"\xc7\x86\":" + entry + "}}",
       "name the same file"},
      {"fullwidth letters", "{\"files\":{\"\xef\xbd\x81\":" + entry + ",\"\xef\xbc\xa1\":" + entry + "}}",
       "name the same file"},
      {"file and folder beyond ASCII", "{\"files\":{\"\xc3\xa9\":" + entry + ",\"\xc3\x89\\\\b\":" + entry + "}}",
       "is a file and also the folder of"},
      // No simple uppercase of sharp s; beyond the BMP Windows folds nothing.
      {"sharp s is not SS", "{\"files\":{\"stra\xc3\x9f\x65\":" + entry + ",\"STRASSE\":" + entry + "}}", nullptr},
      {"Deseret letters stay apart",
       "{\"files\":{\"\xf0\x90\x90\xa8\":" + entry + ",\"\xf0\x90\x90\x80\":" + entry + "}}", nullptr},
      {"bytes that are not UTF-8 stay apart", "{\"files\":{\"\xff\":" + entry + ",\"\xfe\":" + entry + "}}",
       nullptr},
      // The format's sizes are signed 32-bit numbers.
      {"size 2^64", R"({"files":{"a":{"size":18446744073709551616}}})", "manifest entry \"a\": \"size\": out of range"},
      {"csize 2^64 - 1", R"({"files":{"a":{"csize":18446744073709551615}}})",
       "manifest entry \"a\": \"csize\": out of range"},
      {"size 2^31", R"({"files":{"a":{"size":2147483648}}})", "manifest entry \"a\": \"size\": out of range"},
      {"size 1e300", R"({"files":{"a":{"size":1e300}}})", "manifest entry \"a\": \"size\": "},
      {"size 2^31 - 1", R"({"files":{"a":{"size":2147483647,"csize":2147483647}}})", nullptr},
      // Past the reader's depth limit it gives up; the manifest is refused.
      {"nested past the reader's depth", "{\"files\":{\"a\":{\"x\":" + std::string(1001, '[') + "}}}",
       "not valid JSON"},
      {"entry name escaped", "{\"files\":{\"\\u001b[2J\":5}}", "manifest entry \"\\x1b[2J\" is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value manifest;
    std::string problem;
    // The return value alone tells acceptance; the problem text is then matched by substring, so
    // each case names only the part it depends on.
    EXPECT_EQ(ParseManifest(c.text, manifest, problem), c.problem == nullptr);
    if (c.problem == nullptr) {
      EXPECT_TRUE(problem.empty()) << problem;
      EXPECT_TRUE(manifest["files"].isObject());
    } else {
      // For the NUL case the offset is 12 because {"files":{}} is twelve characters, so the NUL is
      // the thirteenth byte.
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      // A refusal leaves the output manifest null, so nothing from a refused text can reach the
      // install.
      EXPECT_TRUE(manifest.isNull());  // nothing can be installed from it
      // The problem becomes one log line, so it may hold no line break even when the text is cut
      // short or has escaped names.
      EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace lumacast::core
