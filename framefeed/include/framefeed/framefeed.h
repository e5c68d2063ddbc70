// Framefeed: hands textures rendered by the player to a receiver process
// through named kernel objects and a named shared block (frame_block.h).
// The player loads Framefeed.dll and calls these plain C exports; a host
// looking them up by name can use the function types below.
#pragma once

#include <cstdint>

struct ID3D11Texture2D;

namespace framefeed {

// What CaptureSendTexture returns.
enum Result : int {
  kDeliveredWanted = 0,    // delivered; the receiver had asked for a frame (request consumed)
  kDelivered = 1,          // delivered; no request was pending
  kNoMutex = 3,            // the receiver's mutex could not be opened
  kNoWantEvent = 4,        // the want event could not be created
  kNoSentEvent = 5,        // the receiver's sent event could not be opened
  kNoSharedBlock = 6,      // the receiver's shared block could not be opened
  kMappingFailed = 7,      // mapping the block failed, or it is too small for the frame
  kNoDevice = 100,         // no Direct3D 11 device reported, or it has no immediate context
  kNullArgument = 101,     // instance or texture is null
  kFrameTooLarge = 102,    // the frame's data size exceeds kMaxFrameDataSize
  kUnsupportedFormat = 103,
  kReadBackFailed = 104,   // empty texture, or the staging copy could not be created or mapped
};

}  // namespace framefeed

struct CaptureInstance;

using UnitySetGraphicsDeviceFn = void (*)(void* device, int deviceType, int eventType);
using CaptureCreateInstanceFn = CaptureInstance* (*)(const char* baseName, int index);
using CaptureDeleteInstanceFn = void (*)(CaptureInstance* instance);
using CaptureSendTextureFn = int (*)(CaptureInstance* instance, ID3D11Texture2D* texture,
                                     bool doubleBuffered, int userByte,
                                     std::uint8_t floatVariant);
