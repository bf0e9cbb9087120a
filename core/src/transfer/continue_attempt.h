// One Continue of a paused transfer at a time, on either side: its id, carried by each of its
// steps (link again, drain the writer, measure the parts, ask or answer) and by the wire messages
// that settle it; the step it is at; the host's answer it owes; and the one deadline all its steps
// share. What a step brings for an attempt that is not the one under way is dropped by its caller,
// which the ids of the attempts that ended tell apart from another side's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include <QString>
#include <QTimer>

namespace pelu::core {

class ContinueAttempt {
public:
    enum class Step {
        Linking,  // linking to the other side again
        Settling, // receiving: the writer drains and the part files are measured
        Asking,   // sending: waiting for the receiver's offsets
        Answered, // receiving: the offsets went out; waiting for the sender to go on
    };
    // ok, or why not.
    using Reply = std::function<void(bool ok, const QString& why)>;

    ContinueAttempt() { deadline_.setSingleShot(true); }
    ContinueAttempt(const ContinueAttempt&) = delete;
    ContinueAttempt& operator=(const ContinueAttempt&) = delete;

    // A new attempt with a fresh id (never 0) at its first step; `reply` (may be empty) gets its
    // outcome once. When it is still under way after `withinMs`, expired(id) is called.
    uint64_t begin(Step first, Reply reply, int withinMs, std::function<void(uint64_t id)> expired);
    bool running() const { return id_ != 0; }
    // Whether `id` is the attempt under way.
    bool is(uint64_t id) const { return id != 0 && id == id_; }
    uint64_t id() const { return id_; }
    Step step() const { return step_; }
    void setStep(Step step) { step_ = step; }
    // Whether `id` was an attempt of this side that is over.
    bool ended(uint64_t id) const;
    // Ends the attempt under way, answering it; false when none is.
    bool succeed() { return end(true, {}); }
    bool fail(const QString& why) { return end(false, why); }

    static const char* stepName(Step step);

private:
    bool end(bool ok, const QString& why);

    // Ended attempts remembered, to tell their late answers apart.
    static constexpr size_t kEndedKept = 16;

    uint64_t id_ = 0;
    Step step_ = Step::Linking;
    Reply reply_;
    QTimer deadline_;
    std::deque<uint64_t> ended_;
};

} // namespace pelu::core
