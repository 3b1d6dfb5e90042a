#pragma once

// The culture of an interface language and making it the program's default.
//
//     ApplyInterfaceLanguage(TovLanguage::Resolve(saved_code));   // once, at start-up
//
// The texts stay English; numbers and times that TovText::Format writes follow
// the culture, and the local API client names the language (its Code) in
// "Accept-Language" so that the host answers in it.

#include <QLocale>

#include "brelk/desktop/tov_language.hpp"

namespace brelk::desktop {

// The QLocale that the language's code names ("pt-BR" is Portuguese of Brazil,
// "zh-Hans" Simplified Chinese).
QLocale CultureOf(const TovLanguage& language);

// Makes the language's culture the default of every thread (QLocale::setDefault).
void ApplyInterfaceLanguage(const TovLanguage& language);

}  // namespace brelk::desktop
