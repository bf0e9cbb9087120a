// The send over a fake gateway: refusals, profiles, item order, covers and preview binding.
#include "transfer/transfer_send_use_case.h"

#include "foundation/app_logger.h"
#include "test_files.h"
#include "transfer_test_support.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pelu {
namespace {

namespace pb = core2host_entity;
using Failure = TransferSendFailureType;
using testing::await;

// Sends selections through the use case to a gateway that records requests and gives back a preset
// answer, so the tests can read exactly what would go out. Parameters are checked first, then the
// item builder turns the resources into a manifest with covers, and the gateway's answer or
// exception becomes the send result. When the answer names preview targets, a background binder
// makes the preview files and reports them through the same gateway. A few tests call the
// builder's static helpers directly, without a send.
class FakeGateway final : public TransferSendGateway {
public:
    std::vector<core2host::Request_SendFile> sends;
    std::vector<core2host::Request_BindTransferPreview> binds;
    // By default a send succeeds with an empty response, which names no preview targets. The
    // answer stays in place for later sends until a test replaces it.
    Result<core2host::Response_SendFile> answer{core2host::Response_SendFile{}, AppError{}};
    bool throwOnSend = false;

    QCoro::Task<Result<core2host::Response_SendFile>> sendFile(core2host::Request_SendFile request) override
    {
        // Recorded before the throw, so a failed attempt is counted too.
        sends.push_back(request);
        // Thrown inside a coroutine, the exception is stored in the task and reaches the use case
        // where it awaits the send.
        if (throwOnSend)
            throw std::runtime_error("port closed");
        co_return answer;
    }
    QCoro::Task<Result<core2host::EmptyResponse>>
    bindTransferPreview(core2host::Request_BindTransferPreview request) override
    {
        binds.push_back(request);
        co_return Result<core2host::EmptyResponse>{core2host::EmptyResponse{}, AppError{}};
    }
};

// Covers of "<path>" are the bytes "cover:<name>"; names starting with "nocover" have none.
WaitSendItemBuilder fakeCovers()
{
    // The covers are derived from the name alone, so the paths in these tests need not exist on
    // disk.
    return WaitSendItemBuilder([](QString path) -> QCoro::Task<std::optional<QByteArray>> {
        const QString name = WaitSendItemBuilder::_baseName(path);
        if (name.startsWith(QLatin1String("nocover")))
            co_return std::nullopt;
        co_return QByteArray("cover:") + name.toUtf8();
    });
}

// What the application log received while `body` ran.
template <typename F> QString loggedDuring(F&& body)
{
    QTemporaryDir documents;
    AppLogger::instance().init(documents.path());
    body();
    // Flushed before the files are read, so that lines still held back are not missed. The text
    // must be collected before returning, since the temporary folder is deleted with its object.
    AppLogger::instance().flush();
    AppLogger::instance().init({});
    QString text;
    // Searches subfolders too, so the helper does not depend on how the logger lays out its files.
    // The order of the files is not fixed, so callers should look for a piece of text rather than
    // compare the whole.
    QDirIterator files(documents.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext())
        text += QString::fromUtf8(test::readFile(files.next()));
    return text;
}

TransferSendParams params(QList<TransferSelectedResource> resources, std::optional<pb::DevicePlatform> platform,
                          std::optional<QString> id = QStringLiteral("dev-1"),
                          std::optional<QString> name = QStringLiteral("Desk"))
{
    return TransferSendParams{std::move(resources), std::move(id), std::move(name), platform};
}

TEST(TransferSend, ChecksTheSelectionTargetAndProfileBeforeSending)
{
    // A folder beside an ordinary file: for a phone the whole selection is refused, and the file
    // is not sent on its own.
    const QList<TransferSelectedResource> folderAndFile{{"/d/Folder", true}, {"/d/a.txt", false}};
    const QList<TransferSelectedResource> files{{"/d/a.txt", false}};
    struct Case {
        const char* what;
        TransferSendParams in;
        std::optional<Failure> failure;
        pb::DynamicPhotoDeliveryProfile profile = pb::DYNAMIC_PHOTO_DELIVERY_PROFILE_UNKNOWN;
    };
    // The first row lacks a device as well, yet expects emptySelection, so the selection is
    // checked before the device. An empty id counts as no device. Folders are refused for iOS and
    // Android but pass for macOS. Android and iOS get the original bundle, while macOS and an
    // unknown platform get the static profile. Refused rows leave the profile at its default, as
    // it is not compared for them.
    const Case cases[] = {
        {"nothing, no device", params({}, std::nullopt, std::nullopt), Failure::emptySelection},
        {"no device", params(files, pb::PLATFORM_LINUX, std::nullopt), Failure::noDeviceSelected},
        {"empty device id", params(files, pb::PLATFORM_LINUX, QString()), Failure::noDeviceSelected},
        {"folder to iOS", params(folderAndFile, pb::PLATFORM_IOS), Failure::directoryToMobileNotAllowed},
        {"folder to Android", params(folderAndFile, pb::PLATFORM_ANDROID), Failure::directoryToMobileNotAllowed},
        {"folder to macOS",
         params(folderAndFile, pb::PLATFORM_MACOS),
         {},
         pb::DYNAMIC_PHOTO_DELIVERY_PROFILE_STATIC_ONLY},
        {"files to Android",
         params(files, pb::PLATFORM_ANDROID),
         {},
         pb::DYNAMIC_PHOTO_DELIVERY_PROFILE_ORIGINAL_BUNDLE},
        {"files to iOS", params(files, pb::PLATFORM_IOS), {}, pb::DYNAMIC_PHOTO_DELIVERY_PROFILE_ORIGINAL_BUNDLE},
        {"no platform", params(files, std::nullopt), {}, pb::DYNAMIC_PHOTO_DELIVERY_PROFILE_STATIC_ONLY},
    };
    for (const Case& c : cases) {
        // A new gateway for each row, so that the first recorded request belongs to this row.
        auto gateway = std::make_shared<FakeGateway>();
        const TransferSendUseCase useCase(gateway, fakeCovers());
        const TransferSendResult result = await(useCase.execute(c.in));
        EXPECT_EQ(result.failureType, c.failure) << c.what;
        EXPECT_EQ(result.ok, !c.failure.has_value()) << c.what;
        if (c.failure) {
            // A refusal has to come before the gateway is called, not after a failed send.
            EXPECT_TRUE(gateway->sends.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(gateway->sends.size(), 1u) << c.what;
        const auto& request = gateway->sends[0];
        EXPECT_EQ(request.dynamicphotodeliveryprofile(), c.profile) << c.what;
        EXPECT_EQ(request.destdeviceid(), "dev-1");
        EXPECT_EQ(request.protocolversion(), 2u);
        // The count is of selected resources, so the macOS row gives 2: the folder counts as one,
        // whatever it holds.
        EXPECT_EQ(result.sentCount, c.in.resources.size());
        EXPECT_EQ(result.deviceName, QStringLiteral("Desk"));
    }
}

TEST(TransferSend, CoreErrorsAndThrownErrorsBecomeFailures)
{
    auto gateway = std::make_shared<FakeGateway>();
    const TransferSendUseCase useCase(gateway, fakeCovers());
    // No value and an error stand for a failure reported by the core; its message is passed on
    // unchanged.
    gateway->answer = {std::nullopt, AppError{AppErrorCode::FFI_CALL_ERROR, QStringLiteral("peer offline"), {}}};
    TransferSendResult result = await(useCase.execute(params({{"/a.txt", false}}, pb::PLATFORM_LINUX)));
    EXPECT_EQ(result.failureType, Failure::ffiError);
    EXPECT_EQ(result.message, QStringLiteral("peer offline"));
    // One request for one call: a failure is not retried.
    EXPECT_EQ(gateway->sends.size(), 1u);

    // The error answer is still set, but the throw comes before it is returned, so the result is
    // an exception and not a core error.
    gateway->throwOnSend = true;
    result = await(useCase.execute(params({{"/a.txt", false}}, pb::PLATFORM_LINUX)));
    EXPECT_EQ(result.failureType, Failure::exception);
    EXPECT_EQ(result.message, QStringLiteral("port closed"));

    gateway->throwOnSend = false;
    gateway->answer = {core2host::Response_SendFile{}, AppError{}};
    // The same use case works again after both failures. Without a device name the result falls
    // back to a fixed text.
    result = await(useCase.execute(params({{"/a.txt", false}}, pb::PLATFORM_LINUX, "dev-1", std::nullopt)));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.deviceName, QStringLiteral("target device"));
}

TEST(TransferSend, ItemsFollowTheSelectionOrderAndTheFirstFourMediaGetCovers)
{
    auto gateway = std::make_shared<FakeGateway>();
    const TransferSendUseCase useCase(gateway, fakeCovers());
    // Folders, media and a document are mixed on purpose, so that grouping them by type would
    // break the order checked below. Six of the nine are media: p1, p2, nocover, p4, v5 and p6.
    const QList<TransferSelectedResource> selection{
        {"/s/FolderA", true}, {"/s/p1.jpg", false}, {"/s/doc.pdf", false},
        {"/s/FolderB", true}, {"/s/p2.png", false}, {"/s/nocover.jpg", false},
        {"/s/p4.jpg", false}, {"/s/v5.mp4", false}, {"/s/p6.jpg", false},
    };
    const QString log =
        loggedDuring([&] { ASSERT_TRUE(await(useCase.execute(params(selection, pb::PLATFORM_LINUX))).ok); });
    ASSERT_EQ(gateway->sends.size(), 1u);
    const auto& items = gateway->sends[0].waitsenditems();
    // The loop below indexes both tables by item, so the sizes must match before it runs.
    ASSERT_EQ(items.size(), selection.size());
    const pb::WaitSendItemType types[] = {
        pb::WAIT_SEND_ITEM_TYPE_DIRECTORY, pb::WAIT_SEND_ITEM_TYPE_MEDIA, pb::WAIT_SEND_ITEM_TYPE_FILE,
        pb::WAIT_SEND_ITEM_TYPE_DIRECTORY, pb::WAIT_SEND_ITEM_TYPE_MEDIA, pb::WAIT_SEND_ITEM_TYPE_MEDIA,
        pb::WAIT_SEND_ITEM_TYPE_MEDIA,     pb::WAIT_SEND_ITEM_TYPE_MEDIA, pb::WAIT_SEND_ITEM_TYPE_MEDIA,
    };
    // Covers go to the first four media (one of which has none); the later media get none.
    const char* covers[] = {"", "cover:p1.jpg", "", "", "cover:p2.png", "", "cover:p4.jpg", "", ""};
    for (int i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].itemtype(), types[i]) << i;
        EXPECT_EQ(items[i].cardpreviewbytes(), covers[i]) << i;
    }
    EXPECT_EQ(items[0].directory().absolutedirectorypath(), "/s/FolderA");
    EXPECT_EQ(items[2].file().absolutefilepath(), "/s/doc.pdf");
    EXPECT_EQ(items[7].media().mediakind(), pb::TRANSFER_MEDIA_KIND_VIDEO);
    EXPECT_EQ(items[7].media().resources(0).role(), pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO);
    EXPECT_EQ(items[7].media().resources(0).mimetype(), "video/mp4");
    EXPECT_EQ(items[1].media().displayname(), "p1.jpg");
    EXPECT_EQ(items[1].media().resources(0).role(), pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_IMAGE);
    // Items counts six media and one document, 7 in all; the two folders are not included. Covers
    // is 3, as one of the four tries gave nothing. The text stops before the duration, which
    // differs from run to run.
    EXPECT_TRUE(log.contains("[WaitSendItemBuilder] manifest built, items=7, media=6, covers=3, durationMs="))
        << log.toStdString();
}

TEST(TransferSend, AVideoExtensionWithoutAKnownMimeTypeIsAVideoWithAnEmptyMimeType)
{
    // A Windows path on any platform: the display name must be cut at the backslash. With no MIME
    // type given, the extension alone makes it a video, and the type sent stays empty rather than
    // guessed.
    const pb::WaitSendItem item = WaitSendItemBuilder::_buildWaitSendItem(
        PickedMedia{"C:\\v\\clip.mov", {}}, "C:\\v\\clip.mov", std::nullopt,
        WaitSendItemBuilder::_isMediaPath("clip.mov", std::nullopt), std::nullopt);
    EXPECT_EQ(item.itemtype(), pb::WAIT_SEND_ITEM_TYPE_MEDIA);
    EXPECT_EQ(item.media().mediakind(), pb::TRANSFER_MEDIA_KIND_VIDEO);
    EXPECT_EQ(item.media().displayname(), "clip.mov");
    EXPECT_EQ(item.media().resources(0).role(), pb::TRANSFER_MEDIA_RESOURCE_ROLE_PRIMARY_VIDEO);
    EXPECT_EQ(item.media().resources(0).mimetype(), "");
    EXPECT_FALSE(item.has_file());
}

TEST(TransferSend, PickedNamesLoseTheCopyPrefixButSentFilesAreNeverRenamed)
{
    // The prefix is matched without regard to case and after either kind of slash. A name that is
    // nothing but the prefix is kept, since removing it would leave an empty name. A path ending
    // in a slash has no name at all.
    const std::pair<const char*, const char*> names[] = {
        {"/p/image_picker_photo.jpg", "photo.jpg"}, {"C:\\p\\IMAGE_PICKER_a.png", "a.png"},
        {"/p/image_picker_", "image_picker_"},      {"/p/", ""},
        {"/p/holiday.jpg", "holiday.jpg"},
    };
    for (const auto& [path, name] : names)
        EXPECT_EQ(WaitSendItemBuilder::sanitizePickedFileName(path), QString::fromUtf8(name)) << path;

    QTemporaryDir dir;
    const QString picked = dir.path() + "/image_picker_photo.jpg";
    test::writeFile(picked, "jpeg");
    // The shortened name is already taken by another file, so a rename would have to overwrite it
    // or move on to a name such as photo_1.jpg. The checks below look for a changed path, changed
    // content and that extra file.
    test::writeFile(dir.path() + "/photo.jpg", "other");
    auto gateway = std::make_shared<FakeGateway>();
    ASSERT_TRUE(
        await(TransferSendUseCase(gateway, fakeCovers()).execute(params({{picked, false}}, pb::PLATFORM_LINUX))).ok);
    EXPECT_EQ(gateway->sends[0].waitsenditems(0).media().resources(0).absolutefilepath(), picked.toStdString());
    EXPECT_EQ(test::readFile(picked), "jpeg");
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/photo_1.jpg"));
}

TEST(TransferSend, PreviewTargetsAreBoundInTheBackgroundOnlyWhenTheCoreAsks)
{
    QTemporaryDir dir;
    int built = 0;
    // The function uses the folder and the counter by reference, and both are declared before the
    // binder so that they outlive it.
    TransferPreviewBackgroundBinder binder([&](QString source) -> QCoro::Task<std::optional<QString>> {
        const QString preview = dir.path() + "/preview-" + QString::number(++built) + ".jpg";
        test::writeFile(preview, source.toUtf8());
        co_return preview;
    });
    auto gateway = std::make_shared<FakeGateway>();
    {
        const TransferSendUseCase useCase(gateway, fakeCovers(), binder);
        ASSERT_TRUE(await(useCase.execute(params({{"/s/a.jpg", false}}, pb::PLATFORM_LINUX))).ok);
        // The default answer names no targets, so no preview is made. The name preview-1.jpg
        // expected at the end confirms this, as an earlier preview would have taken number 1.
        EXPECT_EQ(built, 0);

        core2host::Response_SendFile answer;
        // The transfer id of the answer and the file id of its target must both come back in the
        // bind request, which ties the preview to the right file.
        answer.set_transferid(77);
        auto* target = answer.add_previewtargets();
        target->set_fileid(5);
        target->set_sourcepath("/s/a.jpg");
        gateway->answer = {answer, AppError{}};
        ASSERT_TRUE(await(useCase.execute(params({{"/s/a.jpg", false}}, pb::PLATFORM_LINUX))).ok);
    }
    // The use case is gone; the binding goes on.
    ASSERT_TRUE(test::pumpUntil([&] { return gateway->binds.size() == 1; }));
    EXPECT_EQ(gateway->binds[0].transferid(), 77u);
    EXPECT_EQ(gateway->binds[0].fileid(), 5u);
    EXPECT_EQ(gateway->binds[0].previewpath(), (dir.path() + "/preview-1.jpg").toStdString());
}

} // namespace
} // namespace pelu
