#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "files/file_types.h"

namespace pelu {

namespace DesktopTransferFileKindNs {
Q_NAMESPACE
QML_NAMED_ELEMENT(DesktopTransferFileKind)
enum DesktopTransferFileKind { directory = 0, image = 1, video = 2, file = 3 };
// The same values for QML, which reads enum values only when capitalised.
enum Kind { Directory = directory, Image = image, Video = video, File = file };
Q_ENUM_NS(Kind)
} // namespace DesktopTransferFileKindNs
using DesktopTransferFileKind = DesktopTransferFileKindNs::DesktopTransferFileKind;

// Value for value from the visual kind of a row.
DesktopTransferFileKind toDesktopTransferFileKind(TransferFileVisualKind kind);

} // namespace pelu
