#pragma once

#include "core2host/entity/record.pb.h"
#include "core2host/entity/transfer_model.pb.h"
#include "core2host/ffi.pb.h"
#include "files/preview_data.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace pelu {

class Translations;

// The card a preview section stands in: direction and status of its transfer.
enum class TransferPreviewCardContext {
    sendWaiting,
    sendTransferring,
    sendPaused,
    sendCompleted,
    sendFailed,
    sendCanceled,
    receiveWaiting,
    receiveTransferring,
    receivePaused,
    receiveCompleted,
    receiveFailed,
    receiveCanceled,
};

// Throw std::logic_error ("Unsupported receive transfer status: TRANSFER_STATUS_UNKNOWN") for a
// status no card draws.
TransferPreviewCardContext receiveTransferPreviewCardContext(core2host_entity::TransferStatus status);
TransferPreviewCardContext sendTransferPreviewCardContext(core2host_entity::TransferStatus status);
bool isInProgressContext(TransferPreviewCardContext context);

// Which of the six cards a status draws; none for unknown values.
enum class TransferCardKind { none, pending, transferring, paused, completed, failed, canceled };
TransferCardKind transferCardKind(int status);
QString transferCardKindName(TransferCardKind kind);
// The error line of a row no card draws: "传输实体处于未知状态" for UNKNOWN, "传输实体状态不存在" otherwise.
QString unsupportedCardText(int status);

// The colour role of a tail icon.
enum class TransferStatusColor { waiting, active, success, error, danger };
QString transferStatusColorName(TransferStatusColor color);

// A card control that acts on its transfer.
enum class TransferCardAction {
    none,
    acceptReceive,
    rejectReceive,
    pauseReceive,
    resumeReceive,
    stopReceive,
    stopReceivePaused,
    cancelSend,
    pauseSend,
    resumeSend,
    stopSend,
    stopSendPaused,
};

// What a card draws below its preview section, decided from the record alone.
struct TransferCardView {
    TransferCardKind kind = TransferCardKind::none;
    TransferPreviewCardContext context = TransferPreviewCardContext::receiveWaiting;
    QString statusIcon;
    TransferStatusColor statusColor = TransferStatusColor::waiting;
    QString title;
    QString subtitle;
    TransferCardAction firstAction = TransferCardAction::none;
    TransferCardAction secondAction = TransferCardAction::none;
    bool mutedTitle = false; // the device name in the muted colour (cancelled cards)
    int gapAboveTail = 8;
    bool showProgress = false;
    bool showSpeed = false;

    QVariantMap toVariant() const;
};

// The record fields a card reads (also what the list model hands to QML).
struct TransferCardInput {
    int status = 0;
    std::optional<core2host_entity::TransferPausedReason> pausedReason = {}; // none: no paused context
    QString pausedBy = {};
    std::optional<core2host_entity::TransferFailedReason> failedReason = {}; // none: no failed context
};

TransferCardView receiveCardView(const TransferCardInput& input, const Translations& tr);
TransferCardView sendCardView(const TransferCardInput& input, const Translations& tr);

QString receivePausedReasonText(const TransferCardInput& input, const Translations& tr);
QString sendPausedReasonText(const TransferCardInput& input, const Translations& tr);
QString receiveFailedText(std::optional<core2host_entity::TransferFailedReason> reason, const Translations& tr);
QString sendFailedText(std::optional<core2host_entity::TransferFailedReason> reason, const Translations& tr);

// "N s/m/h remaining" of a remaining time in milliseconds; "" for 0 or less.
QString remainingTimeText(int64_t remainingMs, bool receive, const Translations& tr);

// Progress row sizes: B, then KB / MB / GB with one decimal, always with a point.
QString formatProgressSize(int64_t bytes);
// Preview section sizes: the same with two decimals for GB.
QString formatPreviewSize(int64_t bytes);

struct TransferProgressView {
    double ratio = 0;
    int percent = 0;
    QString detail;
};
// The progress row of `transferred` of `total` bytes. The speed part needs `showSpeed` and a
// speed above 0; the remaining part a non-empty text.
TransferProgressView transferProgressView(int64_t transferred, int64_t total, int64_t speed,
                                          const QString& remainingText, bool showSpeed);

// The focus reveal of a card, for t in 0…1 (clamped): halo strength and upward lift in pixels.
double focusRevealHaloOpacity(double t);
double focusRevealArrivalOffset(double t);

// The paged list asks for more when at most this far from the end, or when the content does not
// fill the view.
inline constexpr double kRecordListLoadMoreExtent = 280;
bool shouldLoadMoreRecords(double contentHeight, double viewHeight, double contentY, bool hasMore, bool loadingMore,
                           bool loaded);

// The preview section of a card, from its preview data: a tile for each media entry with a
// picture (at most four shown) with the overflow of `mediaCount` (media without a picture too),
// every file and folder row, the remaining rows by the counts.
struct TransferPreviewSectionView {
    QVariantList media;   // {id, name, previewPath, iconName, iconColor, isVideo, isLivePhoto, loading, entry}
    QVariantList files;   // {id, name, sizeText, iconName, iconColor, kind, entry}
    QVariantList folders; // same
    int mediaTotal = 0;
    int fileRemaining = 0;
    int folderRemaining = 0;
    bool empty() const { return media.isEmpty() && files.isEmpty() && folders.isEmpty(); }
    QVariantMap toVariant() const;
};
struct TransferExpandComputed {
    int visibleFileCount = 0;
    int hiddenMediaCount = 0;
    int hiddenFileCount = 0;
    bool operator==(const TransferExpandComputed&) const = default;
};
// The collapse arithmetic of a card's lists: at most `maxVisibleMedia` media and
// `maxVisibleFiles` files while collapsed.
struct TransferExpandPolicy {
    int maxVisibleMedia = 4;
    int maxVisibleFiles = 3;
    TransferExpandComputed compute(int totalFiles, bool expanded, int mediaCount, bool includeFileHidden = true) const;
};
inline constexpr TransferExpandPolicy kCardExpandPolicy{4, 3};
TransferPreviewSectionView buildTransferPreviewSection(const PreviewData* data);
// "<fileId>:<name>:<size>:<true|false>"
QString previewRowId(const PreviewEntry& entry);

} // namespace pelu
