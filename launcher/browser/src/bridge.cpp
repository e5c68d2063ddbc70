/*
 * Frames cross the socket as a 4-byte little-endian length followed by a serialised GVariant
 * tuple; WriteFrame writes them and ReadFrame reads them, and either closes the channel on any
 * failure, so every later operation sees it closed. Call sends a call frame and then reads frames
 * until the reply with its id arrives, answering the other side's calls through Answer as they
 * come. depth_ counts the nested calls, so two sides calling each other without end stop at
 * kMaxDepth. ServeOne answers a frame that is already waiting. The value helpers map script values
 * onto GVariant types and apply script's string, int32 and truth conversions.
 */
#include "bridge.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <vector>

namespace lumacast::browser {

namespace {

// Deeper nesting than any page needs means two sides calling each other
// without end.
constexpr int kMaxDepth = 16;
// Once a frame has begun, the rest follows at once from a live peer.
constexpr int kFrameRestMs = 5000;

using Clock = std::chrono::steady_clock;

// Clamped at 0 so that a deadline already past makes the next poll return at once; a negative poll
// timeout would block without limit.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on fd; false on time-out or error.
bool Wait(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    // On EINTR, poll restarts with the full timeoutMs again, so each signal can lengthen the wait.
    const int n = poll(&p, 1, timeoutMs);
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Reads exactly `size` bytes under one deadline shared by every poll. A read of 0 (the peer
// closed) or an error other than EINTR gives false.
bool ReadAll(int fd, uint8_t* data, size_t size, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    if (!Wait(fd, POLLIN, MsLeft(deadline))) return false;
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Every byte must go out before one shared deadline. MSG_NOSIGNAL turns a vanished peer into an
// EPIPE error instead of a SIGPIPE that would end the process.
bool WriteAll(int fd, const uint8_t* data, size_t size, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (size > 0) {
    if (!Wait(fd, POLLOUT, MsLeft(deadline))) return false;
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Counts a call in progress for as long as it lasts, even when serving it
// throws.
class DepthHold {
 public:
  explicit DepthHold(int& depth) : depth_(depth) { ++depth_; }
  ~DepthHold() { --depth_; }
  DepthHold(const DepthHold&) = delete;
  DepthHold& operator=(const DepthHold&) = delete;

 private:
  int& depth_;
};

// Wraps one value as a one-element "av", the shape of a reply's values; null becomes undefined.
// The result is floating, so the g_variant_new in WriteFrame consumes it.
GVariant* OneValue(GVariant* value) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  g_variant_builder_add_value(&builder, g_variant_new_variant(value != nullptr ? value : UndefinedValue()));
  return g_variant_builder_end(&builder);
}

}  // namespace

Frame::~Frame() {
  if (values != nullptr) g_variant_unref(values);
}

Channel::~Channel() { Close(); }

void Channel::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// A frame above kMaxFrameBytes is never sent; the channel closes instead, since the other side
// would refuse that length anyway.
bool Channel::WriteFrame(FrameKind kind, uint32_t id, const std::string& name, GVariant* values) {
  if (fd_ < 0) return false;
  // With @av, g_variant_new consumes a floating `values`. The ref_sink makes the frame ours to
  // unref once its bytes are copied.
  GVariant* frame = g_variant_ref_sink(
      g_variant_new("(uus@av)", static_cast<uint32_t>(kind), id, name.c_str(), values));
  // The serialised form as it is (g_variant_store needs an aligned target).
  GBytes* data = g_variant_get_data_as_bytes(frame);
  gsize dataSize = 0;
  const auto* dataBytes = static_cast<const uint8_t*>(g_bytes_get_data(data, &dataSize));
  const auto size = static_cast<uint32_t>(dataSize);
  std::vector<uint8_t> bytes(4 + dataSize);
  // The length prefix goes least significant byte first: a 300-byte body gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
  if (dataSize > 0) std::memcpy(bytes.data() + 4, dataBytes, dataSize);
  g_bytes_unref(data);
  g_variant_unref(frame);
  if (size > kMaxFrameBytes || !WriteAll(fd_, bytes.data(), bytes.size(), kFrameRestMs)) {
    Close();
    return false;
  }
  return true;
}

Channel::Read Channel::ReadFrame(Frame& frame, int timeoutMs) {
  if (fd_ < 0) return Read::closed;
  // Only the wait for a frame's first byte uses the caller's timeout. Once a frame has begun, the
  // rest must arrive within kFrameRestMs or the channel closes.
  if (!Wait(fd_, POLLIN, timeoutMs)) return Read::timeout;
  uint8_t head[4];
  if (!ReadAll(fd_, head, sizeof head, kFrameRestMs)) {
    Close();
    return Read::closed;
  }
  const uint32_t size = static_cast<uint32_t>(head[0]) | static_cast<uint32_t>(head[1]) << 8 |
                        static_cast<uint32_t>(head[2]) << 16 | static_cast<uint32_t>(head[3]) << 24;
  // The length is checked before anything is allocated, so the peer can make this side allocate at
  // most 16 MiB per frame.
  if (size > kMaxFrameBytes) {
    Close();
    return Read::closed;
  }
  // At least one byte is allocated, so an empty body still has a buffer for g_bytes_new_take to
  // own.
  auto* data = static_cast<uint8_t*>(g_malloc(size == 0 ? 1 : size));
  if (!ReadAll(fd_, data, size, kFrameRestMs)) {
    g_free(data);
    Close();
    return Read::closed;
  }
  // Bytes from the other process are untrusted: GVariant reads any bytes
  // safely when not told they are in normal form.
  GVariant* whole =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(uusav)"), g_bytes_new_take(data, size), FALSE));
  // `whole` owns the buffer through its GBytes. Because the bytes are not claimed to be in normal
  // form, malformed content reads as default values instead of failing.
  uint32_t kind = 0;
  const char* name = nullptr;
  GVariant* values = nullptr;
  // &s borrows the name from `whole`, so it is copied into frame.name before `whole` is released.
  // @av gives an owned reference to the values.
  g_variant_get(whole, "(uu&s@av)", &kind, &frame.id, &name, &values);
  // Any kind number other than reply, unknown ones included, is treated as a call.
  frame.kind = kind == static_cast<uint32_t>(FrameKind::reply) ? FrameKind::reply : FrameKind::call;
  frame.name = name;
  // A Frame that is reused across reads drops its previous values here.
  if (frame.values != nullptr) g_variant_unref(frame.values);
  frame.values = values;
  g_variant_unref(whole);
  return Read::frame;
}

// serve runs only while depth_ stays within kMaxDepth; any deeper and the reply carries undefined.
// A reply is written even when serve gives null, so the waiting caller always gets an answer.
void Channel::Answer(Frame& call, const CallServer& serve) {
  GVariant* result = nullptr;
  {
    const DepthHold hold(depth_);
    if (depth_ <= kMaxDepth) result = serve(call.name, call.values);
  }
  if (result != nullptr) result = g_variant_take_ref(result);  // floating or not, ours now
  WriteFrame(FrameKind::reply, call.id, "", OneValue(result));
  if (result != nullptr) g_variant_unref(result);
}

GVariant* Channel::Call(const std::string& name, GVariant* args, int timeoutMs, const CallServer& serve) {
  // Sinks args so that a floating argument list is owned here and released whether or not it is
  // sent.
  g_variant_ref_sink(args);
  const uint32_t id = nextId_++;
  // Already at kMaxDepth, the call is refused without writing anything, and the caller gets null.
  const bool sent = depth_ < kMaxDepth && WriteFrame(FrameKind::call, id, name, args);
  g_variant_unref(args);
  if (!sent) return nullptr;
  // The hold spans the wait, so calls served meanwhile run one level deeper.
  const DepthHold hold(depth_);
  GVariant* result = nullptr;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Frame frame;
    // A time-out or a closed channel ends the wait with null.
    if (ReadFrame(frame, MsLeft(deadline)) != Read::frame) break;
    if (frame.kind == FrameKind::call) {
      Answer(frame, serve);
      // The other side's call was part of ours: the wait starts over.
      deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      continue;
    }
    if (frame.id != id) continue;  // a reply its caller gave up on
    // The reply's first value, owned by the caller; null when the reply carried none.
    result = Unboxed(frame.values, 0);
    break;
  }
  return result;
}

// Polls with a zero timeout, so it never blocks when no frame is ready. A reply read here has no
// waiting call and is discarded.
bool Channel::ServeOne(const CallServer& serve) {
  Frame frame;
  switch (ReadFrame(frame, 0)) {
    case Read::frame:
      if (frame.kind == FrameKind::call) Answer(frame, serve);
      return true;
    case Read::timeout: return true;
    case Read::closed: return false;
  }
  return false;
}

// Undefined is the empty tuple "()" and null is an empty "mv" maybe, so the two stay distinct
// across the channel.
GVariant* UndefinedValue() { return g_variant_new_tuple(nullptr, 0); }
GVariant* NullValue() { return g_variant_new_maybe(G_VARIANT_TYPE_VARIANT, nullptr); }
bool IsUndefined(GVariant* value) {
  return value == nullptr || g_variant_is_of_type(value, G_VARIANT_TYPE_UNIT);
}
bool IsNull(GVariant* value) { return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("mv")); }

GVariant* GlobalReference(const char* name) { return g_variant_new("(s)", name); }
bool IsGlobalReference(GVariant* value) { return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE("(s)")); }

// Each child of the "av" is a boxed "v"; its contents are returned with their own reference after
// the box is released.
GVariant* Unboxed(GVariant* values, size_t index) {
  if (index >= g_variant_n_children(values)) return nullptr;
  GVariant* boxed = g_variant_get_child_value(values, index);
  GVariant* value = g_variant_get_variant(boxed);
  g_variant_unref(boxed);
  return value;
}

namespace {

// A number as script prints it: integers without a fraction, others in the
// shortest form that reads back the same.
std::string NumberText(double number) {
  // Examples: 3.0 gives "3", -0.0 gives "0" (snprintf prints "-0"), and 1e21 fails the magnitude
  // test and comes out of the loop below as "1e+21".
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  if (number == std::trunc(number) && std::fabs(number) < 1e21) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", number);
    return std::strcmp(text, "-0") == 0 ? "0" : text;
  }
  char text[32];
  // Tries 1 to 17 significant digits and stops at the first text that reads back exactly; 17
  // always suffices for a double. For 0.1, "%.1g" already gives "0.1".
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, number);
    if (std::strtod(text, nullptr) == number) break;
  }
  return text;
}

// Script's ToNumber: undefined and unknown types give NaN, null and empty or blank strings give 0,
// and a string is a number only if nothing but whitespace surrounds it.
double ValueNumber(GVariant* value) {
  if (value == nullptr || IsUndefined(value)) return std::nan("");
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) ? 1 : 0;
  if (IsNull(value)) return 0;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
    const char* text = g_variant_get_string(value, nullptr);
    while (g_ascii_isspace(*text)) ++text;
    if (*text == '\0') return 0;
    char* end = nullptr;
    const double number = g_ascii_strtod(text, &end);
    while (g_ascii_isspace(*end)) ++end;
    return *end == '\0' ? number : std::nan("");
  }
  return std::nan("");
}

}  // namespace

std::string ValueText(GVariant* value) {
  if (IsUndefined(value)) return "undefined";
  if (IsNull(value)) return "null";
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return g_variant_get_string(value, nullptr);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value) ? "true" : "false";
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return NumberText(g_variant_get_double(value));
  // A page-global reference reads as "function"; any type not listed reads as undefined.
  if (IsGlobalReference(value)) return "function";
  return "undefined";
}

int32_t ValueInt32(GVariant* value) {
  const double number = ValueNumber(value);
  if (!std::isfinite(number)) return 0;
  // Modulo 2^32, as script's ToInt32.
  const double wrapped = std::fmod(std::trunc(number), 4294967296.0);
  // Example: 4294967297.7 truncates to 4294967297 and wraps to 1. Meanwhile -1 stays -1 under
  // fmod, is shifted to 4294967295, and those bits read back as -1.
  const auto bits = static_cast<uint32_t>(static_cast<int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
  return static_cast<int32_t>(bits);
}

// Script's ToBoolean: the empty string, 0 and NaN are false, while a global reference or any other
// type is true.
bool ValueTruth(GVariant* value) {
  if (IsUndefined(value) || IsNull(value)) return false;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return g_variant_get_boolean(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return *g_variant_get_string(value, nullptr) != '\0';
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    const double number = g_variant_get_double(value);
    return number != 0 && !std::isnan(number);
  }
  return true;
}

}  // namespace lumacast::browser
