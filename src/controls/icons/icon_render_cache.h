#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// Stroke icons rendered from their SVG once per name and pixel size into an alpha mask, and
// tinted from the mask. Masks and tinted images live in small least-recently-used caches, so
// a colour that blends over many frames re-tints a small image instead of rendering the SVG.
class IconRenderCache {
public:
    static constexpr int kMaskCapacity = 128;
    static constexpr int kTintCapacity = 512;

    static IconRenderCache& instance();

    // The icon `name` (assets/icons/<name>.svg) at `pixelSize` in `color`; null when unknown.
    // `keep` false tints without keeping the result (a colour in the middle of a blend).
    QImage tinted(const QString& name, QSize pixelSize, QColor color, bool keep = true);
    QImage mask(const QString& name, QSize pixelSize);

    // SVG renders so far (for benchmarks and tests).
    int renderCount() const { return renders_; }
    void clear();

private:
    template <typename Key> struct Lru {
        QHash<Key, QImage> images;
        QList<Key> order; // least recently used first
        const QImage* find(const Key& key);
        void insert(const Key& key, QImage image, int capacity);
    };
    struct MaskKey {
        QString name;
        QSize size;
        bool operator==(const MaskKey&) const = default;
        friend size_t qHash(const MaskKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.name, key.size.width(), key.size.height());
        }
    };
    struct TintKey {
        MaskKey mask;
        QRgb color;
        bool operator==(const TintKey&) const = default;
        friend size_t qHash(const TintKey& key, size_t seed = 0) { return qHashMulti(seed, key.mask, key.color); }
    };

    Lru<MaskKey> masks_;
    Lru<TintKey> tints_;
    int renders_ = 0;
};

// Draws one stroke icon, tinted, at its item size (QML: AppIconPainter, inside AppIcon).
class AppIconPainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit AppIconPainter(QQuickItem* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    QColor color() const { return color_; }
    void setColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void nameChanged();
    void colorChanged();

private:
    QString name_;
    QColor color_ = Qt::black;
};

} // namespace pelu
