/*
 * Routes each user message one way. An installed test recorder takes it alone. Otherwise it
 * becomes a "caption: text" line on standard error and then, unless dialogs are off, goes to the
 * program's own dialog or to ShowSystemDialog. The three settings are atomics, so any thread may
 * set them.
 */
#include <atomic>
#include <cstdio>
#include <string>

#include "lumacast/dialogs/dialogs.h"
#include "system_dialog.h"

namespace lumacast::dialogs {

namespace {
std::atomic<MessageBoxRecorder> messageBoxRecorder{nullptr};
std::atomic<bool> messageBoxDialogs{true};
std::atomic<MessageBoxDialog> messageBoxDialog{nullptr};
}  // namespace

void ShowMessageBox(std::string_view text, std::string_view caption) {
  if (MessageBoxRecorder recorder = messageBoxRecorder.load()) {
    recorder(text, caption);
    return;
  }
  // The log keeps what the user was told.
  std::string line;
  line.append(caption).append(": ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (!messageBoxDialogs.load()) return;
  if (MessageBoxDialog dialog = messageBoxDialog.load()) dialog(text, caption);
  else ShowSystemDialog(text, caption);
}

void SetMessageBoxRecorder(MessageBoxRecorder recorder) {
  messageBoxRecorder.store(recorder);
}

void SetMessageBoxDialogs(bool shown) {
  messageBoxDialogs.store(shown);
}

void SetMessageBoxDialog(MessageBoxDialog dialog) {
  messageBoxDialog.store(dialog);
}

}  // namespace lumacast::dialogs
