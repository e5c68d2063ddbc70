// Lumacast.exe, the stand-in for the streaming application: records its
// command line and current folder as JSON, checks that the two locks named
// on it have been made, takes the main program's lock as the real one does
// (waiting up to 5 s for the launcher that started it to end), and stays for LUMACAST_STANDIN_HOLD_MS milliseconds (default 0).
//
// The record goes to $LUMACAST_STANDIN_RECORD, else Lumacast.record.json
// beside the program. "commandLine" is the line exactly as the system handed
// it over (on Windows the launcher's whole contract with the program). Exit status 0, or 3 when a lock is missing or the
// main program's lock is held by someone else.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <json/writer.h>

#include <lumacast/core/native_text.h>
#include <lumacast/core/paths.h>
#include <lumacast/core/environment.h>
#include <lumacast/core/locks.h>

#include "command_line.h"

namespace core = lumacast::core;
namespace fs = std::filesystem;

namespace {

// The value of "--name=value" among the arguments, or empty.
std::string Option(const Json::Value& args, const std::string& name) {
  const std::string prefix = "--" + name + "=";
  for (const Json::Value& arg : args) {
    if (arg.asString().starts_with(prefix)) return arg.asString().substr(prefix.size());
  }
  return {};
}

fs::path RecordPath() {
  const std::optional<std::string> path = core::GetEnvironment("LUMACAST_STANDIN_RECORD");
  return path && !path->empty() ? core::PathFromUtf8(*path) : core::OwnFolder() / "Lumacast.record.json";
}

}  // namespace

int main(int argc, char** argv) {
  Json::Value record;
  record["args"] = Json::Value(Json::arrayValue);
  for (int i = 1; i < argc; ++i) record["args"].append(argv[i]);
  record["commandLine"] = RawCommandLine(argc, argv);
  std::error_code error;
  record["cwd"] = core::WideToUtf8(fs::current_path(error).native());
  record["passwordInEnvironment"] = core::GetEnvironment("LUMACAST_PASSWORD").has_value();
  bool ok = true;
  try {
    for (const char* name : {"lockSetup", "lockMaster"}) {
      const std::string lock = Option(record["args"], name);
      const bool present = !lock.empty() && core::NamedLockPresent(lock);
      record["locks"][name] = present ? "present" : "missing";
      ok = ok && present;
    }
    // The launcher holds the lock too until it has ended, right after
    // starting this program.
    const std::string master = Option(record["args"], "lockMaster");
    bool taken = false;
    for (int wait = 0; !master.empty() && !taken && wait < 250; ++wait) {
      taken = !core::NamedLockExists(master);
      if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    record["masterLock"] = taken ? "taken" : "held by another process";
    ok = ok && taken;
  } catch (const std::exception& failure) {
    record["error"] = failure.what();
    ok = false;
  }
  const fs::path path = RecordPath();
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;  // a root's Chinese characters readable as they are
  std::ofstream(path, std::ios::trunc) << Json::writeString(writer, record) << "\n";
  if (const std::optional<std::string> hold = core::GetEnvironment("LUMACAST_STANDIN_HOLD_MS")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(hold->c_str())));
  }
  return ok ? 0 : 3;
}
