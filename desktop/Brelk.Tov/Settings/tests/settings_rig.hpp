/*
 * Puts one settings model on top of real storage and a real shell, so that a test can watch both
 * the commands sent and the files written. The constructor builds from the bottom up: folders,
 * store, shell, updates, then the connection. Make adds the settings model last, because that
 * model takes its starting values when it is constructed; a test must seed the workspace,
 * retention, update state or snapshot before calling it. Teardown runs the other way.
 */
#pragma once

// The settings tab's test rig: a data folder, the real workspace store, the real shell over a
// scripted host link (connected on a project unless asked otherwise) and the settings tab made
// the way the program makes it, with a recording autostart and a scripted update service.

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "brelk/desktop/workspace_store.hpp"
#include "fake_shell.hpp"
#include "settings_view_model.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop::testing {

inline const QString kInvalid =
    QStringLiteral("Enter a positive number of tokens, or leave the field empty for no limit.");

// The three part sizes are fixed and format as 1.5 KB, 1.0 MB and 0 B; the total is the caller's
// and need not be their sum.
inline tov::CommandReply StorageReply(std::int64_t total, std::int64_t reclaimed = 0) {
    tov::CommandReply reply;
    reply.storage = tov::StorageSummary{.total_bytes = total,
                                        .databases_bytes = 1536,
                                        .sessions_bytes = 1048576,
                                        .temp_bytes = 0,
                                        .reclaimed_bytes = reclaimed};
    return reply;
}

// A missing file reads as an empty string, so a before-and-after comparison also works when
// nothing was ever written.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Records what the settings register to start at sign-in.
class FakeAutostart final : public IAutostart {
  public:
    std::vector<bool> calls;
    Status Set(bool enabled) override {
        calls.push_back(enabled);
        return {};
    }
};

struct Rig {
    // Declared first and so destroyed last, after the objects that use the folder.
    QTemporaryDir dir;
    TovPaths paths;
    std::string project;
    FakeShellLink link;
    std::unique_ptr<WorkspaceStore> store;
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    FakeUpdates updates;
    std::unique_ptr<ShellViewModel> shell;
    std::unique_ptr<SettingsViewModel> settings;

    static std::shared_ptr<spdlog::logger> QuietLog() {
        return std::make_shared<spdlog::logger>("settings-test",
                                                std::make_shared<spdlog::sinks::null_sink_mt>());
    }

    explicit Rig(TovMode mode = TovMode::Isolated, bool connect = true) {
        const std::string root = dir.path().toStdString();
        paths.Root = root + "/data";
        paths.Mode = mode;
        project = root + "/app";
        for (const auto& folder : {paths.Root, project})
            std::filesystem::create_directories(folder);
        store = std::make_unique<WorkspaceStore>(paths);
        shell = std::make_unique<ShellViewModel>(
            paths, link, *store, QuietLog(),
            ShellServices{.Create = MakeFakeTab, .PruneDrafts = {}});
        shell->AttachUpdates(&updates);
        if (connect) {
            tov::ProjectView view;
            view.project = project;
            view.revision = 1;
            view.project_trusted = true;
            // Scripted before the shell selects the project and connects. The view has no
            // providers, which some tests rely on.
            link.replies["list"] = ReplyWith({.view = view});
            shell->SelectProject(project);
            link.Connect();
        }
    }

    // The settings model refers to the shell, so it must go first.
    ~Rig() {
        if (settings) settings->Dispose();
        settings.reset();
        shell.reset();
    }

    // A second call destroys the earlier model, and references to it with it.
    SettingsViewModel& Make() {
        settings = std::make_unique<SettingsViewModel>(
            *shell, DesktopPolicy(shell->Workspace(), autostart, !paths.Portable()));
        return *settings;
    }

    std::size_t Sent(const std::string& verb) const { return link.SentOf(verb).size(); }
    std::filesystem::path Data() const { return paths.Root; }
};

}  // namespace brelk::desktop::testing
