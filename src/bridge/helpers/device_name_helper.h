#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace pelu {

// The name under which this computer is shown to other devices.
class DeviceNameHelper {
public:
    DeviceNameHelper() = delete;

    // Longest normalised name, in code points.
    static constexpr int kMaxCodePoints = 40;

    // Trims, folds every run of white space into one blank and, above kMaxCodePoints code points,
    // cuts at the last grapheme-cluster boundary at or before that many code points.
    // Unpaired surrogates (half an emoji) are dropped first.
    static QString normalize(const QString& name);
    // `name` as typed, cut like normalize() but with its blanks as they are.
    static QString limitLength(const QString& name);

    // What a name field holds after an edit turned `previous` into `edited`: the edit itself is
    // cut to the room left (whole grapheme clusters), the rest of the text stays. `caret` is
    // the position after what was put in, or -1 when the edit was taken as it is.
    struct FieldEdit {
        QString text;
        qsizetype caret = 0;
    };
    static FieldEdit fitEdit(const QString& previous, const QString& edited);
    // The platform's device name (the host name on Linux), normalised; empty on any failure.
    static QCoro::Task<QString> getSystemDeviceName();
};

} // namespace pelu
