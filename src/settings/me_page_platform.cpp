/*
 * Keeps the current desktop implementation, which passes folders and addresses to
 * QDesktopServices, and lets a test put another in its place.
 */
#include "settings/me_page_platform.h"

#include <QDesktopServices>

namespace pelu {

namespace {
// A function-local static, so the slot is ready whenever it is first used.
MePagePlatform*& overrideSlot()
{
    static MePagePlatform* platform = nullptr;
    return platform;
}
} // namespace

MePagePlatform& MePagePlatform::instance()
{
    // Callers get a reference and own nothing; a replacement has to outlive its use.
    static DesktopMePagePlatform desktop;
    if (MePagePlatform* platform = overrideSlot())
        return *platform;
    return desktop;
}

void MePagePlatform::setInstanceForTesting(MePagePlatform* platform)
{
    overrideSlot() = platform;
}

QCoro::Task<std::optional<QString>> DesktopMePagePlatform::pickDirectory(QString, QString)
{
    // Never asked: the page shows its own dialog.
    co_return std::nullopt;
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
