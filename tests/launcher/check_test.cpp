// The check pass over local files: which manifest entries are listed for
// download, in which order, and what the counters say afterwards.
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <lumacast/launcher/installer.h>
#include <lumacast/launcher/log.h>

#include <lumacast/testing/launcher.h>

namespace lumacast::launcher {
namespace {

using testing::LogCapture;
using testing::WriteText;
namespace fs = std::filesystem;

constexpr const char* kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"

// Each test gets the temporary folder dir_ from TempFolderTest and a fresh installer rooted in it,
// so files written under dir_ are what the check pass sees.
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
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value. After a parse failure the pass still runs on whatever the manifest then holds.
    EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &installer_->manifest, &errors)) << errors;
    return CheckPass(*installer_);
  }

  // The check pass removes entries that are already in place, so the names left under "files" are
  // the ones to download. They come back in the JSON object's key order, which the expected
  // vectors follow.
  std::vector<std::string> Pending() const { return installer_->manifest["files"].getMemberNames(); }

  static std::string Entry(uint64_t size, const std::string& hash, bool check, uint64_t csize) {
    return "{\"size\":" + std::to_string(size) + ",\"hash\":\"" + hash + "\",\"check\":" +
           (check ? "true" : "false") + ",\"compress\":false,\"path\":\"p\",\"csize\":" + std::to_string(csize) +
           "}";
  }

  std::unique_ptr<Installer> installer_;
};

TEST_F(CheckPassTest, EmptyFileListIsDoneAtOnce) {
  ASSERT_EQ(Check(R"({"files":{}})"), 0);
  EXPECT_EQ(installer_->totalFiles.load(), 0);
  EXPECT_EQ(installer_->checkedFiles.load(), 0);
  EXPECT_EQ(installer_->todoBytes.load(), 0u);
  EXPECT_TRUE(Pending().empty());
  EXPECT_TRUE(installer_->checkDone.load(std::memory_order_acquire));
}

// Tracing the entries: both "same" files match in size and hash and are dropped. changed.txt has
// the right size but fails the hash. unchecked.txt is judged by size alone because "check" is
// false, so it is kept. longer.txt has 6 bytes against 5. missing\a.txt does not exist. That
// leaves csize 7 + 13 + 17 = 37 bytes to download, while all six entries are counted.
TEST_F(CheckPassTest, ListsOnlyFilesThatAreMissingOrDifferent) {
  WriteText(dir_ / "same.txt", "hello");
  WriteText(dir_ / "bin" / "same.txt", "hello");
  WriteText(dir_ / "changed.txt", "jello");      // right size, wrong content
  WriteText(dir_ / "unchecked.txt", "jello");    // the same, but "check" false: kept
  WriteText(dir_ / "longer.txt", "hello!");
  LogCapture log;
  // The doubled escapes give JSON backslash names such as bin\same.txt, which the pass resolves
  // below dir_/bin.
  const std::string files = std::string("{\"files\":{") +                     //
                            "\"same.txt\":" + Entry(5, kHelloHash, true, 5) +     //
                            ",\"bin\\\\same.txt\":" + Entry(5, kHelloHash, true, 3) +
                            ",\"changed.txt\":" + Entry(5, kHelloHash, true, 7) +
                            ",\"unchecked.txt\":" + Entry(5, kHelloHash, false, 11) +
                            ",\"longer.txt\":" + Entry(5, kHelloHash, true, 13) +
                            ",\"missing\\\\a.txt\":" + Entry(5, kHelloHash, true, 17) + "}}";
  ASSERT_EQ(Check(files), 0);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"changed.txt", "longer.txt", "missing\\a.txt"}));
  EXPECT_EQ(installer_->totalFiles.load(), 6);
  EXPECT_EQ(installer_->checkedFiles.load(), 6);
  EXPECT_EQ(installer_->todoBytes.load(), 7u + 13u + 17u);
  EXPECT_TRUE(installer_->checkDone.load());
  EXPECT_TRUE(log.Contains(": file hash error! changed.txt"));
  EXPECT_TRUE(log.Contains(": file size not equal! longer.txt"));
  EXPECT_FALSE(log.Contains("file hash error! longer.txt"));  // size decides before any digest
  EXPECT_TRUE(log.Contains(": file not exists! missing\\a.txt"));
  EXPECT_TRUE(log.Contains(": total bytes count is 37"));
  EXPECT_TRUE(log.Contains("Need Download:\n"));
}

TEST_F(CheckPassTest, DanglingLinkCountsAsAMissingFile) {
  // A link whose target does not exist is treated as having no file at all.
  fs::create_symlink(dir_ / "gone.txt", dir_ / "a.txt");
  LogCapture log;
  ASSERT_EQ(Check("{\"files\":{\"a.txt\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(log.Contains(": file not exists! a.txt"));
}

// The digest is compared as text with the lowercase hex in the manifest, so the same value in
// uppercase is reported as different.
TEST_F(CheckPassTest, UppercaseHashNeverMatches) {
  WriteText(dir_ / "a.txt", "hello");
  std::string upper = kHelloHash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(Check("{\"files\":{\"a.txt\":" + Entry(5, upper, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"a.txt"});
}

// The entry "setup.exe" is checked against launcher.exe on disk. A matching setup.exe therefore
// leaves it listed, while a matching launcher.exe clears it.
TEST_F(CheckPassTest, SetupExeIsCheckedAsLauncherExe) {
  WriteText(dir_ / "setup.exe", "hello");  // ignored
  ASSERT_EQ(Check("{\"files\":{\"setup.exe\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"setup.exe"});

  fs::remove(dir_ / "setup.exe");
  WriteText(dir_ / "launcher.exe", "hello");
  ASSERT_EQ(Check("{\"files\":{\"setup.exe\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_TRUE(Pending().empty());
}

// None of these files exist, so each entry logs once. The order C.dll, a.dll, b.dll shows a plain
// byte comparison, in which uppercase letters sort before lowercase.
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

TEST_F(CheckPassTest, SizesAreCompared64Bit) {
  // 4 GiB + 5 would pass as 5 bytes if cut to 32 bits.
  WriteText(dir_ / "big.bin", "hello");
  ASSERT_EQ(Check("{\"files\":{\"big.bin\":" + Entry(4294967301ull, kHelloHash, false, 4294967301ull) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"big.bin"});
  EXPECT_EQ(installer_->todoBytes.load(), 4294967301ull);
}

// A parent-relative name and a drive-letter name are both refused and kept in refusedNames. They
// still count in checkedFiles (3), but only ok.dll can be listed.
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

TEST_F(CheckPassTest, NamesWithANulAreRefused) {
  // Cut at the NUL, "..\u0000" is the root's parent and "ok.dll\u0000x" is
  // ok.dll: neither may stand for those.
  WriteText(dir_ / "ok.dll", "hello");
  ASSERT_EQ(Check("{\"files\":{\"..\\u0000\":" + Entry(5, kHelloHash, true, 5) + ",\"ok.dll\\u0000x\":" +
                  Entry(5, kHelloHash, true, 5) + "}}"),
            0);
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(installer_->refusedNames,
            (std::vector<std::string>{std::string("..\0", 3), std::string("ok.dll\0x", 8)}));
}

TEST_F(CheckPassTest, ManifestOfTheWrongShapeEndsThePassNamingTheEntry) {
  struct Case {
    const char* json;
    const char* reason;
  };
  // Each shape error aborts the pass with -1. The reason names the offending entry or object,
  // checkDone stays unset and checkFailed is set. The third case fails because setup.exe and
  // launcher.exe resolve to the same file.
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
    ASSERT_TRUE(reader->parse(c.json, c.json + std::strlen(c.json), &installer_->manifest, nullptr));
    EXPECT_EQ(CheckPass(*installer_, &reason), -1);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_FALSE(installer_->checkDone.load());
    EXPECT_TRUE(installer_->checkFailed.load());
  }
}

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
  // The 1 MiB path member in z.txt makes the manifest large. The under-600 limit then shows that
  // the reason quotes only the entry name and the file-system message, not the manifest.
  const std::string padding(1 << 20, 'p');
  std::string reason;
  ASSERT_EQ(Check("{\"files\":{\"loop\":" + Entry(5, kHelloHash, true, 5) + ",\"z.txt\":{\"path\":\"" + padding +
                  "\"}}}"),
            -1);
  // The pass is run a second time only to capture the reason, which the Check helper does not
  // expose.
  EXPECT_EQ(CheckPass(*installer_, &reason), -1);
  EXPECT_NE(reason.find("manifest entry \"loop\": "), std::string::npos) << reason;
  EXPECT_NE(reason.find("symbolic links"), std::string::npos) << reason;
  EXPECT_LT(reason.size(), 600u);
}

// ParseManifest returns true only for a single complete JSON object with a well-typed "files"
// object. Comments and surrounding whitespace are allowed, while trailing text, a second value and
// repeated member names are rejected. Names that differ only in letter case or separator count as
// the same file, as does a name used both as a file and as another entry's folder.
TEST(ManifestText, OnlyWholeJsonOfTheRightShapeIsAccepted) {
  struct Case {
    const char* name;
    std::string text;
    const char* problem;  // nullptr: accepted
  };
  const std::string entry = R"({"size":5,"hash":"h","check":true,"compress":false,"path":"p","csize":5})";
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
      {"entry name escaped", "{\"files\":{\"\\u001b[2J\":5}}", "manifest entry \"\\x1b[2J\" is not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value manifest;
    std::string problem;
    EXPECT_EQ(ParseManifest(c.text, manifest, problem), c.problem == nullptr);
    if (c.problem == nullptr) {
      EXPECT_TRUE(problem.empty()) << problem;
      EXPECT_TRUE(manifest["files"].isObject());
    } else {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
      // A rejected text leaves the manifest null, so nothing half-parsed survives.
      EXPECT_TRUE(manifest.isNull());  // nothing can be installed from it
      // The problem must be a single line; the escaped entry-name case shows control characters
      // rendered as \x1b rather than raw bytes.
      EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace lumacast::launcher
