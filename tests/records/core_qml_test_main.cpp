// Record cards over the real core in this process, whose database holds a received and a sent
// transfer of 3,000 files each.
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "quick_test_setup.h"
#include "real_core_records.h"
#include "records/record_list_models.h"
#include "records_test_support.h"

// Runs the record card QML tests against a core started inside the test process. Once the QML
// engine exists, Setup creates the fixture, whose constructor starts the core in a temporary
// directory and seeds both transfers, and registers it as a singleton. Tests read the ids or the
// failure text from it and ask it for list models, which stay alive until release() deletes them.
Q_IMPORT_QML_PLUGIN(Pelu_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_I18nPlugin)
Q_IMPORT_QML_PLUGIN(Pelu_RecordsPlugin)

class CoreRecordsFixture : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString failure READ failure CONSTANT)
    Q_PROPERTY(QString receivedId READ receivedId CONSTANT)
    Q_PROPERTY(QString sentId READ sentId CONSTANT)
public:
    static constexpr int kFiles = 3000;

    CoreRecordsFixture()
    {
        // A constructor has no result to return, so the reason is kept for QML to read. On this
        // path both ids stay 0 and nothing is seeded.
        if (!pelu::test::startCore(home_.path())) {
            failure_ = QStringLiteral("the core did not start");
            return;
        }
        received_ = pelu::test::seedTransferOfFiles(home_.path(), true, kFiles);
        sent_ = pelu::test::seedTransferOfFiles(home_.path(), false, kFiles);
        // An id of 0 means that the transfer was not written, so one missing side is enough to
        // report failure.
        if (received_ == 0 || sent_ == 0)
            failure_ = QStringLiteral("the transfers could not be written");
    }

    QString failure() const { return failure_; }
    // The ids go to QML as text because a JavaScript number is exact only up to 2^53, while these
    // have 64 bits.
    QString receivedId() const { return QString::number(received_); }
    QString sentId() const { return QString::number(sent_); }

    Q_INVOKABLE QObject* receiveModel()
    {
        return model(new pelu::ReceiveRecordListModel, new pelu::ReceiveRecordListCubit(nullptr, &events_));
    }
    Q_INVOKABLE QObject* sendModel()
    {
        return model(new pelu::SendRecordListModel, new pelu::SendRecordListCubit(nullptr, &events_));
    }
    Q_INVOKABLE void release()
    {
        for (auto* m : models_)
            delete m;
        models_.clear();
    }

private:
    QObject* model(pelu::RecordListModelBase* model, pelu::RecordListHolder* holder)
    {
        model->setHolder(std::unique_ptr<pelu::RecordListHolder>(holder));
        // An object without a parent that is returned from an invokable would otherwise belong to
        // the QML engine, whose garbage collector could delete it while models_ still points to
        // it.
        QQmlEngine::setObjectOwnership(model, QQmlEngine::CppOwnership);
        models_.push_back(model);
        return model;
    }

    QTemporaryDir home_;
    QString failure_;
    uint64_t received_ = 0;
    uint64_t sent_ = 0;
    pelu::test::FakeEventSource events_;
    std::vector<QObject*> models_;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { pelu::testing::prepareQuickTestApplication(); }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        pelu::testing::prepareQuickTestEngine(*engine);
        fixture_ = new CoreRecordsFixture;
        qmlRegisterSingletonInstance("CoreRecordsTest", 1, 0, "Fixture", fixture_);
    }

private:
    CoreRecordsFixture* fixture_ = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(records_core_qml, Setup)

#include "core_qml_test_main.moc"
