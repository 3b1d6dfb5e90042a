#pragma once

// A session view model as one of the shell's tabs: the shell's tab list holds this, and it
// hands the shell's snapshots, connection status and activation on to the view model, whose
// key and title it shares.
//
//     create = [&](const TabKey& key) -> Result<std::unique_ptr<ShellTab>> {
//         if (key.Kind == "session")
//             return std::make_unique<SessionShellTab>(host.CreateSession(key.Id, status));
//         ...
//     };
//
// Interface thread only.

#include <memory>
#include <vector>

#include "session_tab_view_model.hpp"
#include "shell_tab.hpp"
#include "tab_roles.hpp"

namespace brelk::desktop {

class SessionShellTab final : public ShellTab, public SessionTabRole, public FeedFollowerRole {
    Q_OBJECT
    Q_PROPERTY(brelk::desktop::SessionTabViewModel* session READ session CONSTANT FINAL)

  public:
    // Takes the view model over.
    explicit SessionShellTab(SessionTabViewModel* session, QObject* parent = nullptr);

    SessionTabViewModel* session() const noexcept { return session_; }

    bool HasSession() const override { return session_->State().has_value(); }
    bool IsRoutineSession() const override {
        return HasSession() && session_->State()->is_routine();
    }
    void Apply(const tov::SessionView& session) override { session_->Apply(session); }
    void UpdateProviders(const tov::ProviderState& providers) override;
    void UpdateHooks(const std::vector<tov::SessionHookView>& hooks) override {
        session_->UpdateHooks(hooks);
    }
    void LoadAsync(Done done) override;
    void ForgetFeedRevision() override;
    void ReadAhead(const std::string& session, std::int32_t count, std::int64_t revision) override;
    void SetConnectionStatus(const QString& message) override {
        session_->setConnectionStatus(message);
    }
    std::optional<std::string> AgentId() const override {
        return HasSession() ? session_->State()->agent_id : std::nullopt;
    }
    void JumpAsync(std::int32_t row, Done done) override;
    bool InsertFilePath(const QString& path) override { return session_->insertFilePath(path); }

  private:
    SessionTabViewModel* session_;
};

}  // namespace brelk::desktop
