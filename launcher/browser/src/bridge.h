// The channel that carries synchronous calls between the browser library's
// two halves, the launcher's (UI process) and the web process's: one stream
// socket, both ends blocking.
//
// A frame is a 32-bit little-endian length and a serialised GVariant
// "(uusav)": kind, call id, function name, values. A call waits for the reply
// with its id; a call that arrives meanwhile from the other side is served
// first (its own calls nest the same way), so a native function may call a
// page global before it returns and neither side deadlocks. A reply whose id
// no call waits for (its caller gave up) is dropped.
//
// Values: "()" undefined, "mv" nothing for null, "b", "d", "s".
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace lumacast::browser {

enum class FrameKind : uint32_t { call = 1, reply = 2 };

// Largest frame accepted: a page cannot make the other side allocate without
// bound.
inline constexpr uint32_t kMaxFrameBytes = 16u << 20;

struct Frame {
  FrameKind kind = FrameKind::call;
  uint32_t id = 0;
  std::string name;
  GVariant* values = nullptr;  // "av", owned

  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame();
};

// Serves a call from the other side: returns the result value ("v"-able
// variant, floating or owned; null means undefined).
using CallServer = std::function<GVariant*(const std::string& name, GVariant* args)>;

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  int Fd() const { return fd_; }
  bool Open() const { return fd_ >= 0; }
  // How deep the calls in progress on this side nest.
  int Depth() const { return depth_; }

  // Calls `name` on the other side and waits up to `timeoutMs` for its
  // value, serving the other side's calls meanwhile. Null (undefined) when
  // the other side is gone, too slow or the nesting is too deep.
  GVariant* Call(const std::string& name, GVariant* args, int timeoutMs, const CallServer& serve);

  // Reads and serves one call that is ready now (the socket polled
  // readable). False when the channel has closed.
  bool ServeOne(const CallServer& serve);

 private:
  enum class Read { frame, timeout, closed };
  Read ReadFrame(Frame& frame, int timeoutMs);
  bool WriteFrame(FrameKind kind, uint32_t id, const std::string& name, GVariant* values);
  void Answer(Frame& call, const CallServer& serve);
  void Close();

  int fd_;
  uint32_t nextId_ = 1;
  int depth_ = 0;
};

// The web process asks the view for its channel with this user message; the
// reply carries the socket and the names to bind ("a(su)": name, argument
// count).
inline constexpr char kHelloMessage[] = "lumacast-browser-hello";
// A page's call of a native function carries the URI of the calling
// document first, then the function's arguments; the launcher side answers
// only documents of the allowed origins.
// The launcher's call of a page global (values: the name, then its
// arguments). Functions bound later reach a page with its next hello.
inline constexpr char kCallGlobal[] = "lumacast-browser-call-global";

// Values: undefined, null, bool, number, string; all new ones floating.
GVariant* UndefinedValue();
GVariant* NullValue();
bool IsUndefined(GVariant* value);
bool IsNull(GVariant* value);
// The launcher's reference to a page global ("(s)": its name).
GVariant* GlobalReference(const char* name);
bool IsGlobalReference(GVariant* value);
// The value boxed at `index` of an "av" (owned); null past its end.
GVariant* Unboxed(GVariant* values, size_t index);

// Script conversions (null stands for undefined): ToString, ToInt32, ToBoolean.
std::string ValueText(GVariant* value);
int32_t ValueInt32(GVariant* value);
bool ValueTruth(GVariant* value);

}  // namespace lumacast::browser
