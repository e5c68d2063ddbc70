// The kernel objects shared with one receiver: its mutex, sent event and
// shared block (opened by name), and the want event (created here, or opened
// when it already exists).
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace framefeed {

struct FrameChannel {
  std::string mutexName;
  std::string wantName;
  std::string sentName;
  std::string dataName;
  SECURITY_DESCRIPTOR securityDescriptor{};
  SECURITY_ATTRIBUTES securityAttributes{};
  HANDLE mutex = nullptr;
  HANDLE wantEvent = nullptr;
  HANDLE sentEvent = nullptr;
  HANDLE mapping = nullptr;
  void* view = nullptr;
  // Bytes addressable from `view`, measured when it is mapped: the block's
  // size is the receiver's choice, so every write is checked against it.
  std::size_t viewSize = 0;
  // Storage the descriptor points into; lives as long as the channel.
  alignas(DWORD) unsigned char everyoneSid[SECURITY_MAX_SID_SIZE]{};
  alignas(DWORD) unsigned char dacl[128]{};
};

// Builds the names and the want event's security descriptor. Opens nothing.
// False when the descriptor cannot be built (the channel is then unusable).
bool InitChannel(FrameChannel& channel, const char* baseName, int index);

// Opens whatever is still missing, in order; returns 0 once the view is
// mapped, else the result code of the step that failed. Handles opened
// before a failure stay open so the next call resumes there.
int ConnectChannel(FrameChannel& channel);

void CloseChannel(FrameChannel& channel);

}  // namespace framefeed
