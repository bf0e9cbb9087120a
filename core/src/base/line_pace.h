// Log lines that others can cause, paced per key (an address): at most one a second each, the
// lines held back counted into the next one. Runs on a monotonic clock; past 4,096 keys the key
// whose last line went out longest ago is forgotten first.
#pragma once

#include <list>

#include <QElapsedTimer>
#include <QHash>
#include <QString>

namespace pelu::core {

class LinePace {
public:
    explicit LinePace(qint64 gapMs = 1000, qsizetype maxKeys = 4096);

    // Whether a line for the key may go out now; *held is the number held back since the last.
    bool pass(const QString& key, int* held);
    // The same at a given time on a monotonic clock, in milliseconds (tests). A time before the
    // key's last line lets the line go out.
    bool pass(const QString& key, qint64 nowMs, int* held);
    // " (+N more since)" for N > 0, else nothing.
    static QString heldText(int held);
    qsizetype keys() const { return byKey_.size(); }

private:
    struct Pace {
        qint64 lastMs = 0;
        int held = 0;
        std::list<QString>::iterator age;
    };

    qint64 gapMs_;
    qsizetype maxKeys_;
    QElapsedTimer clock_;
    QHash<QString, Pace> byKey_;
    // Keys by the time their last line went out, the oldest first.
    std::list<QString> byAge_;
};

} // namespace pelu::core
