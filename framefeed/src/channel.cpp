/*
 * Derives and opens the named objects that one sender shares with its receiver. InitChannel runs
 * once per instance to build the four names and the want event's security descriptor.
 * ConnectChannel is then called before each send and returns at once while a view is mapped. The
 * SID, ACL and descriptor all live inside the FrameChannel, so securityAttributes is valid only as
 * long as the channel. CloseChannel undoes ConnectChannel and leaves the channel able to connect
 * again.
 */
#include "channel.h"

#include "framefeed/frame_block.h"
#include "framefeed/framefeed.h"

namespace framefeed {
namespace {

// The receiver may run under another account, so any account may wait on the
// want event and signal it; nobody is granted more than that.
constexpr DWORD kWantEventAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;

// Builds a DACL with a single allow entry for the Everyone SID that grants only kWantEventAccess.
// The SID is stored in everyoneSid and the ACL in the 128-byte dacl buffer.
bool BuildWantEventSecurity(FrameChannel& channel) {
  DWORD sidSize = sizeof channel.everyoneSid;
  // sidSize is in and out: the buffer's size going in, the bytes used coming out.
  if (!CreateWellKnownSid(WinWorldSid, nullptr, channel.everyoneSid, &sidSize)) return false;
  auto* acl = reinterpret_cast<ACL*>(channel.dacl);
  if (!InitializeAcl(acl, sizeof channel.dacl, ACL_REVISION)) return false;
  if (!AddAccessAllowedAce(acl, ACL_REVISION, kWantEventAccess, channel.everyoneSid)) return false;
  if (!InitializeSecurityDescriptor(&channel.securityDescriptor, SECURITY_DESCRIPTOR_REVISION))
    return false;
  // TRUE marks the DACL as present, so only the rights it lists are granted.
  if (!SetSecurityDescriptorDacl(&channel.securityDescriptor, TRUE, acl, FALSE)) return false;
  channel.securityAttributes.nLength = sizeof channel.securityAttributes;
  channel.securityAttributes.lpSecurityDescriptor = &channel.securityDescriptor;
  channel.securityAttributes.bInheritHandle = FALSE;
  return true;
}

// Addressable bytes from `view` to the end of its mapped region.
std::size_t MappedSize(void* view) {
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof info) != sizeof info) return 0;
  const auto* base = static_cast<const unsigned char*>(info.BaseAddress);
  // RegionSize counts from the region's base, so the view's offset inside the region is
  // subtracted. A view at the base gives the whole region.
  return info.RegionSize - static_cast<std::size_t>(static_cast<const unsigned char*>(view) - base);
}

}  // namespace

bool InitChannel(FrameChannel& channel, const char* baseName, int index) {
  channel.mutexName = ObjectName(baseName, "Mutex", index);
  channel.wantName = ObjectName(baseName, "Want", index);
  channel.sentName = ObjectName(baseName, "Sent", index);
  channel.dataName = ObjectName(baseName, "Data", index);
  return BuildWantEventSecurity(channel);
}

int ConnectChannel(FrameChannel& channel) {
  // Already connected: handles and view are kept between calls.
  if (channel.view != nullptr) return 0;
  if (channel.mutex == nullptr) {
    channel.mutex = OpenMutexA(SYNCHRONIZE, FALSE, channel.mutexName.c_str());
    if (channel.mutex == nullptr) return kNoMutex;
  }
  // WAIT_ABANDONED still grants ownership and carries on; only WAIT_FAILED stops here. Every
  // failure below releases the mutex before returning.
  if (WaitForSingleObject(channel.mutex, INFINITE) == WAIT_FAILED) return kNoMutex;
  if (channel.wantEvent == nullptr) {
    // Asking only for the rights the descriptor grants lets this also open an
    // event another sender created with the same descriptor.
    channel.wantEvent = CreateEventExA(&channel.securityAttributes, channel.wantName.c_str(), 0,
                                       kWantEventAccess);
    if (channel.wantEvent == nullptr) {
      ReleaseMutex(channel.mutex);
      return kNoWantEvent;
    }
  }
  if (channel.sentEvent == nullptr) {
    // Only the right to set the event is requested, which is all SendTexture uses it for.
    channel.sentEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, channel.sentName.c_str());
    if (channel.sentEvent == nullptr) {
      ReleaseMutex(channel.mutex);
      return kNoSentEvent;
    }
  }
  if (channel.mapping == nullptr) {
    channel.mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, channel.dataName.c_str());
    if (channel.mapping == nullptr) {
      ReleaseMutex(channel.mutex);
      return kNoSharedBlock;
    }
  }
  // A size of zero maps the whole object from offset zero.
  void* view = MapViewOfFile(channel.mapping, FILE_MAP_WRITE, 0, 0, 0);
  // Released before the view is checked, so no later return keeps the mutex held.
  ReleaseMutex(channel.mutex);
  if (view == nullptr) return kMappingFailed;
  const std::size_t size = MappedSize(view);
  // A block too small for even the header cannot take a frame. The handles stay open, so the next
  // call only retries the mapping.
  if (size < kFrameHeaderSize) {
    UnmapViewOfFile(view);
    return kMappingFailed;
  }
  channel.view = view;
  // SendTexture refuses any frame whose data is larger than viewSize minus the header.
  channel.viewSize = size;
  return 0;
}

void CloseChannel(FrameChannel& channel) {
  if (channel.view != nullptr) UnmapViewOfFile(channel.view);
  channel.view = nullptr;
  channel.viewSize = 0;
  // The four handles are closed and nulled alike. The names and descriptor stay, so ConnectChannel
  // can run again without InitChannel.
  for (HANDLE* h : {&channel.mutex, &channel.wantEvent, &channel.sentEvent, &channel.mapping}) {
    if (*h != nullptr) CloseHandle(*h);
    *h = nullptr;
  }
}

}  // namespace framefeed
