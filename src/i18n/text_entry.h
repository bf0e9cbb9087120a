#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <span>
#include <vector>

namespace pelu::i18n {

// What a text function's argument holds: a count (written in decimal, no grouping), a text
// (inserted unchanged) or any value (inserted with its text form).
enum class ArgKind : quint8 { Int, Text, Any };

struct ArgInfo {
    const char* name;
    ArgKind kind;
};

// One row of the key table: the full key path and, for a text function, its named arguments.
struct KeyInfo {
    const char* path;
    std::span<const ArgInfo> args;
    bool isFunction;
};

// The value of one key in one language: a fixed text, or a text function made of literal pieces
// and named arguments. Arguments are substituted in one pass: an inserted value is never scanned
// again, so a value holding "{count}" or "%1" stays as it is.
class TextEntry {
public:
    // Reads a catalogue value for `info`. A text function's placeholders are written "{name}"; they
    // must be exactly the declared arguments, each once. Any other brace is literal text. Gives
    // nothing and sets `problem` when the value does not fit the key.
    static std::optional<TextEntry> parse(const QString& value, const KeyInfo& info, QString* problem = nullptr);

    bool isFunction() const { return function_; }
    // The declared argument names, in declaration order (empty for a fixed text).
    QStringList arguments() const;
    // The fixed text; for a text function the stored value with its placeholders.
    const QString& text() const { return text_; }

    // Builds the text from argument values given in declaration order (already in text form).
    QString format(std::span<const QString> values) const;
    QString format(std::initializer_list<QString> values) const
    {
        return format(std::span<const QString>(values.begin(), values.size()));
    }
    // Builds the text from named arguments (QML and key-path callers). Counts are written as
    // decimal integers; a missing argument is inserted as an empty text. Names that the key does
    // not declare, and missing ones, are reported as warnings.
    QString operator()(const QVariantMap& args = {}) const;

private:
    struct Piece {
        QString literal;
        int arg = -1; // index into the arguments, or -1 for a literal piece
    };

    TextEntry() = default;

    QString text_;
    std::vector<Piece> pieces_;
    std::span<const ArgInfo> args_;
    const char* path_ = "";
    bool function_ = false;
};

} // namespace pelu::i18n
