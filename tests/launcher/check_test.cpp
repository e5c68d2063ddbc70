// The check pass over local files: which manifest entries are listed for
// download, in which order, and what the counters say afterwards.
#include <string>

#include <gtest/gtest.h>
#include <json/reader.h>

#include <lumacast/launcher/basic.h>
#include <lumacast/launcher/installer.h>

#include "test_support.h"

namespace lumacast::launcher {
namespace {

using testing::LogCapture;
using testing::WriteText;
namespace fs = std::filesystem;

constexpr const char* kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";  // "hello"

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
    EXPECT_TRUE(reader->parse(json.data(), json.data() + json.size(), &installer_->manifest, &errors)) << errors;
    return CheckPass(*installer_);
  }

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

TEST_F(CheckPassTest, ListsOnlyFilesThatAreMissingOrDifferent) {
  WriteText(dir_ / "same.txt", "hello");
  WriteText(dir_ / "bin" / "same.txt", "hello");
  WriteText(dir_ / "changed.txt", "jello");      // right size, wrong content
  WriteText(dir_ / "unchecked.txt", "jello");    // the same, but "check" false: kept
  WriteText(dir_ / "longer.txt", "hello!");
  LogCapture log;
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
  fs::create_symlink(dir_ / "gone.txt", dir_ / "a.txt");
  LogCapture log;
  ASSERT_EQ(Check("{\"files\":{\"a.txt\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"a.txt"});
  EXPECT_TRUE(log.Contains(": file not exists! a.txt"));
}

TEST_F(CheckPassTest, UppercaseHashNeverMatches) {
  WriteText(dir_ / "a.txt", "hello");
  std::string upper = kHelloHash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(Check("{\"files\":{\"a.txt\":" + Entry(5, upper, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"a.txt"});
}

TEST_F(CheckPassTest, SetupExeIsCheckedAsLauncherExe) {
  WriteText(dir_ / "setup.exe", "hello");  // ignored
  ASSERT_EQ(Check("{\"files\":{\"setup.exe\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_EQ(Pending(), std::vector<std::string>{"setup.exe"});

  fs::remove(dir_ / "setup.exe");
  WriteText(dir_ / "launcher.exe", "hello");
  ASSERT_EQ(Check("{\"files\":{\"setup.exe\":" + Entry(5, kHelloHash, true, 5) + "}}"), 0);
  EXPECT_TRUE(Pending().empty());
}

TEST_F(CheckPassTest, MembersAreVisitedInByteOrderOfTheirNames) {
  LogCapture log;
  ASSERT_EQ(Check("{\"files\":{\"b.dll\":" + Entry(1, kHelloHash, true, 1) + ",\"a.dll\":" +
                  Entry(1, kHelloHash, true, 1) + ",\"B.dll\":" + Entry(1, kHelloHash, true, 1) + "}}"),
            0);
  const auto lines = log.LinesContaining(": file not exists! ");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("B.dll"), std::string::npos);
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

TEST_F(CheckPassTest, ConversionErrorEndsThePassWithoutCheckDone) {
  ASSERT_EQ(Check(R"({"files":{"a.txt":{"size":"five","hash":"","check":true}}})"), -1);
  EXPECT_FALSE(installer_->checkDone.load());
  EXPECT_TRUE(installer_->checkFailed.load());
}

TEST_F(CheckPassTest, ManifestWithoutFilesListsNothing) {
  ASSERT_EQ(Check(R"({"other":1})"), 0);
  EXPECT_EQ(installer_->totalFiles.load(), 0);
  EXPECT_TRUE(installer_->checkDone.load());
}

}  // namespace
}  // namespace lumacast::launcher
