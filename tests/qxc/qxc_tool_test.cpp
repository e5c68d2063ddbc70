// The qxc command: exit codes, messages, and no partial output on failure.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qxc_test_util.h"
#include "qxc_tool.h"

namespace qxc::test {
namespace {

namespace fs = std::filesystem;

// Fixture giving each test its own fresh temporary directory, so FilesInDir counts only what that
// test and the tool left there.
class QxcTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The steady clock's tick count in the name keeps the directories of separate runs and tests
    // apart.
    dir_ = fs::temp_directory_path() /
           ("qxc_tool_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // remove_all with an error_code reports failure instead of throwing, so a failed cleanup
    // cannot fail the test.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Parse, run and report, as the program's main does.
  int Run(const std::vector<std::string>& args) {
    // argv holds pointers into the strings of args, which must stay alive through the ParseCommand
    // call.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    // Clearing err_ first means each check of err_ sees only this run's messages.
    err_.str("");
    const std::optional<Command> command = ParseCommand(static_cast<int>(argv.size()), argv.data(), err_);
    // A rejected command line never runs; ParseCommand has already written its message to err_.
    if (!command) return kExitUsage;
    return Report(*command, qxc::Run(*command), err_);
  }
  // Shorthand for the common form with a verb, an input path and an output path.
  int Run(const std::string& verb, const std::string& in, const std::string& out) {
    return Run({"qxc", verb, in, out});
  }

  std::string Path(const char* name) const { return (dir_ / name).string(); }

  void Write(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Counts entries directly in dir_ without recursing, so any temporary file the tool leaves
  // beside its output raises the count.
  size_t FilesInDir() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  fs::path dir_;
  std::ostringstream err_;
};

TEST_F(QxcTool, EncodeThenDecodeRestoresTheFile) {
  for (const char* vector : {"text_8k.bin", "zeros_1m.bin", "random_64k.bin", "one_byte.bin", "empty.bin"}) {
    SCOPED_TRACE(vector);
    const Bytes original = ReadFileBytes(VectorPath(vector));
    Write(Path("in"), original);
    ASSERT_EQ(Run("encode", Path("in"), Path("in.qxc")), kExitOk) << err_.str();
    ASSERT_EQ(Run("decode", Path("in.qxc"), Path("out")), kExitOk) << err_.str();
    EXPECT_EQ(ReadFileBytes(Path("out")), original);
    // Three files are expected: in, in.qxc and out, since every vector reuses the same three
    // paths.
    EXPECT_EQ(FilesInDir(), 3u) << "temporary files left behind";
  }
}

TEST_F(QxcTool, DecodesPublishedVectors) {
  ASSERT_EQ(Run("decode", VectorPath("mixed_330k.qxc"), Path("out")), kExitOk) << err_.str();
  EXPECT_EQ(ReadFileBytes(Path("out")), ReadFileBytes(VectorPath("mixed_330k.bin")));
  // A valid stream of nothing is an empty file, not an error.
  ASSERT_EQ(Run("decode", VectorPath("eos_only.qxc"), Path("empty")), kExitOk) << err_.str();
  // The output file must be created even though it receives no bytes.
  EXPECT_TRUE(fs::exists(Path("empty")));
  EXPECT_EQ(fs::file_size(Path("empty")), 0u);
}

TEST_F(QxcTool, MalformedStreamFailsWithoutPartialOutput) {
  for (const char* vector : {"bad_truncated_lzvn.qxc", "bad_lzfse_distance.qxc", "bad_no_end_of_stream.qxc"}) {
    SCOPED_TRACE(vector);
    EXPECT_EQ(Run("decode", VectorPath(vector), Path("out")), kExitFailed);
    EXPECT_NE(err_.str().find("not a valid qxc stream"), std::string::npos) << err_.str();
    EXPECT_FALSE(fs::exists(Path("out")));
    // Zero because these inputs live in the vector directory, not dir_, so any file here would be
    // output or a temporary left behind.
    EXPECT_EQ(FilesInDir(), 0u);
  }
  // An existing OUT is left as it was.
  Write(Path("out"), Bytes{'k', 'e', 'e', 'p'});
  EXPECT_EQ(Run("decode", VectorPath("bad_freq_sum.qxc"), Path("out")), kExitFailed);
  EXPECT_EQ(ReadFileBytes(Path("out")), (Bytes{'k', 'e', 'e', 'p'}));
}

TEST_F(QxcTool, BadUsageAndMissingInput) {
  EXPECT_EQ(Run({"qxc", "decode"}), kExitUsage);
  EXPECT_NE(err_.str().find("usage"), std::string::npos);
  EXPECT_EQ(Run("squash", Path("a"), Path("b")), kExitUsage);
  EXPECT_NE(err_.str().find("unknown command \"squash\""), std::string::npos) << err_.str();
  // A missing input is a run failure, not a usage error, and no output file appears.
  EXPECT_EQ(Run("decode", Path("does-not-exist"), Path("out")), kExitFailed);
  EXPECT_NE(err_.str().find("cannot read"), std::string::npos);
  EXPECT_FALSE(fs::exists(Path("out")));
}

}  // namespace
}  // namespace qxc::test
