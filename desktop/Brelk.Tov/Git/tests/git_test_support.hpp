#pragma once

// What the Git tab's tests share: a scripted host behind the send function, record builders
// and a hand-driven delay for the notice countdown.

#include <QTest>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_view.hpp"
#include "git_tab_view_model.hpp"
#include "session_tab_builder.hpp"

namespace brelk::desktop::git_testing {

inline const std::string kProject = "/work/app";

// The host's side of the send: records every command and answers it by its verb, at once or
// when the test releases it.
class ScriptedSend {
  public:
    using Responder = std::function<Result<tov::CommandReply>(const tov::TovCommand&)>;

    std::vector<tov::TovCommand> sent;
    std::map<std::string, Responder> responders;  // by verb; an empty success otherwise
    std::set<std::string> held;                   // verbs answered on Release

    SendCommand Function() {
        return [this](const tov::TovCommand& command, CommandDone done) {
            sent.push_back(command);
            if (held.contains(command.action)) {
                waiting_.push_back({command, std::move(done)});
                return;
            }
            done(ReplyFor(command));
        };
    }

    void Reply(const std::string& verb, tov::CommandReply reply) {
        responders[verb] = [reply](const tov::TovCommand&) { return reply; };
    }

    std::size_t Waiting() const { return waiting_.size(); }
    // Answers the oldest held command with its scripted reply (or the one given).
    void Release(std::optional<Result<tov::CommandReply>> reply = std::nullopt) {
        QVERIFY(!waiting_.empty());
        auto [command, done] = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        done(reply ? *reply : ReplyFor(command));
    }
    int Count(const std::string& verb) const {
        int n = 0;
        for (const auto& c : sent) n += c.action == verb ? 1 : 0;
        return n;
    }
    const tov::TovCommand* Last(const std::string& verb) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->action == verb) return &*it;
        return nullptr;
    }

  private:
    Result<tov::CommandReply> ReplyFor(const tov::TovCommand& command) const {
        if (auto it = responders.find(command.action); it != responders.end())
            return it->second(command);
        return tov::CommandReply::success();
    }

    std::vector<std::pair<tov::TovCommand, CommandDone>> waiting_;
};

// A delay the test ends by hand.
class ManualDelays {
  public:
    AutoDismissTimer::DelayFunction Function() {
        return [this](std::chrono::milliseconds delay,
                      std::function<void()> elapsed) -> AutoDismissTimer::StopDelay {
            auto entry = std::make_shared<Entry>(Entry{delay, std::move(elapsed), true});
            entries_.push_back(entry);
            return [entry] { entry->running = false; };
        };
    }
    int Running() const {
        int n = 0;
        for (const auto& e : entries_) n += e->running ? 1 : 0;
        return n;
    }
    std::chrono::milliseconds LastDelay() const {
        return entries_.empty() ? std::chrono::milliseconds(0) : entries_.back()->delay;
    }
    // Ends every running delay.
    void Elapse() {
        auto entries = entries_;
        for (auto& e : entries)
            if (e->running) {
                e->running = false;
                e->elapsed();
            }
    }
    int Started() const { return int(entries_.size()); }

  private:
    struct Entry {
        std::chrono::milliseconds delay;
        std::function<void()> elapsed;
        bool running;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

inline tov::GitWorktreeView Worktree(std::string path, std::string branch, bool isMain = false) {
    tov::GitWorktreeView w;
    w.path = std::move(path);
    w.name = w.path.substr(w.path.find_last_of('/') + 1);
    w.branch = std::move(branch);
    w.base_branch = "main";
    w.is_main = isMain;
    w.merge_status = "unknown";
    return w;
}

inline tov::GitWorktreeView Main() { return Worktree(kProject, "main", true); }

// A worktree with one commit ahead that merges cleanly.
inline tov::GitWorktreeView Ready(std::string name) {
    auto w = Worktree(kProject + "-wt/" + name, name);
    w.merge_status = "clean";
    w.commits_ahead = 1;
    return w;
}

inline tov::GitWorktreeView Dirty(std::string name, int files = 2) {
    auto w = Worktree(kProject + "-wt/" + name, name);
    w.merge_status = "clean";
    w.dirty_files = files;
    return w;
}

inline tov::GitWorktreeView Merged(std::string name, std::int64_t bytes = 0) {
    auto w = Worktree(kProject + "-wt/" + name, name);
    w.merge_status = "merged";
    w.disk_bytes = bytes;
    return w;
}

inline tov::GitRepoSnapshot Repo(std::vector<tov::GitWorktreeView> worktrees) {
    tov::GitRepoSnapshot s;
    s.git_available = true;
    s.is_git_repo = true;
    s.repo_root = kProject;
    s.default_base_branch = "main";
    s.local_branches = {"main"};
    for (const auto& w : worktrees)
        if (!w.is_main) s.local_branches.push_back(w.branch);
    s.worktrees = std::move(worktrees);
    return s;
}

inline tov::CommandReply RepoReply(tov::GitRepoSnapshot snapshot) {
    auto reply = tov::CommandReply::success();
    reply.git_repo = std::move(snapshot);
    return reply;
}

inline tov::CommandReply DetailReply(tov::GitWorktreeDetail detail) {
    auto reply = tov::CommandReply::success();
    reply.git_detail = std::move(detail);
    return reply;
}

inline tov::ProjectView View(std::int64_t gitRevision) {
    tov::ProjectView view;
    view.git_revision = gitRevision;
    return view;
}

inline tov::FileChange Change(std::string path, int added, int removed, bool unavailable = false) {
    tov::FileChange c;
    c.path = std::move(path);
    c.added = added;
    c.removed = removed;
    c.counts_unavailable = unavailable;
    return c;
}

// A Git tab over the scripted send, with its notice countdown on manual delays.
struct Tab {
    ScriptedSend send;
    ManualDelays delays;
    std::vector<std::string> opened;  // files the tab asked the shell to open
    // Folders and titles of the terminals and new sessions the tab asked for.
    std::vector<std::pair<std::string, std::string>> terminals;
    std::vector<std::pair<std::string, std::string>> sessions;
    std::unique_ptr<GitTabViewModel> model;

    explicit Tab(tov::GitRepoSnapshot repo = Repo({Main()})) {
        send.Reply("git-inspect", RepoReply(std::move(repo)));
        GitTabCallbacks callbacks;
        callbacks.OpenFile = [this](const std::string& path, GitTabCallbacks::Done done) {
            opened.push_back(path);
            done();
        };
        callbacks.OpenTerminal = [this](const std::string& folder, const std::string& title,
                                        GitTabCallbacks::Done done) {
            terminals.emplace_back(folder, title);
            done();
        };
        callbacks.NewSessionInWorktree = [this](const std::string& folder, const std::string& title,
                                                GitTabCallbacks::Done done) {
            sessions.emplace_back(folder, title);
            done();
        };
        model = std::make_unique<GitTabViewModel>(
            SessionTabBuilder{.Project = kProject, .Send = send.Function()}, std::move(callbacks),
            std::make_unique<AutoDismissTimer>(GitTabViewModel::kNoticeDelay, delays.Function()));
    }
    GitTabViewModel* operator->() const { return model.get(); }

    // Loads the repository and waits until the load has ended.
    void Load() {
        bool done = false;
        model->EnsureLoadedAsync([&] { done = true; });
        QVERIFY(QTest::qWaitFor([&] { return done; }, 5000));
    }
    // Lets queued completions run.
    static void Settle() { QCoreApplication::processEvents(); }
};

}  // namespace brelk::desktop::git_testing
