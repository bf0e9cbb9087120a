/*
 * Paints an image file stretched over the item and cut to rounded corners. setSource() loads the
 * file at once on the calling thread and keeps the full-size image; paint() scales a copy of it to
 * the item's current size each time it runs.
 */
#include "controls/widgets/rounded_image.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

namespace pelu {
namespace {

// Read by the format its suffix names: a reader left to detect the format loads every image
// plugin installed to ask each one, even for a format Qt reads itself.
QImage readBySuffix(const QString& path)
{
    // The suffix is lowered to match Qt's format names, so "photo.PNG" is read as "png".
    QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

} // namespace

RoundedImage::RoundedImage(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void RoundedImage::setSource(const QString& source)
{
    if (source_ == source)
        return;
    source_ = source;
    // A failed read leaves a null image, for which paint() draws nothing.
    image_ = readBySuffix(source_);
    emit sourceChanged();
    update();
}

void RoundedImage::setRadius(double radius)
{
    if (qFuzzyCompare(radius_, radius))
        return;
    radius_ = radius;
    emit radiusChanged();
    update();
}

void RoundedImage::paint(QPainter* painter)
{
    if (image_.isNull() || width() <= 0 || height() <= 0)
        return;
    // Scaling goes to device pixels to stay sharp: at ratio 1.5 a width of 100 becomes 150 pixels,
    // and the brush transform below shrinks it back to 100 units.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QImage scaled = image_.scaled(QSize(qCeil(width() * ratio), qCeil(height() * ratio)), Qt::IgnoreAspectRatio,
                                        Qt::SmoothTransformation);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0, 0, width(), height()), radius_, radius_);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QBrush brush(scaled);
    brush.setTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
    painter->fillPath(shape, brush);
}

} // namespace pelu
