#pragma once

#include <QObject>
#include <QtQml/qqml.h>
#include <QtQml/qqmlregistration.h>

#include "transfer/received_clipboard/clipboard_receive_dialog_layer_state.h"

namespace pelu {

// The received-clipboard state for the QML of its dialog layer.
struct ClipboardReceiveDialogLayerStateForeign {
    Q_GADGET
    QML_FOREIGN(pelu::ClipboardReceiveDialogLayerState)
    QML_NAMED_ELEMENT(ClipboardReceiveDialogLayerState)
};

} // namespace pelu
