/*
 * Runs posted work on one worker thread in posting order. Post appends under lock_, bumps queued_
 * and signals wake_. Loop swaps the whole queue into its batch, runs each item, bumps done_ and
 * signals progress_. Finish takes queued_ at call time and waits until done_ reaches it, so later
 * posts do not extend the wait. The destructor sets stop_, and Loop only returns once the queue is
 * empty, so queued work still runs.
 */
#include "render_thread.h"

#include <utility>

namespace player {

RenderThread::RenderThread()
    : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      progress_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      thread_([this] { Loop(); }) {}

RenderThread::~RenderThread() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  SetEvent(wake_);
  thread_.join();
  CloseHandle(wake_);
  CloseHandle(progress_);
}

void RenderThread::IssuePluginEvent(UnityRenderingEvent callback, int eventId) {
  if (callback != nullptr) Post([callback, eventId] { callback(eventId); });
}

void RenderThread::Post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    queue_.push_back(std::move(work));
    ++queued_;
  }
  SetEvent(wake_);
}

void RenderThread::Run(std::function<void()> work) {
  Post(std::move(work));
  Finish();
}

void RenderThread::Finish() {
  unsigned long long target;
  {
    std::lock_guard<std::mutex> guard(lock_);
    target = queued_;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      // progress_ may have been signalled by work finished before this call; the count, not the
      // event, decides when to return.
      if (done_ >= target) return;
    }
    if (MsgWaitForMultipleObjects(1, &progress_, FALSE, INFINITE, QS_SENDMESSAGE) ==
        WAIT_OBJECT_0 + 1) {
      MSG msg;
      // Delivers the sent messages only; posted ones wait for the message loop.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
  }
}

void RenderThread::Loop() {
  std::vector<std::function<void()>> batch;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (queue_.empty() && stop_) return;
      batch.swap(queue_);
    }
    if (batch.empty()) {
      // wake_ is auto-reset and stays signalled when Post sets it during a batch, so this wait
      // then returns at once.
      WaitForSingleObject(wake_, INFINITE);
      continue;
    }
    for (std::function<void()>& work : batch) {
      work();
      // Released before the count moves on: what Finish waited for is over.
      work = nullptr;
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++done_;
      }
      SetEvent(progress_);
    }
    batch.clear();
  }
}

}  // namespace player
