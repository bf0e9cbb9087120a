#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include "core2host/entity/record.pb.h"
#include "files/preview_data.h"
#include "foundation/platform/file_launcher.h"

namespace pelu {

class PreviewFacade;

// Opens local files with their applications, falling back to a generic opener and then to the
// share sheet, and tells the user the outcome in a toast.
class PreviewActionDispatcher {
public:
    // `context` is the calling screen: once it is gone (or hidden) no toast is raised. A null
    // context raises toasts.
    static QCoro::Task<void> openFile(QString path, QObject* context);
    static QCoro::Task<void> openFileEntry(QObject* context, PreviewEntry entry);

    static bool _isFileAvailable(const QString& path);
    static QCoro::Task<std::optional<OpenFileAnswer>> _openWithType(QString path, QString type);
    static QCoro::Task<bool> _shareAsFallback(QString path);
    static void _showMissingFileToast();
    static void _showOpenFileErrorToast();
};

enum class DesktopFileRevealResult { success, missingPath, failed };
QString desktopFileRevealResultText(DesktopFileRevealResult result);

// Shows a path in the system file manager: a folder opened, or a file selected in its folder.
class DesktopFileRevealHelper {
public:
    static QCoro::Task<DesktopFileRevealResult> revealInFileManager(QString path, bool pathIsDirectoryHint = false);
    // True only when nothing exists at the path; an error while asking counts as false.
    static QCoro::Task<bool> _pathIsMissing(QString path);
};

// Record arithmetic shared by the incoming prompt and the detail page.
class ReceiveRecordHelper {
public:
    // " B" below 1,024 (also negative), then KB, MB and GB with one decimal.
    static QString formatFileSize(int64_t bytes);
    static uint64_t calculateTotalSize(const core2host_entity::ReceiveRecord& record);
    static uint64_t calculateTopLevelItemCount(const core2host_entity::ReceiveRecord& record);
    // Built by one process-wide facade made on first use.
    static PreviewDataPtr getPreviewData(const core2host_entity::ReceiveRecord& record);
};

} // namespace pelu
