// Property: whatever bytes the other process sends, the channel reads them
// as frames or closes: no crash, no read outside a buffer, no leak, no wait
// past its time limits; every value read converts, and every call read is
// answered with a frame the reader accepts back.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge.h"

extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

namespace {

using lumacast::browser::Channel;

// The input sits whole in the socket before the reader starts, so it must
// fit the socket's buffer.
constexpr size_t kMaxInput = 64 * 1024;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// What the reader sent back, so the socket never fills.
std::vector<uint8_t> Drain(int fd) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

// Every conversion of every value, as the two halves make them.
GVariant* Serve(const std::string& name, GVariant* args) {
  for (size_t i = 0;; ++i) {
    GVariant* value = lumacast::browser::Unboxed(args, i);
    if (value == nullptr) break;
    lumacast::browser::ValueText(value);
    lumacast::browser::ValueInt32(value);
    lumacast::browser::ValueTruth(value);
    g_variant_unref(value);
  }
  return g_variant_new_string(name.c_str());
}

// The replies read back by a channel of their own: they are whole frames
// end to end, and the reader takes each of them.
void CheckReplies(const std::vector<uint8_t>& replies) {
  size_t expected = 0;
  for (size_t at = 0; at < replies.size(); ++expected) {
    if (replies.size() - at < 4) std::abort();
    const uint32_t length = static_cast<uint32_t>(replies[at]) | static_cast<uint32_t>(replies[at + 1]) << 8 |
                            static_cast<uint32_t>(replies[at + 2]) << 16 | static_cast<uint32_t>(replies[at + 3]) << 24;
    if (length > lumacast::browser::kMaxFrameBytes || replies.size() - at - 4 < length) std::abort();
    at += 4 + length;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  if (!WriteAll(fds[1], replies.data(), replies.size())) std::abort();
  shutdown(fds[1], SHUT_WR);
  size_t frames = 0;
  {
    Channel reader(fds[0]);
    while (reader.ServeOne(&Serve) && reader.Open()) {
      ++frames;
      Drain(fds[1]);
    }
  }
  if (frames != expected) std::abort();
  close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  if (!WriteAll(fds[1], data, size)) std::abort();
  shutdown(fds[1], SHUT_WR);  // the other process is done: reads end, none waits
  std::vector<uint8_t> replies;  // our call first, then the answers
  {
    Channel channel(fds[0]);
    // A call of ours first: its wait reads frames until its reply, serving
    // the calls among them; what is left is served as it comes.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
    g_variant_builder_add_value(&builder, g_variant_new_variant(g_variant_new_string("fuzz")));
    GVariant* result = channel.Call("fuzz", g_variant_builder_end(&builder), 1000, &Serve);
    if (result != nullptr) {
      lumacast::browser::ValueText(result);
      g_variant_unref(result);
    }
    do {
      const std::vector<uint8_t> more = Drain(fds[1]);
      replies.insert(replies.end(), more.begin(), more.end());
    } while (channel.ServeOne(&Serve) && channel.Open());
    if (channel.Depth() != 0) std::abort();
  }
  const std::vector<uint8_t> more = Drain(fds[1]);
  replies.insert(replies.end(), more.begin(), more.end());
  close(fds[1]);
  if (replies.size() <= kMaxInput) CheckReplies(replies);
  return 0;
}
