/*
 * Opens files and shows them in a file manager by way of D-Bus services and the xdg-open program.
 * The operations are coroutines: they suspend while a process runs or a bus call is pending, so
 * they need a running Qt event loop to resume. An open request goes to xdg-open, or to the desktop
 * portal when the type is the wildcard; a reveal request tries the file manager service first and
 * falls back to xdg-open. The launcher in use sits in a mutex-guarded slot, where setInstance()
 * can replace it.
 */
#include "foundation/platform/file_launcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <qcoro/qcorosignal.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace pelu {

namespace {

// Guards slot(); both instance() and setInstance() take it before they touch the pointer.
std::mutex& slotMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<FileLauncher>& slot()
{
    static std::shared_ptr<FileLauncher> launcher;
    return launcher;
}

// QProcess::stateChanged is a private signal: a queued qCoro() wait on it binds its tag argument
// from a null pointer. This relay's signal carries nothing.
class StateRelay : public QObject {
    Q_OBJECT
signals:
    void changed();
};

struct ProcessResult {
    // Stands until a real exit code is known.
    int exitCode = -1;
    QString stderrText;
};

// Runs a program without a shell and awaits its exit.
QCoro::Task<ProcessResult> runProgram(QString program, QStringList arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Only standard error is kept, as the text for the answer; other output is discarded.
    process.setStandardOutputFile(QProcess::nullDevice());
    StateRelay relay;
    // Connected before start(), so the relay is in place for the first state change.
    QObject::connect(&process, &QProcess::stateChanged, &relay, &StateRelay::changed);
    process.start();
    // Starting, running, not running: follow the states until the end.
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(&relay, &StateRelay::changed);
    // A program that never started is also NotRunning, so the loop above ends for it too; the
    // error tells the cases apart.
    if (process.error() == QProcess::FailedToStart) {
        throw PlatformError(QStringLiteral("FailedToStart"), program + QStringLiteral(": ") + process.errorString());
    }
    if (process.exitStatus() != QProcess::NormalExit) {
        throw PlatformError(QStringLiteral("Crashed"), program + QStringLiteral(" crashed"));
    }
    // A non-zero exit code is a normal result here, not an exception; the caller decides what it
    // means.
    co_return ProcessResult{process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError()).trimmed()};
}

// Builds the portal's OpenFile call for `path`. On failure it fills *error and returns an empty
// message; *error is not touched on success, so the caller must pass it in empty.
QDBusMessage portalOpenFileCall(const QString& path, QString* error)
{
    // The portal receives an open descriptor, not a path. O_CLOEXEC keeps it from being inherited
    // by programs this process starts.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return {};
    }
    // QDBusUnixFileDescriptor holds its own duplicate, so the original is closed right away and
    // the message keeps a valid one.
    QDBusUnixFileDescriptor descriptor(fd);
    ::close(fd);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.OpenURI"), QStringLiteral("OpenFile"));
    QVariantMap options;
    options.insert(QStringLiteral("ask"), true);
    call << QString() << QVariant::fromValue(descriptor) << options;
    return call;
}

QDBusMessage fileManagerCall(const QString& path, bool asFolder)
{
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"),
        asFolder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    return call;
}

// The reply of a session-bus call; an error message when the call could not even be sent.
QCoro::Task<QDBusMessage> callSessionBus(QDBusMessage call)
{
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call);
    // A call that could not be sent is finished already, and its error is returned without
    // suspending.
    if (!pending.isFinished()) {
        QDBusPendingCallWatcher watcher(pending);
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    co_return pending.reply();
}

QString xdgOpen()
{
    return QStringLiteral("xdg-open");
}

bool isAnyType(const QString& type)
{
    return type == QLatin1String("*/*");
}

[[noreturn]] void throwPortalError(const QDBusMessage& reply)
{
    // A missing portal gets its own exception type, so callers can tell it from a portal that
    // refused the request.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
        throw MissingPlatformService("no desktop portal on the session bus");
    }
    throw PlatformError(reply.errorName(), reply.errorMessage());
}

[[noreturn]] void throwNoShareSheet()
{
    throw MissingPlatformService("no share sheet on this desktop");
}

} // namespace

// The launcher is made on first use, and again after setInstance() was given null. The slot owns
// it: the reference outlives a later setInstance() only if someone else holds the shared pointer.
FileLauncher& FileLauncher::instance()
{
    std::lock_guard lock(slotMutex());
    if (!slot())
        slot() = std::make_shared<SystemFileLauncher>();
    return *slot();
}

void FileLauncher::setInstance(std::shared_ptr<FileLauncher> launcher)
{
    std::lock_guard lock(slotMutex());
    slot() = std::move(launcher);
}

QCoro::Task<OpenFileAnswer> SystemFileLauncher::openWithType(QString path, QString mimeType)
{
    // A concrete type goes to xdg-open, which is given the path alone; mimeType only selects the
    // route.
    if (!isAnyType(mimeType)) {
        const QStringList arguments{path};
        const ProcessResult result = co_await runProgram(xdgOpen(), arguments);
        co_return OpenFileAnswer{result.exitCode, result.stderrText};
    }
    // The portal asks the user which application should open the file.
    QString openError;
    const QDBusMessage call = portalOpenFileCall(path, &openError);
    // The file could not be opened for reading, so the portal is not called and the system's error
    // text is the answer.
    if (!openError.isEmpty())
        co_return OpenFileAnswer{-1, openError};
    const QDBusMessage reply = co_await callSessionBus(call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        throwPortalError(reply);
    // Given once the portal has replied to the call; the user's choice in its dialog is not
    // awaited.
    co_return OpenFileAnswer{OpenFileAnswer::kOpened, QString()};
}

QCoro::Task<void> SystemFileLauncher::share(QString path, QString subject)
{
    Q_UNUSED(path);
    Q_UNUSED(subject);
    // The co_return below is never reached, but it makes this function a coroutine, so the
    // exception arrives through the awaited task and not at the call itself.
    throwNoShareSheet();
    co_return;
}

QCoro::Task<RevealAnswer> SystemFileLauncher::reveal(QString path, bool asFolder)
{
    const QDBusMessage call = fileManagerCall(path, asFolder);
    const QDBusMessage reply = co_await callSessionBus(call);
    // Any other reply leads to the fallback, whatever the error was.
    if (reply.type() == QDBusMessage::ReplyMessage)
        co_return RevealAnswer{true, 0};
    // Without a file manager service: open the folder itself.
    const QString folder = asFolder ? path : QFileInfo(path).absolutePath();
    // For the file "/tmp/a.txt" this opens "/tmp", without the file being selected.
    const QStringList arguments{folder};
    const ProcessResult result = co_await runProgram(xdgOpen(), arguments);
    co_return RevealAnswer{result.exitCode == 0, result.exitCode};
}

} // namespace pelu

#include "file_launcher.moc"
