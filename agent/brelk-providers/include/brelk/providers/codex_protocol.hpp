#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/providers/provider.hpp"
#include "brelk/providers/responses.hpp"

namespace brelk::providers::codex_protocol {

// The ChatGPT plan's usage settings page, quoted by the usage-limit messages.
inline constexpr std::string_view usage_page = "https://chatgpt.com/codex/settings/usage";

responses::DialectSettings settings();
responses::StreamProfile stream_profile();

// The stream failure handler of the ChatGPT plan.
ProviderError stream_failure(const nlohmann::json& event, std::string_view data);

// A copy of the conversation's turn state.
std::optional<std::string> current_turn_state(const ConversationIdentity& identity);

// The ChatGPT-plan dialect of the "codex" provider.
std::shared_ptr<const ProtocolDialect> make_dialect();

}  // namespace brelk::providers::codex_protocol
