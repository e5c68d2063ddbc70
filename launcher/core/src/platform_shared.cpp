/*
 * Routes messages meant for the user and checks web addresses. A recorder set by
 * SetMessageBoxRecorder takes each message instead of all else; otherwise the message goes to
 * stderr as "caption: text" and then, unless dialogs are switched off, to the dialog set by
 * SetMessageBoxDialog or to the OS's own.
 */
#include "platform_shared.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

#include "lumacast/launcher/log.h"
#include "lumacast/launcher/platform.h"

namespace lumacast::launcher {

namespace {
// The settings are atomics, so another thread can change them while a message is shown; each load
// reads one whole value.
std::atomic<MessageBoxRecorder> messageBoxRecorder{nullptr};
std::atomic<bool> messageBoxDialogs{true};
std::atomic<MessageBoxDialog> messageBoxDialog{nullptr};
}  // namespace

void ShowMessageBox(std::string_view text, std::string_view caption) {
  // A recorder takes the message alone: no stderr line and no dialog.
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

bool IsWebAddress(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if ((scheme != "http" && scheme != "https") || url.find("://") != scheme.size() || HasControlCharacter(url)) {
    LogVerbose(Where() + ": not an http or https URL: " + Printable(url));
    return false;
  }
  return true;
}

}  // namespace lumacast::launcher
