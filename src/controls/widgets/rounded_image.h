#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace pelu {

// An image from the resources drawn at the item's size with its corners rounded to `radius`
// (antialiased, without shader effects, so also on the software renderer).
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    // A resource path such as ":/assets/startup/app_icon.png".
    QString source() const { return source_; }
    void setSource(const QString& source);
    double radius() const { return radius_; }
    void setRadius(double radius);

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void radiusChanged();

private:
    QString source_;
    QImage image_;
    double radius_ = 0;
};

} // namespace pelu
