/*
 * Queues clipboard texts from peers and hands them to the deliver callback at a limited rate.
 * take() replaces the peer's waiting text, makes room and starts passDue(), which delivers from
 * the front until the head is not yet due and then sets the single-shot timer to call it again.
 * keptBytes_ has to match the queue's contents wherever an entry is added or removed.
 */
#include "clipboard_inbox.h"

#include <algorithm>

#include <QTimer>

#include "core_log.h"

namespace pelu::core {
namespace {

const char kTag[] = "clipboard";

const QString& paceKey(const QString& peerId, const QString& address)
{
    return address.isEmpty() ? peerId : address;
}

} // namespace

ClipboardInbox::ClipboardInbox(Deliver deliver, ClipboardPace pace, QObject* parent)
    : QObject(parent), deliver_(std::move(deliver)), pace_(pace)
{
    clock_.start();
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ClipboardInbox::passDue);
}

void ClipboardInbox::take(Text text, const QString& address)
{
    const auto same = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& waiting) { return waiting.text.peerId == text.peerId; });
    if (same != waiting_.end())
        drop(same, QStringLiteral("a newer one of the peer came"));
    // Stops at an empty queue, so a text that alone exceeds the byte limit is still queued. With
    // the default of 8, a ninth peer's text pushes out the oldest.
    while (!waiting_.empty() &&
           (int(waiting_.size()) >= pace_.kept || keptBytes_ + qint64(text.text.size()) > pace_.keptBytes))
        drop(waiting_.begin(), QStringLiteral("newer texts of other peers came"));
    keptBytes_ += qint64(text.text.size());
    waiting_.push_back({std::move(text), address});
    // A running timer already stands for the head's turn. If that head was just dropped, passDue()
    // works out the new head's time when it fires.
    if (!timer_->isActive())
        passDue();
}

void ClipboardInbox::refuse(const QString& peerId, const QString& address, size_t bytes)
{
    int held = 0;
    if (refusedLines_.pass(paceKey(peerId, address), &held))
        logWarn(kTag,
                QStringLiteral("clipboard text from %1 refused: %2 bytes%3")
                    .arg(peerId)
                    .arg(bytes)
                    .arg(LinePace::heldText(held)));
}

void ClipboardInbox::drop(std::deque<Waiting>::iterator it, const QString& why)
{
    int held = 0;
    // The line is written before the erase, since it reads the entry that goes away.
    if (droppedLines_.pass(paceKey(it->text.peerId, it->address), &held))
        logInfo(kTag,
                QStringLiteral("a clipboard text from %1 (%2 bytes) is not shown: %3%4")
                    .arg(it->text.peerId)
                    .arg(it->text.text.size())
                    .arg(why, LinePace::heldText(held)));
    keptBytes_ -= qint64(it->text.text.size());
    waiting_.erase(it);
}

void ClipboardInbox::passDue()
{
    while (!waiting_.empty()) {
        const qint64 now = clock_.elapsed();
        // Forgetting peers whose gap has passed keeps the map from growing with every peer ever
        // seen.
        for (auto it = lastByPeer_.begin(); it != lastByPeer_.end();)
            it = now - it.value() >= pace_.peerGapMs ? lastByPeer_.erase(it) : std::next(it);
        // In the order they came, so that the last text passed on is the newest.
        const Text& head = waiting_.front().text;
        qint64 dueMs = nextAnyMs_;
        if (const auto last = lastByPeer_.constFind(head.peerId); last != lastByPeer_.cend())
            dueMs = std::max(dueMs, last.value() + pace_.peerGapMs);
        // The later of both limits counts: at 5400 with nextAnyMs_ 5250 and the peer's last text
        // at 5000, it is due at 6000 and the timer runs 600 ms. Texts behind the head wait as
        // well, even if their own peers are due.
        if (dueMs > now) {
            timer_->start(int(dueMs - now));
            return;
        }
        Text text = std::move(waiting_.front().text);
        waiting_.pop_front();
        keptBytes_ -= qint64(text.text.size());
        lastByPeer_.insert(text.peerId, now);
        // Large texts buy a longer pause: at the defaults 1 MiB holds the next one back 2000 ms, a
        // short text 250 ms. All state is updated before deliver_ runs, so a take() from inside it
        // finds the queue consistent.
        nextAnyMs_ =
            now + std::max(pace_.gapMs, qint64(text.text.size()) * 1000 / std::max<qint64>(1, pace_.bytesPerSecond));
        deliver_(text);
    }
}

} // namespace pelu::core
