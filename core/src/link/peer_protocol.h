// The version of the peer protocol that a hello announces. It rises with every change of what a
// Continue, a chunk or a hello carries, so that each side knows what the other's messages hold.
#pragma once

#include <cstdint>

namespace pelu::core {

// 2: a file's last chunk carries its digest. 3: a Continue's messages, and the chunks that
// follow one, carry its attempt. 4: a hello names the run of its core.
constexpr uint32_t kPeerProtocolVersion = 4;
// The oldest version whose Continue this side goes through with: an older peer neither sends
// nor heeds the attempt, so the data it would stream is not taken.
constexpr uint32_t kOldestContinueVersion = 3;
// The oldest version that answers a frame naming a transfer it has ended (an offer made again
// among them) with how it ended.
constexpr uint32_t kOldestEndAnswerVersion = 4;

} // namespace pelu::core
