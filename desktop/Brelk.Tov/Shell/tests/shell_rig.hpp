#pragma once

// What the shell's tests share: snapshots, replies and a rig of a data folder,
// two project folders, the real workspace store and a shell over the scripted
// link.

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "brelk/desktop/workspace_store.hpp"
#include "fake_shell.hpp"
#include "shell_view_model.hpp"

namespace brelk::desktop::testing {

const QString kConnecting = QString::fromUtf8("Connecting to host…");
const QString kStopping = QString::fromUtf8("Stopping host…");
const QString kStopped = QStringLiteral("Host stopped.");
const QString kLostPrefix = QStringLiteral("Not connected to the host. ");

inline tov::SessionView Session(const std::string& id, const std::string& project) {
    tov::SessionView s;
    s.id = id;
    s.project = project;
    return s;
}

inline tov::ProjectView View(const std::string& project, std::int64_t revision,
                             std::vector<std::string> ids = {}) {
    tov::ProjectView v;
    v.project = project;
    v.revision = revision;
    v.project_trusted = true;
    for (const auto& id : ids) v.sessions.push_back(Session(id, project));
    return v;
}

inline tov::ProviderState Providers(std::vector<std::string> ids) {
    tov::ProviderState state;
    std::int64_t version = 10;
    for (auto& id : ids) {
        tov::ProviderConnection c;
        c.id = id;
        c.access_version = version++;
        state.connections.push_back(c);
    }
    return state;
}

inline RailItem Item(const std::string& id, bool emptyDraft = false) {
    return RailItem({"session", id}, QString::fromStdString(id), std::nullopt)
        .WithEmptyDraft(emptyDraft);
}

// A file with these bytes, its folders made first.
inline void Write(const std::string& path, std::string_view bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every fault the rail showed: its flow listing clears the fault whenever it
// runs, so the last value alone says little.
struct Faults {
    QStringList shown;
    explicit Faults(RailViewModel& rail) {
        QObject::connect(&rail, &RailViewModel::faultChanged, &rail, [this, &rail] {
            if (!rail.fault().isEmpty()) shown << rail.fault();
        });
    }
};

// A data folder, two project folders, the real workspace store and a shell
// over the scripted link.
struct Rig {
    QTemporaryDir dir;
    TovPaths paths;
    std::string p1;
    std::string p2;
    FakeShellLink link;
    std::unique_ptr<WorkspaceStore> store;
    std::ostringstream log;
    std::shared_ptr<spdlog::logger> logger;
    std::vector<std::pair<int, std::vector<std::string>>> prunes;
    std::unique_ptr<ShellViewModel> shell;
    // Services given to the next Make; empty ones take the shell's own.
    CreateTab create;
    std::function<bool(const std::string&)> isText;
    std::function<std::vector<std::string>(const std::string&, const std::string&)> replyCandidates;

    Rig() {
        const std::string root = dir.path().toStdString();
        paths.Root = root + "/data";
        paths.Mode = TovMode::Isolated;
        p1 = root + "/one";
        p2 = root + "/two";
        for (const auto& folder : {paths.Root, p1, p2}) std::filesystem::create_directories(folder);
        store = std::make_unique<WorkspaceStore>(paths);
        logger = std::make_shared<spdlog::logger>(
            "shell-test", std::make_shared<spdlog::sinks::ostream_sink_mt>(log));
    }

    ShellViewModel& Make() {
        shell.reset();
        ShellServices services{
            .Create = create ? create : CreateTab(MakeFakeTab),
            .IsText = isText,
            .ReplyCandidates = replyCandidates,
            .PruneDrafts = [this](int days, const std::vector<std::string>& open) {
                prunes.emplace_back(days, open);
            }};
        shell = std::make_unique<ShellViewModel>(paths, link, *store, logger, std::move(services));
        return *shell;
    }

    RailViewModel& Rail() { return shell->Rail(); }

    // The shell on project p1, connected, with the "list" reply listing `ids`.
    ShellViewModel& Connected(std::vector<std::string> ids = {"s1"}) {
        auto& s = Make();
        link.replies["list"] = ReplyWith({.view = View(p1, 1, ids)});
        s.SelectProject(p1);
        link.Connect();
        return s;
    }

    void SaveWorkspace(const std::string& project, std::vector<TabKey> keys,
                       std::optional<TabKey> selected) {
        WorkspaceTabs ws = store->Restore();
        ws.Select(project);
        ws.Current().Items = std::move(keys);
        ws.Current().Selected = std::move(selected);
        QVERIFY(store->Save(ws).has_value());
    }
};

}  // namespace brelk::desktop::testing
