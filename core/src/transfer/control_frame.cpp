/*
 * Builds a frame with one transfer control in it; the receiver's own id is set only when the
 * receiver sends and the id is not 0.
 */
#include "control_frame.h"

namespace pelu::core {

pelu_wire::Frame controlFrame(uint64_t wireId, pelu_wire::TransferControl::Action action, bool fromReceiver,
                              uint64_t receiverId)
{
    pelu_wire::Frame frame;
    auto* c = frame.mutable_control();
    c->set_transferid(wireId);
    c->set_action(action);
    c->set_fromreceiver(fromReceiver);
    if (fromReceiver && receiverId != 0)
        c->set_receivertransferid(receiverId);
    return frame;
}

} // namespace pelu::core
