/*
 * Exposes C++ helpers to QML as a stateless singleton; apart from the shadow scaling, each method
 * forwards to a shared function, so the rules live there.
 */
#include "controls/widgets/frame_utils.h"

#include "controls/icons/app_icons.h"
#include "controls/theme/app_theme_tokens.h"
#include "controls/widgets/adaptive_content_width.h"
#include "foundation/peer_text.h"

namespace pelu {

double FrameUtils::resolveDesktopAdaptiveContentWidth(double availableWidth, double maxWidth) const
{
    // The qualifier is needed: the member hides the free function of the same name, and an
    // unqualified call would recurse.
    return pelu::resolveDesktopAdaptiveContentWidth(availableWidth, maxWidth);
}

QVariantList FrameUtils::scaleShadows(const QVariantList& shadows, double factor) const
{
    QVariantList out;
    for (const QVariant& value : shadows) {
        // Entries of another type are skipped, so the result can be shorter than the input.
        if (value.canConvert<AppBoxShadow>())
            out.append(QVariant::fromValue(value.value<AppBoxShadow>().scale(factor)));
    }
    return out;
}

QString FrameUtils::platformIcon(int platform) const
{
    if (platform < 0)
        return PlatformHelper::toIcon(std::nullopt);
    return PlatformHelper::toIcon(platform);
}

QString FrameUtils::isolated(const QString& text) const
{
    return peer_text::isolated(text);
}

QString FrameUtils::withoutDirectionControls(const QString& text) const
{
    return peer_text::withoutDirectionControls(text);
}

} // namespace pelu
