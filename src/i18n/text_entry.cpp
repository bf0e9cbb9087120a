/*
 * Turns a catalogue value into a list of pieces once, so that building a text later is plain
 * concatenation. `parse` checks the placeholders against the key's declared arguments and stores
 * each as an index into them. The call operator maps named values to declaration order and hands
 * them to `format`, which relies on that same order. A fixed text skips all of this and is
 * returned as stored.
 */
#include "i18n/text_entry.h"

#include "i18n/i18n_log.h"

#include <QSet>

namespace pelu::i18n {
namespace {

bool isIdentStart(QChar c)
{
    return c == u'_' || (c.unicode() < 128 && c.isLetter());
}
bool isIdentPart(QChar c)
{
    return isIdentStart(c) || (c.unicode() < 128 && c.isDigit());
}

int argIndex(std::span<const ArgInfo> args, QStringView name)
{
    for (size_t i = 0; i < args.size(); ++i) {
        if (name == QLatin1StringView(args[i].name))
            return static_cast<int>(i);
    }
    return -1;
}

QString valueText(const QVariant& value, ArgKind kind)
{
    if (kind == ArgKind::Int) {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        // A value that is no number, such as the text "many", falls through and is inserted as it
        // is.
        if (ok)
            return QString::number(number);
    }
    return value.toString();
}

} // namespace

std::optional<TextEntry> TextEntry::parse(const QString& value, const KeyInfo& info, QString* problem)
{
    TextEntry entry;
    entry.text_ = value;
    // Only a view of the argument table and the path pointer are kept, so both must outlive the
    // entry.
    entry.args_ = info.args;
    entry.path_ = info.path;
    entry.function_ = info.isFunction;
    if (!info.isFunction) {
        entry.pieces_.push_back({value, -1});
        return entry;
    }

    std::vector<int> uses(info.args.size(), 0);
    QString literal;
    qsizetype i = 0;
    while (i < value.size()) {
        const QChar c = value.at(i);
        if (c == u'{' && i + 1 < value.size() && isIdentStart(value.at(i + 1))) {
            qsizetype end = i + 1;
            while (end < value.size() && isIdentPart(value.at(end)))
                ++end;
            // Without the closing brace the "{" becomes literal and scanning resumes right after
            // it, so "{a{name}" still yields the placeholder `name`.
            if (end < value.size() && value.at(end) == u'}') {
                const QStringView name = QStringView(value).sliced(i + 1, end - i - 1);
                const int index = argIndex(info.args, name);
                if (index < 0) {
                    if (problem)
                        *problem = QStringLiteral("unknown placeholder {%1}").arg(name);
                    return std::nullopt;
                }
                // "Sent {count} to {name}" gives "Sent ", index 0, " to ", index 1 when `count`
                // and `name` are declared in that order.
                if (!literal.isEmpty())
                    entry.pieces_.push_back({literal, -1});
                literal.clear();
                entry.pieces_.push_back({QString(), index});
                ++uses[index];
                i = end + 1;
                continue;
            }
        }
        literal.append(c);
        ++i;
    }
    if (!literal.isEmpty())
        entry.pieces_.push_back({literal, -1});

    // Zero catches an argument that a translation dropped, two or more one that it repeated; both
    // refuse the value.
    for (size_t a = 0; a < uses.size(); ++a) {
        if (uses[a] != 1) {
            if (problem) {
                *problem = QStringLiteral("argument {%1} used %2 times")
                               .arg(QLatin1StringView(info.args[a].name))
                               .arg(uses[a]);
            }
            return std::nullopt;
        }
    }
    return entry;
}

QStringList TextEntry::arguments() const
{
    QStringList names;
    for (const ArgInfo& arg : args_)
        names.append(QString::fromLatin1(arg.name));
    return names;
}

QString TextEntry::format(std::span<const QString> values) const
{
    if (!function_)
        return text_;
    QString result;
    // An index beyond `values` adds nothing, so too few values shorten the text instead of reading
    // out of bounds.
    for (const Piece& piece : pieces_) {
        if (piece.arg < 0) {
            result += piece.literal;
        } else if (static_cast<size_t>(piece.arg) < values.size()) {
            result += values[piece.arg];
        }
    }
    return result;
}

QString TextEntry::operator()(const QVariantMap& args) const
{
    if (!function_)
        return text_;
    for (auto it = args.constBegin(); it != args.constEnd(); ++it) {
        if (argIndex(args_, it.key()) < 0)
            qCWarning(lcI18n).noquote() << path_ << "has no argument" << it.key();
    }
    std::vector<QString> values;
    values.reserve(args_.size());
    for (const ArgInfo& arg : args_) {
        const auto it = args.constFind(QString::fromLatin1(arg.name));
        if (it == args.constEnd()) {
            qCWarning(lcI18n).noquote() << path_ << "called without argument" << arg.name;
            // Keeps the later values at their declared positions.
            values.emplace_back();
        } else {
            values.push_back(valueText(it.value(), arg.kind));
        }
    }
    return format(std::span<const QString>(values));
}

} // namespace pelu::i18n
