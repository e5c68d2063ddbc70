// player-standin: plays the host player for a plug-in. Creates a Direct3D 11
// device, answers the player's interfaces, loads a plug-in by path, sends the
// device notifications, renders test textures and calls the plug-in from a
// script of steps.
//
//   player-standin [--script FILE] STEP...
//
// Steps (one per argument, or several separated by ';'; a script file has one
// per line, '#' starts a comment):
//   load PATH                      load the plug-in (calls UnityPluginLoad when exported)
//   unload                         UnityPluginUnload and free the library
//   device EVENT [RENDERER]        notify: init, shutdown, before-reset, after-reset
//                                  (renderer 2 = Direct3D 11 unless given)
//   texture NAME W H FORMAT [PATTERN] [MIPS]
//                                  render a test texture (DXGI format code;
//                                  pattern gradient or solid)
//   draw NAME FRAME                re-render it with frame counter FRAME
//   clear NAME R G B A             fill it with a colour on the GPU (channels 0..1)
//   create BASE INDEX              CaptureCreateInstance
//   send NAME DOUBLE USER VARIANT  CaptureSendTexture with the texture NAME
//   stream NAME FRAMES DOUBLE [FPS]
//                                  send FRAMES frames, each with its number in the
//                                  counter cells and the user byte, paced to FPS
//   delete                         CaptureDeleteInstance
//   expect CODE                    fail unless the last send returned CODE
//   sleep MS                       pump messages for MS milliseconds
//   echo TEXT
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framefeed/framefeed.h"
#include "player_host.h"
#include "test_image.h"

namespace {

struct Texture {
  player::TestImage image;
  player::Pattern pattern = player::Pattern::Gradient;
  ID3D11Texture2D* texture = nullptr;
};

class Runner {
 public:
  ~Runner() {
    for (auto& entry : textures_)
      if (entry.second.texture != nullptr) entry.second.texture->Release();
  }

  bool Start() {
    std::string error;
    if (!host_.CreateDevice(&error)) {
      std::fprintf(stderr, "player-standin: %s\n", error.c_str());
      return false;
    }
    return true;
  }

  // False stops the script.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string op;
    if (!(in >> op) || op[0] == '#') return true;
    if (op == "load") return Load(Rest(in));
    if (op == "unload") {
      host_.UnloadPlugin();
      return true;
    }
    if (op == "device") return Device(in);
    if (op == "texture") return MakeTexture(in);
    if (op == "draw") return Draw(in);
    if (op == "clear") return Clear(in);
    if (op == "create") return Create(in);
    if (op == "send") return Send(in);
    if (op == "stream") return Stream(in);
    if (op == "delete") {
      if (auto del = Fn<CaptureDeleteInstanceFn>("CaptureDeleteInstance")) del(instance_);
      instance_ = nullptr;
      return true;
    }
    if (op == "expect") {
      int code = 0;
      in >> code;
      if (code != lastResult_) {
        std::printf("expect %d: last result was %d\n", code, lastResult_);
        return false;
      }
      return true;
    }
    if (op == "sleep") {
      int ms = 0;
      in >> ms;
      Pump(ms);
      return true;
    }
    if (op == "echo") {
      std::printf("%s\n", Rest(in).c_str());
      return true;
    }
    std::fprintf(stderr, "player-standin: unknown step '%s'\n", op.c_str());
    return false;
  }

 private:
  static std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
  }

  template <typename F>
  F Fn(const char* name) {
    F f = host_.Find<F>(name);
    if (f == nullptr) std::fprintf(stderr, "player-standin: the plug-in has no %s\n", name);
    return f;
  }

  static void Pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
  }

  bool Load(const std::string& path) {
    std::string error;
    if (!host_.LoadPlugin(path, &error)) {
      std::fprintf(stderr, "player-standin: %s\n", error.c_str());
      return false;
    }
    std::printf("loaded %s\n", path.c_str());
    return true;
  }

  bool Device(std::istringstream& in) {
    static const std::map<std::string, int> events{
        {"init", kUnityGfxDeviceEventInitialize},
        {"shutdown", kUnityGfxDeviceEventShutdown},
        {"before-reset", kUnityGfxDeviceEventBeforeReset},
        {"after-reset", kUnityGfxDeviceEventAfterReset}};
    std::string name;
    int renderer = kUnityGfxRendererD3D11;
    in >> name >> renderer;
    const auto it = events.find(name);
    if (it == events.end()) {
      std::fprintf(stderr, "player-standin: unknown device event '%s'\n", name.c_str());
      return false;
    }
    host_.SetRenderer(renderer);
    host_.NotifyDevice(it->second, renderer);
    return true;
  }

  bool MakeTexture(std::istringstream& in) {
    std::string name, patternName = "gradient";
    unsigned width = 0, height = 0, mips = 1;
    int format = 0;
    in >> name >> width >> height >> format;
    if (!(in >> patternName)) patternName = "gradient";
    in >> mips;
    Texture& t = textures_[name];
    if (!player::ParsePattern(patternName, &t.pattern) ||
        !player::DrawTestImage(t.image, width, height, static_cast<DXGI_FORMAT>(format), t.pattern, 0)) {
      std::fprintf(stderr, "player-standin: cannot draw %ux%u format %d '%s'\n", width, height,
                   format, patternName.c_str());
      return false;
    }
    if (t.texture != nullptr) t.texture->Release();
    t.texture = player::CreateTestTexture(host_.Device(), t.image, mips);
    if (t.texture == nullptr) {
      std::fprintf(stderr, "player-standin: the device refused texture %s\n", name.c_str());
      return false;
    }
    return true;
  }

  Texture* Find(const std::string& name) {
    const auto it = textures_.find(name);
    if (it == textures_.end()) {
      std::fprintf(stderr, "player-standin: no texture '%s'\n", name.c_str());
      return nullptr;
    }
    return &it->second;
  }

  void Redraw(Texture& t, unsigned frame) {
    player::DrawTestImage(t.image, t.image.width, t.image.height, t.image.format, t.pattern, frame);
    player::UploadTestImage(host_.Context(), t.texture, t.image);
  }

  bool Draw(std::istringstream& in) {
    std::string name;
    unsigned frame = 0;
    in >> name >> frame;
    Texture* t = Find(name);
    if (t == nullptr) return false;
    Redraw(*t, frame);
    return true;
  }

  bool Clear(std::istringstream& in) {
    std::string name;
    float rgba[4] = {0, 0, 0, 1};
    in >> name >> rgba[0] >> rgba[1] >> rgba[2] >> rgba[3];
    Texture* t = Find(name);
    if (t == nullptr) return false;
    if (!player::ClearTexture(host_.Device(), host_.Context(), t->texture, rgba)) {
      std::fprintf(stderr, "player-standin: texture %s cannot be drawn into\n", name.c_str());
      return false;
    }
    return true;
  }

  bool Create(std::istringstream& in) {
    std::string base;
    int index = 0;
    in >> base >> index;
    auto create = Fn<CaptureCreateInstanceFn>("CaptureCreateInstance");
    if (create == nullptr) return false;
    if (instance_ != nullptr)
      if (auto del = Fn<CaptureDeleteInstanceFn>("CaptureDeleteInstance")) del(instance_);
    instance_ = create(base.c_str(), index);
    std::printf("create %s %d -> %s\n", base.c_str(), index, instance_ != nullptr ? "instance" : "null");
    return instance_ != nullptr;
  }

  bool Send(std::istringstream& in) {
    std::string name;
    int doubleBuffered = 0, user = 0, variant = 0;
    in >> name >> doubleBuffered >> user >> variant;
    auto send = Fn<CaptureSendTextureFn>("CaptureSendTexture");
    Texture* t = Find(name);
    if (send == nullptr || t == nullptr) return false;
    lastResult_ = send(instance_, t->texture, doubleBuffered != 0, user,
                       static_cast<std::uint8_t>(variant));
    std::printf("send %s -> %d\n", name.c_str(), lastResult_);
    return true;
  }

  bool Stream(std::istringstream& in) {
    std::string name;
    unsigned frames = 0;
    int doubleBuffered = 0;
    double fps = 0;
    in >> name >> frames >> doubleBuffered >> fps;
    auto send = Fn<CaptureSendTextureFn>("CaptureSendTexture");
    Texture* t = Find(name);
    if (send == nullptr || t == nullptr) return false;
    std::map<int, unsigned> results;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned frame = 0; frame < frames; ++frame) {
      player::StampFrameCounter(host_.Context(), t->texture, t->image, frame);
      lastResult_ = send(instance_, t->texture, doubleBuffered != 0, static_cast<int>(frame & 0xFF), 0);
      ++results[lastResult_];
      if (fps > 0) {
        const auto due = start + std::chrono::duration<double>((frame + 1) / fps);
        std::this_thread::sleep_until(std::chrono::time_point_cast<std::chrono::steady_clock::duration>(due));
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("stream %s: %u frames in %.2f s (%.1f fps);", name.c_str(), frames, seconds,
                seconds > 0 ? frames / seconds : 0.0);
    for (const auto& r : results) std::printf(" result %d x%u", r.first, r.second);
    std::printf("\n");
    return true;
  }

  player::PlayerHost host_;
  std::map<std::string, Texture> textures_;
  CaptureInstance* instance_ = nullptr;
  int lastResult_ = -1;
};

void SplitSteps(const std::string& text, std::vector<std::string>& steps) {
  std::size_t begin = 0;
  while (begin <= text.size()) {
    const std::size_t end = text.find_first_of(";\n", begin);
    steps.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::vector<std::string> steps;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--script" && i + 1 < argc) {
      std::ifstream file(argv[++i]);
      if (!file) {
        std::fprintf(stderr, "player-standin: cannot read %s\n", argv[i]);
        return 2;
      }
      std::string line;
      while (std::getline(file, line)) steps.push_back(line);
    } else if (arg == "--help" || arg == "-h") {
      std::printf("usage: player-standin [--script FILE] STEP...  (see the source for the steps)\n");
      return 0;
    } else {
      SplitSteps(arg, steps);
    }
  }
  Runner runner;
  if (!runner.Start()) return 1;
  for (const std::string& step : steps) {
    if (!runner.Run(step)) {
      std::fprintf(stderr, "player-standin: stopped at '%s'\n", step.c_str());
      return 1;
    }
  }
  return 0;
}
