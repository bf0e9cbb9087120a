/*
 * Serves the images QML requests by URL, through two providers that both split the id into a name
 * and a colour query. Icon requests go to the shared render cache. Illustrations are read from the
 * resources, recoloured as SVG text by the mapper and rendered anew for each request. A request
 * that fails returns a null image and leaves the caller's size unwritten.
 */
#include "controls/icons/svg_image_provider.h"

#include "controls/icons/icon_render_cache.h"

#include <QFile>
#include <QHashFunctions>
#include <QPainter>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QUrlQuery>

namespace pelu {

namespace {

// A file that does not open gives an empty array, which later fails the renderer's validity check
// in render().
QByteArray readAsset(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Splits "<name>?key=value" into the name and its query.
std::pair<QString, QUrlQuery> splitId(const QString& id)
{
    const qsizetype q = id.indexOf(QLatin1Char('?'));
    if (q < 0)
        return {id, QUrlQuery()};
    return {id.left(q), QUrlQuery(id.mid(q + 1))};
}

QColor queryColor(const QUrlQuery& query, const QString& key, QColor fallback)
{
    // Full decoding turns %23 back into the # that QColor expects before hex digits.
    const QString text = query.queryItemValue(key, QUrl::FullyDecoded);
    QColor color(text);
    // A missing key and an unparsable value both end in the fallback.
    return color.isValid() ? color : fallback;
}

// Takes a request with both sides as it is, even if the proportions differ from the document's.
// With one side, the other follows from the natural size: 200 by 100 at a requested height of 50
// gives 200 * 50 / 100 = 100 wide. The division truncates, so qMax keeps at least one pixel.
QSize targetSize(const QSvgRenderer& renderer, const QSize& requested)
{
    QSize natural = renderer.defaultSize();
    // Besides giving a default, this keeps the divisors below from being zero.
    if (natural.isEmpty())
        natural = QSize(24, 24);
    if (requested.width() > 0 && requested.height() > 0)
        return requested;
    if (requested.height() > 0) {
        return QSize(qMax(1, natural.width() * requested.height() / natural.height()), requested.height());
    }
    if (requested.width() > 0) {
        return QSize(requested.width(), qMax(1, natural.height() * requested.width() / natural.width()));
    }
    return natural;
}

QImage render(const QByteArray& svg, const QSize& requested, QSize* size)
{
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};
    const QSize target = targetSize(renderer, requested);
    QImage image(target, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    painter.end();
    // Reports the size really rendered, which can differ from the requested one when a side was
    // left open.
    if (size)
        *size = target;
    return image;
}

// Parses a colour attribute value; "none", "currentColor" and url() give nothing.
std::optional<QColor> parseSvgColor(const QString& value)
{
    const QString v = value.trimmed();
    if (v.isEmpty() || v == QLatin1String("none") || v.startsWith(QLatin1String("url(")) ||
        v == QLatin1String("currentColor")) {
        return std::nullopt;
    }
    // Text that QColor cannot parse also gives nothing, and apply() then writes the attribute's
    // value back unchanged.
    QColor color(v);
    if (!color.isValid())
        return std::nullopt;
    return color;
}

} // namespace

// Hashes the one field that equality compares, so equal mappers get equal hashes.
size_t qHash(const EmptyStateSvgColorMapper& mapper, size_t seed)
{
    return qHashMulti(seed, mapper.replacement());
}

// Works on the text with regular expressions and builds no XML tree. Each matched tag is read
// twice: the first pass collects all its attributes, the second rewrites the colours, so an
// opacity counts whether it stands before or after its colour.
QByteArray EmptyStateSvgColorMapper::apply(const QByteArray& svg) const
{
    static const std::pair<QString, QString> kColorAttributes[] = {
        {QStringLiteral("fill"), QStringLiteral("fill-opacity")},
        {QStringLiteral("stroke"), QStringLiteral("stroke-opacity")},
        {QStringLiteral("stop-color"), QStringLiteral("stop-opacity")},
    };
    // Leaves out closing tags, the XML declaration and markup that starts with an exclamation
    // mark; these are copied with the text between tags.
    static const QRegularExpression kTag(QStringLiteral("<[^!?/][^>]*>"));
    static const QRegularExpression kAttribute(QStringLiteral("([A-Za-z:-]+)\\s*=\\s*\"([^\"]*)\""));
    const QString text = QString::fromUtf8(svg);
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto tags = kTag.globalMatch(text);
    while (tags.hasNext()) {
        const auto tag = tags.next();
        // Copies what lies between the previous tag and this one unchanged.
        out += QStringView(text).mid(last, tag.capturedStart() - last);
        last = tag.capturedEnd();
        const QString element = tag.captured();
        QHash<QString, QString> values;
        for (auto it = kAttribute.globalMatch(element); it.hasNext();) {
            const auto a = it.next();
            values.insert(a.captured(1), a.captured(2));
        }
        QString rewritten;
        qsizetype at = 0;
        for (auto it = kAttribute.globalMatch(element); it.hasNext();) {
            const auto a = it.next();
            rewritten += QStringView(element).mid(at, a.capturedStart() - at);
            at = a.capturedEnd();
            QString value = a.captured(2);
            for (const auto& [colorName, opacityName] : kColorAttributes) {
                if (a.captured(1) != colorName)
                    continue;
                auto color = parseSvgColor(value);
                if (!color)
                    break;
                // Folds the opacity into the alpha before the comparison: #1A1410 with a
                // fill-opacity of 0.5 is no longer opaque, so it does not match the ink and stays
                // as it is.
                const QString opacity = values.value(opacityName);
                if (!opacity.isEmpty())
                    color->setAlphaF(color->alphaF() * qBound(0.0, opacity.toDouble(), 1.0));
                const QRgb mapped = substitute(color->rgba());
                // Only an opaque ink is replaced; a translucent replacement keeps its alpha
                // through a colour with alpha channel.
                if (mapped != color->rgba()) {
                    // An opaque 0xFFFF0000 is written as #ff0000, a translucent 0x80FF0000 as
                    // #80ff0000.
                    value = QColor::fromRgba(mapped).name(qAlpha(mapped) == 255 ? QColor::HexRgb : QColor::HexArgb);
                }
                break;
            }
            // Every attribute found is written back in this form, so spaces around the equals sign
            // disappear even where the value stays.
            rewritten += a.captured(1) + QStringLiteral("=\"") + value + QStringLiteral("\"");
        }
        rewritten += QStringView(element).mid(at);
        out += rewritten;
    }
    // Adds the text after the last tag, or the whole text when no tag matched.
    out += QStringView(text).mid(last);
    return out.toUtf8();
}

AppIconImageProvider::AppIconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AppIconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const auto [name, query] = splitId(id);
    // Both sides must be positive here; unlike targetSize(), a request with a single side gets the
    // 24 by 24 default.
    const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(24, 24);
    QImage image =
        IconRenderCache::instance().tinted(name, target, queryColor(query, QStringLiteral("color"), Qt::black));
    if (size && !image.isNull())
        *size = image.size();
    return image;
}

EmptyStateImageProvider::EmptyStateImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage EmptyStateImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    const auto [variant, query] = splitId(id);
    // Without a usable ink in the query the ink maps to itself, and the illustration keeps its
    // colours.
    const QColor ink = queryColor(query, QStringLiteral("ink"), QColor::fromRgba(EmptyStateSvgColorMapper::kInkColor));
    const QByteArray svg = readAsset(QStringLiteral(":/assets/empty_states/empty_%1_c.svg").arg(variant));
    // Recolouring comes before rendering, so antialiased edges are blended from the new ink.
    return render(EmptyStateSvgColorMapper(ink.rgba()).apply(svg), requestedSize, size);
}

// The engine takes ownership of the providers; the names are the host part of their image URLs.
void registerControlImageProviders(QQmlEngine& engine)
{
    engine.addImageProvider(QStringLiteral("appicon"), new AppIconImageProvider());
    engine.addImageProvider(QStringLiteral("emptystate"), new EmptyStateImageProvider());
}

} // namespace pelu
