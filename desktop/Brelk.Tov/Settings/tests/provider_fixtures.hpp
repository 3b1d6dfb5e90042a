/*
 * Stands in for the host in the tests of the providers page. The send function records each
 * command with its cancellation token and callback and answers nothing by itself; a test later
 * picks a recorded call and runs its callback with a reply built by the free functions. Those
 * functions fill in provider kinds, models, connections and states with plain defaults, and a test
 * overwrites the fields it cares about. Because answers come when the test asks for them, late,
 * missing and out-of-order replies can be played on one thread.
 */
#pragma once

// Scripted replies and sample records for the providers page's tests.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "provider_settings_view_model.hpp"

namespace brelk::desktop::testing {

// A send function whose replies the test gives, in any order.
class ScriptedSend {
  public:
    struct Call {
        tov::TovCommand Command;
        common::CancellationToken Token;
        CommandDone Done;
    };

    // The returned function holds a bare pointer to this object, so the object must stay at its
    // address and outlive whatever was given the function.
    SendCancellableCommand Function() {
        return [this](const tov::TovCommand& command, const common::CancellationToken& token,
                      CommandDone done) {
            calls_.push_back({command, token, std::move(done)});
        };
    }

    std::size_t Count() const { return calls_.size(); }
    const Call& At(std::size_t i) const { return calls_.at(i); }
    const Call& Last() const { return calls_.back(); }
    std::vector<std::string> Verbs() const {
        std::vector<std::string> verbs;
        for (const auto& call : calls_) verbs.push_back(call.Command.action);
        return verbs;
    }

    // Answers call i (once).
    void Reply(std::size_t i, tov::CommandReply reply) {
        // The callback is moved out before it runs, because it may send the next command at once;
        // that grows calls_ and can move the records while one of them is still in use.
        auto done = std::move(calls_.at(i).Done);
        if (done) done(std::move(reply));
    }
    // Needs at least one recorded call: with none, the index wraps round and at() throws.
    void ReplyLast(tov::CommandReply reply) { Reply(calls_.size() - 1, std::move(reply)); }
    void Fail(std::size_t i, std::string error) {
        tov::CommandReply reply;
        reply.error = std::move(error);
        Reply(i, std::move(reply));
    }

  private:
    std::vector<Call> calls_;
};

inline tov::ProviderKind Kind(std::string preset, std::string kind) {
    tov::ProviderKind k;
    k.preset = std::move(preset);
    k.kind = std::move(kind);
    k.lists_models = true;
    return k;
}

// openai (cloud, key), codex (sign-in), ollama (local, address), anthropic (cloud, key found
// in the environment), azure (cloud with a parameter), custom.
inline std::vector<tov::ProviderKind> Catalogue() {
    auto openai = Kind("openai", "cloud");
    openai.key_variable = "OPENAI_API_KEY";
    auto codex = Kind("codex", "login");
    auto ollama = Kind("ollama", "local");
    ollama.address = "http://localhost:11434/v1";
    auto anthropic = Kind("anthropic", "cloud");
    anthropic.key_variable = "ANTHROPIC_API_KEY";
    // Equal to key_variable here, which stands for a key already present in the environment; the
    // openai kind leaves this field unset.
    anthropic.environment_key = "ANTHROPIC_API_KEY";
    auto azure = Kind("azure", "cloud");
    azure.key_variable = "AZURE_API_KEY";
    azure.parameter_label = "Resource";
    azure.parameter_variable = "AZURE_RESOURCE";
    auto custom = Kind("custom", "custom");
    return {openai, codex, ollama, anthropic, azure, custom};
}

inline tov::ProviderModel Model(std::string id, bool marked = false) {
    tov::ProviderModel m;
    m.id = std::move(id);
    m.marked = marked;
    return m;
}

inline tov::ProviderConnection Connection(std::string id, std::string preset,
                                          std::string status = "ok",
                                          std::vector<tov::ProviderModel> models = {}) {
    tov::ProviderConnection c;
    c.id = std::move(id);
    // The preset is copied here and moved only on the next line; swapping the two lines would
    // leave the preset empty.
    c.access.preset = preset;
    c.access.name = std::move(preset);
    c.status = std::move(status);
    c.models = std::move(models);
    c.access_version = 3;
    return c;
}

inline tov::ProviderState State(std::int64_t revision,
                                std::vector<tov::ProviderConnection> connections) {
    tov::ProviderState state;
    state.revision = revision;
    state.connections = std::move(connections);
    return state;
}

// Without a state the reply is a bare success, which lets a test end an operation without changing
// the connections the page holds.
inline tov::CommandReply Reply(std::optional<tov::ProviderState> state = std::nullopt,
                               std::optional<std::string> id = std::nullopt) {
    tov::CommandReply reply = tov::CommandReply::success();
    reply.connections = std::move(state);
    reply.id = std::move(id);
    return reply;
}

inline tov::CommandReply CatalogReply(std::vector<tov::ProviderKind> kinds) {
    tov::CommandReply reply = tov::CommandReply::success();
    reply.catalog = std::move(kinds);
    return reply;
}

}  // namespace brelk::desktop::testing
