#pragma once

#include <QByteArray>
#include <QColor>
#include <QQuickImageProvider>

class QQmlEngine;

namespace pelu {

// Replaces exactly the opaque ink colour 0xFF1A1410 of an illustration by one colour.
class EmptyStateSvgColorMapper {
public:
    static constexpr QRgb kInkColor = 0xFF1A1410;

    explicit EmptyStateSvgColorMapper(QRgb replacement) : replacement_(replacement) {}
    QRgb substitute(QRgb color) const { return color == kInkColor ? replacement_ : color; }
    QRgb replacement() const { return replacement_; }

    // Rewrites the fill, stroke and stop colours of an SVG document through substitute();
    // a colour's opacity attribute counts as part of the colour.
    QByteArray apply(const QByteArray& svg) const;

    bool operator==(const EmptyStateSvgColorMapper&) const = default;

private:
    QRgb replacement_;
};
size_t qHash(const EmptyStateSvgColorMapper& mapper, size_t seed = 0);

// "image://appicon/<name>?color=<#aarrggbb>": a stroke icon of assets/icons drawn in one colour.
class AppIconImageProvider final : public QQuickImageProvider {
public:
    AppIconImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// "image://emptystate/<variant>?ink=<#aarrggbb>": an illustration of assets/empty_states
// with its ink colour mapped.
class EmptyStateImageProvider final : public QQuickImageProvider {
public:
    EmptyStateImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Registers both providers on an engine.
void registerControlImageProviders(QQmlEngine& engine);

} // namespace pelu
