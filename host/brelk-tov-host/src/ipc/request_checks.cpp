#include "brelk/tov_host/ipc/request_checks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_contracts/verbs.hpp"

namespace brelk::host::ipc {

namespace {

// Printable ASCII and tab only.
bool printable(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

bool port_reads(std::string_view text, unsigned& port) {
    if (text.empty() || text.size() > 5) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    return error == std::errc{} && end == text.data() + text.size() && port <= 65535;
}

bool host_allowed(HeaderValues values) {
    std::string_view value = values.empty() ? std::string_view{} : values.front();
    if (!printable(value)) value = {};
    std::string_view host = value;
    unsigned port = 0;
    bool has_port = false;
    if (value.starts_with('[')) {
        const auto close = value.find(']');
        host = close == std::string_view::npos ? value : value.substr(0, close + 1);
        if (close != std::string_view::npos && value.substr(close + 1).starts_with(':')) {
            has_port = port_reads(value.substr(close + 2), port);
            if (!has_port) return false;
        }
    } else if (const auto colon = value.rfind(':'); colon != std::string_view::npos) {
        if (port_reads(value.substr(colon + 1), port)) {
            has_port = true;
            host = value.substr(0, colon);
        }
    }
    if (has_port && port != 80) return false;
    return host == "127.0.0.1" || common::text::iequals_ascii(host, "localhost");
}

// True when `given` equals `token`; as long as the lengths agree, the time taken does
// not depend on where the first difference lies.
bool same_token(std::string_view given, std::string_view token) {
    if (token.empty() || given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    }
    return difference == 0;
}

// The bearer value of the one Authorization header; nothing when it is malformed.
std::optional<std::string_view> bearer(HeaderValues values) {
    if (values.size() != 1) return std::nullopt;
    const std::string_view value = values.front();
    if (!printable(value) || value.size() < 7 ||
        !common::text::iequals_ascii(value.substr(0, 7), "Bearer ")) {
        return std::nullopt;
    }
    return common::text::trim_ascii(value.substr(7));
}

constexpr std::array<std::string_view, 11> kAgentVerbs{
    tov::verbs::board_write,   tov::verbs::board_read,
    tov::verbs::board_grep,    tov::verbs::board_unfold,
    tov::verbs::board_retract, tov::verbs::msg_peers,
    tov::verbs::msg_read,      tov::verbs::msg_post,
    tov::verbs::msg_send,      tov::verbs::git_commit_draft_set,
    tov::verbs::terminal_list,
};

struct Offer {
    std::string_view tag;
    float weight = 1;
};

}  // namespace

HeadCheck check_request_head(bool origin, HeaderValues host, HeaderValues authorization,
                             std::string_view token, const brelk::sessions::AgentTokens* agents) {
    if (origin || !host_allowed(host)) return {403};
    const auto given = bearer(authorization);
    if (!given) return {401};
    // Both checks run every time, so the time taken does not tell which one matched.
    const bool desktop = same_token(*given, token);
    auto grant = agents != nullptr ? agents->find(*given) : std::nullopt;
    if (desktop) return {0, Caller::desktop, std::nullopt};
    if (grant) return {0, Caller::agent, std::move(grant)};
    return {401};
}

bool agent_verb(std::string_view action) {
    return std::find(kAgentVerbs.begin(), kAgentVerbs.end(), action) != kAgentVerbs.end();
}

bool bind_agent_command(tov::TovCommand& command, const brelk::sessions::AgentGrant& grant) {
    if (grant.project.empty() || grant.session.empty()) return false;
    if (tov::local::absolute_path(command.project) != tov::local::absolute_path(grant.project))
        return false;
    command.session = grant.session;
    command.all_projects = false;
    command.ancestry.clear();
    if (command.board_write) {
        command.board_write->session_id = grant.session;
        command.board_write->author_title.reset();
        command.board_write->author_model.reset();
    }
    if (command.peer_message) {
        command.peer_message->from_session_id = grant.session;
        command.peer_message->from_title.reset();
    }
    if (command.peer_message_query) command.peer_message_query->session_id = grant.session;
    return true;
}

std::string_view request_language(std::optional<std::string_view> accept_language) {
    const std::string_view fallback = tov::tov_text::fallback_language;
    if (!accept_language || !printable(*accept_language)) return fallback;
    const std::string_view value = common::text::trim_ascii(*accept_language);
    if (value.empty()) return fallback;
    if (value.find_first_of(",;") == std::string_view::npos) {
        if (value == "*") return fallback;
        return tov::tov_text::match_language(value).value_or(fallback);
    }
    std::vector<Offer> offers;
    for (std::size_t start = 0; start <= value.size();) {
        const auto comma = std::min(value.find(',', start), value.size());
        const std::string_view item = value.substr(start, comma - start);
        start = comma + 1;
        Offer offer;
        std::size_t piece_start = 0;
        bool first = true;
        while (piece_start <= item.size()) {
            const auto semi = std::min(item.find(';', piece_start), item.size());
            const std::string_view piece =
                common::text::trim_ascii(item.substr(piece_start, semi - piece_start));
            piece_start = semi + 1;
            if (first) {
                offer.tag = piece;
                first = false;
            } else if (piece.starts_with("q=") || piece.starts_with("Q=")) {
                const std::string number(common::text::trim_ascii(piece.substr(2)));
                float weight = 0;
                const auto [end, error] =
                    std::from_chars(number.data(), number.data() + number.size(), weight);
                if (error == std::errc{} && end == number.data() + number.size() &&
                    !number.empty()) {
                    offer.weight = weight;
                }
            }
        }
        if (offer.tag.empty() || offer.tag == "*" || !(offer.weight > 0)) continue;
        offers.push_back(offer);
    }
    std::stable_sort(offers.begin(), offers.end(),
                     [](const Offer& a, const Offer& b) { return a.weight > b.weight; });
    for (const Offer& offer : offers) {
        if (auto code = tov::tov_text::match_language(offer.tag)) return *code;
    }
    return fallback;
}

}  // namespace brelk::host::ipc
