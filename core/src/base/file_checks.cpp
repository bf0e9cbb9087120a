#include "file_checks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

namespace pelu::core {

int64_t modifiedNs(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return modifiedNs(st);
}

QString writeTrialError(const QString& folder)
{
    QTemporaryFile trial(QDir(folder).filePath(QStringLiteral(".pelu-write-test-XXXXXX")));
    if (!trial.open() || trial.write("x", 1) != 1 || !trial.flush())
        return trial.errorString();
    return {};
}

} // namespace pelu::core
