/*
 * Translates the visual kind of a row into the enum QML reads, by name and not by number, with
 * file as the fallback.
 */
#include "files/desktop_transfer_file_kind.h"

namespace pelu {

DesktopTransferFileKind toDesktopTransferFileKind(TransferFileVisualKind kind)
{
    switch (kind) {
    case TransferFileVisualKind::directory: return DesktopTransferFileKind::directory;
    case TransferFileVisualKind::image: return DesktopTransferFileKind::image;
    case TransferFileVisualKind::video: return DesktopTransferFileKind::video;
    case TransferFileVisualKind::file: break;
    }
    return DesktopTransferFileKind::file;
}

} // namespace pelu
