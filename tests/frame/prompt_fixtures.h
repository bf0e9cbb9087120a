/*
 * Lets QML tests play arrivals into fake event sources and read the outcome through properties.
 * Each fixture owns its fakes and builds a new object under test in reset(), so one long-lived
 * instance can serve many tests; until the first reset() that object is null. Accept and reject
 * answers wait at a gate until QML releases them, which lets a test look at a prompt while its
 * answer is still pending.
 */
#pragma once

// Holders over fake cores for the frame's Quick tests: incoming prompts and the received
// clipboard layer, driven from QML.

#include <QObject>

#include <memory>

#include "fake_ffi_caller.h"
#include "fake_received_clipboard.h"
#include "fake_record_events.h"
#include "frame/shell/desktop_incoming_prompts.h"

namespace pelu::testing {

class PromptFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* prompts READ prompts NOTIFY changed)
    Q_PROPERTY(int acceptCalls READ acceptCalls NOTIFY changed)
    Q_PROPERTY(int answerCalls READ answerCalls NOTIFY changed)
public:
    PromptFixture()
    {
        // The transfer id picks the sender: 1 comes from "peer-a", any other id from "peer-b".
        // Only "peer-a" is in the device list below, so id 2, for example, has a sender with no
        // listed name.
        caller_.getReceiveRecordHandler = [this](core2host::Request_GetReceiveRecord request)
            -> QCoro::Task<Result<core2host::Response_GetReceiveRecord>> {
            core2host::Response_GetReceiveRecord response;
            auto* record = response.mutable_receiverecord();
            record->set_transferid(request.transferid());
            record->set_senderdeviceid(request.transferid() == 1 ? "peer-a" : "peer-b");
            record->set_status(core2host_entity::TRANSFER_STATUS_PENDING);
            record->set_filecount(3);
            record->set_directorycount(1);
            record->set_mediacount(2);
            record->set_totalsize(1536);
            co_return okResult(response);
        };
        caller_.getAllDeviceInfosHandler =
            [this](core2host::Request_GetAllDeviceInfos) -> QCoro::Task<Result<core2host::Response_GetAllDeviceInfos>> {
            core2host::Response_GetAllDeviceInfos response;
            auto* device = response.add_deviceinfos();
            device->set_deviceid("peer-a");
            // Read when the request is answered, so the handler, installed once here, follows the
            // name given to the latest reset().
            device->set_devicename(senderName_.toStdString());
            co_return okResult(response);
        };
        caller_.acceptReceiveFileHandler =
            [this](core2host::Request_AcceptReceiveFile) -> QCoro::Task<Result<core2host::EmptyResponse>> {
            // Emitted before the wait, so QML can read the call counts again while the answer is
            // still pending.
            emit changed();
            // The local copy keeps this gate alive across the suspension, since reset() may
            // replace gate_ while the answer waits.
            auto gate = gate_;
            co_await gate->wait();
            co_return okResult(core2host::EmptyResponse{});
        };
        caller_.rejectReceiveFileHandler =
            [this](core2host::Request_RejectReceiveFile) -> QCoro::Task<Result<core2host::EmptyResponse>> {
            emit changed();
            auto gate = gate_;
            co_await gate->wait();
            co_return okResult(core2host::EmptyResponse{});
        };
    }

    Q_INVOKABLE void reset(const QString& senderName)
    {
        // The old object goes before the call log is cleared, so calls made while it is torn down
        // do not count in the next test.
        prompts_.reset();
        senderName_ = senderName;
        caller_.calls.clear();
        gate_ = std::make_shared<Gate>();
        prompts_ = std::make_unique<DesktopIncomingPrompts>(caller_, events_);
        // Runs scheduled callbacks at once, so tests need not wait for a frame. It is set before
        // start() so that it is already in place for anything scheduled there.
        prompts_->setFrameScheduler([](std::function<void()> callback) { callback(); });
        prompts_->start();
        emit changed();
    }
    Q_INVOKABLE void arrive(int id) { events_.arrive(uint64_t(id)); }
    // Opens only the current gate; answers left waiting since before a reset() hold the earlier
    // one and stay suspended.
    Q_INVOKABLE void releaseAnswers() { gate_->open(); }

    QObject* prompts() const { return prompts_.get(); }
    int acceptCalls() const { return int(caller_.calls.count(QStringLiteral("AcceptReceiveFile"))); }
    // Accepts and rejects together: one of each gives 2 here and 1 in acceptCalls.
    int answerCalls() const { return acceptCalls() + int(caller_.calls.count(QStringLiteral("RejectReceiveFile"))); }

signals:
    void changed();

private:
    FakeFFICaller caller_;
    FakeRecordEvents events_;
    QString senderName_;
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
    // Declared last and therefore destroyed first, while the caller and events it was built on
    // still exist.
    std::unique_ptr<DesktopIncomingPrompts> prompts_;
};

class ClipboardFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* layerState READ layerState NOTIFY changed)
    Q_PROPERTY(QString content READ content NOTIFY changed)
    Q_PROPERTY(QStringList reports READ reports NOTIFY changed)
public:
    Q_INVOKABLE void reset()
    {
        state_.reset();
        reports_.clear();
        clipboard_.writes.clear();
        clipboard_.content.clear();
        state_ = std::make_unique<ClipboardReceiveDialogLayerState>(
            events_, clipboard_, [this](const QString& name, const QVariantMap& data) {
                // Flattens a report to "name:act" for easy comparison in QML; without an "act"
                // entry the text ends at the colon.
                reports_ << name + QLatin1Char(':') + data.value(QStringLiteral("act")).toString();
                emit changed();
            });
        emit changed();
    }
    Q_INVOKABLE void arrive(const QString& name, const QString& text)
    {
        events_.arrive(name.toStdString(), text.toStdString());
    }

    QObject* layerState() const { return state_.get(); }
    QString content() const { return clipboard_.content; }
    QStringList reports() const { return reports_; }

signals:
    void changed();

private:
    FakeClipboardEvents events_;
    FakeClipboard clipboard_;
    QStringList reports_;
    // As above, the last member is destroyed first, before the events, the clipboard and the
    // report list that its callback writes to.
    std::unique_ptr<ClipboardReceiveDialogLayerState> state_;
};

} // namespace pelu::testing
