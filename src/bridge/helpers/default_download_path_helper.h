#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pelu {

// The folder for received files when the user has not chosen one.
class DefaultDownloadPathHelper {
public:
    DefaultDownloadPathHelper() = delete;

    // The user's Downloads folder when it exists (or can be made) and takes a file; otherwise
    // <documents>/downloads, created if missing. Throws std::runtime_error when neither works.
    static QCoro::Task<QString> resolveDefaultDownloadPath();
    // Creates the folder and writes, flushes and deletes a probe file in it. Never throws.
    static QCoro::Task<bool> _isWritableDirectory(QString path);
};

} // namespace pelu
