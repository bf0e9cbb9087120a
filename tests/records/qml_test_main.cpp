// The record pages' Qt Quick tests: record list models over real list holders, fed by a
// scripted core caller and event source.
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "../support/accessibility_probe.h"
#include "../support/frame_counter.h"
#include "../support/locale_switch.h"
#include "../support/navigation_log.h"
#include "../support/quick_test_setup.h"
#include "controls/icons/svg_image_provider.h"
#include "controls/theme/app_theme.h"
#include "controls/theme/system_appearance.h"
#include "records/record_list_models.h"
#include "records/transfer_record_actions.h"
#include "records_test_support.h"

// Gives the record pages' QML tests list models whose records are made up on the spot. A model
// function sets what the fake caller returns for the first page and then builds the model with its
// list holder on the shared event source. Later changes come as events: the fixture first stores
// the new record under its id and then announces that id. A test ends with release(), which
// deletes the models and withdraws the handlers for accepting, rejecting and stopping. Setup
// creates the fixture and registers it together with the probes.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_RecordsPlugin)

namespace e = core2host_entity;

class RecordsFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
public:
    explicit RecordsFixture(pelu::ManualAppearanceSource* appearance) : appearance_(appearance)
    {
        // The caller is in place before any model is built, so no list can reach a real core.
        pelu::FFICallerFactory::instance().setCallerForTesting(&caller_);
        caller_.getAllDeviceInfos_handler = [](const auto&) {
            auto list = pelu::test::devices({{"peer-a", "Lena's Phone"}, {"peer-b", "Studio Desktop"}});
            // The indexes follow the order of the list above. Records with an odd id come from or
            // go to peer-a, those with an even id peer-b, so both platforms show up in a list of
            // two.
            list.mutable_deviceinfos(0)->set_deviceplatform(e::PLATFORM_ANDROID);
            list.mutable_deviceinfos(1)->set_deviceplatform(e::PLATFORM_WINDOWS);
            return pelu::test::ok(list);
        };
    }
    // The factory must not keep a pointer to caller_, which is destroyed with this object.
    ~RecordsFixture() override { pelu::FFICallerFactory::instance().setCallerForTesting(nullptr); }

    QString screenshotDir() const { return qEnvironmentVariable("PELU_SCREENSHOT_DIR"); }
    Q_INVOKABLE void setDark(bool dark) { appearance_->setDark(dark); }

    // A received list of one record per status (TransferStatus values), ids 1, 2, …
    Q_INVOKABLE QObject* receiveModel(const QVariantList& statuses)
    {
        // Sender and files follow from the id: record 1 is from peer-a with two files, record 2
        // from peer-b with three, record 3 from peer-a with one.
        std::vector<e::ReceiveRecord> records;
        for (int i = 0; i < statuses.size(); ++i)
            records.push_back(receive(uint64_t(i + 1), e::TransferStatus(statuses[i].toInt())));
        // loadingReceiveModel() may have left this on, and release() does not turn it off; the
        // page would then wait instead of being answered.
        caller_.pagePullReceiveRecords_hold = false;
        // The records are captured by copy because the handler runs after this function has
        // returned. It ignores the requested offset and size, and hasmore is false so that the
        // list does not ask for a second page.
        caller_.pagePullReceiveRecords_handler = [records](const auto&) {
            core2host::Response_PagePullReceiveRecords page;
            for (const auto& r : records)
                *page.add_receiverecords() = r;
            page.set_hasmore(false);
            return pelu::test::ok(page);
        };
        return model(new pelu::ReceiveRecordListModel, new pelu::ReceiveRecordListCubit(nullptr, &events_));
    }
    Q_INVOKABLE QObject* sendModel(const QVariantList& statuses)
    {
        std::vector<e::SendRecord> records;
        // Ids start at 101, which keeps them apart from those of a received list of up to 100
        // records shown beside it.
        for (int i = 0; i < statuses.size(); ++i)
            records.push_back(send(uint64_t(i + 101), e::TransferStatus(statuses[i].toInt())));
        caller_.pagePullSentRecords_handler = [records](const auto&) {
            core2host::Response_PagePullSentRecords page;
            for (const auto& r : records)
                *page.add_sendrecords() = r;
            page.set_hasmore(false);
            return pelu::test::ok(page);
        };
        return model(new pelu::SendRecordListModel, new pelu::SendRecordListCubit(nullptr, &events_));
    }
    // One receive (id 7) of three photos and a video whose sender sent no covers, holding
    // `mediaCount` media in all. Received, two photos and the video are in the download folder,
    // the third photo is not; still waiting, none is.
    Q_INVOKABLE QObject* uncoveredMediaModel(bool received, int mediaCount)
    {
        e::ReceiveRecord record;
        record.set_transferid(7);
        record.set_senderdeviceid("peer-a");
        record.set_status(received ? e::TRANSFER_STATUS_COMPLETED : e::TRANSFER_STATUS_PENDING);
        // The total is independent of the four nodes below, so a larger number stands for media
        // the record does not list.
        record.set_mediacount(uint32_t(mediaCount));
        auto* nodes = record.mutable_transferitemcontext();
        auto* files = record.mutable_receiverfilecontext()->mutable_fileinfomap();
        // The last column says whether the file has an entry in the download map once the whole
        // record is received; only IMG_2003.png stays without one.
        const struct {
            const char* name;
            bool video;
            bool received;
        } media[] = {{"IMG_2001.png", false, true},
                     {"IMG_2002.png", false, true},
                     {"IMG_2003.png", false, false},
                     {"clip.mp4", true, true}};
        uint64_t fileId = 70;
        for (const auto& m : media) {
            const QString local = dir_.filePath(QString::fromLatin1(m.name));
            // Only photos are written to disk. The video gets no more than a path in the map
            // further down.
            if (m.received && !m.video) {
                QImage picture(160, 120, QImage::Format_RGB32);
                // Neighbouring files differ in hue: file 70 gives 2800 % 360 = 280 and file 71
                // gives 2840 % 360 = 320.
                picture.fill(QColor::fromHsv(int(fileId * 40 % 360), 140, 220));
                picture.save(local);
            }
            auto* bundle = nodes->add_transferitemnodelist();
            bundle->set_transferitemnodetype(e::TRANSFER_ITEM_NODE_TYPE_MEDIA);
            auto* b = bundle->mutable_mediabundle();
            b->set_mediakind(m.video ? e::TRANSFER_MEDIA_KIND_VIDEO : e::TRANSFER_MEDIA_KIND_IMAGE);
            b->set_displayname(m.name);
            // The primary resource is the only one added. With no cover among the resources, a
            // picture can come only from the local file.
            auto* resource = b->add_resources();
            resource->set_role(m.video ? e::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO
                                       : e::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
            resource->mutable_filenode()->set_fileid(fileId);
            resource->mutable_filenode()->set_filename(m.name);
            resource->mutable_filenode()->set_filesize(48000);
            // An entry in this map is what ties a file id to a local path. For a pending record
            // the map stays empty, although the photos have been saved above.
            if (m.received && received) {
                (*files)[fileId].set_fileid(fileId);
                (*files)[fileId].set_localfilepath(local.toStdString());
            }
            ++fileId;
        }
        caller_.pagePullReceiveRecords_hold = false;
        caller_.pagePullReceiveRecords_handler = [record](const auto&) {
            core2host::Response_PagePullReceiveRecords page;
            *page.add_receiverecords() = record;
            page.set_hasmore(false);
            return pelu::test::ok(page);
        };
        return model(new pelu::ReceiveRecordListModel, new pelu::ReceiveRecordListCubit(nullptr, &events_));
    }
    // One finished receive (id 9) of `count` small text files, every one a top-level item.
    Q_INVOKABLE QObject* manyFilesModel(int count)
    {
        e::ReceiveRecord record;
        record.set_transferid(9);
        record.set_senderdeviceid("peer-a");
        record.set_status(e::TRANSFER_STATUS_COMPLETED);
        auto* items = record.mutable_transferitemcontext();
        for (int i = 0; i < count; ++i) {
            auto* node = items->add_transferitemnodelist();
            node->set_transferitemnodetype(e::TRANSFER_ITEM_NODE_TYPE_FILE);
            node->mutable_filenode()->set_fileid(uint64_t(1000 + i));
            // Five digits keep the order by name equal to the order by number up to
            // file-99999.txt.
            node->mutable_filenode()->set_filename(
                QStringLiteral("file-%1.txt").arg(i, 5, 10, QLatin1Char('0')).toStdString());
            // The sizes run through 3 to 9 and start again, so neighbouring files differ.
            node->mutable_filenode()->set_filesize(uint64_t(3 + i % 7));
        }
        caller_.pagePullReceiveRecords_hold = false;
        caller_.pagePullReceiveRecords_handler = [record](const auto&) {
            core2host::Response_PagePullReceiveRecords page;
            *page.add_receiverecords() = record;
            page.set_hasmore(false);
            return pelu::test::ok(page);
        };
        return model(new pelu::ReceiveRecordListModel, new pelu::ReceiveRecordListCubit(nullptr, &events_));
    }
    // A finished receive that arrives after the first page: the list puts it first. It holds
    // one photo in the download folder and the files of `receive`.
    Q_INVOKABLE void arrive(int id)
    {
        e::ReceiveRecord record = receive(uint64_t(id), e::TRANSFER_STATUS_COMPLETED);
        addPhoto(record);
        // The record is stored before the event, which carries only the id, so that it can be
        // fetched as soon as the list hears of it. The id should be one the list does not hold
        // yet.
        serve(record);
        events_.newReceivedRecord(uint64_t(id));
    }
    // A received list of `count` finished receives of one photo each (in the download folder),
    // ids 1, 2, …
    Q_INVOKABLE QObject* photosModel(int count)
    {
        std::vector<e::ReceiveRecord> records;
        for (int id = 1; id <= count; ++id) {
            e::ReceiveRecord record;
            record.set_transferid(uint64_t(id));
            record.set_senderdeviceid("peer-a");
            record.set_status(e::TRANSFER_STATUS_COMPLETED);
            // The transfer id has to be set by now, since the photo's name, colour and file id
            // come from it.
            addPhoto(record);
            records.push_back(record);
        }
        caller_.pagePullReceiveRecords_hold = false;
        caller_.pagePullReceiveRecords_handler = [records](const auto&) {
            core2host::Response_PagePullReceiveRecords page;
            for (const auto& r : records)
                *page.add_receiverecords() = r;
            page.set_hasmore(false);
            return pelu::test::ok(page);
        };
        return model(new pelu::ReceiveRecordListModel, new pelu::ReceiveRecordListCubit(nullptr, &events_));
    }
    // Accept and Reject of a pending receive are taken at once; its record then turns running
    // (Accept) or cancelled (Reject), told by its change event as the core does.
    Q_INVOKABLE void answersTurnTheRecord()
    {
        // Shared by both answers; each handler keeps its own copy of this lambda.
        const auto turn = [this](uint64_t id, e::TransferStatus status) {
            // receive() derives sender and files from the id alone, so a record first made by
            // receiveModel() comes back with the same content and only its status and contexts
            // differ.
            serve(receive(id, status));
            // The event is raised before the handler returns, so the list can learn of the new
            // status before the answer to the request arrives.
            events_.receivedRecordChanged(id);
            return pelu::test::ok(core2host::EmptyResponse{});
        };
        caller_.acceptReceiveFile_handler = [turn](const core2host::Request_AcceptReceiveFile& request) {
            return turn(request.transferid(), e::TRANSFER_STATUS_TRANSFERRING);
        };
        caller_.rejectReceiveFile_handler = [turn](const core2host::Request_RejectReceiveFile& request) {
            return turn(request.transferid(), e::TRANSFER_STATUS_CANCELLED);
        };
    }
    // Stop of a transfer, either side, is taken at once when `flow` asks this fixture's caller;
    // `stops()` counts the ones asked.
    Q_INVOKABLE void takeStops(QObject* flow)
    {
        // An object of another type is left alone; the handlers and counters below are set in
        // either case.
        if (auto* f = qobject_cast<pelu::TransferCardActionFlow*>(flow))
            f->setActions(&actions_);
        caller_.cancelReceiveFile_handler = [](const auto&) { return pelu::test::ok(core2host::EmptyResponse{}); };
        caller_.cancelSendFile_handler = [](const auto&) { return pelu::test::ok(core2host::EmptyResponse{}); };
        // Counting starts anew here, so stops() leaves out what earlier tests asked for.
        caller_.cancelReceiveFile_calls = 0;
        caller_.cancelSendFile_calls = 0;
    }
    Q_INVOKABLE int stops() const { return caller_.cancelReceiveFile_calls + caller_.cancelSendFile_calls; }
    // A received list whose first page fails, or never answers.
    Q_INVOKABLE QObject* failingReceiveModel()
    {
        // The failure has to be delivered, so the request must not be held.
        caller_.pagePullReceiveRecords_hold = false;
        caller_.pagePullReceiveRecords_handler = [](const auto&) {
            return pelu::Result<core2host::Response_PagePullReceiveRecords>{
                std::nullopt, pelu::AppError{pelu::AppErrorCode::FFI_CALL_ERROR, QStringLiteral("down"), {}}};
        };
        return model(new pelu::ReceiveRecordListModel, new pelu::ReceiveRecordListCubit(nullptr, &events_));
    }
    Q_INVOKABLE QObject* loadingReceiveModel()
    {
        // The request now stays among the pending calls and the list remains in its loading state
        // until release() drops it.
        caller_.pagePullReceiveRecords_hold = true;
        return model(new pelu::ReceiveRecordListModel, new pelu::ReceiveRecordListCubit(nullptr, &events_));
    }
    // One live-progress event of a received transfer.
    Q_INVOKABLE void progress(const QString& id, qint64 transferred, qint64 total)
    {
        e::TransferringContext p;
        p.set_transferredsize(uint64_t(transferred));
        p.set_totalsize(uint64_t(total));
        // Speed and remaining time are fixed figures and do not follow from the two sizes.
        p.set_transferspeed(1048576);
        p.set_estimatedremainingtime(5000);
        // The id comes as text, and toULongLong() turns text that is not a number into 0.
        events_.receivedRecordChanged(id.toULongLong(), &p);
    }
    Q_INVOKABLE void release()
    {
        // The models go first, so no list is left that waits for the held calls dropped below.
        for (auto* m : models_)
            delete m;
        models_.clear();
        caller_.pagePullReceiveRecords_pending.clear();
        // Only some tests set these handlers, and a later test must not inherit them. The page
        // handlers stay until a model function replaces them.
        caller_.acceptReceiveFile_handler = nullptr;
        caller_.rejectReceiveFile_handler = nullptr;
        caller_.cancelReceiveFile_handler = nullptr;
        caller_.cancelSendFile_handler = nullptr;
    }

private:
    // Adds a photo "arrived-<id>.png" in the download folder to the record.
    void addPhoto(e::ReceiveRecord& record)
    {
        const uint64_t id = record.transferid();
        const QString local = dir_.filePath(QStringLiteral("arrived-%1.png").arg(id));
        QImage picture(160, 120, QImage::Format_RGB32);
        // Transfer 1 gets hue 70 and transfer 6 gets 420 % 360 = 60, so photos that follow each
        // other in a list differ in colour.
        picture.fill(QColor::fromHsv(int(id * 70 % 360), 140, 220));
        picture.save(local);
        auto* node = record.mutable_transferitemcontext()->add_transferitemnodelist();
        // The photo is sent as a plain file; only its name marks it as a picture.
        node->set_transferitemnodetype(e::TRANSFER_ITEM_NODE_TYPE_FILE);
        // fillItems() uses at most the endings 0 to 2, so 9 cannot clash: transfer 3 has the file
        // 30 and the photo 39.
        const uint64_t fileId = id * 10 + 9;
        node->mutable_filenode()->set_fileid(fileId);
        node->mutable_filenode()->set_filename(QStringLiteral("arrived-%1.png").arg(id).toStdString());
        node->mutable_filenode()->set_filesize(48000);
        auto& info = (*record.mutable_receiverfilecontext()->mutable_fileinfomap())[fileId];
        info.set_fileid(fileId);
        info.set_localfilepath(local.toStdString());
    }
    // Answers the record's transfer id with it from now on.
    void serve(const e::ReceiveRecord& record)
    {
        served_[record.transferid()] = record;
        // The handler looks the record up when it is called, so it also answers for records stored
        // later and returns the newest one under an id. For an id never stored, value() gives an
        // empty record.
        caller_.getReceiveRecord_handler = [this](const core2host::Request_GetReceiveRecord& request) {
            core2host::Response_GetReceiveRecord answer;
            *answer.mutable_receiverecord() = served_.value(request.transferid());
            return pelu::test::ok(answer);
        };
    }
    QObject* model(pelu::RecordListModelBase* model, pelu::RecordListHolder* holder)
    {
        model->setHolder(std::unique_ptr<pelu::RecordListHolder>(holder));
        // Keeps the QML garbage collector away from a model that release() is going to delete.
        QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
        models_.push_back(model);
        return model;
    }
    // Works for received and sent records alike, as both keep their items in a transfer item
    // context.
    template <typename Record> static void fillItems(Record& record, uint64_t id)
    {
        auto* items = record.mutable_transferitemcontext();
        const char* names[] = {"Quarterly report.pdf", "budget-2026.xlsx", "notes.md"};
        // The count is between 1 and 3, so it stays within names: id 3 gives one file, id 1 two
        // and id 2 three.
        for (int i = 0; i < int(id % 3) + 1; ++i) {
            auto* node = items->add_transferitemnodelist();
            node->set_transferitemnodetype(e::TRANSFER_ITEM_NODE_TYPE_FILE);
            // Ten ids are set aside for each record, so files of different transfers never share
            // one.
            node->mutable_filenode()->set_fileid(id * 10 + i);
            node->mutable_filenode()->set_filename(names[i]);
            node->mutable_filenode()->set_filesize(1536 * (i + 1) * 1000);
        }
    }
    // Adds only the context that belongs to the status; a status not named here leaves the record
    // without one.
    static void fillContexts(auto& record, e::TransferStatus status, uint64_t id)
    {
        if (status == e::TRANSFER_STATUS_TRANSFERRING || status == e::TRANSFER_STATUS_PAUSED) {
            auto* p = record.mutable_transferringcontext();
            // The product is taken modulo 10 MiB, so progress depends on the id and never reaches
            // the total: id 1 gives 2 MiB, id 4 gives 8 and id 5 gives 0.
            p->set_transferredsize(2 * 1048576 * id % (10 * 1048576));
            p->set_totalsize(10 * 1048576);
            p->set_transferspeed(1536 * 1024);
            p->set_estimatedremainingtime(95000);
        }
        // A paused record has the progress from above as well as this context. Odd ids are paused
        // by the sender and even ones by the receiver, so two neighbouring records show both
        // cases.
        if (status == e::TRANSFER_STATUS_PAUSED) {
            record.mutable_pausedcontext()->set_transferpausedreason(e::TRANSFER_PAUSED_REASON_MANUAL);
            record.mutable_pausedcontext()->set_pausedby(id % 2 ? "TRANSFER_PAUSED_BY_SENDER"
                                                                : "TRANSFER_PAUSED_BY_RECEIVER");
        }
        if (status == e::TRANSFER_STATUS_FAILED)
            record.mutable_failedcontext()->set_transferfailedreason(e::TRANSFER_FAILED_REASON_WRITE_FILE_ERROR);
    }
    static e::ReceiveRecord receive(uint64_t id, e::TransferStatus status)
    {
        e::ReceiveRecord record;
        record.set_transferid(id);
        record.set_senderdeviceid(id % 2 ? "peer-a" : "peer-b");
        record.set_status(status);
        fillItems(record, id);
        fillContexts(record, status, id);
        return record;
    }
    static e::SendRecord send(uint64_t id, e::TransferStatus status)
    {
        e::SendRecord record;
        record.set_transferid(id);
        record.set_receiverdeviceid(id % 2 ? "peer-a" : "peer-b");
        record.set_status(status);
        fillItems(record, id);
        fillContexts(record, status, id);
        return record;
    }

    pelu::ManualAppearanceSource* appearance_;
    // Plays the download folder: the local paths in the records point into it.
    QTemporaryDir dir_;
    QHash<uint64_t, e::ReceiveRecord> served_;
    pelu::test::FakeCaller caller_;
    // Built from caller_, so it has to be declared after it, because members are initialised in
    // the order of their declaration.
    pelu::FfiTransferRecordActions actions_{caller_};
    pelu::test::FakeEventSource events_;
    std::vector<QObject*> models_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // This source drives the theme and is kept for the fixture, whose setDark() switches it.
        appearance_ = pelu::testing::prepareQuickTestApplication();
        // A long double-click time: the press guards' holds outlast a busy machine's pauses
        // between a test's clicks.
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(1500);
    }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        pelu::testing::prepareQuickTestEngine(*engine);
        // Needs appearance_, which applicationAvailable() has set by the time an engine exists.
        fixture_ = new RecordsFixture(appearance_);
        qmlRegisterSingletonInstance("RecordsTest", 1, 0, "Fixture", fixture_);
        // Registered instances have to outlive the engine, which does not own them, hence the
        // statics here and below.
        static pelu::testing::AccessibilityProbe accessibility;
        qmlRegisterSingletonInstance("RecordsTest", 1, 0, "AccessibilityProbe", &accessibility);
        // Registered as a type and not as a shared instance, so each test can create a counter of
        // its own.
        qmlRegisterType<pelu::testing::FrameCounter>("RecordsTest", 1, 0, "FrameCounter");
        static pelu::testing::NavigationLog navigation;
        qmlRegisterSingletonInstance("RecordsTest", 1, 0, "NavigationLog", &navigation);
        static pelu::test::LocaleSwitch locales;
        qmlRegisterSingletonInstance("RecordsTest", 1, 0, "Locales", &locales);
    }

private:
    pelu::ManualAppearanceSource* appearance_ = nullptr;
    RecordsFixture* fixture_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(records_qml, Setup)

#include "qml_test_main.moc"
