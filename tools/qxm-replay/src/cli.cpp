/*
 * Runs qxm-replay's command line: RunCommand picks a command from the mode flag present, parses
 * the arguments against that command's own option list, and calls one of Replay, Generate, Import,
 * ImportMotionCapture or Quality. A UsageError thrown at any point before a command returns ends
 * as the message plus the usage text and exit code 2; runtime failures print through Fail and give
 * 1. Replay loads a recording, may add detector noise and load truth, opens the library, sets the
 * motion mode and calibrates. It then solves each frame, writing a poses line, optional animation
 * frames and a picture every N frames. Output files are committed only after everything has been
 * written.
 */
#include "cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

#include "bvh.h"
#include "draw.h"
#include "gif.h"
#include "mediapipe.h"
#include "output_file.h"
#include "plot.h"
#include "positions.h"
#include "quality.h"
#include "recording.h"
#include "replay.h"
#include "text.h"

namespace qxm_replay {
namespace {

// Exit code for usage errors; runtime failures return 1 through Fail.
constexpr int kUsage = 2;

// Printed to `out` for --help and to `err` after a usage error.
const char kUsageText[] =
    "usage: qxm-replay RECORDING [--raw] [--low-latency] [--out DIR] [--every N] [--truth FILE] [--world]\n"
    "                  [--gif FILE] [--library PATH] [--noise M] [--hand-noise M] [--seed N]\n"
    "                  [--wrist-plot FILE.png] [--plot-from S]\n"
    "       qxm-replay --generate MOTION OUT [--raw] [--truth FILE] [--frames N] [--body-noise M]\n"
    "                  [--hand-noise M] [--seed N] [--nan-every N] [--drop-hands P]\n"
    "       qxm-replay --import-mediapipe IN OUT [--depth M]\n"
    "       qxm-replay --import-bvh IN.bvh OUT [--step N] [--depth M] [--scale M]\n"
    "       qxm-replay --quality [--frames N] [--library PATH]\n"
    "motions: still slow-wave fast-reach fist hand-in-out\n";

// Thrown by argument checks anywhere inside a command and caught only in RunCommand.
struct UsageError {
  std::string what;
};

// Positional arguments and --name value options, each name at most once.
struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  // Flags are stored with an empty value, so Has works for flags and valued options alike.
  bool Has(const std::string& name) const { return options.count(name) > 0; }
  std::string Text(const std::string& name, const std::string& fallback) const {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  }
  // from_chars must consume the whole string, and bounds are inclusive. The negated test also
  // rejects a NaN parsed for a float type. For example, "--every 0" with min 1 throws.
  template <class T>
  T Number(const std::string& name, T fallback, T min, T max) const {
    const auto it = options.find(name);
    if (it == options.end()) return fallback;
    T v{};
    const std::string& s = it->second;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !(v >= min && v <= max)) {
      throw UsageError{"--" + name + " needs a number from " + std::to_string(min) + " to " + std::to_string(max)};
    }
    return v;
  }
};

// Anything not starting with "--" is positional, including "-" and negative numbers. A valued
// option always takes the next argument, even one that starts with "--". A repeated option throws.
Arguments Parse(const std::vector<std::string>& args, std::initializer_list<const char*> valued,
                std::initializer_list<const char*> flags) {
  Arguments a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s.compare(0, 2, "--") != 0) {
      a.positional.push_back(s);
      continue;
    }
    const std::string name = s.substr(2);
    bool isFlag = false, isValued = false;
    for (const char* f : flags) isFlag = isFlag || name == f;
    for (const char* v : valued) isValued = isValued || name == v;
    if (!isFlag && !isValued) throw UsageError{"unknown option " + Printable(s, 64)};
    if (a.Has(name)) throw UsageError{"--" + name + " given twice"};
    if (isValued) {
      if (i + 1 >= args.size()) throw UsageError{"--" + name + " needs a value"};
      a.options[name] = args[++i];
    } else {
      a.options[name] = "";
    }
  }
  return a;
}

// Returns 1 so callers can write `return Fail(...)`.
int Fail(std::FILE* err, const std::string& message) {
  std::fprintf(err, "qxm-replay: %s\n", message.c_str());
  return 1;
}

// Uses --library when given, otherwise DefaultLibraryPath().
bool OpenLibrary(const Arguments& a, QxmLibrary& qxm, std::FILE* err) {
  if (qxm.Open(a.Text("library", DefaultLibraryPath()))) return true;
  Fail(err, Printable(qxm.Error(), 512));
  return false;
}

// On failure the reason is already printed to `err`; the caller only returns 1.
bool LoadRecording(const std::string& path, Recording& recording, std::FILE* err) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Fail(err, "cannot open " + Printable(path) + ": " + std::strerror(errno));
    return false;
  }
  std::string error;
  if (!ReadRecording(in, recording, error)) {
    Fail(err, Printable(path) + ": " + error);
    return false;
  }
  return true;
}

// Progress on a terminal only, at most a few times a second.
class Progress {
 public:
  // Drawn only when `err` is a terminal, so redirected output stays free of carriage returns.
  Progress(std::FILE* err, size_t total) : err_(err), total_(total), shown_(isatty(fileno(err)) != 0) {}
  void Update(size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Updates come at most every 200 ms, but the final one (done == total) is always drawn.
    if (done != total_ && now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    std::fprintf(err_, "\rframe %zu/%zu", done, total_);
    std::fflush(err_);
  }
  ~Progress() {
    // Ends the line that the carriage-return updates kept rewriting.
    if (shown_) std::fprintf(err_, "\n");
  }

 private:
  std::FILE* err_;
  size_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point last_{};
};

// The solved bodies of a whole recording, after calibrating, in the
// library's current mode.
std::vector<BodyPoints> SolveBodies(QxmLibrary& qxm, const Recording& recording, bool raw) {
  std::vector<BodyPoints> solved;
  // Its result is not checked here; Replay has already calibrated the same recording successfully
  // before calling this.
  Calibrate(qxm, recording);
  FrameResult result;
  for (const RecordedFrame& frame : recording.frames) {
    if (raw) {
      SolveRawFrame(qxm, frame, result);
    } else {
      SolveFrame(qxm, frame, result);
    }
    solved.push_back(SolvedBody(result));
  }
  return solved;
}

// Wrist A's height over ten seconds from `from`: truth, the default mode and
// the low-latency mode.
bool WriteWristPlot(const std::string& path, const Recording& recording, double from,
                    const std::vector<BodyPoints>& truth, const std::vector<BodyPoints>& standard,
                    const std::vector<BodyPoints>& lowLatency, const std::string& title, std::string& error) {
  // Index 2 is side A's wrist in the body-point layout.
  constexpr int kWrist = 2;
  std::vector<double> seconds;
  std::vector<PlotSeries> series = {{"truth", 0.1, 0.1, 0.1, {}},
                                    {"default", 0.2, 0.4, 0.9, {}},
                                    {"low latency", 0.85, 0.2, 0.2, {}}};
  for (size_t k = 0; k < recording.frames.size(); ++k) {
    const double t = recording.frames[k].time;
    // Only frames in [from, from + 10] seconds are kept. All three series are indexed by frame k,
    // so each needs one entry per recording frame.
    if (t < from || t > from + 10.0) continue;
    seconds.push_back(t);
    series[0].values.push_back(static_cast<double>(truth[k][kWrist].y));
    series[1].values.push_back(static_cast<double>(standard[k][kWrist].y));
    series[2].values.push_back(static_cast<double>(lowLatency[k][kWrist].y));
  }
  OutputFile file(path);
  if (!file.IsOpen()) {
    error = "cannot write " + Printable(path);
    return false;
  }
  // The file is committed only when the plot was drawn.
  return DrawTimePlot(file.Stream(), title, seconds, series, error) && file.Commit(error);
}

int Replay(const Arguments& a, std::FILE* out, std::FILE* err) {
  if (a.positional.size() != 1) throw UsageError{"give one recording"};
  const std::string dir = a.Text("out", "qxm-replay-out");
  const int every = a.Number<int>("every", 30, 1, 1000000);
  const bool raw = a.Has("raw");
  const bool worldPositions = a.Has("world");
  const bool lowLatency = a.Has("low-latency");
  const float bodyNoise = a.Number<float>("noise", 0.0f, 0.0f, 1.0f);
  const float handNoise = a.Number<float>("hand-noise", 0.0f, 0.0f, 1.0f);
  const uint32_t seed = a.Number<uint32_t>("seed", 1u, 0u, 0xFFFFFFFFu);
  const double plotFrom = a.Number<double>("plot-from", 0.0, 0.0, 1e9);
  // Checked before any file is read, so a bad command line fails fast.
  if (a.Has("wrist-plot") && !a.Has("truth")) throw UsageError{"--wrist-plot needs --truth"};
  Recording recording;
  if (!LoadRecording(a.positional[0], recording, err)) return 1;
  if (recording.frames.empty()) return Fail(err, "the recording has no frames");
  // Noise goes into the replayed recording only; the truth loaded below stays clean.
  if (bodyNoise > 0.0f || handNoise > 0.0f) qxm_motion::AddDetectorNoise(recording, bodyNoise, handNoise, seed);
  std::vector<BodyPoints> truth;
  if (a.Has("truth")) {
    const std::string path = a.Text("truth", "");
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail(err, "cannot open " + Printable(path) + ": " + std::strerror(errno));
    std::string error;
    if (!ReadPositionTruth(in, truth, error)) return Fail(err, Printable(path) + ": " + error);
    // Truth is compared frame by frame, so the counts must match.
    if (truth.size() != recording.frames.size()) {
      return Fail(err, Printable(path) + ": " + std::to_string(truth.size()) + " frames of truth for " +
                           std::to_string(recording.frames.size()) + " frames");
    }
  }
  QxmLibrary qxm;
  if (!OpenLibrary(a, qxm, err)) return 1;
  if (!qxm.setMotionMode(lowLatency ? kMotionModeLowLatency : kMotionModeDefault)) {
    return Fail(err, "the library did not take the motion mode");
  }
  // An existing directory is accepted.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    return Fail(err, "cannot make " + Printable(dir) + ": " + std::strerror(errno));
  }
  if (!Calibrate(qxm, recording)) return Fail(err, "the library did not take the standard pose");

  OutputFile poses(dir + "/poses.jsonl");
  if (!poses.IsOpen()) return Fail(err, "cannot write in " + Printable(dir));
  // Held by pointer so a GIF output file exists only with --gif.
  std::unique_ptr<OutputFile> gifFile;
  GifWriter gif;
  std::vector<uint32_t> pixels;
  if (a.Has("gif")) {
    gifFile = std::make_unique<OutputFile>(a.Text("gif", ""));
    std::string error;
    if (!gifFile->IsOpen()) return Fail(err, "cannot write " + Printable(a.Text("gif", "")));
    if (!gif.Open(gifFile->Stream(), kPictureWidth, kPictureHeight, error)) return Fail(err, error);
  }
  const View view = ViewOf(recording);
  std::vector<BodyPoints> solved;
  size_t pictures = 0;
  std::string error;
  {
    // Releases the drawing state on every exit from this block, including the early returns inside
    // the loop.
    const struct Drawing {
      ~Drawing() { ReleaseDrawing(); }
    } drawing;
    Progress progress(err, recording.frames.size());
    FrameResult result;
    for (size_t k = 0; k < recording.frames.size(); ++k) {
      const RecordedFrame& frame = recording.frames[k];
      if (raw) {
        SolveRawFrame(qxm, frame, result);
      } else {
        SolveFrame(qxm, frame, result);
      }
      poses.Stream() << PoseLine(k, frame.time, result, worldPositions);
      // Solved bodies are kept only when there is truth to measure them against.
      if (!truth.empty()) solved.push_back(SolvedBody(result));
      if (gifFile) {
        WorldPose world;
        ComposeWorld(result, false, world);
        if (!RenderFrame(view, frame, world, k, pixels, error) || !gif.Add(pixels, frame.time, error)) {
          return Fail(err, error);
        }
      }
      // Frame 0 is always drawn. For example, --every 30 draws frames 0, 30, 60 and so on.
      if (k % static_cast<size_t>(every) == 0) {
        WorldPose world;
        ComposeWorld(result, false, world);
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%06zu.png", k);
        OutputFile picture(dir + name);
        if (!DrawFrame(picture.Stream(), view, frame, world, k, error)) {
          return Fail(err, "cannot write " + Printable(dir + name) + ": " + error);
        }
        if (!picture.Commit(error)) return Fail(err, error);
        ++pictures;
      }
      progress.Update(k + 1);
    }
  }
  // Reached only when every frame was written; the early returns above skip these commits.
  if (!poses.Commit(error)) return Fail(err, error);
  if (gifFile && (!gif.Close(error) || !gifFile->Commit(error))) return Fail(err, error);
  std::fprintf(out, "%zu frames -> %s/poses.jsonl, %zu pictures -> %s/frame-*.png\n", recording.frames.size(),
               Printable(dir).c_str(), pictures, Printable(dir).c_str());
  if (gifFile) std::fprintf(out, "animation -> %s\n", Printable(a.Text("gif", "")).c_str());
  // The recording is solved again in the other motion mode, then the chosen mode is restored, so
  // both lines show the same noisy input.
  if (a.Has("wrist-plot")) {
    // The other mode's replay of the same (noisy) frames.
    qxm.setMotionMode(lowLatency ? kMotionModeDefault : kMotionModeLowLatency);
    const std::vector<BodyPoints> other = SolveBodies(qxm, recording, raw);
    qxm.setMotionMode(lowLatency ? kMotionModeLowLatency : kMotionModeDefault);
    char title[160];
    std::snprintf(title, sizeof title, "wrist A height, %s%s", raw ? "AddFrameRaw" : "AddFrame",
                  bodyNoise > 0.0f ? ", with detector noise" : "");
    const std::string plot = a.Text("wrist-plot", "");
    // The "default" series always gets the default-mode results, whichever mode the main replay
    // used.
    if (!WriteWristPlot(plot, recording, plotFrom, truth, lowLatency ? other : solved, lowLatency ? solved : other,
                        title, error)) {
      return Fail(err, error);
    }
    std::fprintf(out, "wrist plot -> %s\n", Printable(plot).c_str());
  }
  // Figures are printed only when --truth was given; `solved` then holds one body per frame.
  if (!truth.empty()) std::fprintf(out, "%s\n", DescribeFigures(MeasurePositions(solved, truth)).c_str());
  return 0;
}

int Generate(const Arguments& a, std::FILE* out, std::FILE* err) {
  // The first positional argument is the motion name and the second is the output file.
  if (a.positional.size() != 2) throw UsageError{"--generate needs a motion and an output file"};
  qxm_motion::GeneratorOptions o;
  if (!qxm_motion::MotionByName(a.positional[0], o.motion)) {
    throw UsageError{"unknown motion " + Printable(a.positional[0], 64)};
  }
  o.frames = a.Number<int>("frames", 300, 1, 10000000);
  o.bodyNoise = a.Number<float>("body-noise", 0.0f, 0.0f, 1.0f);
  o.handNoise = a.Number<float>("hand-noise", 0.0f, 0.0f, 1.0f);
  o.seed = a.Number<uint32_t>("seed", 1u, 0u, 0xFFFFFFFFu);
  o.nanEvery = a.Number<int>("nan-every", 0, 0, 10000000);
  o.dropHands = a.Number<float>("drop-hands", 0.0f, 0.0f, 1.0f);
  o.raw = a.Has("raw");
  // Generation runs only after every option has passed its range check.
  const qxm_motion::Generated g = qxm_motion::Generate(o);
  std::string error;
  OutputFile recording(a.positional[1]);
  WriteRecording(recording.Stream(), g.recording);
  // The truth file is written only after the recording has been committed.
  if (!recording.Commit(error)) return Fail(err, error);
  if (a.Has("truth")) {
    OutputFile truth(a.Text("truth", ""));
    WriteTruth(truth.Stream(), g.truth);
    if (!truth.Commit(error)) return Fail(err, error);
  }
  std::fprintf(out, "%d frames of %s -> %s\n", o.frames, a.positional[0].c_str(),
               Printable(a.positional[1]).c_str());
  return 0;
}

int Import(const Arguments& a, std::FILE* out, std::FILE* err) {
  if (a.positional.size() != 2) throw UsageError{"--import-mediapipe needs an input and an output file"};
  // Its depth default (2.0 m) differs from the BVH import's default.
  const float depth = a.Number<float>("depth", 2.0f, 0.1f, 100.0f);
  std::ifstream in(a.positional[0], std::ios::binary);
  if (!in) return Fail(err, "cannot open " + Printable(a.positional[0]) + ": " + std::strerror(errno));
  Recording recording;
  std::string error;
  if (!ImportMediaPipe(in, depth, recording, error)) return Fail(err, Printable(a.positional[0]) + ": " + error);
  OutputFile file(a.positional[1]);
  WriteRecording(file.Stream(), recording);
  if (!file.Commit(error)) return Fail(err, error);
  std::fprintf(out, "%zu frames -> %s\n", recording.frames.size(), Printable(a.positional[1]).c_str());
  return 0;
}

int ImportMotionCapture(const Arguments& a, std::FILE* out, std::FILE* err) {
  if (a.positional.size() != 2) throw UsageError{"--import-bvh needs an input and an output file"};
  BvhImportOptions o;
  o.step = a.Number<int>("step", 1, 1, 1000000);
  // Falls back to BvhImportOptions' own default depth.
  o.depth = a.Number<float>("depth", o.depth, 0.1f, 100.0f);
  o.scale = a.Number<float>("scale", 0.0f, 0.0f, 1000.0f);
  std::ifstream in(a.positional[0], std::ios::binary);
  if (!in) return Fail(err, "cannot open " + Printable(a.positional[0]) + ": " + std::strerror(errno));
  Recording recording;
  std::vector<BodyPoints> truth;
  std::string error;
  if (!ImportBvh(in, o, recording, truth, error)) return Fail(err, Printable(a.positional[0]) + ": " + error);
  // The truth file's path is derived from the output path.
  const std::string truthPath = TruthPathFor(a.positional[1]);
  OutputFile file(a.positional[1]);
  WriteRecording(file.Stream(), recording);
  OutputFile truthFile(truthPath);
  WritePositionTruth(truthFile.Stream(), recording, truth);
  // Short-circuits: if the recording fails to commit, the truth file is not committed either.
  if (!file.Commit(error) || !truthFile.Commit(error)) return Fail(err, error);
  std::fprintf(out, "%zu frames -> %s, truth -> %s\n", recording.frames.size(), Printable(a.positional[1]).c_str(),
               Printable(truthPath).c_str());
  return 0;
}

int Quality(const Arguments& a, std::FILE* out, std::FILE* err) {
  if (!a.positional.empty()) throw UsageError{"--quality takes no file"};
  // PrintQuality runs the library on this many generated frames.
  const int frames = a.Number<int>("frames", 300, 1, 100000);
  QxmLibrary qxm;
  if (!OpenLibrary(a, qxm, err)) return 1;
  if (!PrintQuality(qxm, frames, out)) return Fail(err, "the library did not take the standard pose");
  return 0;
}

}  // namespace

// Help takes precedence: "--help" or "-h" anywhere prints the usage and returns 0, even when it
// sits where an option's value would go.
int RunCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  try {
    for (const std::string& s : args) {
      if (s == "--help" || s == "-h") {
        std::fputs(kUsageText, out);
        return 0;
      }
    }
    // Matches exact arguments anywhere in the list.
    const auto has = [&](const char* flag) {
      for (const std::string& s : args) {
        if (s == flag) return true;
      }
      return false;
    };
    // Modes are checked in a fixed order: generate, import-mediapipe, import-bvh, quality, then
    // replay. A second mode flag is not in the chosen command's list, so for example "--generate
    // --quality" fails as an unknown option.
    if (has("--generate")) {
      return Generate(Parse(args, {"truth", "frames", "body-noise", "hand-noise", "seed", "nan-every", "drop-hands"},
                            {"generate", "raw"}),
                      out, err);
    }
    if (has("--import-mediapipe")) return Import(Parse(args, {"depth"}, {"import-mediapipe"}), out, err);
    if (has("--import-bvh")) {
      return ImportMotionCapture(Parse(args, {"step", "depth", "scale"}, {"import-bvh"}), out, err);
    }
    if (has("--quality")) return Quality(Parse(args, {"frames", "library"}, {"quality"}), out, err);
    return Replay(Parse(args, {"out", "every", "library", "truth", "gif", "noise", "hand-noise", "seed", "wrist-plot",
                               "plot-from"},
                        {"raw", "world", "low-latency"}),
                  out, err);
  } catch (const UsageError& e) {
    // The reason comes first, then the full usage text.
    std::fprintf(err, "qxm-replay: %s\n%s", e.what.c_str(), kUsageText);
    return kUsage;
  }
}

}  // namespace qxm_replay
