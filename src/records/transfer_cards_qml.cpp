/*
 * Turns the plain values QML passes into typed calls on the card functions and hands the results
 * back as variant maps, strings and numbers. A card call goes through inputOf, then
 * receiveCardView or sendCardView, and ends in toVariant. No call stores anything, so their order
 * doesn't matter. The unnamed QString parameters are not read; the text comes from t().
 */
#include "records/transfer_cards_qml.h"

#include "i18n/translations.h"
#include "records/transfer_card_view.h"

namespace pelu {

namespace {

// A negative reason stands for none and leaves its optional empty, while 0 is a real enum value:
// pausedReason -1 with failedReason 0 sets only failedReason.
TransferCardInput inputOf(int status, int pausedReason, const QString& pausedBy, int failedReason)
{
    TransferCardInput input;
    input.status = status;
    if (pausedReason >= 0)
        input.pausedReason = core2host_entity::TransferPausedReason(pausedReason);
    input.pausedBy = pausedBy;
    if (failedReason >= 0)
        input.failedReason = core2host_entity::TransferFailedReason(failedReason);
    return input;
}

} // namespace

// The QML engine calls this factory for the singleton and takes ownership of the result, hence no
// parent.
TransferCards* TransferCards::create(QQmlEngine*, QJSEngine*)
{
    return new TransferCards;
}

QVariantMap TransferCards::receiveCard(int status, int pausedReason, const QString& pausedBy, int failedReason,
                                       const QString&) const
{
    return receiveCardView(inputOf(status, pausedReason, pausedBy, failedReason), t()).toVariant();
}

QVariantMap TransferCards::sendCard(int status, int pausedReason, const QString& pausedBy, int failedReason,
                                    const QString&) const
{
    return sendCardView(inputOf(status, pausedReason, pausedBy, failedReason), t()).toVariant();
}

QVariantMap TransferCards::progress(const QVariantMap& progress, bool receive, bool showSpeed, const QString&) const
{
    // A missing key reads as 0, so an empty map needs no check of its own.
    const int64_t transferred = progress.value(QStringLiteral("transferredSize")).toLongLong();
    const int64_t total = progress.value(QStringLiteral("totalSize")).toLongLong();
    // Without showSpeed both speed and remaining time are blanked, which leaves the detail without
    // either part.
    const int64_t speed = showSpeed ? progress.value(QStringLiteral("transferSpeed")).toLongLong() : 0;
    const QString remaining = showSpeed
        ? remainingTimeText(progress.value(QStringLiteral("estimatedRemainingTime")).toLongLong(), receive, t())
        : QString();
    const TransferProgressView v = transferProgressView(transferred, total, speed, remaining, showSpeed);
    return {{QStringLiteral("ratio"), v.ratio},
            {QStringLiteral("percentText"), QString::number(v.percent) + QLatin1Char('%')},
            {QStringLiteral("detail"), v.detail}};
}

double TransferCards::haloOpacity(double t) const
{
    return focusRevealHaloOpacity(t);
}

double TransferCards::arrivalOffset(double t) const
{
    return focusRevealArrivalOffset(t);
}

bool TransferCards::shouldLoadMore(double contentHeight, double viewHeight, double contentY, bool hasMore,
                                   bool loadingMore, bool loaded) const
{
    return shouldLoadMoreRecords(contentHeight, viewHeight, contentY, hasMore, loadingMore, loaded);
}

QString TransferCards::remainingText(bool folders, int count, const QString&) const
{
    return folders ? t().transferPreview().moreFolders({.count = count})
                   : t().transferPreview().moreFiles({.count = count});
}

} // namespace pelu
