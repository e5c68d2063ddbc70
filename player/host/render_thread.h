// The player's render thread: runs queued work in order, the plug-ins'
// render-event callbacks among it, as the player does for a script's
// IssuePluginEvent. Whatever uses the player's immediate context goes
// through it, so the context is only ever used from this one thread.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "player/plugin_interface.h"

namespace player {

class RenderThread {
 public:
  RenderThread();
  ~RenderThread();  // runs what is queued, then ends the thread
  RenderThread(const RenderThread&) = delete;
  RenderThread& operator=(const RenderThread&) = delete;

  // Queues `callback(eventId)` and returns at once.
  void IssuePluginEvent(UnityRenderingEvent callback, int eventId);
  // Queues `work` and returns at once.
  void Post(std::function<void()> work);
  // Runs `work` on the render thread and returns when it is done.
  void Run(std::function<void()> work);
  // Returns when everything queued so far has run. While it waits, messages
  // other threads send to this thread's windows are handled, as a player's
  // main thread does: a render thread that talks to a window is never stuck
  // behind the window's own thread.
  void Finish();

 private:
  void Loop();

  std::mutex lock_;  // guards the queue, the counters and stop_
  // Swapped whole into the loop's batch, so neither allocates once both have
  // grown to the longest run of queued work.
  std::vector<std::function<void()>> queue_;
  unsigned long long queued_ = 0;
  unsigned long long done_ = 0;
  bool stop_ = false;
  // Auto-reset events: work was queued; a piece of work finished.
  HANDLE wake_;
  HANDLE progress_;
  std::thread thread_;
};

}  // namespace player
