#include "brelk/tov_contracts/tov_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brelk::tov {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using std::nullopt;

TEST(TovText, LookupFallsBackToEnglishForLanguagesOutsideTheTable) {
    for (std::string_view language : {"EN", "pt", "", "en-US", "zh"}) {
        EXPECT_EQ(tov_text::table(language, "Error"), nullopt) << language;
        EXPECT_EQ(tov_text::lookup(language, "Error"), "Error") << language;
    }
    EXPECT_EQ(tov_text::table("de", "Error"), "Fehler");
    EXPECT_EQ(tov_text::lookup("de", "Error"), "Fehler");
    EXPECT_EQ(tov_text::lookup("pt-BR", "Cancelled"), "Cancelado");
}

TEST(TovText, KeysAreCaseSensitiveAndUnknownKeysComeBackAsThemselves) {
    EXPECT_EQ(tov_text::lookup("en", "error"), nullopt);
    EXPECT_EQ(tov_text::text("error"), "error");
    EXPECT_EQ(tov_text::text(""), "");
    EXPECT_EQ(tov_text::text("NoSuchKey"), "NoSuchKey");
    EXPECT_EQ(tov_text::lookup("ja", "NoSuchKey"), nullopt);
}

TEST(TovText, TextOutsideARequestIsEnglishWithPlaceholdersUntouched) {
    EXPECT_EQ(tov_text::current_language(), "en");
    EXPECT_EQ(tov_text::text("WorkspaceTrustRequired"),
              "Trust this project folder first to enable this action.");
    EXPECT_EQ(tov_text::text("UnsupportedFile"), "Unsupported file: {0}");
}

TEST(TovText, TheThreeSampleRowsHoldTheirTextsInEveryLanguage) {
    struct Row {
        std::string_view key;
        std::vector<std::string_view> texts;
    };
    const std::vector<Row> rows = {
        {"Cancelled",
         {"Cancelled", "Abgebrochen", "Cancelado", "Annulé", "キャンセル済み", "Cancelado",
          "Отменено", "已取消"}},
        {"UnsupportedFile",
         {"Unsupported file: {0}", "Nicht unterstützte Datei: {0}", "Archivo no compatible: {0}",
          "Fichier non pris en charge\u00a0: {0}", "サポートされていないファイル: {0}",
          "Arquivo não compatível: {0}", "Неподдерживаемый файл: {0}", "不支持的文件：{0}"}},
        {"TodayAt",
         {"Today, {0:t}", "Heute, {0:t}", "Hoy, {0:t}", "Aujourd’hui, {0:t}", "今日 {0:t}",
          "Hoje, {0:t}", "Сегодня, {0:HH:mm}", "今天 {0:t}"}},
    };
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < tov_text::languages.size(); ++i) {
            EXPECT_EQ(tov_text::table(tov_text::languages[i].code, row.key), row.texts[i])
                << row.key << " " << tov_text::languages[i].code;
        }
    }
    EXPECT_EQ(tov_text::table("ru", "RequiredField"), "Заполните поле «{0}».");
    EXPECT_EQ(tov_text::table("en", "RequiredField"), "Fill in the “{0}” field.");
}

TEST(TovText, MatchLanguageTakesCodesThenPrimarySubtags) {
    const std::vector<std::pair<std::string_view, std::optional<std::string_view>>> cases = {
        {"DE", "de"},         {"pt-PT", "pt-BR"},     {"pt", "pt-BR"},   {"PT-br", "pt-BR"},
        {"zh-TW", "zh-Hans"}, {"zh-hans", "zh-Hans"}, {"zh", "zh-Hans"}, {"en_GB", "en"},
        {"en-GB", "en"},      {"ja-JP", "ja"},        {"ru", "ru"},      {"fr-CA", "fr"},
        {"es-419", "es"},     {"it", nullopt},        {"", nullopt},     {"*", nullopt},
        {"-de", nullopt},     {"english", nullopt},
    };
    for (const auto& [tag, code] : cases) EXPECT_EQ(tov_text::match_language(tag), code) << tag;
}

TEST(TovText, LanguagesPairEachCodeWithItsNativeName) {
    EXPECT_EQ(tov_text::languages.front().code, "en");
    EXPECT_EQ(tov_text::languages[5].code, "pt-BR");
    EXPECT_EQ(tov_text::languages[5].native_name, "Português (Brasil)");
    EXPECT_EQ(tov_text::languages[7].native_name, "简体中文");
}

TEST(TovText, FillReplacesIndexZeroAndDoubledBracesOnly) {
    const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> cases = {
        {"Found {0} of {1}", "3", "Found 3 of {1}"},
        {"{0}{0}", "x", "xx"},
        {"{{0}} is {0}", "x", "{0} is x"},
        {"{{{0}}}", "x", "{x}"},
        {"{0:n} and {0,5} and {+0} and {00}", "x", "x and x and x and x"},
        {"{1:N0} {-0} {+} {-} {} {a} {0", "x", "{1:N0} {-0} {+} {-} {} {a} {0"},
        {"lone } and {", "x", "lone } and {"},
        {"{ 0}", "x", "{ 0}"},
        {"no placeholders", "x", "no placeholders"},
        {"{0}", "{1} {{0}}", "{1} {{0}}"},  // the argument is taken verbatim
        {"", "x", ""},
    };
    for (const auto& [pattern, argument, expected] : cases) {
        EXPECT_EQ(tov_text::fill(pattern, argument), expected) << pattern;
    }
}

TEST(TovText, FormatFillsTheTextOfAKey) {
    EXPECT_EQ(tov_text::format("RequiredField", "Name"), "Fill in the “Name” field.");
    EXPECT_EQ(tov_text::format("UnsupportedFile", "a{0}.bin"), "Unsupported file: a{0}.bin");
    EXPECT_EQ(tov_text::format("NoSuchKey{0}", "x"), "NoSuchKey{0}");
    EXPECT_EQ(tov_text::format("Error", "x"), "Error");
}

TEST(TovText, RoundStatusLabelsEveryStopReason) {
    const std::vector<std::pair<std::optional<std::string_view>, std::string_view>> cases = {
        {"end_turn", "Reply received"},
        {"max_turn_requests", "Turn limit reached"},
        {"max_tokens", "Context limit reached"},
        {"cancelled", "Cancelled"},
        {"error", "Error"},
        {"permission", "Permission required"},
        {"flow_paused", "Paused on breakpoint"},
        {"flow_failed", "Flow failed"},
        {"flow_finished", "Flow finished"},
        {"MAX_TOKENS", "Unknown status"},
        {"", "Unknown status"},
        {nullopt, "Unknown status"},
    };
    for (const auto& [reason, label] : cases)
        EXPECT_EQ(RoundStatus::label(reason), label) << reason.value_or("(none)");
}

// --- the language of a request's task ---

struct Seen {
    std::vector<std::string> texts;
};

asio::awaitable<void> handle(std::string name, Seen& seen, std::vector<std::string>& order) {
    auto ex = co_await asio::this_coro::executor;
    for (int round = 0; round < 3; ++round) {
        order.push_back(name);
        seen.texts.push_back(tov_text::text("Cancelled"));
        seen.texts.push_back(tov_text::format("UnsupportedFile", "f"));
        if (round == 1) {
            asio::steady_timer timer(ex, 1ms);
            co_await timer.async_wait(asio::use_awaitable);
        } else {
            co_await asio::post(ex, asio::use_awaitable);
        }
    }
}

TEST(TovText, InterleavedRequestsOnOneThreadEachGetTheirOwnLanguage) {
    asio::io_context io;
    Seen ja, fr, none, mixed;
    std::vector<std::string> order;
    asio::co_spawn(tov_text::request_executor(io.get_executor(), "ja"), handle("ja", ja, order),
                   asio::detached);
    asio::co_spawn(tov_text::request_executor(io.get_executor(), "fr"), handle("fr", fr, order),
                   asio::detached);
    asio::co_spawn(io, handle("none", none, order), asio::detached);
    asio::co_spawn(
        tov_text::request_executor(io.get_executor(), "ja"),
        [&]() -> asio::awaitable<void> {
            // A task the request merely starts elsewhere does not inherit its language.
            tov_text::OutsideRequest outside;
            asio::co_spawn(io, handle("background", mixed, order), asio::detached);
            co_return;
        },
        asio::detached);
    io.run();

    // The two requests really interleaved: "fr" ran between the rounds of "ja".
    const auto first_fr = std::find(order.begin(), order.end(), "fr");
    const auto last_ja = std::find(order.rbegin(), order.rend(), "ja").base() - 1;
    EXPECT_LT(first_fr, last_ja);

    for (std::size_t i = 0; i < ja.texts.size(); i += 2) {
        EXPECT_EQ(ja.texts[i], "キャンセル済み");
        EXPECT_EQ(ja.texts[i + 1], "サポートされていないファイル: f");
        EXPECT_EQ(fr.texts[i], "Annulé");
        EXPECT_EQ(fr.texts[i + 1], "Fichier non pris en charge\u00a0: f");
        EXPECT_EQ(none.texts[i], "Cancelled");
        EXPECT_EQ(mixed.texts[i], "Cancelled");
    }
    EXPECT_EQ(ja.texts.size(), 6u);
    EXPECT_EQ(fr.texts.size(), 6u);
    EXPECT_EQ(mixed.texts.size(), 6u);
    EXPECT_EQ(tov_text::current_language(), "en");
}

TEST(TovText, RequestsKeepTheirLanguageWhenResumedOnOtherThreads) {
    asio::io_context io;
    std::atomic<int> checks{0}, wrong{0};
    for (int i = 0; i < 64; ++i) {
        const auto code =
            tov_text::languages[static_cast<std::size_t>(i) % tov_text::languages.size()].code;
        asio::co_spawn(
            tov_text::request_executor(io.get_executor(), code),
            [&, code]() -> asio::awaitable<void> {
                auto ex = co_await asio::this_coro::executor;
                for (int round = 0; round < 20; ++round) {
                    ++checks;
                    if (tov_text::current_language() != code) ++wrong;
                    if (round % 5 == 0) {
                        asio::steady_timer timer(ex, 1ms);
                        co_await timer.async_wait(asio::use_awaitable);
                    } else {
                        co_await asio::post(ex, asio::use_awaitable);
                    }
                }
            },
            asio::detached);
    }
    std::vector<std::thread> pool;
    for (int i = 0; i < 3; ++i) pool.emplace_back([&] { io.run(); });
    io.run();
    for (auto& thread : pool) thread.join();
    EXPECT_EQ(checks.load(), 64 * 20);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TovText, RequestExecutorTakesOnlyTheEightCodes) {
    asio::io_context io;
    std::vector<std::string> seen;
    for (std::string_view language : {"de", "zh-Hans", "DE", "de-DE", ""}) {
        asio::co_spawn(
            tov_text::request_executor(io.get_executor(), language),
            [&]() -> asio::awaitable<void> {
                seen.emplace_back(tov_text::current_language());
                co_return;
            },
            asio::detached);
    }
    io.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"de", "zh-Hans", "en", "en", "en"}));
}

}  // namespace
}  // namespace brelk::tov
