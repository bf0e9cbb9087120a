#pragma once

#include <QObject>
#include <QPointer>

namespace pelu {

// The one instance of a state holder that its owner (the root application, the shell) offers
// to every page. A holder type reached from QML as a singleton answers create() with
// forQml(), so a page runs in a Qt Quick test without the owner: there it gets a holder of
// its own, made once by the given function. The holder type must not be default-constructible:
// QML 6.4 makes a singleton with a default constructor and never calls create().
//
//   static ThemePreferenceCubit* create(QQmlEngine*, QJSEngine*) {
//       return ProvidedHolder<ThemePreferenceCubit>::forQml([] { return new ThemePreferenceCubit(nullptr); });
//   }
template <typename T> class ProvidedHolder {
public:
    static void provide(T* holder) { slot() = holder; }
    // Withdraws `holder` if it is the one offered.
    static void withdraw(T* holder)
    {
        if (slot() == holder)
            slot() = nullptr;
    }
    static T* provided() { return slot(); }

    template <typename Make> static T* forQml(Make makeFallback)
    {
        if (T* holder = slot())
            return holder;
        static QPointer<T> fallback;
        if (!fallback)
            fallback = makeFallback();
        return fallback;
    }

private:
    static QPointer<T>& slot()
    {
        static QPointer<T> holder;
        return holder;
    }
};

} // namespace pelu
