// The update engine end to end: releases made with lumacast-release, served
// by the development service over HTTPS on 127.0.0.1 (a free port per test),
// fetched, verified and installed by the launcher core and lumacast-update.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/reader.h>
#include <json/writer.h>

#include <lumacast/devserver/service.h>
#include <lumacast/core/digest.h>
#include <lumacast/core/files.h>
#include <lumacast/core/http.h>
#include <lumacast/core/installer.h>
#include <lumacast/core/log.h>
#include <lumacast/release/release.h>

#include <lumacast/testing/core.h>

#include "served_release.h"

namespace lumacast::core {
namespace {

using devserver::ContentFaults;
using devserver::DevService;
using testing::Child;
using testing::RandomBytes;
using testing::LogCapture;
using testing::ReadText;
using testing::Snapshot;
using testing::Spawn;
using testing::WaitFor;
using testing::WriteText;
namespace fs = std::filesystem;

std::string TextBytes(size_t count, const std::string& words) {
  std::string text;
  for (int line = 0; text.size() < count; ++line) text += std::to_string(line) + " " + words + "\n";
  text.resize(count);
  return text;
}

// The manifest's entry for `rel`, fetched as a plain object.
ManifestEntry PlainEntry(const std::string& rel, const Json::Value& entry) {
  ManifestEntry plain = ReadManifestEntry(rel, entry);
  plain.compress = false;
  return plain;
}

bool HasRegularFile(const fs::path& dir) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) return true;
  }
  return false;
}

// Every regular file in the staging folder `tmpDir` is whole: the source
// file of that name, byte for byte.
void ExpectOnlyWholeFilesStaged(const fs::path& tmpDir, const fs::path& src) {
  for (const auto& [rel, content] : Snapshot(tmpDir)) {
    ASSERT_TRUE(fs::exists(src / rel)) << rel;
    EXPECT_EQ(content, ReadText(src / rel)) << rel << " is half-written";
  }
}

// The transfers in flight at once that the pass-level tests run with: one
// after another on the shared handle, and side by side.
constexpr unsigned kParallelCases[] = {1, 4};

// A port on 127.0.0.1 that either refuses every connection (bound, not
// listening) or takes connections that never get an answer (listening,
// never accepting: TCP connects, the TLS handshake never completes).
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || (listening && listen(fd_, 8) != 0)) {
      throw std::runtime_error("loopback socket");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() { close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  std::string Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

class UpdateTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    HttpInit();
    SetAuthHeader("");
    SetCaBundle("");  // an earlier test's CA file is gone with its folder
    SetRetryBackoff(std::chrono::milliseconds(1));
    SetParallelTransfers(kDefaultParallelTransfers);
    WriteText(Src() / "bin" / "sub" / "text.txt", TextBytes(200000, "the quick brown fox jumps over the lazy dog"));
    WriteText(Src() / "bin" / "noise.bin", RandomBytes(65536, 1));
    WriteText(Src() / "empty.dat", "");
    WriteText(Src() / "top.txt", "top level file\n");
  }
  void TearDown() override {
    service_.reset();
    SetHttpLimits({});
    SetManifestLimit(64u << 20);
    SetManifestTimeLimit(std::chrono::milliseconds(120000));
    SetParallelTransfers(kDefaultParallelTransfers);
    SetRateLimit(0);
    TempFolderTest::TearDown();
  }

  fs::path Src() const { return dir_ / "src"; }
  fs::path Out() const { return dir_ / "release"; }
  fs::path Root() const { return dir_ / "root"; }
  fs::path State() const { return dir_ / "state"; }

  release::ReleaseSummary Publish(const release::ReleaseOptions& options = {}) {
    return release::BuildRelease(Src(), Out(), options);
  }

  void StartService(ContentFaults faults = {}, bool foreignCert = false,
                    std::function<void(httplib::Server&)> addRoutes = {}) {
    service_.reset();
    devserver::ServiceOptions options;
    options.addRoutes = std::move(addRoutes);
    options.releaseDir = Out();
    options.stateDir = State();
    options.faults = std::move(faults);
    options.foreignCert = foreignCert;
    service_ = testing::ServeRelease(std::move(options));
  }

  std::unique_ptr<Installer> NewInstaller() { return testing::NewInstaller(Root()); }

  // Manifest, check pass and download pass, as the launcher runs them.
  DownloadOutcome Update(Installer& installer) {
    EXPECT_EQ(LoadManifest(installer), 0);
    EXPECT_EQ(CheckPass(installer), 0);
    return DownloadPass(installer);
  }

  Json::Value ReadManifest() const {
    Json::Value manifest;
    std::istringstream text(ReadText(Out() / "manifest.json"));
    text >> manifest;
    return manifest;
  }
  void WriteManifest(const Json::Value& manifest) const {
    WriteText(Out() / "manifest.json", Json::writeString(Json::StreamWriterBuilder(), manifest));
  }

  std::vector<std::string> UpdaterArgs() const {
    return {LUMACAST_UPDATE_EXE, "--manifest", metaUrl, "--content", cdnBase, "--root", Root().string(),
            "--ca", service_->CaFile().string(), "--retry-backoff-ms", "1"};
  }
  // The same with limits small enough for a test to see them.
  std::vector<std::string> UpdaterArgsWithSmallLimits() const {
    std::vector<std::string> args = UpdaterArgs();
    args.insert(args.end(), {"--low-speed-limit", "100", "--low-speed-time", "1", "--connect-timeout-ms", "2000",
                             "--max-manifest-bytes", "100000"});
    return args;
  }

  // Starts the updater against a service that never answers `name`, and
  // returns once the updater waits for that answer.
  Child SpawnStalledAt(const std::string& name, const std::string& logName) {
    ContentFaults stalled;
    stalled.stall = {name};
    StartService(stalled);
    Child run = Spawn(UpdaterArgs(), dir_, logName);
    EXPECT_TRUE(WaitFor([&] { return service_->Requests(name) > 0; })) << run.Err();
    return run;
  }

  // Fetches each pending file into the staging folder, as the download pass
  // does before it installs anything.
  void FetchPending(Installer& installer) {
    const Json::Value files = installer.manifest["files"];
    for (auto it = files.begin(); it != files.end(); ++it) {
      std::string reason;
      ASSERT_EQ(FetchFile(installer, ReadManifestEntry(it.name(), *it), &reason), 0) << reason;
    }
  }

  std::unique_ptr<DevService> service_;
};

TEST_F(UpdateTest, FreshInstallPlacesEveryFileAndCleansTheStagingFolder) {
  const release::ReleaseSummary summary = Publish();
  ASSERT_EQ(summary.files, 4);
  ASSERT_GE(summary.compressed, 1);  // text.txt
  ASSERT_LT(summary.compressed, 4);  // noise.bin, empty.dat
  StartService();
  auto installer = NewInstaller();
  const DownloadOutcome outcome = Update(*installer);
  ASSERT_TRUE(outcome.ok) << outcome.file << ": " << outcome.reason;

  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
  EXPECT_TRUE(fs::is_directory(Root() / "tmp"));
  EXPECT_TRUE(fs::is_empty(Root() / "tmp"));  // top-level staging folders removed
  EXPECT_TRUE(installer->finished.load(std::memory_order_acquire));
  EXPECT_EQ(installer->todoBytes.load(), summary.objectBytes);
  EXPECT_EQ(installer->doneBytes.load(), installer->todoBytes.load());
  EXPECT_TRUE(installer->manifest.isNull());
  EXPECT_EQ(service_->Requests("bin\\sub\\text.txt"), 1);
  EXPECT_EQ(service_->Requests("empty.dat"), 1);
}

TEST_F(UpdateTest, UpdateFetchesChangedAndMissingFilesAndKeepsUncheckedOnes) {
  release::ReleaseOptions options;
  options.unchecked.insert("top.txt");
  options.deltaHistory = 0;  // whole objects here; patches have tests of their own
  Publish(options);
  StartService();
  {
    auto installer = NewInstaller();
    ASSERT_TRUE(Update(*installer).ok);
  }
  WriteText(Src() / "bin" / "sub" / "text.txt", TextBytes(150000, "a new release of the same file"));
  Publish(options);
  fs::remove(Root() / "bin" / "noise.bin");
  WriteText(Root() / "top.txt", "top level FILE\n");  // same size, "check" false: kept

  LogCapture log;
  auto installer = NewInstaller();
  const DownloadOutcome outcome = Update(*installer);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(installer->totalFiles.load(), 4);
  EXPECT_EQ(ReadText(Root() / "bin" / "sub" / "text.txt"), ReadText(Src() / "bin" / "sub" / "text.txt"));
  EXPECT_EQ(ReadText(Root() / "bin" / "noise.bin"), ReadText(Src() / "bin" / "noise.bin"));
  EXPECT_EQ(ReadText(Root() / "top.txt"), "top level FILE\n");
  EXPECT_EQ(service_->Requests("bin\\sub\\text.txt"), 2);
  EXPECT_EQ(service_->Requests("bin\\noise.bin"), 2);
  EXPECT_EQ(service_->Requests("top.txt"), 1);
  EXPECT_EQ(service_->Requests("empty.dat"), 1);
  EXPECT_TRUE(log.Contains("url: " + cdnBase + "/objects/"));
  EXPECT_TRUE(log.Contains("/bin%5Cnoise.bin"));
}

TEST_F(UpdateTest, SetupExeReplacesTheLauncherWhoseOldCopyGoesAtTheNextStart) {
  WriteText(Src() / "setup.exe", "new launcher");
  Publish();
  WriteText(Root() / "launcher.exe", "old launcher");
  WriteText(Root() / "launcher.exe.old", "older launcher");
  StartService();
  auto installer = NewInstaller();
  ASSERT_TRUE(Update(*installer).ok);
  EXPECT_EQ(ReadText(Root() / "launcher.exe"), "new launcher");
  EXPECT_EQ(ReadText(Root() / "launcher.exe.old"), "old launcher");
  EXPECT_FALSE(fs::exists(Root() / "setup.exe"));

  // The next start removes the old copy, and finds the install up to date.
  Child run = Spawn(UpdaterArgs(), dir_, "next-start");
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_NE(run.Out().find("up to date"), std::string::npos) << run.Out();
  EXPECT_FALSE(fs::exists(Root() / "launcher.exe.old"));
  EXPECT_EQ(ReadText(Root() / "launcher.exe"), "new launcher");
}

TEST_F(UpdateTest, TransferFailingOnceIsRetried) {
  Publish();
  for (const unsigned parallel : kParallelCases) {
    SCOPED_TRACE(parallel);
    SetParallelTransfers(parallel);
    fs::remove_all(Root());
    ContentFaults faults;
    faults.failOnce = {"bin\\noise.bin", "bin\\sub\\text.txt"};
    StartService(faults);
    LogCapture log;
    auto installer = NewInstaller();
    ASSERT_TRUE(Update(*installer).ok);
    EXPECT_EQ(service_->Requests("bin\\noise.bin"), 2);
    EXPECT_EQ(service_->Requests("bin\\sub\\text.txt"), 2);
    EXPECT_EQ(log.LinesContaining(": failed of 503").size(), 2u);
    EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
    EXPECT_EQ(installer->doneBytes.load(), installer->todoBytes.load());
  }
}

TEST_F(UpdateTest, BrokenObjectFailsThreeTimesAndNothingIsInstalled) {
  struct Case {
    const char* name;
    ContentFaults faults;
    std::vector<const char*> logTexts;  // one of them explains each attempt
    int sizeOff = 0;                    // added to the manifest's "size" of `name`
  };
  auto faults = [](std::set<std::string> corrupt, std::set<std::string> overlong) {
    ContentFaults made;
    made.corrupt = std::move(corrupt);
    made.overlong = std::move(overlong);
    return made;
  };
  const Case cases[] = {
      {"bin\\noise.bin", faults({"bin\\noise.bin"}, {}), {": failed downloading 1bin\\noise.bin: "}},
      {"bin\\sub\\text.txt", faults({"bin\\sub\\text.txt"}, {}),
       {": decompress failed", ": origin size ", ": failed downloading 1"}},
      {"bin\\noise.bin", faults({}, {"bin\\noise.bin"}), {": failed downloading 3"}},
      // A compressed object of the right "csize" that unpacks to one byte
      // fewer or more than "size".
      {"bin\\sub\\text.txt", {}, {": origin size 200000, meta size 200001"}, +1},
      {"bin\\sub\\text.txt", {}, {": origin size more than 199999, meta size 199999"}, -1},
  };
  const Json::Value published = (Publish(), ReadManifest());
  const Json::Value& entries = published["files"];
  ASSERT_TRUE(entries["bin\\sub\\text.txt"]["compress"].asBool());
  for (const unsigned parallel : kParallelCases) {
  SetParallelTransfers(parallel);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.logTexts[0] + ", " + std::to_string(parallel) + " at once");
    fs::remove_all(Root());
    Json::Value manifest = published;
    manifest["files"][c.name]["size"] = manifest["files"][c.name]["size"].asInt64() + c.sizeOff;
    WriteManifest(manifest);
    StartService(c.faults);
    LogCapture log;
    auto installer = NewInstaller();
    const DownloadOutcome outcome = Update(*installer);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.file, c.name);
    EXPECT_FALSE(outcome.reason.empty());
    EXPECT_EQ(service_->Requests(c.name), 3);
    size_t explained = 0;
    for (const char* text : c.logTexts) explained += log.LinesContaining(text).size();
    EXPECT_EQ(explained, 3u);
    EXPECT_TRUE(Snapshot(Root()).empty());  // no file moved before all have arrived
    for (const std::string& name : entries.getMemberNames()) {
      if (name < c.name && parallel == 1) {
        EXPECT_TRUE(fs::exists(installer->tmpDir / *ManifestRelPath(name))) << name;  // staged, not moved
      }
    }
    // The failed file's last attempt is not left behind, nor is any other
    // file that had not arrived whole.
    EXPECT_FALSE(fs::exists(installer->tmpDir / *ManifestRelPath(c.name)));
    ExpectOnlyWholeFilesStaged(installer->tmpDir, Src());
    EXPECT_FALSE(installer->finished.load());
    EXPECT_LT(installer->doneBytes.load(), installer->todoBytes.load());
    if (!c.faults.overlong.empty()) {
      // The endless body was cut one byte past "csize".
      const uint64_t csize = entries[c.name]["csize"].asUInt64();
      EXPECT_EQ(log.LinesContaining(": real size " + std::to_string(csize + 1) + ", meta csize " +
                                    std::to_string(csize)).size(),
                3u);
    }
  }
  }
}

TEST_F(UpdateTest, NamesOutsideTheRootAreRefusedAndNothingIsWrittenThere) {
  Publish();
  Json::Value manifest = ReadManifest();
  const Json::Value top = manifest["files"]["top.txt"];
  const std::string hostile[] = {"..\\evil.txt", "bin\\..\\..\\evil.txt", "C:\\evil.txt", "\\evil.txt",
                                 "bin\\\\evil.txt"};
  // Names Windows cannot hold: a drive further down would write outside the
  // root there, a device name would write to the device.
  const std::string windows[] = {"x\\C:\\Windows\\evil.dll", "CON", "bin\\aux.dll", "a?b", "evil.txt."};
  for (const auto& names : {std::span<const std::string>(hostile), std::span<const std::string>(windows)}) {
    for (const std::string& name : names) {
      manifest["files"][name] = top;
      // Served, so only the client stands in the way.
      WriteText(Out() / top["path"].asString() / name, ReadText(Src() / "top.txt"));
    }
  }
  WriteManifest(manifest);
  StartService();
  LogCapture log;
  auto installer = NewInstaller();
  const DownloadOutcome outcome = Update(*installer);
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(installer->refusedNames.size(), std::size(hostile) + std::size(windows));
  EXPECT_EQ(log.LinesContaining("refused file name outside the install root").size(), std::size(hostile));
  EXPECT_EQ(log.LinesContaining("refused file name not allowed on Windows").size(), std::size(windows));
  for (const std::string& name : hostile) EXPECT_EQ(service_->Requests(name), 0) << name;
  for (const std::string& name : windows) EXPECT_EQ(service_->Requests(name), 0) << name;
  EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(Root() / "evil.txt"));
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));

  // Handed to the download step directly, the name is refused there too.
  std::string reason;
  EXPECT_EQ(FetchFile(*installer, {"..\\evil.txt", top["path"].asString(), 15, false, 15, top["hash"].asString()},
                      &reason),
            -1);
  EXPECT_EQ(service_->Requests("..\\evil.txt"), 0);
  EXPECT_FALSE(fs::exists(installer->tmpDir.parent_path().parent_path() / "evil.txt"));
}

TEST_F(UpdateTest, ServerCertificateFromAnUnknownCaIsRefused) {
  Publish();
  StartService({}, /*foreignCert=*/true);
  LogCapture log;
  auto installer = NewInstaller();
  std::string reason;
  EXPECT_EQ(LoadManifest(*installer, &reason), -1);
  EXPECT_TRUE(log.Contains(": failed of 0"));
  EXPECT_TRUE(log.Contains(": 60: ")) << "libcurl's peer verification failure";
  // The user learns which CA file did not vouch for the server.
  EXPECT_NE(reason.find("checked against the CA file " + service_->CaFile().string()), std::string::npos) << reason;

  const Json::Value entry = ReadManifest()["files"]["top.txt"];
  reason.clear();
  EXPECT_EQ(FetchFile(*installer, PlainEntry("top.txt", entry), &reason), -1);
  EXPECT_NE(reason.find(service_->CaFile().string()), std::string::npos) << reason;
  EXPECT_TRUE(Snapshot(Root()).empty());
  EXPECT_EQ(service_->Requests("top.txt"), 0);
}

std::atomic<int> failuresSeen{0};
std::string failedFileSeen;

TEST_F(UpdateTest, PassesOnTheirThreadsReportThroughTheCounters) {
  Publish();
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "broken object" : "good release");
    fs::remove_all(Root());
    ContentFaults faults;
    if (broken) faults.corrupt = {"top.txt"};
    StartService(faults);
    failuresSeen = 0;
    auto installer = NewInstaller();
    ASSERT_EQ(LoadManifest(*installer), 0);
    StartCheckPass(*installer);
    ASSERT_TRUE(WaitFor([&] { return installer->checkDone.load(std::memory_order_acquire); }));
    EXPECT_EQ(installer->checkedFiles.load(), installer->totalFiles.load());

    const uint64_t todo = StartDownloadPass(*installer, [](const DownloadOutcome& outcome) {
      failedFileSeen = outcome.file;
      failuresSeen.fetch_add(1, std::memory_order_release);
    });
    EXPECT_EQ(todo, installer->todoBytes.load());
    EXPECT_EQ(StartDownloadPass(*installer, nullptr), todo);  // no second pass over the same files
    if (broken) {
      ASSERT_TRUE(WaitFor([] { return failuresSeen.load(std::memory_order_acquire) == 1; }));
      EXPECT_EQ(failedFileSeen, "top.txt");
      EXPECT_FALSE(installer->finished.load());
    } else {
      ASSERT_TRUE(WaitFor([&] { return installer->finished.load(std::memory_order_acquire); }));
      EXPECT_EQ(installer->doneBytes.load(), todo);
      EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
    }
    installer->checkThread.join();
    installer->downloadThread.join();
    EXPECT_EQ(failuresSeen.load(), broken ? 1 : 0);
    EXPECT_EQ(service_->Requests("top.txt"), broken ? 3 : 1);
  }
}

TEST_F(UpdateTest, ManifestRequestNeedsStatus200AndHttps) {
  Publish();
  StartService();
  LogCapture log;
  auto installer = NewInstaller();
  metaUrl = service_->Origin() + "/no-such-manifest.json";
  EXPECT_EQ(LoadManifest(*installer), -1);
  EXPECT_TRUE(log.Contains(": failed of 404"));
  metaUrl = "http://127.0.0.1:" + std::to_string(service_->Port()) + "/manifest.json";
  EXPECT_EQ(LoadManifest(*installer), -1);  // plain HTTP is never spoken
  EXPECT_TRUE(log.Contains(": failed of 0"));
  EXPECT_EQ(service_->Requests("manifest.json"), 0);
}

TEST_F(UpdateTest, PostSendsTheBodyWithoutTheAuthorizationHeaderAndBoundsTheAnswer) {
  Publish();
  // Later parts of the service add routes the same way.
  StartService({}, false, [](httplib::Server& server) {
    server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.body + "|" + request.get_header_value("Authorization"), "text/plain");
    });
    server.Post("/endless", [](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
        const std::string piece(64 * 1024, 'x');
        return sink.write(piece.data(), piece.size());
      });
    });
    server.Post("/at-limit", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(std::string(kPostAnswerLimit, 'y'), "text/plain");
    });
  });
  SetAuthHeader("Authorization: token");
  std::string response;
  EXPECT_EQ(HttpPost(service_->Origin() + "/echo", "a=1&b=2", response), 200);
  EXPECT_EQ(response, "a=1&b=2|");
  EXPECT_EQ(HttpPost(service_->Origin() + "/missing", "x", response), 404);
  const LoopbackPort refusing(/*listening=*/false);
  EXPECT_EQ(HttpPost(refusing.Origin() + "/echo", "x", response), -1);
  EXPECT_TRUE(response.empty());
  // An answer that never ends fails once it passes the limit; one of exactly
  // the limit arrives whole.
  EXPECT_EQ(HttpPost(service_->Origin() + "/endless", "x", response), -1);
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(HttpPost(service_->Origin() + "/at-limit", "x", response), 200);
  EXPECT_EQ(response.size(), kPostAnswerLimit);
}

TEST_F(UpdateTest, KilledDuringTheDownloadPassLeavesTheRootAndASecondRunCompletes) {
  Publish();
  StartService();
  {
    auto installer = NewInstaller();
    ASSERT_TRUE(Update(*installer).ok);
  }
  const auto before = Snapshot(Root());
  for (int i = 0; i < 6; ++i) {
    // Appended, not `"f" + std::to_string(i)`: GCC 12 at -O3 warns falsely
    // (-Wrestrict) about the insert that operator+ makes of that.
    std::string name = "f";
    name += std::to_string(i);
    WriteText(Src() / "more" / name, RandomBytes(4096, 10 + static_cast<unsigned>(i)));
  }
  WriteText(Src() / "top.txt", "top level file, second release\n");
  Publish();
  // top.txt comes last in member order and is never answered, so the pass is
  // still fetching when it is killed, however slow the machine.
  Child run = SpawnStalledAt("top.txt", "killed");
  ASSERT_TRUE(HasRegularFile(Root() / "tmp"));
  kill(run.pid, SIGKILL);
  EXPECT_EQ(run.Wait(), -SIGKILL);
  EXPECT_EQ(Snapshot(Root()), before);

  StartService();
  Child second = Spawn(UpdaterArgs(), dir_, "second");
  ASSERT_EQ(second.Wait(), 0) << second.Err();
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
}

TEST_F(UpdateTest, CommandLineUpdaterInstallsAndNamesTheFileThatFailed) {
  Publish();
  ContentFaults faults;
  faults.corrupt = {"bin\\noise.bin"};
  StartService(faults);
  std::vector<std::string> args = UpdaterArgs();
  args.insert(args.end(), {"--token", "s3cr3t-token", "--verbose"});
  Child failing = Spawn(args, dir_, "failing");
  EXPECT_EQ(failing.Wait(), 1);
  EXPECT_NE(failing.Err().find("error: bin\\noise.bin: SHA-256 "), std::string::npos) << failing.Err();
  EXPECT_EQ(service_->LastAuthorization(), "s3cr3t-token");
  EXPECT_EQ(failing.Out().find("s3cr3t"), std::string::npos);
  EXPECT_EQ(failing.Err().find("s3cr3t"), std::string::npos);
  EXPECT_TRUE(Snapshot(Root()).empty());

  StartService();
  std::vector<std::string> limited = UpdaterArgs();
  limited.insert(limited.end(), {"--limit-rate", "4M"});
  Child good = Spawn(limited, dir_, "good");
  EXPECT_EQ(good.Wait(), 0) << good.Err();
  EXPECT_NE(good.Out().find("installed 4 files"), std::string::npos) << good.Out();
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));

  Child help = Spawn({LUMACAST_UPDATE_EXE, "--help"}, dir_, "help");
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("--manifest URL"), std::string::npos);
  EXPECT_EQ(Spawn({LUMACAST_UPDATE_EXE, "--root", Root().string()}, dir_, "usage").Wait(), 2);
  // A bad value is a usage error before anything is fetched: a back-off that
  // overflows would sleep for ever, a token with CR LF would add a header.
  const std::vector<std::pair<std::string, std::string>> usageErrors = {
      {"--retry-backoff-ms", "soon"},
      {"--retry-backoff-ms", "-5"},
      {"--retry-backoff-ms", "99999999999999999999"},
      {"--retry-backoff-ms", "3600001"},
      {"--connect-timeout-ms", "0"},
      {"--low-speed-limit", "1k"},
      {"--low-speed-time", ""},
      {"--max-manifest-bytes", "-1"},
      {"--parallel", "0"},
      {"--parallel", "33"},
      {"--limit-rate", "1k"},
      {"--limit-rate", "4X"},
      {"--limit-rate", "-4M"},
      {"--limit-rate", ""},
      {"--token", "s3cr3t\r\nX-Evil: 1"},
      {"--token", "s3cr3t\n"},
  };
  for (const auto& [option, value] : usageErrors) {
    std::vector<std::string> bad = UpdaterArgs();
    bad.insert(bad.end(), {option, value});
    Child usage = Spawn(bad, dir_, "usage");
    EXPECT_EQ(usage.Wait(), 2) << option << " " << value;
    EXPECT_EQ(usage.Err().find("s3cr3t"), std::string::npos);
  }
  setenv("LUMACAST_TOKEN", "s3cr3t\r\nX-Evil: 1", 1);
  Child fromEnvironment = Spawn(UpdaterArgs(), dir_, "usage");
  unsetenv("LUMACAST_TOKEN");
  EXPECT_EQ(fromEnvironment.Wait(), 2);
  EXPECT_NE(fromEnvironment.Err().find("the token holds a control character"), std::string::npos);
  EXPECT_EQ(service_->Requests("manifest.json"), 1);  // the good run above only
}

TEST_F(UpdateTest, DevserverProgramPrintsItsAddressAndCa) {
  Publish();
  Child server = Spawn({LUMACAST_DEVSERVER_EXE, "--state-dir", State().string(), Out().string()}, dir_, "server");
  std::string out;
  WaitFor([&] {
    out = server.Out();
    return out.find("\nca: ") != std::string::npos;
  });
  const size_t at = out.find("https://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out << server.Err();
  const std::string origin = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(out.find("ca: " + (State() / "ca.pem").string()), std::string::npos) << out;

  SetCaBundle((State() / "ca.pem").string());
  std::ostringstream body;
  HttpTarget target;
  target.stream = &body;
  EXPECT_EQ(HttpGet(origin + "/manifest.json", target), 200);
  EXPECT_EQ(body.str(), ReadText(Out() / "manifest.json"));
  EXPECT_EQ(HttpGet(origin + "/objects/../../etc/passwd", target), 404);
  EXPECT_EQ(HttpGet(origin + "/objects/%2E%2E/%2E%2E/manifest.json", target), 404);
  EXPECT_EQ(HttpGet(origin + "/state/ca-key.pem", target), 404);
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Wait(), 0);

  // The fault switches, as a test or a person at a terminal gives them.
  Child faulty = Spawn({LUMACAST_DEVSERVER_EXE, "--state-dir", State().string(), "--cut", "10:manifest.json",
                        "--status", "418:top.txt", Out().string()},
                       dir_, "faulty");
  ASSERT_TRUE(WaitFor([&] { return faulty.Out().find("\nca: ") != std::string::npos; })) << faulty.Err();
  out = faulty.Out();
  const size_t faultyAt = out.find("https://127.0.0.1:");
  const std::string faultyOrigin = out.substr(faultyAt, out.find('\n', faultyAt) - faultyAt);
  EXPECT_EQ(HttpGet(faultyOrigin + "/manifest.json", target), 200);
  EXPECT_EQ(target.written, 10u);
  EXPECT_NE(target.failure.find("transfer closed"), std::string::npos) << target.failure;
  const Json::Value top = ReadManifest()["files"]["top.txt"];
  EXPECT_EQ(HttpGet(faultyOrigin + "/" + top["path"].asString() + "/top.txt", target), 418);
  kill(faulty.pid, SIGTERM);
  EXPECT_EQ(faulty.Wait(), 0);
  for (const char* bad : {"--cut", "--trickle", "--status"}) {
    EXPECT_EQ(Spawn({LUMACAST_DEVSERVER_EXE, bad, "x:manifest.json", Out().string()}, dir_, "bad").Wait(), 2) << bad;
  }
}

// --- What a hostile service, a crash and a second updater can do. ---

TEST_F(UpdateTest, ManifestThatIsNotWholeOrNotAManifestIsRefusedAndNothingIsInstalled) {
  Publish();
  const std::string published = ReadText(Out() / "manifest.json");
  ASSERT_GT(published.size(), 629u);
  auto only = [](auto set, auto value) {
    ContentFaults faults;
    set(faults, value);
    return faults;
  };
  struct Case {
    const char* name;
    std::string body;  // served as manifest.json
    ContentFaults faults;
    const char* reason;
  };
  const Case cases[] = {
      {"cut after 629 bytes", published, only([](ContentFaults& f, uint64_t n) { f.cutAt["manifest.json"] = n; }, 629),
       "transfer closed"},
      {"an HTML page", "<html><body>Service Unavailable</body></html>", {}, "not valid JSON"},
      {"an empty body", "", {}, "not valid JSON"},
      {"no files", "{}", {}, "the manifest has no \"files\" object"},
      {"files not an object", R"({"files":5})", {}, "the manifest has no \"files\" object"},
      {"junk after the JSON", published + std::string(65536, 'j'), {}, "not valid JSON"},
      {"launcher and setup", R"({"files":{"launcher.exe":{},"setup.exe":{}}})", {}, "name the same file"},
      {"a body without end", published,
       only([](ContentFaults& f, const char* n) { f.endless.insert(n); }, "manifest.json"),
       "the manifest is larger than 1048576 bytes"},
      {"status 503", published, only([](ContentFaults& f, int code) { f.status["manifest.json"] = code; }, 503),
       "HTTP status 503"},
  };
  SetManifestLimit(1u << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(Out() / "manifest.json", c.body);
    StartService(c.faults);
    auto installer = NewInstaller();
    std::string reason;
    EXPECT_EQ(LoadManifest(*installer, &reason), -1);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_TRUE(installer->manifest.isNull());
    EXPECT_EQ(CheckPass(*installer), -1);  // nothing to work from
    EXPECT_TRUE(Snapshot(Root()).empty());
  }

  // The command-line updater says so and ends non-zero.
  WriteText(Out() / "manifest.json", published);
  ContentFaults cut;
  cut.cutAt["manifest.json"] = 629;
  StartService(cut);
  Child run = Spawn(UpdaterArgs(), dir_, "cut-manifest");
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_NE(run.Err().find("error: cannot use the manifest " + metaUrl + ": transfer closed"), std::string::npos)
      << run.Err();
  EXPECT_TRUE(Snapshot(Root()).empty());
}

TEST_F(UpdateTest, EveryMisbehavingServiceEndsWithinTheLimitsWithAClearMessage) {
  Publish();
  struct Case {
    const char* fault;
    const char* name;  // what misbehaves
    const char* message;
  };
  const Case cases[] = {
      {"stall", "manifest.json", "Operation too slow"},
      {"trickle", "manifest.json", "Operation too slow"},
      {"cut", "manifest.json", "transfer closed"},
      {"endless", "manifest.json", "the manifest is larger than 100000 bytes"},
      {"status", "manifest.json", "HTTP status 503"},
      {"stall", "bin\\noise.bin", "Operation too slow"},
      {"trickle", "bin\\noise.bin", "Operation too slow"},
      {"cut", "bin\\noise.bin", "transfer closed"},
      {"endless", "bin\\noise.bin", "received 65537+ bytes, expected 65536"},
      {"status", "bin\\noise.bin", "HTTP status 503"},
  };
  for (const unsigned parallel : kParallelCases) {
  for (const Case& c : cases) {
    const bool manifestCase = c.name == std::string("manifest.json");
    if (manifestCase && parallel != kParallelCases[0]) continue;  // fetched alone either way
    SCOPED_TRACE(std::string(c.fault) + " " + c.name + ", " + std::to_string(parallel) + " at once");
    const std::string fault = c.fault;
    ContentFaults faults;
    if (fault == "stall") faults.stall.insert(c.name);
    if (fault == "trickle") faults.trickleMs[c.name] = 200;
    if (fault == "cut") faults.cutAt[c.name] = 100;
    if (fault == "endless") faults.endless.insert(c.name);
    if (fault == "status") faults.status[c.name] = 503;
    StartService(faults);
    std::vector<std::string> args = UpdaterArgsWithSmallLimits();
    args.insert(args.end(), {"--parallel", std::to_string(parallel)});
    Child run = Spawn(args, dir_, "misbehaving");
    EXPECT_EQ(run.Wait(std::chrono::seconds(60)), 1);
    const std::string manifest = manifestCase ? "cannot use the manifest " + metaUrl + ": " : std::string(c.name) + ": ";
    EXPECT_NE(run.Err().find("lumacast-update: error: " + manifest + c.message), std::string::npos) << run.Err();
    // The terminal says what is being waited for.
    EXPECT_NE(run.Out().find("fetching the manifest " + metaUrl + "\n"), std::string::npos) << run.Out();
    if (manifest.starts_with(c.name)) {
      EXPECT_NE(run.Err().find("(3 attempts)"), std::string::npos);
      EXPECT_EQ(service_->Requests(c.name), 3);
      EXPECT_NE(run.Out().find("download: "), std::string::npos) << run.Out();
      ExpectOnlyWholeFilesStaged(Root() / "tmp", Src());
    }
    EXPECT_TRUE(Snapshot(Root()).empty());
  }
  }
}

// A transfer cut part-way is continued by the next attempt with a Range
// request, in both passes and for plain and compressed objects; a server
// that will not continue as asked costs a fetch from the start, never a
// wrong file.
TEST_F(UpdateTest, CutTransferIsContinuedWhereItStopped) {
  WriteText(Src() / "big.bin", RandomBytes(1 << 20, 7));
  WriteText(Src() / "big.txt", TextBytes(3 << 20, "a text that packs well, over and over"));
  const Json::Value published = (Publish(), ReadManifest());
  ASSERT_FALSE(published["files"]["big.bin"]["compress"].asBool());
  ASSERT_TRUE(published["files"]["big.txt"]["compress"].asBool());
  struct Case {
    const char* label;
    void (*fault)(ContentFaults&, const std::string&);
    int requests;     // for the object cut
    double mostSent;  // bytes sent for it, as a share of it
  };
  const Case cases[] = {
      {"continued", [](ContentFaults&, const std::string&) {}, 2, 1.1},
      {"Range ignored: the whole object",
       [](ContentFaults& faults, const std::string& name) { faults.ignoreRange.insert(name); }, 2, 1.7},
      {"wrong Content-Range: refused, then from the start",
       [](ContentFaults& faults, const std::string& name) { faults.wrongRange.insert(name); }, 3, 2.7},
      {"416: refused, then from the start",
       [](ContentFaults& faults, const std::string& name) { faults.refuseRange.insert(name); }, 3, 1.7},
  };
  for (const unsigned parallel : kParallelCases) {
    SetParallelTransfers(parallel);
    for (const Case& c : cases) {
      for (const std::string name : {"big.bin", "big.txt"}) {
        SCOPED_TRACE(std::string(c.label) + ", " + name + ", " + std::to_string(parallel) + " at once");
        fs::remove_all(Root());
        const uint64_t csize = published["files"][name]["csize"].asUInt64();
        ContentFaults faults;
        faults.cutOnceAt[name] = csize * 6 / 10;
        c.fault(faults, name);
        StartService(faults);
        LogCapture log;
        auto installer = NewInstaller();
        const DownloadOutcome outcome = Update(*installer);
        ASSERT_TRUE(outcome.ok) << outcome.file << ": " << outcome.reason;
        EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
        EXPECT_EQ(service_->Requests(name), c.requests);
        EXPECT_LE(static_cast<double>(service_->BytesSent(name)), c.mostSent * static_cast<double>(csize));
        EXPECT_EQ(log.LinesContaining(": continuing " + name + " at byte ").size(), 1u);
        EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
      }
    }
  }
}

// A run killed part-way leaves its partial file and the record of what it
// belongs to; the next run fetches only the rest. A partial file or record
// changed in between, or a release in which the object is gone, costs a
// whole fetch or a tidy, never a wrong file.
TEST_F(UpdateTest, KilledRunIsContinuedByTheNextRun) {
  constexpr uint64_t kSize = 1 << 20;
  WriteText(Src() / "big.bin", RandomBytes(kSize, 8));
  Publish();
  struct Case {
    const char* label;
    const char* parallel;
    int change;  // 0 none, 1 a byte of the partial file flipped, 2 the record changed, 3 a new release without it
  };
  const Case cases[] = {
      {"untouched", "1", 0}, {"untouched", "4", 0}, {"a byte flipped", "1", 1},
      {"a byte flipped", "4", 1}, {"the record changed", "4", 2}, {"gone from the release", "4", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", " + c.parallel + " at once");
    fs::remove_all(Root());
    fs::remove(Src() / "gone.txt");
    WriteText(Src() / "big.bin", RandomBytes(kSize, 8));
    Publish();
    ContentFaults held;
    held.holdAt["big.bin"] = kSize * 6 / 10;
    StartService(held);
    const auto args = [&] {
      std::vector<std::string> made = UpdaterArgs();  // the service's port changes
      made.insert(made.end(), {"--parallel", c.parallel});
      return made;
    };
    Child run = Spawn(args(), dir_, "killed");
    const fs::path staged = Root() / "tmp" / "big.bin";
    ASSERT_TRUE(WaitFor([&] { return IsRegularFile(staged) && FileSize(staged) >= kSize / 2; })) << run.Err();
    kill(run.pid, SIGKILL);
    EXPECT_EQ(run.Wait(), -SIGKILL);
    const uint64_t have = FileSize(staged);
    ASSERT_LT(have, kSize);
    const std::string rel = "big.bin";
    const fs::path record = Root() / "tmp" / "tmp" /
                            (Sha256Hex(reinterpret_cast<const uint8_t*>(rel.data()), rel.size()) + ".partinfo");
    ASSERT_TRUE(IsRegularFile(record));
    if (c.change == 1) {
      std::string bytes = ReadText(staged);
      bytes[bytes.size() / 2] ^= 0x20;
      WriteText(staged, bytes);
    } else if (c.change == 2) {
      WriteText(record, ReadText(record) + "x");
    } else if (c.change == 3) {
      fs::remove(Src() / "big.bin");
      WriteText(Src() / "gone.txt", "a release without big.bin\n");
      Publish();
    }

    StartService();
    Child second = Spawn(args(), dir_, "second");
    ASSERT_EQ(second.Wait(), 0) << second.Err();
    EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
    EXPECT_TRUE(fs::is_empty(Root() / "tmp"));
    const uint64_t sent = service_->BytesSent("big.bin");
    switch (c.change) {
      case 0: EXPECT_EQ(sent, kSize - have); break;
      case 1: EXPECT_EQ(sent, kSize - have + kSize); break;  // the digest caught it, then whole
      case 2: EXPECT_EQ(sent, kSize); break;
      case 3: EXPECT_EQ(sent, 0u); break;
    }
  }
}

// The limit holds the whole pass, however many transfers share it: 32 MB
// in eight files at 4 MB/s takes about 8 s, one at a time or side by side.
TEST_F(UpdateTest, RateLimitHoldsTheWholePassToTheRate) {
  constexpr uint64_t kRate = 4000000;
  for (int i = 0; i < 8; ++i) {
    WriteText(Src() / "heavy" / ("part" + std::to_string(i)), RandomBytes(4000000, 30 + static_cast<unsigned>(i)));
  }
  const release::ReleaseSummary summary = Publish();
  StartService();
  SetRateLimit(kRate);
  for (const unsigned parallel : {1u, 8u}) {
    SCOPED_TRACE(parallel);
    SetParallelTransfers(parallel);
    fs::remove_all(Root());
    auto installer = NewInstaller();
    ASSERT_EQ(LoadManifest(*installer), 0);
    ASSERT_EQ(CheckPass(*installer), 0);
    const auto start = std::chrono::steady_clock::now();
    const DownloadOutcome outcome = DownloadPass(*installer);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    const double rate = static_cast<double>(summary.objectBytes) / took.count();
    EXPECT_GE(rate, 0.9 * kRate);
    EXPECT_LE(rate, 1.1 * kRate);
    std::printf("rate limit %llu B/s, %u at once: %.0f B/s over %.2f s\n", static_cast<unsigned long long>(kRate),
                parallel, rate, took.count());
  }
  SetRateLimit(0);
}

TEST_F(UpdateTest, OneFileFailingStopsTheOthersInFlightAndLeavesNothingHalfWritten) {
  Publish();
  StartService();
  {
    auto installer = NewInstaller();
    ASSERT_TRUE(Update(*installer).ok);
  }
  const auto before = Snapshot(Root());
  WriteText(Src() / "bin" / "noise.bin", RandomBytes(65536, 3));
  std::vector<std::string> slow;
  for (int i = 0; i < 6; ++i) {
    std::string name = "more\\f";
    name += std::to_string(i);
    slow.push_back(name);
    WriteText(Src() / "more" / ("f" + std::to_string(i)), RandomBytes(8192, 20 + static_cast<unsigned>(i)));
  }
  Publish();
  // bin\noise.bin, first in member order, is corrupt every time; the files
  // beside it in flight trickle in and would take minutes.
  ContentFaults faults;
  faults.corrupt = {"bin\\noise.bin"};
  for (const std::string& name : slow) faults.trickleMs[name] = 50;
  StartService(faults);
  SetParallelTransfers(4);
  LogCapture log;
  auto installer = NewInstaller();
  const auto start = std::chrono::steady_clock::now();
  const DownloadOutcome outcome = Update(*installer);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.file, "bin\\noise.bin");
  EXPECT_NE(outcome.reason.find("SHA-256 "), std::string::npos) << outcome.reason;
  EXPECT_EQ(service_->Requests("bin\\noise.bin"), 3);
  int started = 0;
  for (const std::string& name : slow) started += service_->Requests(name) > 0 ? 1 : 0;
  EXPECT_GE(started, 3);  // side by side with the failing file
  for (const std::string& name : slow) EXPECT_FALSE(fs::exists(installer->tmpDir / *ManifestRelPath(name))) << name;
  EXPECT_FALSE(fs::exists(installer->tmpDir / "bin" / "noise.bin"));
  ExpectOnlyWholeFilesStaged(installer->tmpDir, Src());
  EXPECT_EQ(Snapshot(Root()), before);
  EXPECT_FALSE(installer->finished.load());
  EXPECT_LT(installer->doneBytes.load(), installer->todoBytes.load());

  // The next run, with the service mended, completes.
  StartService();
  auto second = NewInstaller();
  ASSERT_TRUE(Update(*second).ok);
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
}

TEST_F(UpdateTest, ManifestTricklingInEndsAtItsTimeLimit) {
  Publish();
  ContentFaults faults;
  faults.trickleMs["manifest.json"] = 20;
  StartService(faults);
  // Fast enough for the low-speed limit: only the total limit ends it.
  HttpLimits limits;
  limits.lowSpeedBytes = 1;
  SetHttpLimits(limits);
  SetManifestTimeLimit(std::chrono::milliseconds(1000));
  auto installer = NewInstaller();
  std::string reason;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LoadManifest(*installer, &reason), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_NE(reason.find("timed out"), std::string::npos) << reason;
  EXPECT_TRUE(installer->manifest.isNull());
}

TEST_F(UpdateTest, ConnectionWithoutHandshakeTimesOutAndCancelEndsATransfer) {
  const LoopbackPort silent(/*listening=*/true);
  HttpLimits limits;
  limits.connectTimeout = std::chrono::milliseconds(300);
  SetHttpLimits(limits);
  std::ostringstream body;
  HttpTarget target;
  target.stream = &body;
  EXPECT_EQ(HttpGet(silent.Origin() + "/manifest.json", target), 0);
  // libcurl says "SSL connection timeout" or "Connection timed out after ...",
  // depending on where in the handshake the time ran out.
  EXPECT_TRUE(target.failure.find("timeout") != std::string::npos ||
              target.failure.find("timed out") != std::string::npos)
      << target.failure;

  Publish();
  StartService();
  const std::atomic<bool> cancel{true};
  target.cancel = &cancel;
  EXPECT_EQ(HttpGet(metaUrl, target), 200);
  EXPECT_EQ(target.failure, "cancelled");
  EXPECT_EQ(target.written, 0u);

  // Content on a server that takes connections and never shakes hands: each
  // way of fetching gives up within the connect time-out of its attempts.
  for (const unsigned parallel : kParallelCases) {
    SCOPED_TRACE(parallel);
    SetParallelTransfers(parallel);
    auto installer = NewInstaller();
    ASSERT_EQ(LoadManifest(*installer), 0);
    ASSERT_EQ(CheckPass(*installer), 0);
    cdnBase = silent.Origin();
    const auto start = std::chrono::steady_clock::now();
    const DownloadOutcome outcome = DownloadPass(*installer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(outcome.ok);
    // libcurl words it by the stage the time ran out in.
    EXPECT_TRUE(outcome.reason.find("imeout") != std::string::npos ||
                outcome.reason.find("timed out") != std::string::npos)
        << outcome.reason;
    ExpectOnlyWholeFilesStaged(installer->tmpDir, Src());
    EXPECT_TRUE(Snapshot(Root()).empty());
    cdnBase = service_->Origin();
  }
}

TEST_F(UpdateTest, StagingFolderNamesAreRefusedAndStagedFilesAreCheckedBeforeTheyMove) {
  WriteText(Src() / "x", "the installed x\n");
  WriteText(Src() / "tmp" / "x", "a staged-looking x\n");
  WriteText(Src() / "bin" / "a.dll", "a.dll\n");
  WriteText(Src() / "tmp" / "bin" / "a.dll", "another a.dll\n");
  Publish();
  StartService();
  {
    LogCapture log;
    auto installer = NewInstaller();
    const DownloadOutcome outcome = Update(*installer);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_EQ(installer->refusedNames, (std::vector<std::string>{"tmp\\bin\\a.dll", "tmp\\x"}));
    EXPECT_EQ(log.LinesContaining("refused file name inside the staging folder: tmp\\").size(), 2u);
  }
  EXPECT_EQ(ReadText(Root() / "x"), "the installed x\n");
  EXPECT_EQ(ReadText(Root() / "bin" / "a.dll"), "a.dll\n");

  // A staged file that changed after it was verified is not installed.
  const auto before = Snapshot(Root());
  WriteText(Src() / "top.txt", "top level file, release 2\n");
  WriteText(Src() / "bin" / "a.dll", "a.dll, release 2\n");
  Publish();
  for (const std::string& change : std::vector<std::string>{"changed", "is gone"}) {
    SCOPED_TRACE(change);
    auto installer = NewInstaller();
    ASSERT_EQ(LoadManifest(*installer), 0);
    ASSERT_EQ(CheckPass(*installer), 0);
    FetchPending(*installer);
    const fs::path staged = installer->tmpDir / "top.txt";
    if (change == "changed") {
      WriteText(staged, "top level file, release X\n");  // same size, other bytes
    } else {
      fs::remove(staged);
    }
    try {
      UpdateAll(*installer);
      ADD_FAILURE() << "installed a staged file that does not match";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("top.txt: the staged file " + change), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(Snapshot(Root()), before);  // not even bin\a.dll, which was fine
  }
}

TEST_F(UpdateTest, SecondUpdaterOnOneRootFindsItBusy) {
  Publish();
  Child first = SpawnStalledAt("top.txt", "first");
  Child second = Spawn(UpdaterArgs(), dir_, "second");
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 1);
  EXPECT_NE(second.Err().find(" is busy: another update holds install.lock"), std::string::npos) << second.Err();
  EXPECT_EQ(service_->Requests("manifest.json"), 1);  // the second never got that far
  kill(first.pid, SIGKILL);
  first.Wait();
  EXPECT_TRUE(Snapshot(Root()).empty());
}

TEST_F(UpdateTest, EachFileIsReplacedInOneStep) {
  Publish();
  StartService();
  {
    auto installer = NewInstaller();
    ASSERT_TRUE(Update(*installer).ok);
  }
  WriteText(Src() / "bin" / "sub" / "text.txt", TextBytes(190000, "the second release of the text"));
  WriteText(Src() / "bin" / "noise.bin", RandomBytes(65536, 2));
  WriteText(Src() / "empty.dat", "no longer empty");
  WriteText(Src() / "top.txt", "top level file, second release\n");
  Publish();
  // Removing a name before the new file is renamed to it leaves a moment (a
  // kill, a full volume) in which neither is there; a rename over it never.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  for (const fs::path& folder : {Root(), Root() / "bin", Root() / "bin" / "sub"}) {
    ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO), 0);
  }
  auto installer = NewInstaller();
  ASSERT_TRUE(Update(*installer).ok);
  std::vector<std::string> gone;
  int arrived = 0;
  alignas(inotify_event) char events[65536];
  for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string name = event->len > 0 ? event->name : "";
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) gone.push_back(name);
      if ((event->mask & IN_MOVED_TO) && name != "tmp") ++arrived;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(arrived, 4);
  EXPECT_TRUE(gone.empty()) << gone.front();
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
}

TEST_F(UpdateTest, MissingLauncherIsPutBackBeforeAnyNetworkAccess) {
  WriteText(Root() / "launcher.exe.old", "the previous launcher");
  const LoopbackPort refusing(/*listening=*/false);
  metaUrl = refusing.Origin() + "/manifest.json";
  cdnBase = refusing.Origin();
  Child run = Spawn({LUMACAST_UPDATE_EXE, "--manifest", metaUrl, "--content", cdnBase, "--root", Root().string()},
                    dir_, "offline");
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_NE(run.Err().find("cannot use the manifest"), std::string::npos) << run.Err();
  EXPECT_EQ(ReadText(Root() / "launcher.exe"), "the previous launcher");
  EXPECT_FALSE(fs::exists(Root() / "launcher.exe.old"));
}

TEST_F(UpdateTest, FileTurnedIntoAFolderAndBackIsInstalled) {
  StartService();
  const std::vector<std::function<void()>> releases = {
      [&] { WriteText(Src() / "z", "z is a file\n"); },
      [&] {
        fs::remove(Src() / "z");
        WriteText(Src() / "z" / "b", "z is a folder\n");
        fs::remove_all(Src() / "bin");
        WriteText(Src() / "bin", "bin is a file now\n");
      },
      [&] {
        fs::remove_all(Src() / "z");
        WriteText(Src() / "z", "z is a file again\n");
      },
  };
  for (size_t i = 0; i < releases.size(); ++i) {
    SCOPED_TRACE(i);
    releases[i]();
    fs::remove_all(Out());
    Publish();
    auto installer = NewInstaller();
    const DownloadOutcome outcome = Update(*installer);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    auto expected = Snapshot(Src());
    auto installed = Snapshot(Root());
    // Files of earlier releases that the manifest no longer names may stay.
    for (auto it = installed.begin(); it != installed.end();) {
      it = expected.count(it->first) != 0 ? std::next(it) : installed.erase(it);
    }
    EXPECT_EQ(installed, expected);
  }
}

// Whoever can write the install folder must not reach beyond it through a
// link: not with the staging folder, not with a folder the files go into,
// not with a link left inside the staging folder.
TEST_F(UpdateTest, LinksPlantedInTheRootAreRemovedNeverFollowed) {
  Publish();
  StartService();
  const fs::path user = dir_ / "user";
  WriteText(user / "bin" / "keep.txt", "the user's file\n");
  WriteText(user / "top.txt", "the user's top.txt\n");
  const auto userFiles = Snapshot(user);

  // ROOT/tmp a link to the user's folder: the updater makes it afresh.
  fs::create_directories(Root());
  fs::create_directory_symlink(user, Root() / "tmp");
  Child run = Spawn(UpdaterArgs(), dir_, "tmp-link");
  ASSERT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_EQ(Snapshot(user), userFiles);
  EXPECT_FALSE(fs::is_symlink(Root() / "tmp"));
  EXPECT_TRUE(fs::is_directory(Root() / "tmp"));
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));

  // A folder of the root a link elsewhere, the file a link elsewhere, and a
  // link inside the staging folder: each goes, and the files land in the root.
  WriteText(Src() / "top.txt", "top level file, release 2\n");
  WriteText(Src() / "bin" / "noise.bin", "noise, release 2\n");
  Publish();
  fs::remove_all(Root() / "bin");
  fs::create_directory_symlink(user / "bin", Root() / "bin");
  fs::remove(Root() / "top.txt");
  fs::create_symlink(user / "top.txt", Root() / "top.txt");
  auto installer = NewInstaller();
  ASSERT_EQ(LoadManifest(*installer), 0);
  ASSERT_EQ(CheckPass(*installer), 0);
  fs::create_directory_symlink(user / "bin", installer->tmpDir / "bin");
  fs::create_symlink(user / "top.txt", installer->tmpDir / "top.txt");
  const DownloadOutcome outcome = DownloadPass(*installer);
  ASSERT_TRUE(outcome.ok) << outcome.reason;
  EXPECT_EQ(Snapshot(user), userFiles);
  EXPECT_FALSE(fs::is_symlink(Root() / "bin"));
  EXPECT_FALSE(fs::is_symlink(Root() / "top.txt"));
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
}

TEST_F(UpdateTest, OutsideTextNeverReachesTheTerminalRaw) {
  Publish();
  Json::Value manifest = ReadManifest();
  const Json::Value top = manifest["files"]["top.txt"];
  const std::string hostile = "\x1b]0;pwned\x07\x1b[2J.txt";
  manifest["files"][hostile] = top;
  manifest["files"][std::string(5000, 'n') + ":"] = top;
  manifest["files"]["bin\\noise.bin"]["path"] = "objects\x1b[2Jx";
  WriteManifest(manifest);
  StartService();
  std::vector<std::string> args = UpdaterArgs();
  args.push_back("--verbose");
  Child run = Spawn(args, dir_, "hostile-names");
  EXPECT_EQ(run.Wait(), 1);
  const std::string err = run.Err(), out = run.Out();
  for (const std::string& text : {err, out}) {
    EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos) << text.substr(0, 2000);
  }
  EXPECT_NE(err.find("refused manifest name \"\\x1b]0;pwned\\x07\\x1b[2J.txt\": not allowed on Windows"),
            std::string::npos);
  EXPECT_NE(err.find("more bytes)\": not allowed on Windows"), std::string::npos);
  EXPECT_NE(err.find("url: " + cdnBase + "/objects\\x1b[2Jx/bin%5Cnoise.bin"), std::string::npos);
  // Each message is short; only the manifest the log dumps (as JSON, its
  // strings escaped) may be longer.
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("lumacast-update: ") || (line.starts_with("[v]: ") && !line.starts_with("[v]: META "))) {
      EXPECT_LT(line.size(), 1200u) << line.substr(0, 200);
    }
  }
}

TEST_F(UpdateTest, ErrorsNameTheEntryAndTheReasonBriefly) {
  // A check-pass error in a manifest of 5 MB: the entry and the cause, not
  // the manifest.
  Publish();
  Json::Value manifest = ReadManifest();
  manifest["files"]["loop"] = manifest["files"]["top.txt"];
  manifest["files"]["loop"]["path"] = std::string(5 << 20, 'p');
  WriteManifest(manifest);
  fs::create_directories(Root());
  fs::create_symlink(Root() / "loop", Root() / "loop");
  StartService();
  Child run = Spawn(UpdaterArgs(), dir_, "loop");
  EXPECT_EQ(run.Wait(), 1);
  EXPECT_LT(run.Err().size(), 1000u);
  EXPECT_NE(run.Err().find("error: the check pass failed: manifest entry \"loop\": "), std::string::npos)
      << run.Err().substr(0, 1000);
  EXPECT_NE(run.Err().find("Too many levels of symbolic links"), std::string::npos);

  // A staging file that cannot be written: the file and the system's reason
  // (a link planted in its place is removed, not written through).
  fs::remove(Root() / "loop");
  Publish();
  auto installer = NewInstaller();
  fs::create_symlink("/dev/full", installer->tmpDir / "top.txt");
  const Json::Value entry = ReadManifest()["files"]["top.txt"];
  std::string reason;
  EXPECT_EQ(FetchFile(*installer, PlainEntry("top.txt", entry), &reason), 0) << reason;
  EXPECT_FALSE(fs::is_symlink(installer->tmpDir / "top.txt"));
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit small{4, limit.rlim_max};
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int fetched = FetchFile(*installer, PlainEntry("top.txt", entry), &reason);
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(fetched, -1);
  EXPECT_EQ(reason, "cannot write " + (installer->tmpDir / "top.txt").string() + ": File too large");
}

}  // namespace
}  // namespace lumacast::core
