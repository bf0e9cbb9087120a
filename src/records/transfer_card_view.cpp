/*
 * Computes what a transfer card shows, as plain values that toVariant() packs into maps.
 * receiveCardView() and sendCardView() share cardView(), which turns the status into a kind and
 * copies the matching row of a fixed table of looks. Separate functions word the sizes, remaining
 * time and progress, give the animation curves, decide when a list loads more, and build the
 * preview section from the transfer's entries. They keep no state between calls apart from the
 * table, which is built once and then only read.
 */
#include "records/transfer_card_view.h"

#include "files/desktop_transfer_file_kind.h"
#include "files/file_types.h"
#include "files/file_visuals.h"
#include "i18n/translations.h"

#include <QtMath>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace pelu {

using core2host_entity::TransferFailedReason;
using core2host_entity::TransferStatus;
namespace e = core2host_entity;

namespace {

// Maps a status to the card context of its direction. A status without a card throws, so callers
// must rule out unknown values first, as cardView() does by testing the kind.
TransferPreviewCardContext contextFor(TransferStatus status, bool receive)
{
    using C = TransferPreviewCardContext;
    switch (status) {
    case e::TRANSFER_STATUS_PENDING: return receive ? C::receiveWaiting : C::sendWaiting;
    case e::TRANSFER_STATUS_TRANSFERRING: return receive ? C::receiveTransferring : C::sendTransferring;
    case e::TRANSFER_STATUS_PAUSED: return receive ? C::receivePaused : C::sendPaused;
    case e::TRANSFER_STATUS_COMPLETED: return receive ? C::receiveCompleted : C::sendCompleted;
    case e::TRANSFER_STATUS_FAILED: return receive ? C::receiveFailed : C::sendFailed;
    case e::TRANSFER_STATUS_CANCELLED: return receive ? C::receiveCanceled : C::sendCanceled;
    default: break;
    }
    // A protobuf enumeration field can hold a number this build has no name for; the message then
    // shows the number itself.
    const std::string name =
        e::TransferStatus_IsValid(status) ? e::TransferStatus_Name(status) : std::to_string(int(status));
    throw std::logic_error((receive ? "Unsupported receive transfer status: " : "Unsupported send transfer status: ") +
                           name);
}

QString oneDecimal(double value)
{
    return QString::number(value, 'f', 1);
}

// Uses steps of 1024 and picks the unit before rounding: 1023 gives "1023 B", 1536 gives "1.5 KB",
// and 1048575 still counts as KB and reads "1024.0 KB". GB is the largest unit, so 2048 GB stays
// in GB. Only the GB branch heeds gigaDecimals.
QString formatSize(int64_t bytes, int gigaDecimals)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return oneDecimal(double(bytes) / 1024) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return oneDecimal(double(bytes) / 1048576) + QStringLiteral(" MB");
    return QString::number(double(bytes) / 1073741824, 'f', gigaDecimals) + QStringLiteral(" GB");
}

// Starts fast and slows towards the end: 0 gives 0, 0.5 gives 1 - 0.125 = 0.875, and 1 gives 1.
double easeOutCubic(double t)
{
    const double u = 1 - t;
    return 1 - u * u * u;
}

} // namespace

TransferPreviewCardContext receiveTransferPreviewCardContext(TransferStatus status)
{
    return contextFor(status, true);
}

TransferPreviewCardContext sendTransferPreviewCardContext(TransferStatus status)
{
    return contextFor(status, false);
}

// Waiting and paused count as in progress, not just transferring. The default covers the
// completed, failed and canceled contexts, and a new context would land there too.
bool isInProgressContext(TransferPreviewCardContext context)
{
    using C = TransferPreviewCardContext;
    switch (context) {
    case C::sendWaiting:
    case C::sendTransferring:
    case C::sendPaused:
    case C::receiveWaiting:
    case C::receiveTransferring:
    case C::receivePaused: return true;
    default: return false;
    }
}

// Takes a plain int and answers `none` for whatever has no card, where contextFor() would throw.
// That makes it the test to run before asking for a context.
TransferCardKind transferCardKind(int status)
{
    switch (status) {
    case e::TRANSFER_STATUS_PENDING: return TransferCardKind::pending;
    case e::TRANSFER_STATUS_TRANSFERRING: return TransferCardKind::transferring;
    case e::TRANSFER_STATUS_PAUSED: return TransferCardKind::paused;
    case e::TRANSFER_STATUS_COMPLETED: return TransferCardKind::completed;
    case e::TRANSFER_STATUS_CANCELLED: return TransferCardKind::canceled;
    case e::TRANSFER_STATUS_FAILED: return TransferCardKind::failed;
    default: return TransferCardKind::none;
    }
}

QString transferCardKindName(TransferCardKind kind)
{
    switch (kind) {
    case TransferCardKind::none: return QStringLiteral("none");
    case TransferCardKind::pending: return QStringLiteral("pending");
    case TransferCardKind::transferring: return QStringLiteral("transferring");
    case TransferCardKind::paused: return QStringLiteral("paused");
    case TransferCardKind::completed: return QStringLiteral("completed");
    case TransferCardKind::failed: return QStringLiteral("failed");
    case TransferCardKind::canceled: return QStringLiteral("canceled");
    }
    return {};
}

// Meant for a status whose kind is `none`. It tests only for unknown, so a status that does have a
// card would get the text for one that does not exist.
QString unsupportedCardText(int status)
{
    return status == e::TRANSFER_STATUS_UNKNOWN ? QStringLiteral("传输实体处于未知状态")
                                                : QStringLiteral("传输实体状态不存在");
}

QString transferStatusColorName(TransferStatusColor color)
{
    switch (color) {
    case TransferStatusColor::waiting: return QStringLiteral("waiting");
    case TransferStatusColor::active: return QStringLiteral("active");
    case TransferStatusColor::success: return QStringLiteral("success");
    case TransferStatusColor::error: return QStringLiteral("error");
    case TransferStatusColor::danger: return QStringLiteral("danger");
    }
    return {};
}

namespace {

// An action without an icon, `none` included, gives an empty name.
QString actionIcon(TransferCardAction action)
{
    using A = TransferCardAction;
    switch (action) {
    case A::pauseReceive:
    case A::pauseSend: return QStringLiteral("pause");
    case A::resumeReceive:
    case A::resumeSend: return QStringLiteral("play");
    case A::stopReceive:
    case A::stopReceivePaused:
    case A::stopSend:
    case A::stopSendPaused: return QStringLiteral("square");
    case A::cancelSend: return QStringLiteral("x");
    default: return {};
    }
}

// The default also takes in `none`, so an absent action still reports the danger color. Whether a
// button exists has to be read from the action or its icon, not from the color.
TransferStatusColor actionColor(TransferCardAction action)
{
    using A = TransferCardAction;
    switch (action) {
    case A::pauseReceive:
    case A::pauseSend: return TransferStatusColor::waiting;
    case A::resumeReceive:
    case A::resumeSend: return TransferStatusColor::success;
    default: return TransferStatusColor::danger;
    }
}

} // namespace

// Kind and colors travel as names, but the context and the two actions as numbers. Reordering
// those enumerations changes what the reader of the map receives.
QVariantMap TransferCardView::toVariant() const
{
    return {{QStringLiteral("kind"), transferCardKindName(kind)},
            {QStringLiteral("context"), int(context)},
            {QStringLiteral("statusIcon"), statusIcon},
            {QStringLiteral("statusColor"), transferStatusColorName(statusColor)},
            {QStringLiteral("title"), title},
            {QStringLiteral("subtitle"), subtitle},
            {QStringLiteral("firstAction"), int(firstAction)},
            {QStringLiteral("secondAction"), int(secondAction)},
            {QStringLiteral("firstIcon"), actionIcon(firstAction)},
            {QStringLiteral("firstColor"), transferStatusColorName(actionColor(firstAction))},
            {QStringLiteral("secondIcon"), actionIcon(secondAction)},
            {QStringLiteral("secondColor"), transferStatusColorName(actionColor(secondAction))},
            {QStringLiteral("mutedTitle"), mutedTitle},
            {QStringLiteral("gapAboveTail"), gapAboveTail},
            {QStringLiteral("showProgress"), showProgress},
            {QStringLiteral("showSpeed"), showSpeed}};
}

namespace CardIcons {
const QString hourglass = QStringLiteral("hourglass");
const QString transferring = QStringLiteral("refresh-cw");
const QString pause = QStringLiteral("pause");
const QString resume = QStringLiteral("play");
const QString stop = QStringLiteral("square");
const QString completed = QStringLiteral("circle-check");
const QString failed = QStringLiteral("shield-ban");
const QString canceled = QStringLiteral("circle-x");
} // namespace CardIcons

// The side that paused is named only for a manual pause. On this side the receiver is the local
// user, so a pause by the receiver reads as "by me". Any other reason, or a pausedBy text that
// matches neither name, gives the general wording.
QString receivePausedReasonText(const TransferCardInput& input, const Translations& tr)
{
    const auto& r = tr.records().receive();
    if (input.pausedReason == e::TRANSFER_PAUSED_REASON_MANUAL) {
        if (input.pausedBy == QLatin1String("TRANSFER_PAUSED_BY_RECEIVER"))
            return r.pausedByMe();
        if (input.pausedBy == QLatin1String("TRANSFER_PAUSED_BY_SENDER"))
            return r.pausedByPeer();
    }
    return r.paused();
}

// Mirror of receivePausedReasonText(): here the sender is the local user, so the two names swap
// their texts.
QString sendPausedReasonText(const TransferCardInput& input, const Translations& tr)
{
    const auto& r = tr.records();
    if (input.pausedReason == e::TRANSFER_PAUSED_REASON_MANUAL) {
        if (input.pausedBy == QLatin1String("TRANSFER_PAUSED_BY_SENDER"))
            return r.pausedByMe();
        if (input.pausedBy == QLatin1String("TRANSFER_PAUSED_BY_RECEIVER"))
            return r.pausedByPeer();
    }
    return r.paused();
}

// A lost link or an unknown cause is no corrupted file: each reason keeps its own text.
QString receiveFailedText(std::optional<TransferFailedReason> reason, const Translations& tr)
{
    // A missing reason is treated as unknown and ends in the general text.
    switch (reason.value_or(e::TRANSFER_FAILED_REASON_UNKNOWN)) {
    case e::TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND: return tr.records().failedFileNotFound();
    case e::TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED: return tr.records().failedFileModified();
    case e::TRANSFER_FAILED_REASON_DATA_CORRUPTED: return tr.records().receive().fileCorrupted();
    case e::TRANSFER_FAILED_REASON_WRITE_FILE_ERROR: return tr.records().receive().noWritePermission();
    default: return tr.transferStatus().receiveFailed();
    }
}

// A write error is the receiver's: the sender read its file fine.
QString sendFailedText(std::optional<TransferFailedReason> reason, const Translations& tr)
{
    // Corrupted data has no case here either, so it gets the general text along with the write
    // error.
    switch (reason.value_or(e::TRANSFER_FAILED_REASON_UNKNOWN)) {
    case e::TRANSFER_FAILED_REASON_ORIGINAL_FILE_NOT_FOUND: return tr.records().failedFileNotFound();
    case e::TRANSFER_FAILED_REASON_ORIGINAL_FILE_MODIFIED: return tr.records().failedFileModified();
    default: return tr.transferStatus().sendFailed();
    }
}

namespace {

// What the card of one direction and kind shows; a text given as none stays empty.
struct CardLook {
    using Text = QString (*)(const TransferCardInput&, const Translations&);
    // The table fills these fields by position. A field inserted in the middle would shift the
    // values behind it in every row, so a new one belongs at the end with a default.
    bool receive;
    TransferCardKind kind;
    QString icon;
    TransferStatusColor color;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need arrives
    // through the input and the translations.
    Text title;
    Text subtitle;
    TransferCardAction firstAction = TransferCardAction::none;
    TransferCardAction secondAction = TransferCardAction::none;
    bool mutedTitle = false;
    int gapAboveTail = 8;
    bool showProgress = false;
    bool showSpeed = false;
};

using In = const TransferCardInput&;
using Tr = const Translations&;
using A = TransferCardAction;
using K = TransferCardKind;
using Color = TransferStatusColor;

// The cards of both lists, keyed by direction and kind. A waiting receive shows only its prompt.
const std::vector<CardLook>& cardLooks()
{
    // Built on the first call rather than at program start, so it can copy the CardIcons strings
    // once they are initialized. Two directions times six kinds make twelve rows, one for each
    // pair.
    static const std::vector<CardLook> looks = {
        {true, K::pending, {}, Color::waiting, nullptr, nullptr},
        {true, K::transferring, CardIcons::transferring, Color::active,
         [](In, Tr tr) { return tr.records().receive().transferring(); }, nullptr, A::pauseReceive, A::stopReceive,
         false, 8, true, true},
        {true, K::paused, CardIcons::pause, Color::waiting,
         [](In, Tr tr) { return tr.records().receive().transferPaused(); }, receivePausedReasonText, A::resumeReceive,
         A::stopReceivePaused, false, 8, true},
        {true, K::completed, CardIcons::completed, Color::success,
         [](In, Tr tr) { return tr.records().receive().completed(); }, nullptr, A::none, A::none, false, 12},
        {true, K::failed, CardIcons::failed, Color::error,
         [](In input, Tr tr) { return receiveFailedText(input.failedReason, tr); }, nullptr},
        {true, K::canceled, CardIcons::canceled, Color::waiting,
         [](In, Tr tr) { return tr.records().receive().canceled(); },
         [](In, Tr tr) { return tr.records().receive().canceledMessage(); }, A::none, A::none, true},
        {false, K::pending, CardIcons::hourglass, Color::waiting,
         [](In, Tr tr) { return tr.records().waitingToSend(); },
         [](In, Tr tr) { return tr.records().waitingReceiverConfirm(); }, A::cancelSend},
        {false, K::transferring, CardIcons::transferring, Color::active,
         [](In, Tr tr) { return tr.records().sending(); }, nullptr, A::pauseSend, A::stopSend, false, 8, true, true},
        {false, K::paused, CardIcons::pause, Color::waiting, [](In, Tr tr) { return tr.records().sendPaused(); },
         sendPausedReasonText, A::resumeSend, A::stopSendPaused, false, 8, true},
        {false, K::completed, CardIcons::completed, Color::success, [](In, Tr tr) { return tr.nav().sent(); }, nullptr},
        {false, K::failed, CardIcons::failed, Color::error,
         [](In input, Tr tr) { return sendFailedText(input.failedReason, tr); }, nullptr},
        {false, K::canceled, CardIcons::canceled, Color::waiting, [](In, Tr tr) { return tr.records().canceled(); },
         [](In, Tr tr) { return tr.records().transferCanceled(); }, A::none, A::none, true},
    };
    return looks;
}

TransferCardView cardView(const TransferCardInput& input, const Translations& tr, bool receive)
{
    TransferCardView v;
    v.kind = transferCardKind(input.status);
    // Returns the default view before the context is looked up, because the context functions
    // throw for exactly these statuses.
    if (v.kind == TransferCardKind::none)
        return v;
    v.context = receive ? receiveTransferPreviewCardContext(TransferStatus(input.status))
                        : sendTransferPreviewCardContext(TransferStatus(input.status));
    // Takes the first row that fits direction and kind. Were a row missing, the view would keep
    // its kind and context and leave the rest at the defaults.
    for (const CardLook& look : cardLooks()) {
        if (look.receive != receive || look.kind != v.kind)
            continue;
        v.statusIcon = look.icon;
        v.statusColor = look.color;
        // Texts are produced at each call with the translations passed in, so the table holds no
        // wording of its own and a change of language needs no rebuild.
        v.title = look.title ? look.title(input, tr) : QString();
        v.subtitle = look.subtitle ? look.subtitle(input, tr) : QString();
        v.firstAction = look.firstAction;
        v.secondAction = look.secondAction;
        v.mutedTitle = look.mutedTitle;
        v.gapAboveTail = look.gapAboveTail;
        v.showProgress = look.showProgress;
        v.showSpeed = look.showSpeed;
        break;
    }
    return v;
}

} // namespace

TransferCardView receiveCardView(const TransferCardInput& input, const Translations& tr)
{
    return cardView(input, tr, true);
}

TransferCardView sendCardView(const TransferCardInput& input, const Translations& tr)
{
    return cardView(input, tr, false);
}

// Gives the time in one unit, rounded down: 59999 ms is 59 seconds, 90000 ms is 1 minute and
// 7199000 ms is 1 hour. Zero or less gives an empty text, which transferProgressView() leaves out.
// From 1 to 999 ms the result is the text for 0 seconds.
QString remainingTimeText(int64_t remainingMs, bool receive, const Translations& tr)
{
    if (remainingMs <= 0)
        return {};
    const int64_t s = remainingMs / 1000;
    // The two directions have separate translation entries, hence the same steps twice.
    if (receive) {
        const auto& r = tr.records().receive();
        if (s < 60)
            return r.remainingSeconds({.seconds = s});
        if (s < 3600)
            return r.remainingMinutes({.minutes = s / 60});
        return r.remainingHours({.hours = s / 3600});
    }
    const auto& r = tr.records();
    if (s < 60)
        return r.remainingSeconds({.seconds = s});
    if (s < 3600)
        return r.remainingMinutes({.minutes = s / 60});
    return r.remainingHours({.hours = s / 3600});
}

// Differs from formatPreviewSize() only from 1 GB up: 1610612736 bytes read "1.5 GB" here and
// "1.50 GB" there.
QString formatProgressSize(int64_t bytes)
{
    return formatSize(bytes, 1);
}

QString formatPreviewSize(int64_t bytes)
{
    return formatSize(bytes, 2);
}

// Builds the bar's ratio, the percentage and the detail line. With 1572864 of 3145728 bytes at
// 1048576 bytes a second, the ratio is 0.5, the percentage 50 and the detail "1.5 MB / 3.0 MB ·
// 1.0 MB/s", followed by the remaining time if there is one.
TransferProgressView transferProgressView(int64_t transferred, int64_t total, int64_t speed,
                                          const QString& remainingText, bool showSpeed)
{
    TransferProgressView v;
    // A total of zero or less would make the division meaningless, so it counts as no progress.
    // The clamp keeps the bar within its ends when more was transferred than the total says; the
    // detail line still shows the unclamped sizes.
    v.ratio = total <= 0 ? 0.0 : std::clamp(double(transferred) / double(total), 0.0, 1.0);
    // Rounding can reach 100 before the end: a ratio of 0.996 already shows 100.
    v.percent = int(std::round(v.ratio * 100)); // halves away from zero
    v.detail = formatProgressSize(transferred) + QStringLiteral(" / ") + formatProgressSize(total);
    // A speed of zero or less is left out rather than shown as "0 B/s".
    if (showSpeed && speed > 0)
        v.detail += QStringLiteral(" · ") + formatProgressSize(speed) + QStringLiteral("/s");
    if (!remainingText.isEmpty())
        v.detail += QStringLiteral(" · ") + remainingText;
    return v;
}

// Opacity over the animation's course, with t from 0 to 1: a quick rise, a hold at 1, then a fall.
// fallStart and fallLength add up to 1, so the fall ends just as t does; changing one means
// changing the other.
double focusRevealHaloOpacity(double t)
{
    constexpr double riseEnd = 0.13414634146341464;
    constexpr double fallStart = 0.7439024390243902;
    constexpr double fallLength = 0.25609756097560976;
    t = std::clamp(t, 0.0, 1.0);
    if (t < riseEnd)
        return easeOutCubic(t / riseEnd);
    if (t <= fallStart)
        return 1;
    // The fall is eased as well, steep at first: halfway through it the opacity is already down to
    // 1 - 0.875 = 0.125. The clamp absorbs rounding at the very end.
    return std::clamp(1 - easeOutCubic((t - fallStart) / fallLength), 0.0, 1.0);
}

double focusRevealArrivalOffset(double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // One half wave of a sine: 0 at the start, 1.8 at t = 0.11 and back to 0 at 0.22, so the
    // switch to the constant 0 makes no jump.
    return t < 0.22 ? 1.8 * std::sin(M_PI * t / 0.22) : 0.0;
}

bool shouldLoadMoreRecords(double contentHeight, double viewHeight, double contentY, bool hasMore, bool loadingMore,
                           bool loaded)
{
    // A load already running blocks another, so repeated scroll events near the end do not pile up
    // requests.
    if (!hasMore || loadingMore || !loaded)
        return false;
    // The distance still hidden below the view: content of 2000, a view of 600 and an offset of
    // 1000 leave 400. Content shorter than the view, or a scroll past the end, gives 0, so a list
    // that does not fill its view asks for more at once.
    const double remaining = std::max(0.0, contentHeight - viewHeight - contentY);
    return remaining <= kRecordListLoadMoreExtent;
}

// Works out how many items a collapsed or expanded card shows and hides. If maxVisibleMedia were
// 6, ten media would hide 4 when collapsed and 0 when expanded. Without includeFileHidden all
// files count as visible and none as hidden, whatever `expanded` says.
TransferExpandComputed TransferExpandPolicy::compute(int totalFiles, bool expanded, int mediaCount,
                                                     bool includeFileHidden) const
{
    TransferExpandComputed c;
    c.hiddenMediaCount = expanded ? 0 : std::max(0, mediaCount - std::min(mediaCount, maxVisibleMedia));
    c.visibleFileCount = includeFileHidden && !expanded ? std::min(totalFiles, maxVisibleFiles) : totalFiles;
    c.hiddenFileCount = includeFileHidden ? std::max(0, totalFiles - c.visibleFileCount) : 0;
    return c;
}

// Made from the entry's own values, so it stays the same when the rows are rebuilt; a file could
// read "7:a.txt:12:false". Entries equal in all four parts share an id.
QString previewRowId(const PreviewEntry& entry)
{
    return QStringLiteral("%1:%2:%3:%4")
        .arg(entry.fileId)
        .arg(entry.name)
        .arg(entry.size)
        .arg(entry.kind == PreviewEntryKind::directory ? QStringLiteral("true") : QStringLiteral("false"));
}

namespace {

QVariantMap entryMap(const PreviewEntry& entry)
{
    return {{QStringLiteral("localPath"), entry.localPath},
            {QStringLiteral("isDirectory"), entry.kind == PreviewEntryKind::directory},
            {QStringLiteral("isMedia"), entry.isMedia()}};
}

QVariantList rowsOf(const QList<PreviewEntry>& entries)
{
    QVariantList rows;
    // Called without includeFileHidden, so the visible count equals the number of entries and the
    // file limit does not apply here. The clamp in the loop keeps the index within the list even
    // if the policy's answer changes.
    const auto computed = kCardExpandPolicy.compute(int(entries.size()), false, 0, false);
    for (int i = 0; i < std::clamp(computed.visibleFileCount, 0, int(entries.size())); ++i) {
        const PreviewEntry& entry = entries[i];
        // Passed to both the icon and the kind lookup, so the two agree that the entry is a folder
        // whatever its name ends in.
        const bool folder = entry.kind == PreviewEntryKind::directory;
        const FileIcon icon =
            TransferFileVisualHelper::resolveIcon(entry.name, TransferFileVisualHelper::kRowIconSize, folder);
        rows.push_back(
            QVariantMap{{QStringLiteral("id"), previewRowId(entry)},
                        {QStringLiteral("name"), entry.name},
                        {QStringLiteral("sizeText"), formatPreviewSize(entry.size)},
                        {QStringLiteral("iconName"), icon.name},
                        {QStringLiteral("iconColor"), fileIconColorText(icon)},
                        {QStringLiteral("kind"),
                         int(toDesktopTransferFileKind(TransferFileVisualHelper::resolveKind(entry.name, folder)))},
                        {QStringLiteral("entry"), entryMap(entry)}});
    }
    return rows;
}

// A media tile's picture: the cover the sender sent, else a received image itself (the tile
// decodes it at its own size), else none and the entry gets no tile.
QString tilePicturePath(const PreviewEntry& entry)
{
    if (!entry.previewPath.isEmpty())
        return entry.previewPath;
    // Only images can stand in for their own cover; a video without one yields an empty path.
    if (entry.kind == PreviewEntryKind::image && entry.localAvailable)
        return entry.localPath;
    return {};
}

} // namespace

// Turns preview data into tiles, file rows and folder rows, along with the counts of what the rows
// leave out. Null data gives the default view.
TransferPreviewSectionView buildTransferPreviewSection(const PreviewData* data)
{
    TransferPreviewSectionView v;
    if (data == nullptr)
        return v;
    // Counts the tiles made, not the entries visited, so ids run 0, 1, 2 without a gap where an
    // entry was skipped.
    int position = 0;
    // Only media with a picture get a tile; the others are still counted in the total.
    for (const PreviewEntry& entry : data->mediaEntries()) {
        const QString picture = tilePicturePath(entry);
        if (picture.isEmpty())
            continue;
        const FileIcon icon =
            TransferFileVisualHelper::resolveIcon(entry.name, TransferFileVisualHelper::kTileIconSize);
        v.media.push_back(QVariantMap{{QStringLiteral("id"), QString::number(position++)},
                                      {QStringLiteral("name"), entry.name},
                                      {QStringLiteral("previewPath"), picture},
                                      {QStringLiteral("iconName"), icon.name},
                                      {QStringLiteral("iconColor"), fileIconColorText(icon)},
                                      {QStringLiteral("isVideo"), entry.kind == PreviewEntryKind::video},
                                      {QStringLiteral("isLivePhoto"), entry.isLivePhoto},
                                      {QStringLiteral("loading"), false},
                                      {QStringLiteral("entry"), entryMap(entry)}});
    }
    // Comes from the data rather than from the tiles, so it can be larger than the number of
    // tiles.
    v.mediaTotal = data->mediaCount();
    const QList<PreviewEntry> files = data->fileEntries();
    const QList<PreviewEntry> folders = data->directoryEntries();
    v.files = rowsOf(files);
    v.folders = rowsOf(folders);
    // The data's file count may exceed the entries it lists: a count of 12 with 5 rows leaves 7. A
    // count below the rows gives 0. The inner max keeps the upper bound from falling below the
    // lower one, which std::clamp does not allow. With no file entries the field keeps its
    // default, whatever the count.
    if (!files.isEmpty())
        v.fileRemaining = std::clamp(data->fileCount() - int(v.files.size()), 0, std::max(0, data->fileCount()));
    if (!folders.isEmpty())
        v.folderRemaining =
            std::clamp(data->directoryCount() - int(v.folders.size()), 0, std::max(0, data->directoryCount()));
    return v;
}

// `empty` is worked out at the moment of the call, so a map made earlier does not follow later
// changes to the view.
QVariantMap TransferPreviewSectionView::toVariant() const
{
    return {{QStringLiteral("media"), media},
            {QStringLiteral("files"), files},
            {QStringLiteral("folders"), folders},
            {QStringLiteral("mediaTotal"), mediaTotal},
            {QStringLiteral("fileRemaining"), fileRemaining},
            {QStringLiteral("folderRemaining"), folderRemaining},
            {QStringLiteral("empty"), empty()}};
}

} // namespace pelu
