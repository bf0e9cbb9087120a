// Every transfer control a side sends is built here.
#pragma once

#include <cstdint>

#include "wire/peer.pb.h"

namespace pelu::core {

// A control of the transfer the sender knows as `wireId`, from the receiver or the sender; the
// receiver names its own id of the transfer (`receiverId`) in each of its controls.
pelu_wire::Frame controlFrame(uint64_t wireId, pelu_wire::TransferControl::Action action, bool fromReceiver,
                              uint64_t receiverId = 0);

} // namespace pelu::core
