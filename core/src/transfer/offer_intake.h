// Offers that come in: checked on the offer thread in turn, held within what each peer and the
// devices never accepted from together may hold unanswered, refused past those bounds (one log
// line a second per address), and stored as pending received transfers once they passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <QHash>
#include <QSet>
#include <QString>
#include <QTimer>

#include "line_pace.h"
#include "live_transfers.h"
#include "offer_budget.h"
#include "offer_pool.h"
#include "offer_turns.h"
#include "unanswered_records.h"
#include "wire/peer.pb.h"

namespace pelu::core {

class OfferIntake {
public:
    explicit OfferIntake(LiveTransfers& live);

    // The received-files folder that offers are checked against.
    void setDownloadDir(const QString& dir) { downloadDir_ = dir; }
    // Takes the records a previous run's strangers left unanswered.
    void loadUnansweredRecords();
    // An offer is checked on the offer worker; the core thread stores it once it passed.
    void onOffer(const QString& peerId, std::shared_ptr<const pelu_wire::TransferOffer> offer);
    // The sender cancelled an offer under check: false when none is.
    bool cancelChecking(const QString& peerId, uint64_t wireId);
    // An offer again of a transfer no longer run here (its id is on record) is answered by it.
    using EndedOfferAnswer = std::function<void(const QString& peerId, uint64_t wireId)>;
    void setEndedOfferAnswer(EndedOfferAnswer answer) { endedOfferAnswer_ = std::move(answer); }
    // The peer's link went down: its offers under check are not taken.
    void linkDown(const QString& peerId);
    // Whether the peer has an offer under check.
    bool checks(const QString& peerId) const;
    void waitForDone() { offerTurns_.waitForDone(); }

private:
    struct CheckedOffer;
    void onOfferChecked(const QString& peerId, const std::shared_ptr<CheckedOffer>& checked);
    // An offer whose check ended in nothing (dropped, or refused by the check): true when it did.
    bool endUnchecked(const QString& peerId, const CheckedOffer& checked);
    // The checked offer as a pending received transfer; 0 when it could not be stored.
    uint64_t store(const QString& peerId, CheckedOffer& checked);
    void refuseOffer(const QString& peerId, uint64_t wireId, const QString& why);
    void sendRefuse(const QString& peerId, uint64_t wireId);
    // Refuses an offer past a bound of what may be held unanswered: one log line a second per address.
    void refuseOverBound(const QString& peerId, const QString& address, uint64_t wireId, const QString& bound);
    // Takes the offer into what peers hold unanswered; false when it was refused.
    bool holdUnanswered(const QString& peerId, uint64_t wireId, size_t entries);
    void releaseUnanswered(const QString& peerId, uint64_t wireId, size_t entries);
    // Ends a pending offer dropped to make room for another's.
    void dropUnanswered(const QString& key, const QString& forAddress);
    // A stranger's offer ended before the user answered it: only the newest such records stay.
    void keepUnansweredBounded(uint64_t id, const QString& peerId);

    LiveTransfers& live_;
    TransferStore* store_;
    PeerManager* peers_;
    QString downloadDir_;
    // The records strangers' unanswered offers leave, the newest few.
    UnansweredRecords unansweredRecords_;
    QTimer deferTimer_;
    // Offers under check, by wire key; true once the sender cancelled or its link went down.
    QHash<QString, bool> checking_;
    // Offers under check dropped to make room for another's (their sender told already).
    QSet<QString> droppedForRoom_;
    // What each peer holds before the user answers, from the offer's arrival.
    OfferBudget unanswered_;
    // What the devices never accepted from hold together, whatever their identities and addresses.
    OfferPool strangers_;
    LinePace refusalLines_;
    EndedOfferAnswer endedOfferAnswer_;
    // One thread: offers of a peer are taken in the order they came, the peers in turn.
    OfferTurns offerTurns_;
};

} // namespace pelu::core
