#include "brelk/tov_sessions/agent_tokens.hpp"

#include "brelk/platform/hash.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::sessions {

struct AgentToken::Registry {
    mutable std::mutex mutex;
    std::unordered_map<std::string, AgentGrant> grants;  // by the token's digest
};

namespace {

std::string random_token() {
    auto bytes = platform::random_bytes(32);
    if (!bytes) return platform::new_uuid_hex() + platform::new_uuid_hex();
    return platform::to_hex(bytes->data(), bytes->size());
}

}  // namespace

AgentToken::AgentToken(std::string text, std::string digest, std::weak_ptr<Registry> registry)
    : text_(std::move(text)), digest_(std::move(digest)), registry_(std::move(registry)) {}

AgentToken::~AgentToken() {
    const auto registry = registry_.lock();
    if (!registry) return;
    const std::lock_guard lock(registry->mutex);
    registry->grants.erase(digest_);
}

AgentTokens::AgentTokens(std::function<std::string()> next_token)
    : next_token_(next_token ? std::move(next_token) : random_token),
      registry_(std::make_shared<AgentToken::Registry>()) {}

std::shared_ptr<const AgentToken> AgentTokens::issue(AgentGrant grant) {
    std::string text = next_token_();
    std::string digest = platform::sha256_hex(text);
    {
        const std::lock_guard lock(registry_->mutex);
        registry_->grants.insert_or_assign(digest, std::move(grant));
    }
    return std::make_shared<const AgentToken>(std::move(text), std::move(digest), registry_);
}

std::optional<AgentGrant> AgentTokens::find(std::string_view token) const {
    if (token.empty()) return std::nullopt;
    const std::string digest = platform::sha256_hex(token);
    const std::lock_guard lock(registry_->mutex);
    const auto found = registry_->grants.find(digest);
    if (found == registry_->grants.end()) return std::nullopt;
    return found->second;
}

std::size_t AgentTokens::size() const {
    const std::lock_guard lock(registry_->mutex);
    return registry_->grants.size();
}

}  // namespace brelk::sessions
