/*
 * Writes the bytes to a temporary file in the target's folder, flushes them to disk and then
 * places it under its final name. Until that succeeds, auto-removal deletes the temporary file on
 * each early return.
 */
#include "file_placement.h"

#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryFile>

#include "common/no_replace_file.h"

namespace pelu::core::file_placement {

bool writeNewFile(const QString& path, const std::string& bytes, const QString& tempPrefix)
{
    QTemporaryFile temp(QFileInfo(path).absolutePath() + QLatin1Char('/') + tempPrefix + QStringLiteral("XXXXXX"));
    if (!temp.open() || temp.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !temp.flush() ||
        ::fdatasync(temp.handle()) != 0)
        return false;
    if (no_replace_file::place(temp.fileName(), path) != 0)
        return false;
    temp.setAutoRemove(false);
    return true;
}

} // namespace pelu::core::file_placement
