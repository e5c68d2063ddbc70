// The channel between the launcher and the page: nested calls both ways, a
// peer that is gone or too slow, and frames that are not ours.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "bridge.h"

namespace lumacast::browser {
namespace {

using namespace std::chrono_literals;

GVariant* Args(std::initializer_list<GVariant*> values) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
  for (GVariant* value : values) g_variant_builder_add_value(&builder, g_variant_new_variant(value));
  return g_variant_builder_end(&builder);
}

std::string Text(GVariant* value) {
  std::string text = ValueText(value);
  if (value != nullptr) g_variant_unref(value);
  return text;
}

// Side B on a thread of its own: serves calls until the socket closes or
// `stop` is set.
class Peer {
 public:
  explicit Peer(CallServer serve) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a_ = std::make_unique<Channel>(fds[0]);
    b_ = std::make_unique<Channel>(fds[1]);
    thread_ = std::thread([this, serve] {
      while (!stop_ && b_->Open()) {
        pollfd p{b_->Fd(), POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && !b_->ServeOne(serve)) break;
      }
    });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
  }
  Channel& A() { return *a_; }
  Channel& B() { return *b_; }
  void CloseB() {
    stop_ = true;
    thread_.join();
    b_.reset();
    thread_ = std::thread([] {});
  }

 private:
  std::unique_ptr<Channel> a_, b_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const CallServer kNoCalls = [](const std::string&, GVariant*) -> GVariant* { return nullptr; };

TEST(BridgeTest, CallReturnsTheValueAndValuesKeepTheirKinds) {
  Peer peer([](const std::string& name, GVariant* args) -> GVariant* {
    if (name == "echo") return Unboxed(args, 0);
    return g_variant_new_double(static_cast<double>(g_variant_n_children(args)));
  });
  struct Case {
    GVariant* value;
    const char* text;
  };
  const Case cases[] = {{g_variant_new_string("登录成功"), "登录成功"}, {g_variant_new_double(42), "42"},
                        {g_variant_new_double(0.5), "0.5"},        {g_variant_new_boolean(TRUE), "true"},
                        {NullValue(), "null"},                      {UndefinedValue(), "undefined"}};
  for (const Case& c : cases) EXPECT_EQ(Text(peer.A().Call("echo", Args({c.value}), 1000, kNoCalls)), c.text);
  EXPECT_EQ(Text(peer.A().Call("count", Args({UndefinedValue(), UndefinedValue()}), 1000, kNoCalls)), "2");
}

TEST(BridgeTest, UnboxedGivesEachValueAndNothingPastTheEnd) {
  GVariant* args = g_variant_ref_sink(Args({g_variant_new_string("https://service"), g_variant_new_double(7)}));
  const char* expected[] = {"https://service", "7"};
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(Text(Unboxed(args, i)), expected[i]) << i;
  EXPECT_EQ(Unboxed(args, 2), nullptr);
  g_variant_unref(args);
  GVariant* none = g_variant_ref_sink(Args({}));
  EXPECT_EQ(Unboxed(none, 0), nullptr);
  g_variant_unref(none);
}

// The launcher's native function calls the page's "goPage" before it
// returns, and "goPage" calls back into the launcher: each waiting side
// serves the other's call.
TEST(BridgeTest, NestedCallsBothWaysAnswerInOrder) {
  std::unique_ptr<Peer> peer;
  peer = std::make_unique<Peer>([&peer](const std::string& name, GVariant*) -> GVariant* {
    if (name != "native") return nullptr;
    GVariant* page = peer->B().Call("goPage", Args({}), 1000, [](const std::string& inner, GVariant*) {
      return g_variant_new_string(("inner " + inner).c_str());
    });
    return g_variant_new_string(("native after " + Text(page)).c_str());
  });
  const CallServer page = [&peer](const std::string& name, GVariant*) -> GVariant* {
    // The page's function calls the launcher once more while both wait.
    GVariant* again = peer->A().Call("queryNow", Args({}), 1000, kNoCalls);
    return g_variant_new_string((name + " saw " + Text(again)).c_str());
  };
  EXPECT_EQ(Text(peer->A().Call("native", Args({}), 2000, page)), "native after goPage saw inner queryNow");
  EXPECT_EQ(peer->A().Depth(), 0);
}

TEST(BridgeTest, PeerGoneOrSlowGivesUndefinedInTime) {
  std::atomic<int> delayMs{0};
  Peer peer([&](const std::string& name, GVariant*) -> GVariant* {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    return g_variant_new_string(name.c_str());
  });
  delayMs = 600;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Text(peer.A().Call("slow", Args({}), 150, kNoCalls)), "undefined");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // The late answer to the abandoned call is dropped; the next gets its own.
  delayMs = 0;
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(Text(peer.A().Call("next", Args({}), 1000, kNoCalls)), "next");

  peer.CloseB();
  EXPECT_EQ(Text(peer.A().Call("gone", Args({}), 5000, kNoCalls)), "undefined");
  EXPECT_FALSE(peer.A().Open());
}

TEST(BridgeTest, OversizedOrMalformedFramesAreNeverServed) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string huge = {'\xff', '\xff', '\xff', '\x7f'};
  const std::string garbage = std::string("\x05\x00\x00\x00", 4) + "junk!";
  for (const Case& c : {Case{"oversized", huge}, Case{"not a frame", garbage}}) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    Channel channel(fds[0]);
    ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    // A frame of the wrong shape reads as a call to "" with no values, or
    // closes the channel; nothing crashes, and no call is served by name.
    bool served = false;
    channel.ServeOne([&](const std::string& name, GVariant*) -> GVariant* {
      served = !name.empty();
      return nullptr;
    });
    EXPECT_FALSE(served) << c.what;
    if (c.bytes == huge) {
      EXPECT_FALSE(channel.Open()) << c.what;
    }
    close(fds[1]);
  }
}

}  // namespace
}  // namespace lumacast::browser
