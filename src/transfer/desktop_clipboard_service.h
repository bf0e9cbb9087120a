#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace pelu {

// What a paste brings: the copied files and the clipboard text.
struct ClipboardPastePayload {
    QStringList filePaths;
    QString text;
    friend bool operator==(const ClipboardPastePayload&, const ClipboardPastePayload&) = default;
};

class DesktopClipboardService {
public:
    virtual ~DesktopClipboardService() = default;
    // Never fails: what cannot be read is empty.
    virtual QCoro::Task<ClipboardPastePayload> readClipboardPayload() const = 0;
};

// The system clipboard. The data reader answers the clipboard's bytes for a MIME type (none
// when the clipboard has no such format); tests hand in their own.
class SystemDesktopClipboardService final : public DesktopClipboardService {
public:
    using DataReader = std::function<std::optional<QByteArray>(const QString& mimeType)>;

    SystemDesktopClipboardService();
    explicit SystemDesktopClipboardService(DataReader reader);

    static const SystemDesktopClipboardService& instance();

    QCoro::Task<ClipboardPastePayload> readClipboardPayload() const override;

    // Trimmed, without empty entries and repeats, in order.
    QStringList _readFilePaths() const;
    QString _readText() const;
    // The local paths of a file manager's copied-files list: the lines after its "copy" or
    // "cut" line. Other URIs and file URIs of other hosts are left out.
    static QStringList _gnomeCopiedFilePaths(const QByteArray& data);
    // The local paths of a text/uri-list (comment lines left out).
    static QStringList _uriListPaths(const QByteArray& data);

private:
    DataReader reader_;
};

// The system clipboard's bytes of a MIME type; none when it has no such format.
std::optional<QByteArray> _defaultClipboardDataReader(const QString& mimeType);

} // namespace pelu
