#pragma once

// The tokens with which agent children reach the host's local API: one per child,
// bound to the project and session the child works for, valid while the child runs.
//
//     auto tokens = std::make_shared<AgentTokens>();
//     auto token = tokens->issue({.project = "/work/app", .session = session_id});
//     command.set("BRELK_TOV_AGENT_TOKEN", token->text());
//     ...
//     if (auto grant = tokens->find(bearer)) ...   // the project and session it may act for
//     token.reset();                               // the child ended: the token is dead
//
// Tokens are kept by their SHA-256 digest, so looking one up tells nothing of the
// others. Thread-safe.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brelk::sessions {

// What one token may do: act in this project, as this session.
struct AgentGrant {
    std::string project;
    std::string session;

    friend bool operator==(const AgentGrant&, const AgentGrant&) = default;
};

class AgentTokens;

// One issued token; it is revoked when the last holder lets it go.
class AgentToken {
  public:
    AgentToken(const AgentToken&) = delete;
    AgentToken& operator=(const AgentToken&) = delete;
    ~AgentToken();

    const std::string& text() const { return text_; }

    struct Registry;
    AgentToken(std::string text, std::string digest, std::weak_ptr<Registry> registry);

  private:
    std::string text_;
    std::string digest_;
    std::weak_ptr<Registry> registry_;
};

class AgentTokens {
  public:
    // `next_token` makes the text of each new token (tests give fixed ones); by
    // default 32 random bytes in hexadecimal.
    explicit AgentTokens(std::function<std::string()> next_token = {});

    // A new token for the grant, live until the returned token goes.
    std::shared_ptr<const AgentToken> issue(AgentGrant grant);
    // The grant of a live token.
    std::optional<AgentGrant> find(std::string_view token) const;
    // How many tokens are live.
    std::size_t size() const;

  private:
    std::function<std::string()> next_token_;
    std::shared_ptr<AgentToken::Registry> registry_;
};

}  // namespace brelk::sessions
