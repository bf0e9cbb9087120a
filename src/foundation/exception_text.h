#pragma once

#include <QException>
#include <QString>

#include <exception>
#include <typeinfo>

namespace pelu {

// The error a worker thread threw, where QtConcurrent wrapped it in a QUnhandledException
// (whose own text is only "std::exception"); any other error as it is.
inline std::exception_ptr unwrappedException(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const QUnhandledException& wrapped) {
        if (wrapped.exception())
            return wrapped.exception();
    } catch (...) {
    }
    return error;
}

// The message of a caught exception; `fallback` for one that is not a std::exception, and for none.
inline QString exceptionText(const std::exception_ptr& error, const QString& fallback = QStringLiteral("unknown error"))
{
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return fallback;
    }
}

// The type name of a caught exception (as the compiler gives it); "unknown" for one that is
// not a std::exception, and for none.
inline QString exceptionTypeName(const std::exception_ptr& error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

} // namespace pelu
