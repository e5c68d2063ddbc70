// setup's start-up and launch: the engine payload, the install root, the
// command line of Lumacast.exe and the desktop link in-process; then the
// program itself in both roles against the development service, with the
// main-program stand-in, the single-instance locks and setup-pack.
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <qxc/qxc.h>

#include <lumacast/setup/launch.h>
#include <lumacast/setup/startup.h>

#include <lumacast/testing/setup.h>
#include <lumacast/core/desktop.h>
#include <lumacast/dialogs/dialogs.h>
#include <lumacast/core/machine.h>

namespace lumacast::setup {
namespace {

namespace fs = std::filesystem;
using core::testing::ReadText;
using core::testing::WriteText;

// Copies the bytes into a std::string, the form WriteText and ReadText work with.
std::string Bytes(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An engine whose qxc stream is exactly a quarter of its size, so that the
// growing decode's first capacity (4 x N) is met exactly: noise followed by
// a run of one byte, the run's length found where size - 4 x stream size
// (rising with the run) reaches 0.
std::vector<uint8_t> EngineFillingFourTimesItsPayload() {
  // Tries seeds one after another until one gives a noise prefix for which some run length makes
  // the excess exactly zero.
  for (unsigned seed = 1; seed < 20; ++seed) {
    std::mt19937 random(seed);
    // The noise is 3000 + seed random bytes, a different prefix for each seed.
    std::vector<uint8_t> engine(3000 + seed);
    for (uint8_t& byte : engine) byte = static_cast<uint8_t>(random());
    const size_t noise = engine.size();
    // Resizes the engine itself, so whichever run length was tried last stays in the engine that
    // is returned.
    auto excess = [&](size_t run) {
      engine.resize(noise + run, 'a');
      return static_cast<long>(engine.size()) - 4 * static_cast<long>(qxc::Encode(engine.data(), engine.size()).size());
    };
    // high is doubled until the excess is no longer negative, so the zero lies between low and
    // high.
    size_t low = 0, high = 1024;
    while (excess(high) < 0) high *= 2;
    // Halving stops once the gap is 64 or less, with the excess negative at low and non-negative
    // at high.
    while (high - low > 64) {
      const size_t middle = (low + high) / 2;
      (excess(middle) < 0 ? low : high) = middle;
    }
    // A byte-by-byte scan follows, since the encoded size grows in steps and the excess can jump
    // past zero; the 64 extra lengths allow for that.
    for (size_t run = low; run <= high + 64; ++run) {
      if (excess(run) == 0) return engine;
    }
  }
  // Empty when no seed up to 19 gives an exact fit; FreshInstallTest refuses an empty engine.
  return {};
}

TEST(EnginePayloadTest, ReadsBackWhatThePackerAppends) {
  const fs::path dir = core::testing::MakeTempFolder();
  const std::vector<uint8_t> payload = {'q', 'x', 'c', '$', 1, 2, 3};
  std::vector<uint8_t> file(1000, 0x7f);
  const std::vector<uint8_t> tail = EnginePayloadTail(payload);
  // The tail is the payload followed by 4 more bytes and kPayloadTrailer more, with nothing else
  // added.
  ASSERT_EQ(tail.size(), payload.size() + 4 + kPayloadTrailer);
  file.insert(file.end(), tail.begin(), tail.end());
  WriteText(dir / "setup", Bytes(file));
  core::testing::LogCapture log;
  const core::ByteBuffer read = ReadEnginePayload(dir / "setup");
  // A ByteBuffer is true only when a payload was read and passed its checks.
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.data.get()), static_cast<size_t>(read.length)),
            Bytes(payload));
  // The read is logged with the payload's size, 7 bytes here.
  EXPECT_TRUE(log.Contains("size:7\n"));

  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* problem;
  } damaged[] = {
      {"no payload", std::vector<uint8_t>(1000, 0x7f), "no engine payload at the end of the file"},
      {"cut short", std::vector<uint8_t>(tail.begin() + 1, tail.end()), "no engine payload at the end of the file"},
      {"too short for a tail", std::vector<uint8_t>(10, 0), "too short"},
  };
  // Each damaged file must fail and give a reason that names its fault.
  for (const auto& c : damaged) {
    WriteText(dir / "setup", Bytes(c.bytes));
    std::string problem;
    EXPECT_FALSE(ReadEnginePayload(dir / "setup", &problem)) << c.name;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
  }
  std::vector<uint8_t> flipped = file;
  // Index 1002 is the third payload byte, 'c', right after the 1000 leading bytes, so the tail is
  // still in place but its payload no longer matches.
  flipped[1002] ^= 1;
  WriteText(dir / "setup", Bytes(flipped));
  std::string problem;
  EXPECT_FALSE(ReadEnginePayload(dir / "setup", &problem));
  EXPECT_NE(problem.find("damaged"), std::string::npos) << problem;
  // A file that does not exist fails as well, without a problem text being asked for.
  EXPECT_FALSE(ReadEnginePayload(dir / "missing"));
  fs::remove_all(dir);
}

TEST(InstallRootTest, LumacastFolderInsideTheChosenOne) {
  // The chosen folder gets a lumacast folder with a closing separator, whether or not the chosen
  // path already ended in one.
  EXPECT_EQ(InstallRootFor("/apps").string(), "/apps/lumacast/");
  EXPECT_EQ(InstallRootFor("/apps/").string(), "/apps/lumacast/");
  EXPECT_EQ(InstallRootFor("/").string(), "/lumacast/");
}

TEST(MainProgramTest, CommandLinePiecesInOrderWithoutQuotes) {
  SetupState state;
  state.launcherDir = "/opt/my apps/lumacast/";
  state.rootDir = "/opt/my apps/lumacast/";
  // The program path is the launcher folder joined with "./Lumacast.exe" as written, so the "./"
  // stays in the result.
  EXPECT_EQ(MainProgramPath(state).string(), "/opt/my apps/lumacast/./Lumacast.exe");
  // Four separate arguments in fixed order; the spaces in the root need no quotes because each
  // piece is its own argv entry.
  EXPECT_EQ(MainProgramArgs(state),
            (std::vector<core::NativeString>{"--token=", "--dirRoot=/opt/my apps/lumacast/",
                                       "--lockSetup=lockSetupForRWHalfOffline", "--lockMaster=lockRWHalfOffline"}));
  // With no token set the first argument is a bare "--token="; setting one fills it in.
  state.sessionToken = "abc123";
  EXPECT_EQ(MainProgramArgs(state)[0], "--token=abc123");
}

class LocalTest : public core::testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Each variable's old value is saved, with nullopt when it was unset, so TearDown can put it
    // back exactly.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "LUMACAST_LOCK_DIR"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // HOME is pointed into the temp folder and XDG_CONFIG_HOME is unset, so the desktop folder is
    // found from HOME alone.
    setenv("HOME", (dir_ / "home").c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    // Named locks are made in the test's own folder.
    setenv("LUMACAST_LOCK_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // Restores each variable that was set and unsets each one that was not, before the temp folder
    // is removed.
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    TempFolderTest::TearDown();
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LocalTest, DesktopLinkOnlyWhenAskedAndQuotedForItsShell) {
  SetupState state;
  // The root holds a space, a dollar sign, double quotes and a percent sign, each of which needs
  // escaping in a desktop entry.
  state.rootDir = dir_ / "a $b \"c\" 100%" / "";
  const fs::path link = dir_ / "home" / "Desktop" / "Lumacast.desktop";
  fs::create_directories(link.parent_path());
  // Without createShortcut this step writes nothing at all.
  DesktopLinkStep(state);
  EXPECT_FALSE(fs::exists(link));
  state.createShortcut = true;
  DesktopLinkStep(state);
  const std::string text = ReadText(link);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\nName=Lumacast\n"), std::string::npos) << text;
  // In the file each $ and " is preceded by two backslashes, the % is doubled, and the whole path
  // is in double quotes.
  EXPECT_NE(text.find("\nExec=\"" + dir_.string() + "/a \\\\$b \\\\\"c\\\\\" 100%%/launcher.exe\"\n"),
            std::string::npos)
      << text;
  // The Path line holds the root as it is, without escaping.
  EXPECT_NE(text.find("\nPath=" + state.rootDir.string() + "\n"), std::string::npos) << text;
  // The link is made executable by its owner.
  EXPECT_TRUE((fs::status(link).permissions() & fs::perms::owner_exec) != fs::perms::none);

  // The desktop named by the user's folder settings wins.
  WriteText(dir_ / "home" / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  EXPECT_EQ(core::DesktopFolder(), dir_ / "home" / "Schreibtisch");
}

TEST_F(LocalTest, OnlyWebAddressesAreOpened) {
  // A file URL, a bare path, something that looks like an option, a script URL, a URL with a line
  // end, a near-https scheme and an empty text are each refused.
  for (const char* text : {"file:///etc/passwd", "/usr/bin/xterm", "-e evil", "javascript:alert(1)",
                           "https://x/\nmore", "httpsx://x", ""}) {
    EXPECT_FALSE(core::OpenUrl(text)) << text;
  }
}

// The root already holds mb.dll and a launcher, which makes this an everyday start rather than a
// fresh install.
TEST_F(LocalTest, EverydayStartUpTidiesTheRootAndClassifiesTheAdapters) {
  const fs::path root = dir_ / "root";
  WriteText(root / "mb.dll", "engine\n");
  WriteText(root / "launcher.exe.old" / "left.txt", "an old launcher\n");
  WriteText(root / "launcher.exe", "the launcher\n");
  WriteText(dir_ / "ca.pem", "a CA\n");
  devserver::PassportOptions options;
  options.keyFile = testing::SharedKeyFile();
  // The origin is never contacted here; the settings only have to load.
  WriteText(root / kSettingsFileName, devserver::LauncherSettingsText("https://127.0.0.1:1",
                                                                      devserver::Passport(options).PublicKeyPem(),
                                                                      dir_ / "ca.pem"));
  // The adapter list is replaced, so the engine chosen follows from these two names and not from
  // the machine's own.
  core::SetAdapterNames(std::vector<std::string>{"NVIDIA GeForce RTX 2080", "NVIDIA GeForce GTX 1080"});
  // Static, because the recorder is a lambda with no captures and so can only reach a variable
  // that needs no capture.
  static std::vector<std::string> boxes;
  boxes.clear();
  dialogs::SetMessageBoxRecorder([](std::string_view text, std::string_view) { boxes.emplace_back(text); });

  SetupState state;
  // nullopt means start-up is finished and setup goes on; a number is the exit code to end with.
  EXPECT_EQ(StartUp(state, root / "launcher.exe"), std::nullopt);
  EXPECT_EQ(state.rootDir, root / "");
  EXPECT_EQ(state.tmpDir, root / "tmp" / "");
  EXPECT_TRUE(fs::is_directory(state.tmpDir));
  // Start-up removes the folder left behind by an earlier launcher.
  EXPECT_FALSE(fs::exists(root / "launcher.exe.old"));
  EXPECT_FALSE(state.freshInstall);
  EXPECT_EQ(state.settings.serviceOrigin, "https://127.0.0.1:1");
  EXPECT_EQ(state.installer->engine, "RelCC75");
  EXPECT_EQ(state.installer->gpuNames.size(), 2u);

  // This process now holds both locks, as a running setup does.
  SetupState second;
  // The second start in the same process finds the lock already held, shows the already-started
  // message and ends with 0.
  EXPECT_EQ(StartUp(second, root / "launcher.exe"), 0);
  // Elsewhere, without settings.
  setenv("LUMACAST_LOCK_DIR", (dir_ / "root").c_str(), 1);
  EXPECT_EQ(StartUp(second, dir_ / "bare" / "launcher.exe"), 0);
  // The recorder, the adapter names and the CA bundle are process-wide, so they are reset before
  // the checks that may stop the test.
  dialogs::SetMessageBoxRecorder(nullptr);
  core::SetAdapterNames(std::nullopt);
  core::SetCaBundle("");
  // Exactly two boxes were shown, one for each refused start, in order.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "安装程序已启动。");
  EXPECT_EQ(boxes[1], "launcher settings: " + (dir_ / "bare" / kSettingsFileName).string() +
                          ": cannot be read (the launcher's settings belong beside it)");
}

TEST_F(LocalTest, NamedLockIsHeldForTheProcessLife) {
  // The first call makes the lock and reports that it did not exist yet; the second finds it, held
  // by this process.
  EXPECT_FALSE(core::NamedLockExists("lockForThisTest"));
  EXPECT_TRUE(core::NamedLockExists("lockForThisTest"));
  // NamedLockPresent only looks, so a name never made stays absent.
  EXPECT_TRUE(core::NamedLockPresent("lockForThisTest"));
  EXPECT_FALSE(core::NamedLockPresent("lockNeverMade"));
  // A name that climbs out of the lock folder, or an empty one, throws instead of making a lock.
  EXPECT_THROW(core::NamedLockExists("../escape"), std::runtime_error);
  EXPECT_THROW(core::NamedLockExists(""), std::runtime_error);
}

// The setup program in folders of its own, against the service.
class ProgramTest : public testing::ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // Locks, HOME and TMPDIR all point into these folders, so separate runs never share them.
    for (const char* folder : {"locks", "home", "tmp"}) fs::create_directories(dir_ / folder);
    StartService(PassportOptions());
  }

  // No display: a message box is its standard-error line alone, and the
  // launcher goes on at once.
  std::vector<std::string> Env(bool withPassword = true) const {
    // The lock folder, HOME, config and temporary folders all point into the test folder;
    // LUMACAST_STANDIN_HOLD_MS=0 is passed to every child.
    std::vector<std::string> env = {"LUMACAST_LOCK_DIR=" + (dir_ / "locks").string(),
                                    "HOME=" + (dir_ / "home").string(),
                                    "XDG_CONFIG_HOME=" + (dir_ / "home" / ".config").string(),
                                    "TMPDIR=" + (dir_ / "tmp").string(),
                                    "LUMACAST_STANDIN_HOLD_MS=0",
                                    "DISPLAY=",
                                    "WAYLAND_DISPLAY="};
    // Left out when the test wants the child to stop at its password prompt instead.
    if (withPassword) env.push_back(std::string("LUMACAST_PASSWORD=") + testing::kPassword);
    return env;
  }

  // An installed launcher: launcher.exe, mb.dll, the stand-in and the settings.
  fs::path InstalledRoot(const std::string& name) {
    const fs::path root = dir_ / name;
    fs::create_directories(root);
    // The setup program becomes the installed launcher and STANDIN_EXE the main program; with
    // mb.dll present the start is an everyday one.
    fs::copy_file(SETUP_EXE, root / "launcher.exe");
    fs::copy_file(STANDIN_EXE, root / "Lumacast.exe");
    WriteText(root / "mb.dll", "engine\n");
    WriteSettingsBeside(root);
    return root;
  }

  core::testing::Child Run(const std::vector<std::string>& args, const std::string& name,
                     const std::vector<std::string>& env) {
    // Output goes to files in the test folder named after name, and env changes the child's
    // environment.
    return core::testing::Spawn(args, dir_, name, {.env = env});
  }

  Json::Value Record(const fs::path& root) const {
    Json::Value record;
    const fs::path file = root / "Lumacast.record.json";
    // The file may not exist yet or may be only partly written, so waiting goes on until it parses
    // as JSON.
    EXPECT_TRUE(core::testing::WaitFor([&] {
      std::istringstream text(ReadText(file));
      Json::CharReaderBuilder builder;
      std::string errors;
      return fs::exists(file) && Json::parseFromStream(builder, text, &record, &errors);
    }));
    // The main program keeps its lock until it has ended, a moment after its
    // record (longer on a busy machine); a launcher started before then would
    // rightly find it still running.
    EXPECT_TRUE(core::testing::WaitFor([&] {
      core::FileLockHandle lock;
      std::string error;
      return core::TryLockFile(dir_ / "locks" / kMasterLockName, lock, error) == core::LockResult::taken;
    }));
    return record;
  }

  fs::path Desktop() const { return dir_ / "home" / "Desktop" / "Lumacast.desktop"; }
};

TEST_F(ProgramTest, EverydayLauncherUpdatesThenStartsTheMainProgram) {
  const fs::path root = InstalledRoot("my lumacast");
  fs::create_directories(Desktop().parent_path());
  // The first run updates the root from the release and, because of --shortcut, writes the desktop
  // link.
  auto setup = Run({(root / "launcher.exe").string(), "--login", testing::kAccount, "--shortcut"}, "update", Env());
  ASSERT_EQ(setup.Wait(), 0) << setup.Err();
  // Both files of the fixture's release now sit in the root with their contents.
  EXPECT_EQ(ReadText(root / "bin" / "engine.txt"), std::string(5000, 'e') + "end\n");
  EXPECT_EQ(ReadText(root / "top.txt"), "top level file\n");
  EXPECT_NE(setup.Out().find("page: goPage /page/upgrade"), std::string::npos);

  const Json::Value record = Record(root);
  ASSERT_EQ(record["args"].size(), 4u) << record;
  // substr(8) drops the 8 characters of "--token=".
  const std::string token = record["args"][0].asString().substr(8);
  EXPECT_EQ(record["args"][0].asString(), "--token=" + token);
  // The token the main program got is the one the service last saw as an Authorization.
  EXPECT_EQ(service_->LastAuthorization(), token);
  EXPECT_EQ(record["args"][1].asString(), "--dirRoot=" + root.string() + "/");
  EXPECT_EQ(record["args"][2].asString(), "--lockSetup=lockSetupForRWHalfOffline");
  EXPECT_EQ(record["args"][3].asString(), "--lockMaster=lockRWHalfOffline");
  EXPECT_EQ(record["cwd"].asString(), root.string());
  // The password never reaches the main program's environment.
  EXPECT_FALSE(record["passwordInEnvironment"].asBool()) << record;
  EXPECT_EQ(record["locks"]["lockSetup"].asString(), "present");
  EXPECT_EQ(record["locks"]["lockMaster"].asString(), "present");
  EXPECT_EQ(token.size(), 64u);
  // Neither the token nor the password appears in the setup program's output.
  EXPECT_EQ(setup.Out().find(token), std::string::npos);
  EXPECT_EQ(setup.Out().find(testing::kPassword), std::string::npos);
  EXPECT_NE(ReadText(Desktop()).find("Exec=\"" + root.string() + "/launcher.exe\""), std::string::npos);

  // Up to date: started at once, and the desktop is not touched.
  fs::remove(Desktop());
  fs::remove(root / "Lumacast.record.json");
  auto again = Run({(root / "launcher.exe").string(), "--login", testing::kAccount, "--shortcut"}, "again", Env());
  ASSERT_EQ(again.Wait(), 0) << again.Err();
  EXPECT_EQ(Record(root)["args"].size(), 4u);
  // Nothing needs an update, so there is no upgrade page.
  EXPECT_EQ(again.Out().find("page: goPage /page/upgrade"), std::string::npos);
  // --shortcut is given again, but the up-to-date run does not write the link.
  EXPECT_FALSE(fs::exists(Desktop()));
}

TEST_F(ProgramTest, SecondSetupIsRefusedAndSoIsOneWhileTheMainProgramRuns) {
  const fs::path root = InstalledRoot("root");
  {
    // The first one waits for its password, holding both locks.
    core::testing::Child first = core::testing::Spawn({(root / "launcher.exe").string(), "--login", testing::kAccount},
                                                      dir_, "first", {.env = Env(false), .pipeStdin = true});
    // With no password in its environment, the first child prompts on its piped input and holds
    // both locks while it waits there.
    ASSERT_TRUE(core::testing::WaitFor([&] { return first.Err().find("Password for") != std::string::npos; }))
        << first.Err();
    auto second = Run({(root / "launcher.exe").string()}, "second", Env());
    // This refused start has no --login and ends with 0, while the refused one in the race test
    // has --login and ends with 1.
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(second.Err(), "错误: 安装程序已启动。\n");
  }

  // With the main program running, that is what the user hears.
  std::vector<std::string> env = Env();
  // Added after the value of 0 in Env, so this one holds for 60 s.
  env.push_back("LUMACAST_STANDIN_HOLD_MS=60000");
  env.push_back("LUMACAST_STANDIN_RECORD=" + (dir_ / "held.json").string());
  // The program copied from STANDIN_EXE is started directly with the master lock name and writes
  // held.json once it holds that lock.
  auto mainProgram = Run({(root / "Lumacast.exe").string(), "--lockMaster=lockRWHalfOffline"}, "main", env);
  // Waiting for held.json makes sure the lock is taken before the third start looks for it.
  ASSERT_TRUE(core::testing::WaitFor([&] { return fs::exists(dir_ / "held.json"); }));
  auto third = Run({(root / "launcher.exe").string()}, "third", Env());
  EXPECT_EQ(third.Wait(), 0);
  EXPECT_EQ(third.Err(), "错误: Lumacast正在运行中。\n");
}

TEST_F(ProgramTest, OfTwoSetupsStartedTogetherExactlyOneRuns) {
  const fs::path root = InstalledRoot("root");
  const std::vector<std::string> args = {(root / "launcher.exe").string(), "--login", testing::kAccount};
  // 150 pairs give the race between two starts many chances to let both through or to refuse both.
  for (int pair = 0; pair < 150; ++pair) {
    SCOPED_TRACE("pair " + std::to_string(pair));
    // The one that runs waits for its password, holding both locks.
    core::testing::Child a = core::testing::Spawn(args, dir_, "a", {.env = Env(false), .pipeStdin = true});
    core::testing::Child b = core::testing::Spawn(args, dir_, "b", {.env = Env(false), .pipeStdin = true});
    // Whichever child ends first is the refused one; the other has to be still running.
    ASSERT_TRUE(core::testing::WaitFor([&] { return !a.Running() || !b.Running(); })) << a.Err() << b.Err();
    core::testing::Child& refused = a.Running() ? b : a;
    core::testing::Child& running = a.Running() ? a : b;
    // With --login the refused start ends with 1.
    EXPECT_EQ(refused.Wait(), 1) << refused.Err();
    EXPECT_EQ(refused.Err(), "错误: 安装程序已启动。\n");
    // The one still running has reached its prompt, which it only does while holding both locks.
    ASSERT_TRUE(core::testing::WaitFor([&] { return running.Err().find("Password for") != std::string::npos; }))
        << running.Err();
    EXPECT_TRUE(running.Running());
    // After a failure the loop stops, so one fault is not reported 150 times.
    if (HasFailure()) break;
  }
}

class FreshInstallTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The engine makes the first decode's capacity, four times the stream, fit exactly.
    engine_ = EngineFillingFourTimesItsPayload();
    ASSERT_FALSE(engine_.empty());
    WriteText(dir_ / "mb.dll", Bytes(engine_));
    fs::create_directories(Download());
    // The settings sit beside the packed setup, where a downloaded setup finds them.
    WriteSettingsBeside(Download());
    auto pack =
        Run({SETUP_PACK_EXE, SETUP_EXE, (Download() / "setup").string(), "--engine", (dir_ / "mb.dll").string()},
            "pack", {});
    ASSERT_EQ(pack.Wait(), 0) << pack.Err();
  }

  fs::path Download() const { return dir_ / "download"; }
  fs::path Apps() const { return dir_ / "Apps folder"; }
  // Lists the folder TMPDIR points to, where an unpacked engine would be left.
  std::vector<fs::path> TempFiles() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) files.push_back(entry.path());
    return files;
  }

  std::vector<uint8_t> engine_;
};

TEST_F(FreshInstallTest, InstallsIntoTheChosenFolderThenTheInstalledLauncherStartsTheMainProgram) {
  // The fixture's property: the first decode fills its capacity exactly.
  const core::ByteBuffer payload = ReadEnginePayload(Download() / "setup");
  ASSERT_TRUE(payload);
  // The packed stream is exactly a quarter of the engine.
  EXPECT_EQ(static_cast<size_t>(payload.length) * 4, engine_.size());
  // Two attempts, though the first capacity fits the engine exactly.
  EXPECT_EQ(qxc::DecodeGrowingReport(payload.data.get(), static_cast<size_t>(payload.length)).attempts, 2);

  // The release carries the launcher and the main program, as a real one does.
  fs::copy_file(SETUP_EXE, dir_ / "src" / "setup.exe");
  fs::copy_file(STANDIN_EXE, dir_ / "src" / "Lumacast.exe");
  release::BuildRelease(dir_ / "src", Release());

  // The chosen folder's name contains a space.
  auto setup = Run({(Download() / "setup").string(), "--login", testing::kAccount, "--install-dir", Apps().string()},
                   "fresh", Env());
  ASSERT_EQ(setup.Wait(), 0) << setup.Err();
  // The install goes into a lumacast folder inside the chosen one, as InstallRootFor gives.
  const fs::path root = Apps() / "lumacast";
  EXPECT_EQ(ReadText(root / "mb.dll"), Bytes(engine_));
  EXPECT_TRUE(fs::is_directory(root / "tmp"));
  // The settings beside the downloaded setup are copied into the new root unchanged.
  EXPECT_EQ(ReadText(root / kSettingsFileName), ReadText(Download() / kSettingsFileName));
  EXPECT_EQ(ReadText(root / "top.txt"), "top level file\n");
  const std::string out = setup.Out();
  // Logged with the packed size first and the decoded size second.
  EXPECT_NE(out.find("data size:" + std::to_string(payload.length) + "\n"), std::string::npos);
  EXPECT_NE(out.find("de data size:" + std::to_string(engine_.size()) + "\n"), std::string::npos);
  EXPECT_NE(out.find("page: goPage /page/download"), std::string::npos);
  EXPECT_NE(out.find("page: goPage /page/quit"), std::string::npos);
  // A successful install leaves no unpacked engine in the temporary folder.
  EXPECT_TRUE(TempFiles().empty());
  // A fresh install ends at the quit page without starting the main program; the installed
  // launcher then starts it.
  EXPECT_FALSE(fs::exists(root / "Lumacast.record.json"));

  auto everyday = Run({(root / "launcher.exe").string(), "--login", testing::kAccount}, "everyday", Env());
  ASSERT_EQ(everyday.Wait(), 0) << everyday.Err();
  EXPECT_EQ(Record(root)["args"][1].asString(), "--dirRoot=" + root.string() + "/");
}

TEST_F(FreshInstallTest, DamagedPayloadIsReportedAndNothingIsInstalled) {
  const std::string packed = ReadText(Download() / "setup");
  // Counts back from the end of the file, past the 36 bytes that follow the payload and then the
  // payload, a quarter of the engine.
  const size_t payloadAt = packed.size() - 36 - engine_.size() / 4;
  std::string flipped = packed;
  // Flips one bit in the eleventh byte of the payload.
  flipped[payloadAt + 10] ^= 0x20;
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut short", packed.substr(0, packed.size() - 1)},
      {"a flipped payload byte", flipped},
      {"no payload at all", ReadText(SETUP_EXE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(Download() / "setup", c.bytes);
    auto setup = Run({(Download() / "setup").string(), "--install-dir", Apps().string()}, "damaged", Env());
    // Each case ends with 0, the damaged message on standard error, no install folder and nothing
    // left in the temporary folder.
    EXPECT_EQ(setup.Wait(), 0);
    EXPECT_TRUE(setup.Err().starts_with("错误: 安装程序已损坏，请重新下载。\n")) << setup.Err();
    EXPECT_FALSE(fs::exists(Apps()));
    EXPECT_TRUE(TempFiles().empty());
  }
}

TEST_F(FreshInstallTest, CancelledChoiceCreatesNoFolder) {
  // With no --install-dir and no display, no folder is chosen, so nothing is installed.
  auto setup = Run({(Download() / "setup").string()}, "cancel", Env());
  EXPECT_EQ(setup.Wait(), 0);
  EXPECT_FALSE(fs::exists(Apps()));
  // As on Windows, the unpacked engine stays in the temporary folder.
  ASSERT_EQ(TempFiles().size(), 1u);
  EXPECT_EQ(ReadText(TempFiles()[0]), Bytes(engine_));
}

TEST_F(FreshInstallTest, FolderThatCannotBeUsedLeavesNoUnpackedEngine) {
  WriteText(dir_ / "a file", "not a folder\n");
  // Run twice to show that no run leaves an unpacked engine behind, each time a folder is refused.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto setup = Run({(Download() / "setup").string(), "--install-dir", (dir_ / "a file").string()}, "unusable", Env());
    EXPECT_EQ(setup.Wait(), 0);
    EXPECT_EQ(setup.Err(), "错误: 抱歉，该文件夹无法写入文件！请更换其他的文件夹！\n");
    EXPECT_TRUE(TempFiles().empty()) << attempt;
  }

  // Another updater at work in the chosen root.
  const fs::path root = Apps() / "lumacast";
  fs::create_directories(root);
  // The test holds the install lock in the chosen root, so setup finds another updater at work
  // there.
  core::FileLockHandle lock;
  std::string error;
  ASSERT_EQ(core::TryLockFile(root / core::kInstallLockName, lock, error), core::LockResult::taken) << error;
  auto setup = Run({(Download() / "setup").string(), "--install-dir", Apps().string()}, "busy", Env());
  EXPECT_EQ(setup.Wait(), 0);
  // Only the start of the text is checked, since more may follow the busy message.
  EXPECT_TRUE(setup.Err().starts_with("错误: 安装目录正由另一个程序更新，请稍后再试。")) << setup.Err();
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(FreshInstallTest, WindowlessFailuresEndNonZero) {
  const std::string packed = ReadText(Download() / "setup");
  const fs::path damaged = dir_ / "damaged";
  fs::create_directories(damaged);
  WriteSettingsBeside(damaged);
  WriteText(damaged / "setup", packed.substr(0, packed.size() - 1));
  // Made executable so it can be started.
  fs::permissions(damaged / "setup", fs::perms::owner_all, fs::perm_options::add);
  WriteText(dir_ / "a file", "not a folder\n");
  const fs::path noSettings = InstalledRoot("no settings");
  fs::remove(noSettings / kSettingsFileName);
  const fs::path badSettings = InstalledRoot("bad settings");
  // serviceOrigin is a number, so the settings fail with "not a text".
  WriteText(badSettings / kSettingsFileName, "{\"serviceOrigin\": 5}");

  const std::string fresh = (Download() / "setup").string();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
  } cases[] = {
      {"settings missing", {(noSettings / "launcher.exe").string(), "--login", testing::kAccount}, 1,
       "launcher settings: "},
      {"settings broken", {(badSettings / "launcher.exe").string(), "--login", testing::kAccount}, 1, "not a text"},
      {"a damaged payload", {(damaged / "setup").string(), "--login", testing::kAccount}, 1, "安装程序已损坏"},
      {"an install folder that cannot be written",
       {fresh, "--login", testing::kAccount, "--install-dir", (dir_ / "a file").string()}, 1, "无法写入文件"},
      {"no install folder chosen", {fresh, "--login", testing::kAccount}, 1, "no install folder was chosen"},
      {"an unknown option", {fresh, "--login", testing::kAccount, "--verbose"}, 2, "is not an option"},
      {"a release key that cannot be read",
       {fresh, "--login", testing::kAccount, "--release-key", (dir_ / "missing.pem").string()}, 2,
       "--release-key "},
      {"a release key that is not an Ed25519 public key",
       {fresh, "--login", testing::kAccount, "--release-key", (dir_ / "a file").string()}, 2,
       "not a public key in PEM form"},
  };
  // Runs with --login end with 1 for these failures and with 2 for faults in the command line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = Run(c.args, "failing", Env());
    EXPECT_EQ(setup.Wait(), c.code) << setup.Err();
    EXPECT_NE((setup.Err() + setup.Out()).find(c.message), std::string::npos) << setup.Err() << setup.Out();
  }
  // None of the cases created the apps folder.
  EXPECT_FALSE(fs::exists(Apps()));

  // Objects the service cannot find: the download fails.
  faults_.status["top.txt"] = 404;
  StartService(PassportOptions());
  const fs::path root = InstalledRoot("not found");
  auto setup = Run({(root / "launcher.exe").string(), "--login", testing::kAccount}, "404", Env());
  // The update download fails, the run ends with 1 and the main program is never started.
  EXPECT_EQ(setup.Wait(), 1) << setup.Err();
  EXPECT_NE(setup.Err().find("网络连接失败，请稍后重试"), std::string::npos) << setup.Err();
  EXPECT_FALSE(fs::exists(root / "Lumacast.record.json"));
}

TEST_F(FreshInstallTest, PackerRefusesWhatWouldNotInstall) {
  // A file that is not a qxc stream, given to the packer as a ready payload.
  WriteText(dir_ / "junk.qxc", "this is not a qxc stream");
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"a payload that does not decode",
       {SETUP_PACK_EXE, SETUP_EXE, (dir_ / "out").string(), "--payload", (dir_ / "junk.qxc").string()},
       "does not decode"},
      {"a setup packed already",
       {SETUP_PACK_EXE, (Download() / "setup").string(), (dir_ / "out").string(), "--engine",
        (dir_ / "mb.dll").string()},
       "carries an engine payload already"},
  };
  // Each refusal ends with 1, names its reason and writes no output file.
  for (const auto& c : cases) {
    auto pack = Run(c.args, "refused", {});
    EXPECT_EQ(pack.Wait(), 1) << c.name;
    EXPECT_NE(pack.Err().find(c.message), std::string::npos) << c.name << ": " << pack.Err();
    EXPECT_FALSE(fs::exists(dir_ / "out")) << c.name;
  }
}

}  // namespace
}  // namespace lumacast::setup
