// Delta updates end to end: releases made one after another into the same
// folder carry patches against the earlier contents, and the download pass
// fetches a patch instead of the object where the installed copy is one of
// them; every way a patch can fail ends in the whole object, never in a
// wrong file.
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <zstd.h>

#include <lumacast/core/digest.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/patch.h>
#include <lumacast/devserver/service.h>
#include <lumacast/release/release.h>

#include <lumacast/testing/core.h>

#include "served_release.h"

namespace lumacast::core {
namespace {

using testing::LogCapture;
using testing::RandomBytes;
using testing::ReadText;
using testing::Snapshot;
using testing::WriteText;
namespace fs = std::filesystem;

constexpr size_t kBigSize = 1 << 20;

// `bytes` with about 1 % of them changed: runs overwritten at scattered
// places and one insertion that moves everything after it.
std::string Changed(std::string bytes, unsigned seed) {
  std::mt19937 random(seed);
  const size_t runs = bytes.size() / 100 / 256;
  for (size_t i = 0; i < runs; ++i) {
    const size_t at = random() % (bytes.size() - 256);
    for (size_t j = 0; j < 256; ++j) bytes[at + j] = static_cast<char>(random());
  }
  bytes.insert(bytes.size() / 3, RandomBytes(100, seed + 1));
  return bytes;
}

std::string Sha(const std::string& bytes) { return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }

class DeltaTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    HttpInit();
    SetCaBundle("");
    SetRetryBackoff(std::chrono::milliseconds(1));
    SetDeltaUpdates(true);
    // big.bin changes a little from release to release, text.txt (packed)
    // too, same.txt never.
    WriteText(Src() / "big.bin", RandomBytes(kBigSize, 1));
    WriteText(Src() / "bin" / "text.txt", Text(1));
    WriteText(Src() / "same.txt", "unchanged\n");
  }
  void TearDown() override {
    service_.reset();
    SetDeltaUpdates(true);
    SetParallelTransfers(kDefaultParallelTransfers);
    TempFolderTest::TearDown();
  }

  static std::string Text(int version) {
    std::string text;
    for (int line = 0; text.size() < 300000; ++line) {
      text += std::to_string(line) + (line % 97 == 0 ? " release " + std::to_string(version) : " a line of text") + "\n";
    }
    return text;
  }

  fs::path Src() const { return dir_ / "src"; }
  fs::path Out() const { return dir_ / "release"; }
  fs::path Root() const { return dir_ / "root"; }

  release::ReleaseSummary Publish(int history = 3) {
    release::ReleaseOptions options;
    options.deltaHistory = history;
    return release::BuildRelease(Src(), Out(), options);
  }
  // The next release: big.bin and text.txt changed a little.
  release::ReleaseSummary PublishNext(int version, int history = 3) {
    WriteText(Src() / "big.bin", Changed(ReadText(Src() / "big.bin"), static_cast<unsigned>(version)));
    WriteText(Src() / "bin" / "text.txt", Text(version));
    return Publish(history);
  }

  Json::Value Manifest() const {
    Json::Value manifest;
    std::istringstream(ReadText(Out() / "manifest.json")) >> manifest;
    return manifest;
  }
  void WriteManifest(const Json::Value& manifest) const {
    WriteText(Out() / "manifest.json", Json::writeString(Json::StreamWriterBuilder(), manifest));
  }

  void Serve(devserver::ContentFaults faults = {}) {
    service_.reset();
    service_ = testing::ServeRelease(Out(), dir_ / "state", std::move(faults));
  }

  DownloadOutcome Update() {
    auto installer = testing::NewInstaller(Root());
    EXPECT_EQ(LoadManifest(*installer), 0);
    EXPECT_EQ(CheckPass(*installer), 0);
    todo_ = installer->todoBytes.load();
    const DownloadOutcome outcome = DownloadPass(*installer);
    done_ = installer->doneBytes.load();
    return outcome;
  }

  // Installs the current release whole.
  void InstallCurrent() {
    Serve();
    const DownloadOutcome outcome = Update();
    ASSERT_TRUE(outcome.ok) << outcome.file << ": " << outcome.reason;
  }

  // Bytes the service sent for patches (named by their old content) and for
  // the objects of big.bin.
  uint64_t PatchBytesSent(const Json::Value& entry) const {
    uint64_t sent = 0;
    for (const std::string& old : entry["patches"].getMemberNames()) sent += service_->BytesSent(old);
    return sent;
  }

  std::unique_ptr<devserver::DevService> service_;
  uint64_t todo_ = 0, done_ = 0;
};

TEST_F(DeltaTest, ReleaseToolPatchesChangedFilesFromTheLastReleases) {
  std::vector<std::string> bigHashes;
  Publish();
  bigHashes.push_back(Manifest()["files"]["big.bin"]["hash"].asString());
  EXPECT_FALSE(Manifest()["files"]["big.bin"].isMember("patches"));  // nothing earlier
  for (int version = 2; version <= 5; ++version) {
    const release::ReleaseSummary summary = PublishNext(version);
    bigHashes.push_back(Manifest()["files"]["big.bin"]["hash"].asString());
    EXPECT_EQ(summary.patches, 2 * std::min(version - 1, 3)) << version;
  }
  const Json::Value files = Manifest()["files"];
  EXPECT_FALSE(files["same.txt"].isMember("patches"));
  for (const char* name : {"big.bin", "bin\\text.txt"}) {
    SCOPED_TRACE(name);
    const Json::Value& entry = files[name];
    // The members a launcher without patches reads are as they always were.
    for (const char* member : {"size", "hash", "check", "compress", "path", "csize"}) {
      EXPECT_TRUE(entry.isMember(member)) << member;
    }
    EXPECT_EQ(entry["patches"].size(), 3u);  // from releases 2, 3 and 4, not 1
    const std::string newBytes = ReadText(Src() / (std::string(name) == "big.bin" ? "big.bin" : "bin/text.txt"));
    for (const std::string& old : entry["patches"].getMemberNames()) {
      const Json::Value& patch = entry["patches"][old];
      const std::string bytes = ReadText(Out() / patch["path"].asString());
      EXPECT_EQ(patch["path"].asString(), "patches/" + entry["hash"].asString() + "/" + old);
      EXPECT_EQ(bytes.size(), patch["size"].asUInt64());
      EXPECT_EQ(Sha(bytes), patch["hash"].asString());
      EXPECT_LT(patch["size"].asUInt64(), entry["csize"].asUInt64());
    }
    if (std::string(name) == "big.bin") {
      EXPECT_FALSE(entry["patches"].isMember(bigHashes[0]));
      // A 1 % change travels in about 1 % of the file.
      EXPECT_LT(entry["patches"][bigHashes[3]]["size"].asUInt64(), kBigSize * 2 / 100);
    }
  }
  // Every object stays for the launchers still on an earlier release.
  for (const std::string& hash : bigHashes) EXPECT_TRUE(fs::exists(Out() / "objects" / hash / "big.bin")) << hash;

  // No history asked for: no patches, and a file changed whole gets none.
  PublishNext(6, 0);
  EXPECT_FALSE(Manifest()["files"]["big.bin"].isMember("patches"));
  WriteText(Src() / "big.bin", RandomBytes(kBigSize, 99));
  const release::ReleaseSummary summary = Publish();
  EXPECT_FALSE(Manifest()["files"]["big.bin"].isMember("patches"));
  EXPECT_GE(summary.patchesSkipped, 1);
}

// An installed copy one or two releases behind fetches patches only, in
// both passes; with patches off, the objects.
TEST_F(DeltaTest, UpdateFetchesPatchesInsteadOfObjects) {
  struct Case {
    const char* label;
    unsigned parallel;
    int behind;
    bool delta;
  };
  const Case cases[] = {
      {"one release behind, in turn", 1, 1, true},
      {"two releases behind, side by side", 8, 2, true},
      {"patches off", 8, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(Out());
    fs::remove_all(Root());
    WriteText(Src() / "big.bin", RandomBytes(kBigSize, 1));
    Publish();
    InstallCurrent();
    for (int version = 2; version <= 1 + c.behind; ++version) PublishNext(version);
    SetParallelTransfers(c.parallel);
    SetDeltaUpdates(c.delta);
    Serve();
    LogCapture log;
    const DownloadOutcome outcome = Update();
    ASSERT_TRUE(outcome.ok) << outcome.file << ": " << outcome.reason;
    EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
    EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
    const Json::Value files = Manifest()["files"];
    if (c.delta) {
      EXPECT_EQ(service_->Requests("big.bin"), 0);
      EXPECT_EQ(service_->Requests("bin\\text.txt"), 0);
      const uint64_t sent = PatchBytesSent(files["big.bin"]) + PatchBytesSent(files["bin\\text.txt"]);
      EXPECT_LT(sent, kBigSize * 3 / 100);
      EXPECT_EQ(todo_, sent);  // the progress counts what travels
      EXPECT_EQ(log.LinesContaining("(patched)").size(), 2u);
    } else {
      EXPECT_EQ(service_->Requests("big.bin"), 1);
      EXPECT_EQ(todo_, files["big.bin"]["csize"].asUInt64() + files["bin\\text.txt"]["csize"].asUInt64());
    }
    EXPECT_EQ(done_, todo_);
    EXPECT_TRUE(log.LinesContaining("was not used").empty());
  }
}

// A patch made by the test with libzstd from `from` to `to` (optionally
// declaring no size), for the hostile cases.
std::string PatchOf(const std::string& from, const std::string& to, bool declareSize = true) {
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0);
  ZSTD_CCtx_refPrefix(context, from.data(), from.size());
  std::string patch(ZSTD_compressBound(to.size()), '\0');
  size_t made = 0;
  if (declareSize) {
    made = ZSTD_compress2(context, patch.data(), patch.size(), to.data(), to.size());
  } else {
    ZSTD_outBuffer out{patch.data(), patch.size(), 0};
    ZSTD_inBuffer in{to.data(), to.size(), 0};
    ZSTD_compressStream2(context, &out, &in, ZSTD_e_continue);
    while (ZSTD_compressStream2(context, &out, &in, ZSTD_e_end) != 0) {
    }
    made = out.pos;
  }
  ZSTD_freeCCtx(context);
  patch.resize(made);
  return patch;
}

// Every way the patch can fail: one line, then the object in the same
// attempt, and the right file in the end.
TEST_F(DeltaTest, PatchThatCannotBeUsedFallsBackToTheObject) {
  Publish();
  InstallCurrent();
  const std::string installed = ReadText(Root() / "big.bin");
  PublishNext(2);
  const Json::Value published = Manifest();
  const std::string oldHash = Sha(installed);
  const Json::Value& entry = published["files"]["big.bin"];
  ASSERT_TRUE(entry["patches"].isMember(oldHash));
  const std::string newBytes = ReadText(Src() / "big.bin");
  const fs::path patchFile = Out() / entry["patches"][oldHash]["path"].asString();
  const std::string goodPatch = ReadText(patchFile);

  // Replaces the patch the manifest lists for the installed copy by `bytes`,
  // listed with their own size and digest.
  const auto listPatch = [&](Json::Value& manifest, const std::string& bytes) {
    WriteText(patchFile, bytes);
    Json::Value& listed = manifest["files"]["big.bin"]["patches"][oldHash];
    listed["size"] = Json::UInt64(bytes.size());
    listed["hash"] = Sha(bytes);
  };
  struct Case {
    const char* label;
    std::function<void(Json::Value&)> change;
    bool patchFetched;  // false: refused from the manifest alone
    const char* why;
  };
  const Case cases[] = {
      {"a bomb: 64 MiB of zeros from a few bytes",
       [&](Json::Value& m) { listPatch(m, PatchOf(installed, std::string(64 << 20, '\0'))); }, true,
       "the patch makes 67108864 bytes"},
      {"a frame that does not say how much it makes",
       [&](Json::Value& m) { listPatch(m, PatchOf(installed, newBytes, false)); }, true, "does not declare"},
      {"the right key, the wrong bytes",
       [&](Json::Value& m) { listPatch(m, PatchOf(installed, Changed(newBytes, 77))); }, true, ""},
      {"a patch from other old bytes",
       [&](Json::Value& m) { listPatch(m, PatchOf(Changed(installed, 55), newBytes)); }, true, ""},
      {"not zstd at all", [&](Json::Value& m) { listPatch(m, "not a patch"); }, true, "not a zstd frame"},
      {"a digest that does not match",
       [&](Json::Value& m) { m["files"]["big.bin"]["patches"][oldHash]["hash"] = std::string(64, 'a'); }, true,
       "the patch's SHA-256"},
      {"missing on the server", [&](Json::Value&) { fs::remove(patchFile); }, true, "404"},
      {"listed with size 0", [&](Json::Value& m) { m["files"]["big.bin"]["patches"][oldHash]["size"] = 0; }, false,
       "not above 0"},
      {"listed larger than the object",
       [&](Json::Value& m) {
         m["files"]["big.bin"]["patches"][oldHash]["size"] = Json::UInt64(entry["csize"].asUInt64() + 1);
       },
       false, "not smaller than the object"},
      {"\"patches\" a list", [&](Json::Value& m) { m["files"]["big.bin"]["patches"] = Json::arrayValue; }, false, ""},
      {"\"patches\" a number", [&](Json::Value& m) { m["files"]["big.bin"]["patches"] = 7; }, false, ""},
      {"the entry a text", [&](Json::Value& m) { m["files"]["big.bin"]["patches"][oldHash] = "x"; }, false,
       "not an object"},
      {"a path that leaves the content base",
       [&](Json::Value& m) { m["files"]["big.bin"]["patches"][oldHash]["path"] = "patches/../../x"; }, false,
       "no usable \"path\""},
  };
  for (const unsigned parallel : {1u, 8u}) {
    SetParallelTransfers(parallel);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + ", " + std::to_string(parallel) + " at once");
      WriteText(Root() / "big.bin", installed);
      WriteText(patchFile, goodPatch);
      Json::Value manifest = published;
      c.change(manifest);
      WriteManifest(manifest);
      Serve();
      LogCapture log;
      const DownloadOutcome outcome = Update();
      ASSERT_TRUE(outcome.ok) << outcome.file << ": " << outcome.reason;
      EXPECT_EQ(ReadText(Root() / "big.bin"), newBytes);
      EXPECT_EQ(service_->Requests("big.bin"), 1);
      EXPECT_EQ(service_->Requests(oldHash), c.patchFetched ? 1 : 0);
      const std::vector<std::string> lines = log.LinesContaining(c.patchFetched ? "was not used" : "the whole object");
      ASSERT_EQ(lines.size(), c.patchFetched || std::string(c.why).size() > 0 ? 1u : 0u);
      if (!lines.empty()) {
        EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
      }
      EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
    }
  }
}

// The installed copy changes after the check pass chose its patch: the
// result's digest shows it, and the object follows.
TEST_F(DeltaTest, InstalledCopyChangedAfterTheCheckFallsBack) {
  Publish();
  InstallCurrent();
  PublishNext(2);
  Serve();
  auto installer = testing::NewInstaller(Root());
  ASSERT_EQ(LoadManifest(*installer), 0);
  ASSERT_EQ(CheckPass(*installer), 0);
  ASSERT_EQ(installer->patches.count("big.bin"), 1u);
  std::string changed = ReadText(Root() / "big.bin");
  changed[1000] ^= 1;
  WriteText(Root() / "big.bin", changed);
  LogCapture log;
  const DownloadOutcome outcome = DownloadPass(*installer);
  ASSERT_TRUE(outcome.ok) << outcome.file << ": " << outcome.reason;
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
  // The frame's own checksum or the result's digest, whichever sees it first.
  EXPECT_EQ(log.LinesContaining("was not used").size(), 1u);
  EXPECT_EQ(service_->Requests("big.bin"), 1);
}

// A run killed while it applied a patch leaves a half-written result, its
// patch and perhaps a record of an earlier whole fetch: the next run
// completes, and nothing of them reaches the root.
TEST_F(DeltaTest, RunKilledWhileApplyingIsCompletedByTheNext) {
  Publish();
  InstallCurrent();
  const std::string installed = ReadText(Root() / "big.bin");
  PublishNext(2);
  const std::string rel = "big.bin";
  const fs::path records = Root() / "tmp" / "tmp";
  const std::string named = Sha(rel);
  WriteText(Root() / "tmp" / "big.bin", std::string(kBigSize / 2, 'x'));
  const Json::Value entry = Manifest()["files"]["big.bin"];
  WriteText(records / (named + ".partinfo"), entry["path"].asString() + "\n" + entry["size"].asString() + "\n0\n" +
                                                 entry["csize"].asString() + "\n" + entry["hash"].asString() + "\nbig.bin\n");
  WriteText(records / (named + ".patch"), "half a patch");
  EXPECT_EQ(ReadText(Root() / "big.bin"), installed);  // the root is as it was
  Serve();
  const DownloadOutcome outcome = Update();
  ASSERT_TRUE(outcome.ok) << outcome.file << ": " << outcome.reason;
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
  EXPECT_EQ(service_->Requests("big.bin"), 0);  // the patch did it
  EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
}

}  // namespace
}  // namespace lumacast::core
