/*
 * Builds a Qt locale from a language's code and makes it the one default-constructed QLocale
 * objects take.
 */
#include "brelk/desktop/interface_language.hpp"

namespace brelk::desktop {

QLocale CultureOf(const TovLanguage& language) {
    return QLocale(
        QString::fromUtf8(language.Code.data(), static_cast<qsizetype>(language.Code.size())));
}

void ApplyInterfaceLanguage(const TovLanguage& language) {
    QLocale::setDefault(CultureOf(language));
}

}  // namespace brelk::desktop
