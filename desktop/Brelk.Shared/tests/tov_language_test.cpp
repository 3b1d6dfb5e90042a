#include "brelk/desktop/tov_language.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>

namespace brelk::desktop {
namespace {

TEST(DesktopTovLanguage, AllListsTheEightLanguagesEnglishFirst) {
    const auto all = TovLanguage::All();
    const TovLanguage expected[] = {
        {"en", "English"},  {"de", "Deutsch"},       {"es", "Español"},
        {"fr", "Français"}, {"ja", "日本語"},        {"pt-BR", "Português (Brasil)"},
        {"ru", "Русский"},  {"zh-Hans", "简体中文"},
    };
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], expected[i]) << i;
    EXPECT_EQ(TovLanguage::All().data(), all.data()) << "built once";
}

TEST(DesktopTovLanguage, ResolveMatchesOneOfTheEightCodesInAnyCaseElseEnglish) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"pt-BR", "pt-BR"},     {"PT-br", "pt-BR"},     {"pT-Br", "pt-BR"}, {"zh-Hans", "zh-Hans"},
        {"ZH-HANS", "zh-Hans"}, {"zh-hans", "zh-Hans"}, {"DE", "de"},       {"ja", "ja"},
        {"en", "en"},           {"pt", "en"},           {"de-DE", "en"},    {"zh", "en"},
        {"en-US", "en"},        {"pt_BR", "en"},        {" de", "en"},      {"", "en"},
        {std::nullopt, "en"},
    };
    for (const auto& [code, resolved] : cases) {
        const auto& language = TovLanguage::Resolve(code);
        EXPECT_EQ(language.Code, resolved) << code.value_or("(none)");
    }
}

TEST(DesktopTovLanguage, EqualValuesHashAlikeAndPrintAsARecord) {
    const TovLanguage a{"ja", "日本語"};
    const TovLanguage b = TovLanguage::Resolve("JA");
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TovLanguage>{}(a), std::hash<TovLanguage>{}(b));
    EXPECT_NE(a, (TovLanguage{"ja", "Japanese"}));
    EXPECT_NE(a, (TovLanguage{"JA", "日本語"}));
    const std::unordered_set<TovLanguage> set(TovLanguage::All().begin(), TovLanguage::All().end());
    EXPECT_EQ(set.size(), 8u);
    std::ostringstream text;
    text << a;
    EXPECT_EQ(text.str(), "TovLanguage { Code = ja, NativeName = 日本語, Culture = ja }");
}

}  // namespace
}  // namespace brelk::desktop
