#pragma once

// A data folder with real stores and a hub of fake sessions over real session
// folders, for the tests of the retention sweep and the storage verbs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_host/sessions/session_store.hpp"
#include "brelk/tov_host/stores/automation_db.hpp"
#include "brelk/tov_host/stores/board_db.hpp"
#include "brelk/tov_host/stores/peer_db.hpp"
#include "brelk/tov_host/stores/usage_db.hpp"
#include "hub_fakes.hpp"
#include "maintenance/retention.hpp"

namespace brelk::host::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The sweep's "now" in every test: a fixed instant, so ages are exact.
inline const std::chrono::system_clock::time_point kNow =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 8h;

inline tov::codec::UtcTime utc(std::chrono::system_clock::time_point time) {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
}

// Sets a path's modification time (of a link itself, not its target).
inline void set_modified(const fs::path& path, std::chrono::system_clock::time_point when) {
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const struct timespec times[2] = {{seconds.count(), 0}, {seconds.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class MaintenanceFixture {
  public:
    explicit MaintenanceFixture(links::VerbTable verbs = {}) {
        fs::create_directories(sessions_dir());
        fs::create_directories(temp_dir());
        fs::create_directories(agents_dir());
        auto stores = std::make_shared<maintenance::MaintenanceStores>();
        stores->data_dir = data();
        sessions::SessionStoreOptions options;
        options.sessions_dir = sessions_dir();
        stores->sessions = sessions::SessionStore::open(std::move(options));
        stores->agent_sessions_root = agents_dir();
        stores->automation = opened(stores::AutomationDb::open(data(), {}));
        stores->usage = opened(stores::UsageDb::open(data(), {}));
        stores->board = opened(stores::BoardDb::open(data(), {}));
        stores->peers = opened(stores::PeerDb::open(data(), {}));
        // As in a running host: each store keeps its connection.
        for (base::SqliteStore* store : {&stores->automation->store(), &stores->usage->store(),
                                         &stores->board->store(), &stores->peers->store()}) {
            store->set_enabled(true);
        }
        stores->attribution = std::make_shared<brelk::git::attribution::AttributionStore>(
            data() / "git-attribution.sqlite");
        {
            // The Git service makes its database at start.
            auto connection =
                brelk::git::attribution::open_database(stores->attribution->path(), false);
            EXPECT_TRUE(connection && brelk::git::attribution::ensure_schema(*connection));
        }
        stores_ = stores;

        links::HubServices services = fakes_.services();
        services.data_dir = data();
        services.maintenance = stores_;
        hub_ = sessions::start(std::move(services), std::move(verbs));
        const auto environment =
            std::make_shared<const brelk::sessions::runtime::SessionEnvironment>();
        static_cast<void>(hub_->install_runtime_factory(
            std::make_shared<FakeFactory>(sessions_dir(), environment)));
    }

    const fs::path& data() const { return tmp_.path(); }
    fs::path sessions_dir() const { return data() / "sessions"; }
    fs::path temp_dir() const { return data() / "temp"; }
    fs::path agents_dir() const { return data() / "agent-data" / "code"; }
    sessions::SessionHub& hub() { return *hub_; }
    const std::shared_ptr<sessions::SessionHub>& hub_ptr() { return hub_; }
    const maintenance::MaintenanceStores& stores() const { return *stores_; }

    void set_retention(const std::string& text) { write_file(data() / "retention.json", text); }

    // A session of "/p" last active `inactive` before kNow, with its folder.
    std::shared_ptr<FakeSession> add(std::chrono::system_clock::duration inactive,
                                     std::optional<std::string> agent_id = std::nullopt,
                                     const std::function<void(tov::SessionView&)>& shape = {}) {
        tov::SessionView view = session_view(tov::local::new_id(), "/p");
        view.last_activity_utc = utc(kNow - inactive);
        view.agent_id = std::move(agent_id);
        if (shape) shape(view);
        EXPECT_TRUE(sessions::write_session_file(sessions_dir(), view));
        return add_session(*hub_, view);
    }

    // An agent session folder with a file in it.
    fs::path add_agent_folder(const std::string& name) {
        const fs::path folder = agents_dir() / name;
        write_file(folder / "messages.json", "[]");
        return folder;
    }

    // Whether the session is still in the catalogue and on disk.
    bool kept(const std::string& id) {
        const bool listed = hub_->with_state(
            [&](const sessions::HubState& state) { return state.sessions.contains(id); });
        const bool on_disk = fs::exists(sessions_dir() / id);
        EXPECT_EQ(listed, on_disk) << id;
        return listed && on_disk;
    }

    void sweep() { maintenance::sweep_retention(*hub_, *stores_, kNow); }

  private:
    template <class T>
    static std::shared_ptr<T> opened(Result<std::shared_ptr<T>> store) {
        EXPECT_TRUE(store) << store.error().message;
        return store ? *store : nullptr;
    }

    test_support::TempDir tmp_{"brelk-retention"};
    FakeServices fakes_;
    std::shared_ptr<const maintenance::MaintenanceStores> stores_;
    std::shared_ptr<sessions::SessionHub> hub_;
};

}  // namespace brelk::host::testing
