// player-standin: plays the host player for a plug-in. Creates a Direct3D 11
// device, answers the player's interfaces, loads a plug-in by path, sends the
// device notifications, renders test textures, issues render events on its
// render thread and calls the plug-in from a script of steps. The script
// runs on the main thread, which owns the plug-in's windows.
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
//                                  pattern gradient, solid or quadrants)
//   draw NAME FRAME                re-render it with frame counter FRAME
//   clear NAME R G B A             fill it with a colour on the GPU (channels 0..1)
//   expect CODE                    fail unless the last result was CODE
//   sleep MS                       handle window messages for MS milliseconds
//   echo TEXT
// Framefeed:
//   create BASE INDEX              CaptureCreateInstance
//   send NAME DOUBLE USER VARIANT  CaptureSendTexture with the texture NAME
//   stream NAME FRAMES DOUBLE [FPS]
//                                  send FRAMES frames, each with its number in the
//                                  counter cells and the user byte, paced to FPS
//   delete                         CaptureDeleteInstance
// Outpane (window names are one word; '-' is the empty name):
//   debug                          SetDebugFunction: messages print as "debug: TEXT"
//   StartWindow NAME W H POPUP
//   StartWindowById ID NAME W H POPUP
//                                  result 0: no window, 1: id in use, 2: a window
//   StopWindow | StopWindowById ID
//   SetWindowRect X Y W H | SetWindowRectById ID X Y W H
//   SetWindowAttributes RGB ALPHA MODE | SetWindowAttributesById ID RGB ALPHA MODE
//                                  RGB as 0xRRGGBB
//   SendTextureIdToPlugin NAME | SendTextureIdToPluginById ID NAME
//   SetColorFormat N
//   init                           issue InitGraphics's event and wait for it
//   render FRAMES [FPS]            issue GetRenderEventFunc's event FRAMES times,
//                                  handling window messages between, paced to FPS
// Results of the *ById steps and of send are what `expect` compares.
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
#include "outpane/outpane.h"
#include "player_host.h"
#include "render_thread.h"
#include "test_image.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Texture {
  player::TestImage image;
  player::Pattern pattern = player::Pattern::Gradient;
  ID3D11Texture2D* texture = nullptr;
};

void PrintDebug(const char* message) { std::printf("debug: %s\n", message); }

std::wstring Wide(const std::string& text) {
  if (text == "-") return std::wstring();
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return wide;
}

class Runner {
 public:
  ~Runner() {
    // Render events still queued may read the textures.
    render_.Finish();
    render_.Run([this] {
      for (auto& entry : textures_)
        if (entry.second.texture != nullptr) entry.second.texture->Release();
    });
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
    using Step = bool (Runner::*)(std::istringstream&);
    static const std::map<std::string, Step> steps{
        {"load", &Runner::Load},
        {"unload", &Runner::Unload},
        {"device", &Runner::Device},
        {"texture", &Runner::MakeTexture},
        {"draw", &Runner::Draw},
        {"clear", &Runner::Clear},
        {"expect", &Runner::Expect},
        {"sleep", &Runner::Sleep},
        {"echo", &Runner::Echo},
        {"create", &Runner::Create},
        {"send", &Runner::Send},
        {"stream", &Runner::Stream},
        {"delete", &Runner::Delete},
        {"debug", &Runner::Debug},
        {"StartWindow", &Runner::StartWindow},
        {"StartWindowById", &Runner::StartWindowById},
        {"StopWindow", &Runner::StopWindow},
        {"StopWindowById", &Runner::StopWindowById},
        {"SetWindowRect", &Runner::SetWindowRect},
        {"SetWindowRectById", &Runner::SetWindowRectById},
        {"SetWindowAttributes", &Runner::SetWindowAttributes},
        {"SetWindowAttributesById", &Runner::SetWindowAttributesById},
        {"SendTextureIdToPlugin", &Runner::SendTexture},
        {"SendTextureIdToPluginById", &Runner::SendTextureById},
        {"SetColorFormat", &Runner::SetColorFormat},
        {"init", &Runner::Init},
        {"render", &Runner::Render},
    };
    const auto step = steps.find(op);
    if (step == steps.end()) {
      std::fprintf(stderr, "player-standin: unknown step '%s'\n", op.c_str());
      return false;
    }
    return (this->*step->second)(in);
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

  static void PumpUntil(Clock::time_point end) {
    do {
      player::PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (Clock::now() < end);
  }

  bool Load(std::istringstream& in) {
    const std::string path = Rest(in);
    std::string error;
    if (!host_.LoadPlugin(path, &error)) {
      std::fprintf(stderr, "player-standin: %s\n", error.c_str());
      return false;
    }
    std::printf("loaded %s\n", path.c_str());
    return true;
  }

  bool Unload(std::istringstream&) {
    render_.Finish();
    host_.UnloadPlugin();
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
    render_.Run([&] { host_.NotifyDevice(it->second, renderer); });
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
    render_.Run([&] {
      if (t.texture != nullptr) t.texture->Release();
      t.texture = player::CreateTestTexture(host_.Device(), t.image, mips);
    });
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

  bool Draw(std::istringstream& in) {
    std::string name;
    unsigned frame = 0;
    in >> name >> frame;
    Texture* t = Find(name);
    if (t == nullptr) return false;
    player::DrawTestImage(t->image, t->image.width, t->image.height, t->image.format, t->pattern, frame);
    render_.Run([&] { player::UploadTestImage(host_.Context(), t->texture, t->image); });
    return true;
  }

  bool Clear(std::istringstream& in) {
    std::string name;
    float rgba[4] = {0, 0, 0, 1};
    in >> name >> rgba[0] >> rgba[1] >> rgba[2] >> rgba[3];
    Texture* t = Find(name);
    if (t == nullptr) return false;
    bool cleared = false;
    render_.Run([&] { cleared = player::ClearTexture(host_.Device(), host_.Context(), t->texture, rgba); });
    if (!cleared) {
      std::fprintf(stderr, "player-standin: texture %s cannot be drawn into\n", name.c_str());
      return false;
    }
    return true;
  }

  bool Expect(std::istringstream& in) {
    int code = 0;
    in >> code;
    if (code != lastResult_) {
      std::printf("expect %d: last result was %d\n", code, lastResult_);
      return false;
    }
    return true;
  }

  bool Sleep(std::istringstream& in) {
    int ms = 0;
    in >> ms;
    PumpUntil(Clock::now() + std::chrono::milliseconds(ms));
    return true;
  }

  bool Echo(std::istringstream& in) {
    std::printf("%s\n", Rest(in).c_str());
    return true;
  }

  // ---- Framefeed ----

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
    render_.Run([&] {
      lastResult_ = send(instance_, t->texture, doubleBuffered != 0, user,
                         static_cast<std::uint8_t>(variant));
    });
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
    const auto start = Clock::now();
    render_.Run([&] {
      for (unsigned frame = 0; frame < frames; ++frame) {
        player::StampFrameCounter(host_.Context(), t->texture, t->image, frame);
        lastResult_ = send(instance_, t->texture, doubleBuffered != 0, static_cast<int>(frame & 0xFF), 0);
        ++results[lastResult_];
        if (fps > 0) std::this_thread::sleep_until(Due(start, frame + 1, fps));
      }
    });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("stream %s: %u frames in %.2f s (%.1f fps);", name.c_str(), frames, seconds,
                seconds > 0 ? frames / seconds : 0.0);
    for (const auto& r : results) std::printf(" result %d x%u", r.first, r.second);
    std::printf("\n");
    return true;
  }

  bool Delete(std::istringstream&) {
    if (auto del = Fn<CaptureDeleteInstanceFn>("CaptureDeleteInstance")) del(instance_);
    instance_ = nullptr;
    return true;
  }

  static Clock::time_point Due(Clock::time_point start, unsigned frame, double fps) {
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame / fps));
  }

  // ---- Outpane ----

  // Calls the export `name` when the plug-in has it; false when not.
  template <typename F, typename... Args>
  bool Call(const char* name, Args... args) {
    F f = Fn<F>(name);
    if (f != nullptr) f(args...);
    return f != nullptr;
  }

  // The same, keeping the export's result for `expect`.
  template <typename F, typename... Args>
  bool CallForResult(const char* name, Args... args) {
    F f = Fn<F>(name);
    if (f != nullptr) lastResult_ = f(args...);
    return f != nullptr;
  }

  bool Debug(std::istringstream&) { return Call<SetDebugFunctionFn>("SetDebugFunction", PrintDebug); }

  bool StartWindow(std::istringstream& in) {
    std::string name;
    int width = 0, height = 0, popup = 0;
    in >> name >> width >> height >> popup;
    return Call<StartWindowFn>("StartWindow", Wide(name).c_str(), width, height, popup != 0);
  }

  bool StartWindowById(std::istringstream& in) {
    std::string name;
    int id = 0, width = 0, height = 0, popup = 0;
    in >> id >> name >> width >> height >> popup;
    auto start = Fn<StartWindowByIdFn>("StartWindowById");
    if (start == nullptr) return false;
    const HWND window = start(id, Wide(name).c_str(), width, height, popup != 0);
    lastResult_ = window == nullptr ? 0 : window == reinterpret_cast<HWND>(1) ? 1 : 2;
    std::printf("StartWindowById %d -> %d\n", id, lastResult_);
    return true;
  }

  bool StopWindow(std::istringstream&) { return Call<StopWindowFn>("StopWindow"); }

  bool StopWindowById(std::istringstream& in) {
    int id = 0;
    in >> id;
    return CallForResult<StopWindowByIdFn>("StopWindowById", id);
  }

  bool SetWindowRect(std::istringstream& in) {
    int x = 0, y = 0, width = 0, height = 0;
    in >> x >> y >> width >> height;
    return Call<SetWindowRectFn>("SetWindowRect", x, y, width, height);
  }

  bool SetWindowRectById(std::istringstream& in) {
    int id = 0, x = 0, y = 0, width = 0, height = 0;
    in >> id >> x >> y >> width >> height;
    return CallForResult<SetWindowRectByIdFn>("SetWindowRectById", id, x, y, width, height);
  }

  // RGB (as 0xRRGGBB), ALPHA and MODE.
  struct Attributes {
    int rgb = 0;
    unsigned char alpha = 0;
    int mode = 0;
  };
  static bool ReadAttributes(std::istringstream& in, Attributes* a) {
    std::string colour;
    int alpha = 0;
    if (!(in >> colour >> alpha >> a->mode)) return false;
    a->rgb = static_cast<int>(std::strtol(colour.c_str(), nullptr, 0));
    a->alpha = static_cast<unsigned char>(alpha);
    return true;
  }

  bool SetWindowAttributes(std::istringstream& in) {
    Attributes a;
    return ReadAttributes(in, &a) &&
           Call<SetWindowAttributesFn>("SetWindowAttributes", a.rgb, a.alpha, a.mode);
  }

  bool SetWindowAttributesById(std::istringstream& in) {
    int id = 0;
    Attributes a;
    return (in >> id) && ReadAttributes(in, &a) &&
           Call<SetWindowAttributesByIdFn>("SetWindowAttributesById", id, a.rgb, a.alpha, a.mode);
  }

  bool SendTexture(std::istringstream& in) {
    std::string name;
    in >> name;
    Texture* t = Find(name);
    return t != nullptr && Call<SendTextureIdToPluginFn>("SendTextureIdToPlugin", static_cast<void*>(t->texture));
  }

  bool SendTextureById(std::istringstream& in) {
    std::string name;
    int id = 0;
    in >> id >> name;
    Texture* t = Find(name);
    return t != nullptr &&
           Call<SendTextureIdToPluginByIdFn>("SendTextureIdToPluginById", id, static_cast<void*>(t->texture));
  }

  bool SetColorFormat(std::istringstream& in) {
    int format = 0;
    in >> format;
    return Call<SetColorFormatFn>("SetColorFormat", format);
  }

  bool Init(std::istringstream&) {
    auto init = Fn<InitGraphicsFn>("InitGraphics");
    if (init == nullptr) return false;
    render_.IssuePluginEvent(init(), 0);
    render_.Finish();
    return true;
  }

  // One frame as the player makes it: the event goes to the render thread,
  // the main thread handles its windows meanwhile and waits for the frame.
  bool Render(std::istringstream& in) {
    unsigned frames = 0;
    double fps = 0;
    in >> frames >> fps;
    auto get = Fn<GetRenderEventFuncFn>("GetRenderEventFunc");
    if (get == nullptr) return false;
    const UnityRenderingEvent event = get();
    const auto start = Clock::now();
    for (unsigned frame = 0; frame < frames; ++frame) {
      render_.IssuePluginEvent(event, 0);
      render_.Finish();
      player::PumpMessages();
      if (fps > 0) PumpUntil(Due(start, frame + 1, fps));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("render: %u frames in %.2f s (%.1f fps)\n", frames, seconds,
                seconds > 0 ? frames / seconds : 0.0);
    return true;
  }

  player::PlayerHost host_;
  player::RenderThread render_;  // after host_: ends before the plug-in is unloaded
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
