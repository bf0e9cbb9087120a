// Built by i18n_typed_access_compile_check: the valid form must compile, each fault must not.
#include "i18n/translations.h"

// One of the PELU_CHECK_ macros must be defined, since each branch declares the `text` that the
// return line reads.
int main()
{
    const pelu::Translations& t = pelu::t();
#if defined(PELU_CHECK_VALID)
    const QString text = t.desktopTransfer().sentItemsTo({.count = 1, .name = "PC"}) + t.desktopShell().accepted();
#elif defined(PELU_CHECK_WRONG_KEY)
    const QString text = t.desktopShell().acceptd();
#elif defined(PELU_CHECK_WRONG_ARGUMENT)
    const QString text = t.desktopTransfer().sentItemsTo({.count = 1, .nmae = "PC"});
#elif defined(PELU_CHECK_MISSING_ARGUMENT)
    // Omitting `name` has to stop the build here, whereas a QVariantMap call with a missing name
    // compiles and leaves an empty piece.
    const QString text = t.desktopTransfer().sentItemsTo({.count = 1});
#elif defined(PELU_CHECK_TEXT_FOR_COUNT)
    const QString text = t.desktopShell().pendingCount({.count = QStringLiteral("3")});
#endif
    return text.isEmpty() ? 1 : 0;
}
