#include "brelk/desktop/tov_language.hpp"

#include <functional>
#include <ostream>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/tov_text.hpp"

namespace brelk::desktop {

std::span<const TovLanguage> TovLanguage::All() {
    static const std::vector<TovLanguage> all = [] {
        std::vector<TovLanguage> out;
        for (const auto& language : tov::tov_text::languages) {
            out.push_back({std::string(language.code), std::string(language.native_name)});
        }
        return out;
    }();
    return all;
}

const TovLanguage& TovLanguage::Resolve(std::optional<std::string_view> code) {
    const auto all = All();
    if (code) {
        for (const auto& language : all) {
            if (common::text::iequals_ascii(*code, language.Code)) return language;
        }
    }
    return all.front();
}

std::ostream& operator<<(std::ostream& out, const TovLanguage& language) {
    return out << "TovLanguage { Code = " << language.Code
               << ", NativeName = " << language.NativeName << ", Culture = " << language.Code
               << " }";
}

}  // namespace brelk::desktop

std::size_t std::hash<brelk::desktop::TovLanguage>::operator()(
    const brelk::desktop::TovLanguage& language) const noexcept {
    const std::size_t code = std::hash<std::string>{}(language.Code);
    return code ^ (std::hash<std::string>{}(language.NativeName) + 0x9e3779b97f4a7c15ULL +
                   (code << 6) + (code >> 2));
}
