/*
 * Opens local files, shows them in the file manager, and reads sizes, counts and preview data off
 * receive records. openFile() steps down from the detected type to the generic one and then to
 * sharing, looking before each step whether the file is still there. revealInFileManager() keeps
 * its file system queries off the calling thread and reduces what happened to success, a missing
 * path or failure. Failures of the launcher are caught and logged here, so callers see a result or
 * a toast instead of an exception.
 */
#include "files/preview_actions.h"

#include <cerrno>

#include <QFile>
#include <QFileInfo>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "files/preview_facade.h"
#include "files/thumbnail_codec.h"
#include "foundation/app_logger.h"
#include "foundation/exception_text.h"
#include "foundation/toast_sink.h"
#include "i18n/translations.h"

#include <sys/stat.h>

namespace pelu {

namespace {

constexpr int kToastMs = 2000;

// The screen is still shown: alive and, when it says so, visible.
bool stillShown(const QPointer<QObject>& context, bool hadContext)
{
    // Without a screen at the start nothing can have been closed, so messages are allowed. The
    // flag is needed because a null pointer alone cannot tell this case from a screen destroyed in
    // the meantime.
    if (!hadContext)
        return true;
    if (!context)
        return false;
    // An object without such a property gives an invalid value and counts as visible.
    const QVariant visible = context->property("visible");
    return !visible.isValid() || visible.toBool();
}

} // namespace

bool PreviewActionDispatcher::_isFileAvailable(const QString& path)
{
    // isFile() is false for a folder, so a folder is treated as missing here too.
    const QFileInfo info(path);
    if (info.isFile())
        return true;
    logger().debug(QStringLiteral("[PreviewAction] local file missing, path=") + path);
    return false;
}

void PreviewActionDispatcher::_showMissingFileToast()
{
    ToastSink::show(t().transferPreview().missingFile(), ToastSinkKind::error, kToastMs);
}

void PreviewActionDispatcher::_showOpenFileErrorToast()
{
    ToastSink::show(t().openFile().openFailed(), ToastSinkKind::error, kToastMs);
}

// Turns each outcome into a value: an answer, which may itself say that nothing was opened, or
// nullopt after an exception. openFile() can therefore go on to its next step without a try block,
// but has to check both levels.
QCoro::Task<std::optional<OpenFileAnswer>> PreviewActionDispatcher::_openWithType(QString path, QString type)
{
    const QString where = QStringLiteral("path=") + path + QStringLiteral(", type=") + type;
    try {
        const OpenFileAnswer answer = co_await FileLauncher::instance().openWithType(path, type);
        if (!answer.opened()) {
            logger().warn(QStringLiteral("[PreviewAction] open file failed, ") + where + QStringLiteral(", result=") +
                          QString::number(answer.kind) + QStringLiteral(", message=") + answer.message);
        }
        co_return answer;
    } catch (const PlatformError& e) {
        logger().warn(QStringLiteral("[PreviewAction] open file platform exception, ") + where +
                          QStringLiteral(", code=") + e.code + QStringLiteral(", message=") + e.message,
                      e.message);
    } catch (const MissingPlatformService& e) {
        logger().warn(QStringLiteral("[PreviewAction] file opening service unavailable, path=") + path +
                          QStringLiteral("; restart the application fully"),
                      QString::fromUtf8(e.what()));
    } catch (...) {
        logger().warn(QStringLiteral("[PreviewAction] open file unexpected error, ") + where,
                      exceptionText(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<bool> PreviewActionDispatcher::_shareAsFallback(QString path)
{
    try {
        co_await FileLauncher::instance().share(path, t().openFile().shareSubject());
        // True means only that the call did not throw; no answer is examined.
        co_return true;
    } catch (...) {
        logger().warn(QStringLiteral("[PreviewAction] open file fallback share failed, path=") + path,
                      exceptionText(std::current_exception()));
    }
    co_return false;
}

QCoro::Task<void> PreviewActionDispatcher::openFile(QString path, QObject* context)
{
    const bool hadContext = context != nullptr;
    // The screen may be destroyed while one of the awaits below is pending, so it is held by a
    // guarded pointer from before the first of them and looked at again before each toast.
    const QPointer<QObject> screen(context);
    auto missing = [&] {
        if (stillShown(screen, hadContext))
            _showMissingFileToast();
    };
    if (!_isFileAvailable(path)) {
        missing();
        co_return;
    }
    QString type = thumbnail_codec::mimeTypeForName(path);
    if (type.isEmpty())
        type = QStringLiteral("*/*");
    const auto first = co_await _openWithType(path, type);
    if (first && first->opened())
        co_return;
    // The failure may come from the file having vanished during the attempt; the user is then told
    // so, and no other way of opening is tried.
    if (!_isFileAvailable(path)) {
        missing();
        co_return;
    }
    const auto generic = co_await _openWithType(path, QStringLiteral("*/*"));
    // Opening by the generic type succeeded, which the user is told because the detected type did
    // not work.
    if (generic && generic->opened()) {
        if (stillShown(screen, hadContext)) {
            ToastSink::show(t().openFile().fallbackToGeneric(), ToastSinkKind::info, kToastMs);
        }
        co_return;
    }
    if (!_isFileAvailable(path)) {
        missing();
        co_return;
    }
    const bool shared = co_await _shareAsFallback(path);
    // Sharing may have taken a while, so the screen is checked once more; if it is gone, neither
    // the success nor the error toast appears.
    if (!stillShown(screen, hadContext))
        co_return;
    if (shared) {
        ToastSink::show(t().openFile().sharePanelOpened(), ToastSinkKind::info, kToastMs);
    } else {
        _showOpenFileErrorToast();
    }
}

QCoro::Task<void> PreviewActionDispatcher::openFileEntry(QObject* context, PreviewEntry entry)
{
    // An entry without a local path is only logged; the tap gives no toast.
    if (entry.localPath.isEmpty()) {
        logger().info(QStringLiteral("[PreviewAction] ignore file tap (empty local path), fileId=") +
                      QString::number(entry.fileId));
        co_return;
    }
    co_await openFile(entry.localPath, context);
}

QString desktopFileRevealResultText(DesktopFileRevealResult result)
{
    switch (result) {
    case DesktopFileRevealResult::success: return QStringLiteral("DesktopFileRevealResult.success");
    case DesktopFileRevealResult::missingPath: return QStringLiteral("DesktopFileRevealResult.missingPath");
    // Leaves the switch for the last return, which also covers a value outside the enumeration.
    case DesktopFileRevealResult::failed: break;
    }
    return QStringLiteral("DesktopFileRevealResult.failed");
}

namespace {

// True only when the file system says nothing is there (links followed); an error while
// asking, such as a loop of links or a name that is too long, counts as not missing.
bool pathIsMissingNow(QString path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return false;
    // ENOTDIR means that a parent in the path is no folder, as in a.txt/b where a.txt is a plain
    // file, so nothing can exist there.
    return errno == ENOENT || errno == ENOTDIR;
}

// What a single look at the path found, carried back from the pool thread.
struct PathLook {
    bool exists = false;
    bool isDir = false;
};

} // namespace

QCoro::Task<bool> DesktopFileRevealHelper::_pathIsMissing(QString path)
{
    // stat() may block on a slow disk, so it runs on a pool thread with its own copy of the path.
    QFuture<bool> check = QtConcurrent::run(pathIsMissingNow, path);
    co_return co_await check;
}

QCoro::Task<DesktopFileRevealResult> DesktopFileRevealHelper::revealInFileManager(QString path,
                                                                                  bool pathIsDirectoryHint)
{
    if (path.isEmpty())
        co_return DesktopFileRevealResult::missingPath;
    // What the path is, asked off the event loop (a slow or unreachable disk may take long).
    QFuture<PathLook> looking = QtConcurrent::run([path] {
        const QFileInfo info(path);
        return PathLook{info.exists(), info.isDir()};
    });
    const PathLook look = co_await looking;
    if (!look.exists)
        co_return DesktopFileRevealResult::missingPath;
    // The hint can only add to what was found: a real folder is shown as a folder even when the
    // hint is false.
    const bool asFolder = look.isDir || pathIsDirectoryHint;
    // co_await is not allowed in a catch handler, so the handler only stores the text and the
    // second look at the path follows after the try block.
    std::optional<QString> thrown;
    try {
        const RevealAnswer answer = co_await FileLauncher::instance().reveal(path, asFolder);
        // Looks again after the command, to tell a path that vanished in the meantime from a file
        // manager that failed. A reported success still wins over a missing path.
        const bool missing = co_await _pathIsMissing(path);
        if (answer.succeeded)
            co_return DesktopFileRevealResult::success;
#ifdef Q_OS_WIN
        // explorer answers 1 also when it showed the path.
        if (answer.exitCode == 1 && !missing)
            co_return DesktopFileRevealResult::success;
#endif
        if (missing)
            co_return DesktopFileRevealResult::missingPath;
        logger().warn(QStringLiteral("[DesktopFileReveal] file manager command failed, path=") + path +
                      QStringLiteral(", exitCode=") + QString::number(answer.exitCode));
        co_return DesktopFileRevealResult::failed;
    } catch (...) {
        thrown = exceptionText(std::current_exception());
    }
    const bool missing = co_await _pathIsMissing(path);
    if (missing)
        co_return DesktopFileRevealResult::missingPath;
    // Each way through the try block returns, so this point is reached only from the handler and
    // thrown is set.
    logger().warn(QStringLiteral("[DesktopFileReveal] file manager command threw, path=") + path, *thrown);
    co_return DesktopFileRevealResult::failed;
}

// Picks the largest unit that the size reaches, in steps of 1024, with one decimal above bytes:
// 1023 gives "1023 B", 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". GB is the last unit, so
// 2048 times 1 GB reads "2048.0 GB".
QString ReceiveRecordHelper::formatFileSize(int64_t bytes)
{
    constexpr double kb = 1024.0, mb = 1024.0 * 1024.0, gb = 1024.0 * 1024.0 * 1024.0;
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return QString::number(double(bytes) / kb, 'f', 1) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return QString::number(double(bytes) / mb, 'f', 1) + QStringLiteral(" MB");
    return QString::number(double(bytes) / gb, 'f', 1) + QStringLiteral(" GB");
}

uint64_t ReceiveRecordHelper::calculateTotalSize(const core2host_entity::ReceiveRecord& record)
{
    // Presence is tested, not the value, so a recorded total of 0 is returned as it is and the
    // items are not added up.
    if (record.has_totalsize())
        return record.totalsize();
    uint64_t total = 0;
    for (const auto& node : record.transferitemcontext().transferitemnodelist()) {
        if (node.transferitemnodetype() == core2host_entity::TRANSFER_ITEM_NODE_TYPE_FILE) {
            total += node.filenode().filesize();
        } else if (node.transferitemnodetype() == core2host_entity::TRANSFER_ITEM_NODE_TYPE_DIRECTORY) {
            // A folder brings its own total, so its contents are not walked. Nodes of other types
            // add nothing.
            total += node.dirnode().totalfilesize();
        }
    }
    return total;
}

uint64_t ReceiveRecordHelper::calculateTopLevelItemCount(const core2host_entity::ReceiveRecord& record)
{
    // Widening the first count makes the whole sum run in 64 bits.
    return uint64_t(record.mediacount()) + record.filecount() + record.directorycount();
}

PreviewDataPtr ReceiveRecordHelper::getPreviewData(const core2host_entity::ReceiveRecord& record)
{
    // Built on the first call, used again by later ones and never deleted, so it cannot be torn
    // down before a late caller at exit.
    static PreviewFacade* facade = new PreviewFacade;
    return facade->buildForReceive(record);
}

} // namespace pelu
