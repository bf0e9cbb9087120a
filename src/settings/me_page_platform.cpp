#include "settings/me_page_platform.h"

#include <QDesktopServices>

namespace pelu {

namespace {
MePagePlatform*& overrideSlot()
{
    static MePagePlatform* platform = nullptr;
    return platform;
}

QString pickerAnswer()
{
    return qEnvironmentVariable("PELU_FOLDER_PICKER_ANSWER");
}
} // namespace

MePagePlatform& MePagePlatform::instance()
{
    static DesktopMePagePlatform desktop;
    if (MePagePlatform* platform = overrideSlot())
        return *platform;
    return desktop;
}

void MePagePlatform::setInstanceForTesting(MePagePlatform* platform)
{
    overrideSlot() = platform;
}

bool DesktopMePagePlatform::picksDirectories() const
{
    return qEnvironmentVariableIsSet("PELU_FOLDER_PICKER_ANSWER");
}

QCoro::Task<std::optional<QString>> DesktopMePagePlatform::pickDirectory(QString)
{
    const QString answer = pickerAnswer();
    if (answer.isEmpty())
        co_return std::nullopt;
    co_return answer;
}

QCoro::Task<bool> DesktopMePagePlatform::openFolder(QString path)
{
    co_return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QCoro::Task<bool> DesktopMePagePlatform::openUrl(QUrl url)
{
    co_return QDesktopServices::openUrl(url);
}

} // namespace pelu
