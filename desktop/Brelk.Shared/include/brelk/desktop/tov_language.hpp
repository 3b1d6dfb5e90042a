#pragma once

// The desktop's eight interface languages and the resolution of a saved code.
//
//     TovLanguage::Resolve(saved_code).Code   // "pt-BR" for "PT-br"; "en" for "pt", "de-DE" or
//     none
//
// Unlike the host's reading of request headers there is no matching by primary
// subtag: only one of the eight codes, in any letter case, names its language.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brelk::desktop {

struct TovLanguage {
    std::string Code;        // "en", "de", "es", "fr", "ja", "pt-BR", "ru" or "zh-Hans"
    std::string NativeName;  // the language's name in that language, for the language picker

    // The eight languages in the table's order, built once; the first ("en") is the fallback.
    static std::span<const TovLanguage> All();

    // The entry of All() whose code equals `code` ignoring ASCII case; else, or
    // with no code, the first. Never fails.
    static const TovLanguage& Resolve(std::optional<std::string_view> code);

    friend bool operator==(const TovLanguage&, const TovLanguage&) = default;
    // "TovLanguage { Code = ja, NativeName = 日本語, Culture = ja }": the culture's name is the
    // code.
    friend std::ostream& operator<<(std::ostream& out, const TovLanguage& language);
};

}  // namespace brelk::desktop

template <>
struct std::hash<brelk::desktop::TovLanguage> {
    std::size_t operator()(const brelk::desktop::TovLanguage& language) const noexcept;
};
