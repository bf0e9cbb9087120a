/*
 * Turns SVG icons into tinted images in two stages, each with its own cache. tinted() looks for a
 * finished image first and falls back to mask(), which reads and renders the SVG only when it
 * holds nothing for that name and size. The item class at the end keeps no image of its own: its
 * setters store a value and schedule a repaint, and each paint asks the cache again.
 */
#include "controls/icons/icon_render_cache.h"

#include <QFile>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include "controls/theme/app_theme.h"

namespace pelu {

template <typename Key> const QImage* IconRenderCache::Lru<Key>::find(const Key& key)
{
    auto it = images.constFind(key);
    if (it == images.constEnd())
        return nullptr;
    // A hit moves the key to the end, away from the eviction side. The returned pointer refers
    // into the hash, so callers copy the image before the next insert() or clear().
    order.removeOne(key);
    order.append(key);
    return &it.value();
}

// Expects a key that find() has just missed, so that each key stands in order exactly once.
template <typename Key> void IconRenderCache::Lru<Key>::insert(const Key& key, QImage image, int capacity)
{
    // Makes room first: with a capacity of 128 and 128 entries held, the oldest goes before the
    // new one comes in.
    while (order.size() >= capacity)
        images.remove(order.takeFirst());
    images.insert(key, std::move(image));
    order.append(key);
}

IconRenderCache& IconRenderCache::instance()
{
    static IconRenderCache cache;
    return cache;
}

void IconRenderCache::clear()
{
    masks_ = {};
    tints_ = {};
}

QImage IconRenderCache::mask(const QString& name, QSize pixelSize)
{
    // Every failure gives a null image and stores nothing, so a later call tries the file again.
    if (name.isEmpty() || pixelSize.isEmpty())
        return {};
    const MaskKey key{name, pixelSize};
    if (const QImage* found = masks_.find(key))
        return *found;
    // A name of the icon set, or an asset path such as "assets/social_icons/x.svg".
    QFile file(name.endsWith(QLatin1String(".svg")) ? QStringLiteral(":/") + name
                                                    : QStringLiteral(":/assets/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSvgRenderer renderer(file.readAll());
    if (!renderer.isValid())
        return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels, and the SVG only draws over them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixelSize)));
    painter.end();
    ++renders_;
    masks_.insert(key, image, kMaskCapacity);
    return image;
}

QImage IconRenderCache::tinted(const QString& name, QSize pixelSize, QColor color, bool keep)
{
    const TintKey key{{name, pixelSize}, color.rgba()};
    if (const QImage* found = tints_.find(key))
        return *found;
    QImage image = mask(name, pixelSize);
    if (image.isNull())
        return image;
    // The image still shares its pixels with the cached mask, which has to keep its own.
    image.detach();
    QPainter painter(&image);
    // SourceIn takes the colour from the fill and scales its alpha by the mask's: opaque red over
    // a mask alpha of 128 gives red at alpha 128.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    if (keep)
        tints_.insert(key, image, kTintCapacity);
    return image;
}

AppIconPainter::AppIconPainter(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void AppIconPainter::setName(const QString& name)
{
    if (name_ == name)
        return;
    name_ = name;
    emit nameChanged();
    update();
}

void AppIconPainter::setColor(const QColor& color)
{
    if (color_ == color)
        return;
    color_ = color;
    emit colorChanged();
    update();
}

void AppIconPainter::paint(QPainter* painter)
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // Rounds up to whole device pixels: a width of 15 at ratio 1.5 is 22.5, so 23 are rendered and
    // drawImage() fits them to the item.
    const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
    // Colours between the appearance's end states are not kept: they never come back.
    const bool keep = AppTheme::instance()->blendProgress() >= 1.0;
    const QImage image = IconRenderCache::instance().tinted(name_, pixels, color_, keep);
    if (image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(QRectF(0, 0, width(), height()), image);
}

} // namespace pelu
