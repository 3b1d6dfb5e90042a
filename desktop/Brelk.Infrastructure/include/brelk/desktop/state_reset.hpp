#pragma once

// Resetting the desktop's state: the settings screen records the wish in
// pending-reset.txt, and the next start applies it before anything opens the
// data folder (the host stopped first), deleting what the scope covers.
//
//     PendingReset::Request(paths.Root, ResetScope::History);      // settings screen
//     for (const auto& entry : PendingReset::Apply(paths))         // next start
//         std::cerr << "TOV reset could not delete " << entry << '\n';
//
// Deleting never follows a link: a link in the data folder is removed as the
// link it is, whatever it points to. Session ids are used in a path only as 32
// hexadecimal digits.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/desktop/tov_paths.hpp"

namespace brelk::desktop {

class IPlatformSecretStore;

enum class ResetScope { Settings = 0, History = 1, Everything = 2 };

// "Settings", "History" or "Everything".
std::string_view to_string(ResetScope scope) noexcept;
// The scope named exactly (letter case significant) or numbered 0 to 2.
std::optional<ResetScope> ParseResetScope(std::string_view text) noexcept;

struct PendingReset {
    static constexpr std::string_view kFileName = "pending-reset.txt";

    // Writes the scope's name to <root>/pending-reset.txt.
    static Status Request(const std::filesystem::path& root, ResetScope scope);
    // The pending scope; none when the file is missing or does not name a scope
    // (the file then stays).
    static std::optional<ResetScope> Peek(const std::filesystem::path& root);
    // Deletes the request, then resets; the entries that could not be deleted
    // (nothing when no reset was pending).
    static std::vector<std::string> Apply(const TovPaths& paths);
};

struct StateReset {
    // What the reset needs besides the layout; the defaults serve the program.
    struct Seams {
        // The platform secret store, opened only when provider secrets are to go.
        std::function<std::shared_ptr<IPlatformSecretStore>()> SecretStore;
        // The agent's data home (TovPaths::AgentHome by default).
        std::function<std::optional<std::string>()> AgentHome;
    };

    static const std::vector<std::string_view>& SettingsFiles();
    static const std::vector<std::string_view>& HistoryDatabases();
    // The names Everything keeps in the root, compared ignoring letter case.
    static const std::vector<std::string_view>& KeptByEverything();

    // Deletes what the scope covers; the paths that could not be deleted, and
    // "provider-secrets" when the stored provider keys could not be removed.
    static std::vector<std::string> Apply(const TovPaths& paths, ResetScope scope,
                                          const Seams& seams = {});

    // The provider key slots named in providers.json and provider-key-change.json
    // of the root: 32-hex-digit values only.
    static std::vector<std::string> ProviderKeySlots(const std::filesystem::path& root);
};

struct AgentIds {
    // The agent session ids of the session.json files in the folder and below
    // ("AgentId", else "agentId"), each 32 hexadecimal digits; unreadable and
    // malformed files and links are skipped.
    static std::vector<std::string> In(const std::filesystem::path& sessions);
};

struct HistoryResetMarker {
    static constexpr std::string_view kFileName = "history-reset.marker";
    // Writes "1" to <root>/history-reset.marker; the host clears its history
    // database when it next starts.
    static Status Mark(const std::filesystem::path& root);
};

// True for exactly 32 ASCII hexadecimal digits.
bool IsHex32(std::string_view text) noexcept;

}  // namespace brelk::desktop
