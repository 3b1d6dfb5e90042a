#pragma once

// A Git service over a real repository and a fake session hub (sessions, commit
// drafts, published changes) for the tests of the git- verbs.

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_contracts/tov_text.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_git/commands.hpp"
#include "brelk/tov_git/worktrees.hpp"
#include "git_fixture.hpp"

namespace brelk::git::testing {

class GitCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        make_repo(repo_);
        auto db = attribution::open_database(tmp_ / "attr.sqlite", false);
        ASSERT_TRUE(db && attribution::ensure_schema(*db));
    }

    Result<tov::CommandReply> call(tov::TovCommand command) {
        return handle_git_command(service_, hub_, repo_.string(), command);
    }
    static tov::TovCommand verb(std::string action) {
        tov::TovCommand command;
        command.action = std::move(action);
        return command;
    }
    // Runs a verb that must answer a reply.
    tov::CommandReply reply(tov::TovCommand command) {
        auto answer = call(std::move(command));
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
        return answer ? *answer : tov::CommandReply{};
    }
    std::string worktree(const std::string& branch) {
        tov::GitWorktreeCreateRequest request;
        request.branch = branch;
        auto created = create_worktree(service_, repo_.string(), request);
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        return created ? created->path : std::string{};
    }
    static tov::SessionView session(std::string id, std::string folder,
                                    std::string state = "idle") {
        tov::SessionView view;
        view.id = std::move(id);
        view.title = "Session " + view.id;
        view.working_directory = std::move(folder);
        view.state = std::move(state);
        return view;
    }
    std::string head(const std::filesystem::path& folder) {
        return std::string(common::text::trim(run(folder, {"rev-parse", "HEAD"})));
    }

    test_support::TempDir tmp_{"brelk-cmd"};
    std::filesystem::path repo_ = tmp_ / "repo";
    std::filesystem::path log_ = tmp_ / "git.log";
    std::filesystem::path agents_ = tmp_ / "agents";
    std::shared_ptr<attribution::AttributionStore> store_ =
        std::make_shared<attribution::AttributionStore>(tmp_ / "attr.sqlite");
    GitService service_{
        GitServiceOptions{.environment = logging_git_environment(tmp_.path(), tmp_ / "bin", log_),
                          .agents_folder = agents_,
                          .attribution = store_}};
    std::vector<tov::SessionView> sessions_;
    std::map<std::string, std::map<std::string, std::string>> drafts_;
    int published_ = 0;
    GitHubAccess hub_{.project_sessions = [this](const std::string&) { return sessions_; },
                      .remove_commit_draft =
                          [this](const std::string& project, const std::string& worktree) {
                              const auto it = drafts_.find(project);
                              if (it == drafts_.end() || it->second.erase(worktree) == 0)
                                  return false;
                              if (it->second.empty()) drafts_.erase(it);
                              return true;
                          },
                      .publish_change = [this] { ++published_; }};
};

}  // namespace brelk::git::testing
