#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

#include <concepts>

namespace pelu::i18n {

// Argument types of the typed text functions. None of them can be default-constructed, so an
// argument left out of `{.count = 3, .name = n}` fails to compile like a misspelt one does.
// Each holds its value already in text form.

// A count: any integer, written in decimal without grouping.
struct IntArg {
    template <std::integral T>
    requires(!std::same_as<T, bool>) IntArg(T number) : value(QString::number(number)) {}

    QString value;
};

// A text, inserted unchanged.
struct TextArg {
    TextArg(const QString& text) : value(text) {}
    TextArg(QStringView text) : value(text.toString()) {}
    TextArg(const char* utf8) : value(QString::fromUtf8(utf8)) {}
    TextArg(const char16_t* text) : value(QString::fromUtf16(text)) {}

    QString value;
};

// Any value, inserted with its text form: texts, integers, QVariant, and anything with a
// `toString()` that gives a QString (such as an error value).
struct AnyArg {
    AnyArg(const QString& text) : value(text) {}
    AnyArg(const char* utf8) : value(QString::fromUtf8(utf8)) {}
    AnyArg(const char16_t* text) : value(QString::fromUtf16(text)) {}
    AnyArg(const QVariant& variant) : value(variant.toString()) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) AnyArg(T number) : value(QString::number(number)) {}
    template <typename T>
    requires requires(const T& x)
    {
        {
            x.toString()
            } -> std::convertible_to<QString>;
    }
    AnyArg(const T& object) : value(object.toString()) {}

    QString value;
};

} // namespace pelu::i18n
