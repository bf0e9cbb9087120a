#pragma once

#include <memory>
#include <stdexcept>

#include <QString>
#include <qcoro/qcorotask.h>

namespace pelu {

// The opener's answer: kind 0 means the file was opened; otherwise the kind names why not.
struct OpenFileAnswer {
    static constexpr int kOpened = 0;
    int kind = kOpened;
    QString message;
    bool opened() const { return kind == kOpened; }
};

// The file manager's answer to a reveal.
struct RevealAnswer {
    bool succeeded = false;
    int exitCode = 0; // of the command run, when one ran
};

// An error the platform reports with a code and a message.
struct PlatformError : std::runtime_error {
    PlatformError(QString errorCode, QString errorMessage)
        : std::runtime_error(errorMessage.toStdString()), code(std::move(errorCode)), message(std::move(errorMessage))
    {
    }
    QString code;
    QString message;
};

// The opening service is not available in this run.
struct MissingPlatformService : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Opening files with their applications, the share sheet and the file manager.
class FileLauncher {
public:
    virtual ~FileLauncher() = default;

    // Opens the file with the application for `mimeType`; "*/*" lets the user choose one.
    // Throws PlatformError or MissingPlatformService.
    virtual QCoro::Task<OpenFileAnswer> openWithType(QString path, QString mimeType) = 0;
    // Offers the file to the system share sheet; throws when there is none or it failed.
    virtual QCoro::Task<void> share(QString path, QString subject) = 0;
    // Shows a folder (asFolder) or a file selected in its folder. Throws when the file
    // manager cannot be run at all.
    virtual QCoro::Task<RevealAnswer> reveal(QString path, bool asFolder) = 0;

    static FileLauncher& instance();
    // Replaces the current launcher; null restores the system one.
    static void setInstance(std::shared_ptr<FileLauncher> launcher);
};

// Linux: xdg-open for a known type, the desktop portal's chooser for "*/*", no share sheet;
// the file manager over org.freedesktop.FileManager1, else xdg-open on the folder.
class SystemFileLauncher : public FileLauncher {
public:
    QCoro::Task<OpenFileAnswer> openWithType(QString path, QString mimeType) override;
    QCoro::Task<void> share(QString path, QString subject) override;
    QCoro::Task<RevealAnswer> reveal(QString path, bool asFolder) override;
};

} // namespace pelu
