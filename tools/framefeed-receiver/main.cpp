// framefeed-receiver: the receiving end of a Framefeed sender. Creates the
// mutex, the sent event and the shared block under a base name and index,
// asks for frames through the want event, reads each frame as it arrives and
// reports the frame rate and the frames it missed (gaps in the senders' user
// byte, which the stand-in player counts up per frame).
//
//   framefeed-receiver [options]
//     --name BASE       base name of the objects (default Framefeed)
//     --index N         index (default 0; above 99 counts as 99)
//     --size BYTES      size of the shared block (default 20 + 66355200, the most)
//     --frames N        stop after N frames
//     --seconds S       stop after S seconds
//     --idle S          stop when no frame came for S seconds after the first one
//     --bmp DIR         write frames as DIR\frame_NNNNNN.bmp
//     --bmp-every K     only every K-th frame (default 1)
//     --dump DIR        write each block (header and data) as DIR\frame_NNNNNN.bin
//     --want-every K    signal the want event at start and after every K-th frame
//                       (default 1; 0 never)
//     --commands        read commands from standard input: "want" signals the
//                       want event (answers "wanted"), "quit" stops
//     --verbose         one line per frame
// Exit status: 0 after a run, 1 when the objects cannot be made (another
// receiver holds the name), 2 for a usage error.
#include <iostream>
#include <optional>

#include "receiver.h"

int main(int argc, char** argv) {
  namespace receiver = framefeed_receiver;
  const std::optional<receiver::Options> options = receiver::ParseOptions(argc, argv, std::cerr);
  if (!options) return receiver::kExitUsage;
  return receiver::Report(receiver::Run(*options));
}
