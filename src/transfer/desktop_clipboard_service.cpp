/*
 * Reads the clipboard into a payload of local file paths and plain text. Both parts come through
 * the same replaceable reader, which answers the bytes of one format or nothing. File data is
 * split into lines, turned into paths and freed of duplicates; the text is read separately, so a
 * payload can hold both, and a failure in one leaves the other intact.
 */
#include "transfer/desktop_clipboard_service.h"

#include "transfer/transfer_file_ops.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSet>

namespace pelu {

namespace {

const QString kGnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainText = QStringLiteral("text/plain");

QStringList localPathsOfLines(const QList<QByteArray>& lines)
{
    QStringList paths;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Lines starting with "#" are comments in a URI list.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QString path = TransferFileOpsService::_fileUriToLocalPath(line);
        if (!path.isEmpty())
            paths << path;
    }
    return paths;
}

QList<QByteArray> splitLines(const QByteArray& data)
{
    QByteArray normalized = data;
    // The pair is replaced first, so that "\r\n" counts as one line break and not two.
    normalized.replace("\r\n", "\n");
    normalized.replace('\r', '\n');
    return normalized.split('\n');
}

} // namespace

std::optional<QByteArray> _defaultClipboardDataReader(const QString& mimeType)
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // The clipboard needs a QGuiApplication; under a plain core application there is nothing to
    // read.
    if (!app)
        return std::nullopt;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasFormat(mimeType))
        return std::nullopt;
    // Qt decodes the text, and it is passed on as UTF-8, which is what _readText expects.
    if (mimeType == kPlainText)
        return data->text().toUtf8();
    return data->data(mimeType);
}

SystemDesktopClipboardService::SystemDesktopClipboardService() : reader_(_defaultClipboardDataReader) {}

SystemDesktopClipboardService::SystemDesktopClipboardService(DataReader reader) : reader_(std::move(reader)) {}

const SystemDesktopClipboardService& SystemDesktopClipboardService::instance()
{
    static const SystemDesktopClipboardService service;
    return service;
}

QCoro::Task<ClipboardPastePayload> SystemDesktopClipboardService::readClipboardPayload() const
{
    ClipboardPastePayload payload;
    payload.filePaths = _readFilePaths();
    payload.text = _readText();
    co_return payload;
}

QStringList SystemDesktopClipboardService::_readFilePaths() const
{
    QStringList raw;
    try {
        // The presence of the format decides: once the first one is there, the URI list is not
        // consulted, even if no path comes out of it.
        if (const auto copied = reader_(kGnomeCopiedFiles))
            raw = _gnomeCopiedFilePaths(*copied);
        else if (const auto uris = reader_(kUriList))
            raw = _uriListPaths(*uris);
    } catch (...) {
        return {};
    }
    QStringList paths;
    // Keeps the first of equal paths in its place: a, b, a becomes a, b.
    QSet<QString> seen;
    for (const QString& path : std::as_const(raw)) {
        const QString trimmed = path.trimmed();
        if (trimmed.isEmpty() || seen.contains(trimmed))
            continue;
        seen.insert(trimmed);
        paths << trimmed;
    }
    return paths;
}

QString SystemDesktopClipboardService::_readText() const
{
    try {
        const auto text = reader_(kPlainText);
        return text ? QString::fromUtf8(*text).trimmed() : QString();
    } catch (...) {
        return {};
    }
}

QStringList SystemDesktopClipboardService::_gnomeCopiedFilePaths(const QByteArray& data)
{
    QList<QByteArray> lines = splitLines(data);
    // The first line says whether the files were copied or cut; either way they are only read.
    if (!lines.isEmpty()) {
        const QByteArray first = lines.front().trimmed();
        // Removed only when it is one of these words, so data without such a line keeps its first
        // path.
        if (first == "copy" || first == "cut")
            lines.removeFirst();
    }
    return localPathsOfLines(lines);
}

QStringList SystemDesktopClipboardService::_uriListPaths(const QByteArray& data)
{
    return localPathsOfLines(splitLines(data));
}

} // namespace pelu
