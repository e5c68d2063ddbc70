// The update engine end to end: releases made with lumacast-release, served
// by the development service over HTTPS on 127.0.0.1 (a free port per test),
// fetched, verified and installed by the launcher core and lumacast-update.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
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
#include <lumacast/launcher/basic.h>
#include <lumacast/launcher/http.h>
#include <lumacast/launcher/installer.h>
#include <lumacast/release/release.h>

#include "test_support.h"

// environ is passed to posix_spawn so that child programs inherit this process's environment.
extern char** environ;

namespace lumacast::launcher {
namespace {

using devserver::ContentFaults;
using devserver::DevService;
using testing::LogCapture;
using testing::ReadText;
using testing::WriteText;
namespace fs = std::filesystem;

// A seeded mt19937 gives the same bytes on every run for a given seed. The low byte of each draw
// is kept, which yields random-looking content.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Numbered lines of the given words are appended until the text holds at least `count` characters,
// then it is cut to exactly `count`. The result is repetitive text of an exact size.
std::string TextBytes(size_t count, const std::string& words) {
  std::string text;
  for (int line = 0; text.size() < count; ++line) text += std::to_string(line) + " " + words + "\n";
  text.resize(count);
  return text;
}

// Every regular file under `dir` (relative path -> content), skipping tmp/.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  // A missing folder yields an empty map, so a root where nothing was installed compares equal to
  // an empty snapshot.
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), dir);
    // Only the top-level tmp entry matches here. disable_recursion_pending stops the iterator from
    // descending into it, so staged files never appear in a comparison.
    if (rel == "tmp") {
      it.disable_recursion_pending();
      continue;
    }
    // Keys use generic_string so that paths from the source tree and from the install root are
    // spelled the same way and compare equal.
    if (it->is_regular_file()) files[rel.generic_string()] = ReadText(it->path());
  }
  return files;
}

// The error_code overloads are used so that a missing folder gives false instead of throwing.
bool HasRegularFile(const fs::path& dir) {
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dir, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) return true;
  }
  return false;
}

// A child process with standard output and error in files. One that was not
// waited for (a failed assertion left the test early) is killed and reaped.
struct Child {
  // A pid of -1 means there is no process to reap. Wait and the move constructor set it to -1, so
  // the destructor then skips the kill.
  pid_t pid = -1;
  fs::path out, err;

  Child() = default;
  // Moving takes the pid and leaves -1 behind, so only one Child ever kills or waits for a given
  // process.
  Child(Child&& other) noexcept
      : pid(std::exchange(other.pid, -1)), out(std::move(other.out)), err(std::move(other.err)) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  // Returns the exit code after a normal exit, or the negated signal number when a signal ended
  // the process, so a SIGKILL shows as -SIGKILL.
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  std::string Out() const { return ReadText(out); }
  std::string Err() const { return ReadText(err); }
};

// The spawn file actions open the `name`.out and `name`.err files in `logs`, truncated, on
// descriptors 1 and 2. posix_spawn, unlike posix_spawnp, uses argv[0] as the program path without
// searching PATH.
Child Spawn(const std::vector<std::string>& args, const fs::path& logs, const std::string& name) {
  Child child;
  child.out = logs / (name + ".out");
  child.err = logs / (name + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, child.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, child.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  // posix_spawn takes char* const*, hence the const_cast. The strings stay alive in `args` for the
  // whole call.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const int failed = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // POSIX leaves the pid unspecified when posix_spawn fails, so it is reset to -1 to keep the
    // destructor from killing an unrelated process.
    child.pid = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
  return child;
}

// Each test gets its own source tree, release output, install root and service state, all under
// the per-test temporary folder.
class UpdateTest : public testing::TempFolderTest {
 protected:
  // The HTTP layer is initialised, the auth header cleared, and the retry delay cut to 1 ms so
  // tests that use up their retries stay fast. The four source files cover compressible text in a
  // nested folder, random bytes, an empty file and a top-level file.
  void SetUp() override {
    TempFolderTest::SetUp();
    HttpInit();
    SetAuthHeader("");
    SetRetryBackoff(std::chrono::milliseconds(1));
    WriteText(Src() / "bin" / "sub" / "text.txt", TextBytes(200000, "the quick brown fox jumps over the lazy dog"));
    WriteText(Src() / "bin" / "noise.bin", RandomBytes(65536, 1));
    WriteText(Src() / "empty.dat", "");
    WriteText(Src() / "top.txt", "top level file\n");
  }
  void TearDown() override {
    // The service is stopped before the folder it serves from is removed.
    service_.reset();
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
    // Any running service is stopped first, so a test can restart it with different faults. After
    // Start, the client's CA bundle and the global manifest and content URLs point at the new
    // origin.
    service_.reset();
    devserver::ServiceOptions options;
    options.addRoutes = std::move(addRoutes);
    options.releaseDir = Out();
    options.stateDir = State();
    options.faults = std::move(faults);
    options.foreignCert = foreignCert;
    options.keepAliveSeconds = 1;  // stopping waits for the client's idle connection
    service_ = std::make_unique<DevService>(options);
    service_->Start();
    // metaUrl and cdnBase are globals, and some tests below overwrite metaUrl directly.
    SetCaBundle(service_->CaFile().string());
    metaUrl = service_->Origin() + "/manifest.json";
    cdnBase = service_->Origin();
  }

  // The installer's staging folder is created before any pass runs. A failure to create it is
  // reported, but the installer is still returned.
  std::unique_ptr<Installer> NewInstaller() {
    auto installer = MakeInstaller(Root(), "", {});
    EXPECT_EQ(MakeDirs(installer->tmpDir), 0);
    return installer;
  }

  // Manifest, check pass and download pass, as the launcher runs them.
  DownloadOutcome Update(Installer& installer) {
    // A failure in loading or checking is recorded, but the download pass still runs so that its
    // outcome can be inspected.
    EXPECT_EQ(LoadManifest(installer), 0);
    EXPECT_EQ(CheckPass(installer), 0);
    return DownloadPass(installer);
  }

  // Reads the published manifest.json so a test can change entries and write them back with
  // WriteManifest before the service starts.
  Json::Value ReadManifest() const {
    Json::Value manifest;
    std::istringstream text(ReadText(Out() / "manifest.json"));
    text >> manifest;
    return manifest;
  }
  void WriteManifest(const Json::Value& manifest) const {
    WriteText(Out() / "manifest.json", Json::writeString(Json::StreamWriterBuilder(), manifest));
  }

  // Arguments for the lumacast-update program that point it at the same service and root as the
  // in-process installer, with a 1 ms retry delay.
  std::vector<std::string> UpdaterArgs() const {
    return {LUMACAST_UPDATE_EXE, "--manifest", metaUrl, "--content", cdnBase, "--root", Root().string(),
            "--ca", service_->CaFile().string(), "--retry-backoff-ms", "1"};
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

  // Comparing snapshots checks every file's content. Staged files under tmp are left out of the
  // root's snapshot.
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
  EXPECT_TRUE(fs::is_directory(Root() / "tmp"));
  EXPECT_TRUE(fs::is_empty(Root() / "tmp"));  // top-level staging folders removed
  // A finished install sets `finished`, releases the manifest (isNull), and fetches each object
  // exactly once.
  EXPECT_TRUE(installer->finished.load(std::memory_order_acquire));
  EXPECT_EQ(installer->todoBytes.load(), summary.objectBytes);
  EXPECT_EQ(installer->doneBytes.load(), installer->todoBytes.load());
  EXPECT_TRUE(installer->manifest.isNull());
  EXPECT_EQ(service_->Requests("bin\\sub\\text.txt"), 1);
  EXPECT_EQ(service_->Requests("empty.dat"), 1);
}

// The second release changes text.txt, and noise.bin is deleted from the root. top.txt is edited
// to a same-size content and marked unchecked, so it is kept. Objects fetched again show two
// requests, while untouched ones show one.
TEST_F(UpdateTest, UpdateFetchesChangedAndMissingFilesAndKeepsUncheckedOnes) {
  release::ReleaseOptions options;
  options.unchecked.insert("top.txt");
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
  // totalFiles counts all four manifest entries, not only the ones fetched again.
  EXPECT_EQ(installer->totalFiles.load(), 4);
  EXPECT_EQ(ReadText(Root() / "bin" / "sub" / "text.txt"), ReadText(Src() / "bin" / "sub" / "text.txt"));
  EXPECT_EQ(ReadText(Root() / "bin" / "noise.bin"), ReadText(Src() / "bin" / "noise.bin"));
  EXPECT_EQ(ReadText(Root() / "top.txt"), "top level FILE\n");
  EXPECT_EQ(service_->Requests("bin\\sub\\text.txt"), 2);
  EXPECT_EQ(service_->Requests("bin\\noise.bin"), 2);
  EXPECT_EQ(service_->Requests("top.txt"), 1);
  EXPECT_EQ(service_->Requests("empty.dat"), 1);
  // Object URLs are cdnBase plus "/objects/" plus the URL-escaped manifest name, so the backslash
  // in "bin\noise.bin" appears as %5C.
  EXPECT_TRUE(log.Contains("url: " + cdnBase + "/objects/"));
  EXPECT_TRUE(log.Contains("/bin%5Cnoise.bin"));
}

// A setup.exe in the release becomes launcher.exe, and setup.exe itself does not remain. The
// replaced launcher is kept as launcher.exe.old, overwriting the older copy that was there.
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
  // The updater must exit 0, report the install as up to date, and remove the old launcher copy.
  EXPECT_EQ(run.Wait(), 0) << run.Err();
  EXPECT_NE(run.Out().find("up to date"), std::string::npos) << run.Out();
  EXPECT_FALSE(fs::exists(Root() / "launcher.exe.old"));
  EXPECT_EQ(ReadText(Root() / "launcher.exe"), "new launcher");
}

// failOnce makes the service answer 503 once for each named object. The retry fetches it again,
// giving two requests and one logged failure per object, and the install still matches the source.
TEST_F(UpdateTest, TransferFailingOnceIsRetried) {
  Publish();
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
}

// Each case breaks one object so that all three attempts fail. The outcome must name that file,
// the service must see three requests for it, and the case's log texts must account for each
// attempt.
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
  // The comma operator runs Publish first, then reads the manifest it wrote.
  const Json::Value published = (Publish(), ReadManifest());
  const Json::Value& entries = published["files"];
  // The size cases need text.txt to be a compressed object: only a decompressed size can differ
  // from "size" while "csize" still matches.
  ASSERT_TRUE(entries["bin\\sub\\text.txt"]["compress"].asBool());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.logTexts[0]);
    // Each case starts from an empty root and a freshly written manifest, and StartService
    // restarts the service with the case's faults.
    fs::remove_all(Root());
    Json::Value manifest = published;
    // For example, a sizeOff of +1 turns the 200000 in "size" into 200001, while the object still
    // unpacks to 200000 bytes.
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
    // Files whose names sort before the failing one were already fetched into tmpDir. This shows
    // the pass stages each file and moves none into the root until all have arrived.
    for (const std::string& name : entries.getMemberNames()) {
      if (name < c.name) {
        EXPECT_TRUE(fs::exists(installer->tmpDir / *ManifestRelPath(name))) << name;  // staged, not moved
      }
    }
    EXPECT_FALSE(installer->finished.load());
    EXPECT_LT(installer->doneBytes.load(), installer->todoBytes.load());
    if (!c.faults.overlong.empty()) {
      // The endless body was cut one byte past "csize".
      const uint64_t csize = entries[c.name]["csize"].asUInt64();
      // The staged file therefore holds csize + 1 bytes, for example 65537 when csize is 65536.
      EXPECT_EQ(fs::file_size(installer->tmpDir / "bin" / "noise.bin"), csize + 1);
      EXPECT_TRUE(log.Contains(": real size " + std::to_string(csize + 1) + ", meta csize " + std::to_string(csize)));
    }
  }
}

// Each hostile name copies top.txt's entry and is even served at its object path, so only the
// client's name check stands between it and a write. Every such name must be refused, logged once
// and never requested, while the rest of the install completes.
TEST_F(UpdateTest, NamesOutsideTheRootAreRefusedAndNothingIsWrittenThere) {
  Publish();
  Json::Value manifest = ReadManifest();
  const Json::Value top = manifest["files"]["top.txt"];
  const std::string hostile[] = {"..\\evil.txt", "bin\\..\\..\\evil.txt", "C:\\evil.txt", "\\evil.txt",
                                 "bin\\\\evil.txt"};
  for (const std::string& name : hostile) {
    manifest["files"][name] = top;
    // Served, so only the client stands in the way.
    WriteText(Out() / top["path"].asString() / name, ReadText(Src() / "top.txt"));
  }
  WriteManifest(manifest);
  StartService();
  LogCapture log;
  auto installer = NewInstaller();
  const DownloadOutcome outcome = Update(*installer);
  EXPECT_TRUE(outcome.ok) << outcome.reason;
  // refusedNames collects one entry for each hostile name.
  EXPECT_EQ(installer->refusedNames.size(), std::size(hostile));
  EXPECT_EQ(log.LinesContaining("refused file name outside the install root").size(), std::size(hostile));
  for (const std::string& name : hostile) EXPECT_EQ(service_->Requests(name), 0) << name;
  EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
  EXPECT_FALSE(fs::exists(Root() / "evil.txt"));
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));

  // Handed to the download step directly, the name is refused there too.
  std::string reason;
  // Arguments are the name, object path, size, compress flag, csize, hash and reason. A -1 is
  // returned before any request is made, and nothing appears where a ".." name would reach from
  // the staging folder.
  EXPECT_EQ(FetchFile(*installer, "..\\evil.txt", top["path"].asString(), 15, false, 15, top["hash"].asString(),
                      &reason),
            -1);
  EXPECT_EQ(service_->Requests("..\\evil.txt"), 0);
  EXPECT_FALSE(fs::exists(installer->tmpDir.parent_path().parent_path() / "evil.txt"));
}

// The service presents a certificate that the CA bundle does not vouch for, so TLS verification
// fails before any HTTP exchange. The log shows status 0 and libcurl code 60, FetchFile reports no
// response, and the service counts no request.
TEST_F(UpdateTest, ServerCertificateFromAnUnknownCaIsRefused) {
  Publish();
  StartService({}, /*foreignCert=*/true);
  LogCapture log;
  auto installer = NewInstaller();
  EXPECT_EQ(LoadManifest(*installer), -1);
  EXPECT_TRUE(log.Contains(": failed of 0"));
  EXPECT_TRUE(log.Contains(": 60: ")) << "libcurl's peer verification failure";

  const Json::Value entry = ReadManifest()["files"]["top.txt"];
  std::string reason;
  EXPECT_EQ(FetchFile(*installer, "top.txt", entry["path"].asString(), entry["size"].asUInt64(), false,
                      entry["csize"].asUInt64(), entry["hash"].asString(), &reason),
            -1);
  EXPECT_EQ(reason, "no response from the server");
  EXPECT_TRUE(Snapshot(Root()).empty());
  EXPECT_EQ(service_->Requests("top.txt"), 0);
}

// Polls every 5 ms for up to 60 seconds and returns the condition's final value, so a timeout
// shows as false.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Written by the captureless failure callback on the download thread. failedFileSeen is read only
// after the count is seen with acquire ordering, which pairs with the callback's release
// increment.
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
    // Both threads are joined before the installer goes out of scope, since destroying a joinable
    // std::thread calls std::terminate.
    installer->checkThread.join();
    installer->downloadThread.join();
    EXPECT_EQ(failuresSeen.load(), broken ? 1 : 0);
    // A corrupted top.txt is requested three times, once for each attempt.
    EXPECT_EQ(service_->Requests("top.txt"), broken ? 3 : 1);
  }
}

// A 404 fails LoadManifest. A plain http URL fails with status 0 and never reaches the service,
// which is why manifest.json shows no requests.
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

// The added route echoes the body and the Authorization header it received. The empty header in
// the reply shows that HttpPost does not send the header set by SetAuthHeader. Other statuses such
// as 404 are returned as they are.
TEST_F(UpdateTest, PostSendsTheBodyWithoutTheAuthorizationHeader) {
  Publish();
  // Later parts of the service add routes the same way.
  StartService({}, false, [](httplib::Server& server) {
    server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.body + "|" + request.get_header_value("Authorization"), "text/plain");
    });
  });
  SetAuthHeader("Authorization: token");
  std::string response;
  EXPECT_EQ(HttpPost(service_->Origin() + "/echo", "a=1&b=2", response), 200);
  EXPECT_EQ(response, "a=1&b=2|");
  EXPECT_EQ(HttpPost(service_->Origin() + "/missing", "x", response), 404);
  // A port bound but not listening refuses every connection.
  const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  // sin_port is left at zero, so bind picks a free port, and getsockname then reads that port
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Without listen, the connection is refused, and HttpPost returns -1 and leaves the response
  // empty.
  EXPECT_EQ(HttpPost("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/echo", "x", response), -1);
  close(socketFd);
  EXPECT_TRUE(response.empty());
}

// An updater killed in the middle of a download leaves the root exactly as before, because files
// are only staged until all have arrived. A second run must then finish the install.
TEST_F(UpdateTest, KilledDuringTheDownloadPassLeavesTheRootAndASecondRunCompletes) {
  Publish();
  StartService();
  {
    auto installer = NewInstaller();
    ASSERT_TRUE(Update(*installer).ok);
  }
  const auto before = Snapshot(Root());
  // The new files give the pass objects to stage before it reaches the stalled top.txt.
  for (int i = 0; i < 6; ++i) WriteText(Src() / "more" / ("f" + std::to_string(i)), RandomBytes(4096, 10 + i));
  WriteText(Src() / "top.txt", "top level file, second release\n");
  Publish();
  // top.txt comes last in member order and is never answered, so the pass is
  // still fetching when it is killed, however slow the machine.
  ContentFaults stalled;
  stalled.stall = {"top.txt"};
  StartService(stalled);

  Child run = Spawn(UpdaterArgs(), dir_, "killed");
  // Once top.txt has been requested, the objects before it have been staged, which HasRegularFile
  // confirms.
  ASSERT_TRUE(WaitFor([&] { return service_->Requests("top.txt") > 0; })) << run.Err();
  ASSERT_TRUE(HasRegularFile(Root() / "tmp"));
  kill(run.pid, SIGKILL);
  EXPECT_EQ(run.Wait(), -SIGKILL);
  // The root still matches its snapshot from before the kill, with leftovers in tmp left out of
  // the comparison.
  EXPECT_EQ(Snapshot(Root()), before);

  // With the service restarted without faults, the second run must complete from whatever the
  // killed run left behind.
  StartService();
  Child second = Spawn(UpdaterArgs(), dir_, "second");
  ASSERT_EQ(second.Wait(), 0) << second.Err();
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));
}

// A download failure gives exit code 1, with the failing file named on stderr. The token reaches
// the service as Authorization but never appears in either output, even with --verbose. Success
// gives exit 0 with an "installed 4 files" message, --help exits 0, and missing options or a bad
// backoff exit 2.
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
  Child good = Spawn(UpdaterArgs(), dir_, "good");
  EXPECT_EQ(good.Wait(), 0) << good.Err();
  EXPECT_NE(good.Out().find("installed 4 files"), std::string::npos) << good.Out();
  EXPECT_EQ(Snapshot(Root()), Snapshot(Src()));

  Child help = Spawn({LUMACAST_UPDATE_EXE, "--help"}, dir_, "help");
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.Out().find("--manifest URL"), std::string::npos);
  const std::vector<std::vector<std::string>> usageErrors = {
      {LUMACAST_UPDATE_EXE, "--root", Root().string()},
      {LUMACAST_UPDATE_EXE, "--manifest", metaUrl, "--content", cdnBase, "--root", Root().string(),
       "--retry-backoff-ms", "soon"},
      {LUMACAST_UPDATE_EXE, "--manifest", metaUrl, "--content", cdnBase, "--root", Root().string(),
       "--retry-backoff-ms", "-5"},
  };
  for (const std::vector<std::string>& bad : usageErrors) {
    Child usage = Spawn(bad, dir_, "usage");
    EXPECT_EQ(usage.Wait(), 2) << bad.back();
  }
}

TEST_F(UpdateTest, DevserverProgramPrintsItsAddressAndCa) {
  Publish();
  Child server = Spawn({LUMACAST_DEVSERVER_EXE, "--state-dir", State().string(), Out().string()}, dir_, "server");
  std::string out;
  // The result of WaitFor is not checked here; the ASSERT below reports a missing address together
  // with the program's output.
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
  // Neither literal ".." parts nor percent-encoded dots may leave the objects folder.
  EXPECT_EQ(HttpGet(origin + "/objects/../../etc/passwd", target), 404);
  EXPECT_EQ(HttpGet(origin + "/objects/%2E%2E/%2E%2E/manifest.json", target), 404);
  // Files in the state folder, such as the CA key, are not served.
  EXPECT_EQ(HttpGet(origin + "/state/ca-key.pem", target), 404);
  // SIGTERM must make the server exit with status 0.
  kill(server.pid, SIGTERM);
  EXPECT_EQ(server.Wait(), 0);
}

}  // namespace
}  // namespace lumacast::launcher
