#pragma once

// The host's message texts: one static table of texts by language and key, the
// lookup with its fallbacks, the language of the request being handled and the
// matching of request language tags.
//
//     tov_text::text("SessionNotFound")            // in the request's language, else English, else
//     the key tov_text::format("UnsupportedFile", name)    // "{0}" filled with `name`, taken
//     verbatim co_spawn(tov_text::request_executor(ex, "ja"), handle(request), on_done);
//
// The current language belongs to a request's task, not to a thread: a task
// spawned on request_executor() sees its language at every resumption, even
// when requests interleave on one worker thread. All other code (background
// tasks, timers, services the handler merely messages) reads "en"; tasks that
// a request starts elsewhere are started under an OutsideRequest guard.
//
// Nothing here fails: unknown languages fall back to English, unknown keys give
// nothing (table, lookup) or the key itself (text, format).

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/task_scope.hpp"

namespace brelk::tov::tov_text {

struct Language {
    std::string_view code;
    std::string_view native_name;
};

// The eight languages of the table, in its order; the first is the fallback.
inline constexpr std::array<Language, 8> languages{{
    {"en", "English"},
    {"de", "Deutsch"},
    {"es", "Español"},
    {"fr", "Français"},
    {"ja", "日本語"},
    {"pt-BR", "Português (Brasil)"},
    {"ru", "Русский"},
    {"zh-Hans", "简体中文"},
}};

inline constexpr std::string_view fallback_language = "en";

// The entry for exactly this language code and key (both case-sensitive), else nothing.
std::optional<std::string_view> table(std::string_view language, std::string_view key) noexcept;

// The text in `language`, else in English, else nothing.
std::optional<std::string_view> lookup(std::string_view language, std::string_view key) noexcept;

// The language of the request being handled by the running task; "en" outside one.
std::string_view current_language() noexcept;

// The text of `key` in the current language, else in English, else the key itself.
// Placeholders are returned as stored.
std::string text(std::string_view key);

// The text of `key` in the current language with every placeholder of index 0
// replaced by `argument`, or the key itself when no language has it. The
// argument is inserted verbatim, never read as a template.
std::string format(std::string_view key, std::string_view argument);

// Fills a composite-format text: "{{" and "}}" become single braces, each
// placeholder whose index reads 0 ("{0}", "{+0:x}", "{0,5}") becomes `argument`,
// every other "{" and lone "}" stays as it stands.
std::string fill(std::string_view pattern, std::string_view argument);

// One of the eight codes for a language tag ("DE", "pt-PT", "zh-TW", "en_GB"), or nothing.
std::optional<std::string_view> match_language(std::string_view tag) noexcept;

// The handling of one request: the language its texts come out in, and whether
// the task is carrying out an admitted command (set by the command route while
// the dispatcher runs; read by work that would otherwise admit itself).
struct RequestScope {
    std::string_view language = fallback_language;  // one of the eight static codes
    bool in_admitted_command = false;
};

using RequestExecutor = common::ScopedExecutor<RequestScope>;

// Guard for starting work of another task from inside a request: Asio may run
// the first steps of a co_spawned task inline, and they must not see the
// request's language.
using OutsideRequest = common::OutsideScope<RequestScope>;

// An executor that runs a request's task with `language` as its current
// language; a code outside the eight gives English.
RequestExecutor request_executor(boost::asio::any_io_executor executor, std::string_view language);

}  // namespace brelk::tov::tov_text

namespace brelk::tov {

// Texts of the stop reason of an agent round.
struct RoundStatus {
    // "end_turn" gives "Reply received", "max_tokens" "Context limit reached", …;
    // no reason or an unknown one (compared case-sensitively) gives "Unknown status".
    static std::string label(std::optional<std::string_view> stop_reason);
};

}  // namespace brelk::tov
