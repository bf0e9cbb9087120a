/*
 * Names part files and finds a recorded file again by its identity rather than by its path alone.
 * The part path is tried first, and the final path only when the part is not there.
 */
#include "part_files.h"

#include <cerrno>

namespace pelu::core::part_files {
namespace {

constexpr qsizetype kMaxNameBytes = 255;

} // namespace

QString name(const QString& fileName, uint64_t transferId, uint64_t fileId)
{
    // The limit is counted in UTF-8 bytes, not characters: the suffix takes 10, so a file name of
    // up to 245 bytes keeps its own name.
    if (fileName.toUtf8().size() + kSuffixBytes <= kMaxNameBytes)
        return fileName + QLatin1String(kSuffix);
    return QStringLiteral(".%1-%2%3").arg(transferId).arg(fileId).arg(QLatin1String(kSuffix));
}

QString otherName(uint64_t transferId, uint64_t fileId, int attempt)
{
    return QStringLiteral(".%1-%2-%3%4").arg(transferId).arg(fileId).arg(attempt).arg(QLatin1String(kSuffix));
}

bool isPartName(const QString& fileName)
{
    return fileName.endsWith(QLatin1String(kSuffix));
}

bool isFile(const QString& path, const FileIdentity& identity)
{
    if (path.isEmpty() || !identity.known())
        return false;
    const auto found = identityAt(path);
    return found && identity.matches(*found);
}

Located locate(const QString& partPath, const QString& finalPath, uint64_t size, bool placing,
               const std::function<bool(const FileIdentity&)>& mine)
{
    Located out;
    if (!partPath.isEmpty()) {
        int error = 0;
        uint64_t bytes = 0;
        const auto atPart = identityAt(partPath, &error, &bytes);
        if (atPart && mine(*atPart))
            return {Located::Where::AtPart, *atPart, bytes, 0};
        // A missing path, or something there that is not a regular file (error 0), is no failure
        // to look.
        if (!atPart && error != 0 && error != ENOENT && error != ENOTDIR)
            out.error = error;
    }
    // Placed by the transfer, the records not yet saying so.
    uint64_t bytes = 0;
    const auto atFinal = finalPath.isEmpty() ? std::nullopt : identityAt(finalPath, nullptr, &bytes);
    // After a failed look at the part path, the final path is not claimed, since the part may
    // still exist.
    if (out.error == 0 && atFinal && (placing || !atFinal->byName()) && mine(*atFinal) && bytes == size)
        return {Located::Where::Placed, *atFinal, bytes, 0};
    return out;
}

} // namespace pelu::core::part_files
