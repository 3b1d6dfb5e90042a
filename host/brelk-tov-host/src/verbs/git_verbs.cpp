/*
 * Connects the Git service and the session hub in both directions. Sessions reach Git through the
 * link; the git- verbs reach sessions, commit drafts and change publishing through callbacks built
 * anew for each request. A verb runs as a whole on the hub's blocking pool and notes the folders
 * of worktrees it removed; once it is back, the sessions of those folders are retired before the
 * outcome is returned. At start the attribution database is prepared first, because the service's
 * store is then built on the same path.
 */
#include "verbs/git_verbs.hpp"

#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/local.hpp"
#include "brelk/tov_git/attribution.hpp"
#include "brelk/tov_git/commands.hpp"
#include "brelk/tov_git/inspection.hpp"
#include "brelk/tov_git/repository.hpp"
#include "brelk/tov_host/sessions/session_hub.hpp"
#include "sessions/hub_blocking.hpp"
#include "sessions/session_lookups.hpp"
#include "verbs/session_archive.hpp"

namespace brelk::host::verbs::git_verbs {

namespace {

class ServiceLink final : public links::GitLink {
  public:
    explicit ServiceLink(std::shared_ptr<brelk::git::GitService> service)
        : service_(std::move(service)) {}

    // Asks for the Git install on each call and keeps none here. Without one the result is empty,
    // not an error.
    std::optional<std::string> rev_parse_head(const std::string& folder) override {
        const auto install = brelk::git::process::locate_git(*service_);
        if (!install) return std::nullopt;
        return brelk::git::rev_parse_head(*service_, *install, folder);
    }
    // The inspection's result is dropped, so a failure it returns is not passed on to the caller.
    void inspect_project(const std::string& project,
                         const std::vector<tov::SessionView>& sessions) override {
        (void)brelk::git::inspect_repository(*service_, project, sessions);
    }

  private:
    std::shared_ptr<brelk::git::GitService> service_;
};

// The live sessions of the project whose working folder is `folder` (made absolute,
// ASCII case ignored: the rule by which the Git service finds a worktree's sessions).
std::vector<links::SessionHandle> sessions_in_folder(sessions::SessionHub& hub,
                                                     const std::string& project,
                                                     const std::string& folder) {
    std::vector<links::SessionHandle> found;
    // Only handles are gathered inside with_state. Archiving suspends, so it has to wait until the
    // state has been let go.
    hub.with_state([&](sessions::HubState& state) {
        auto cursor = sessions::walk(state);
        while (auto session = sessions::next_other_project_session(cursor, project, std::nullopt)) {
            bool inside = false;
            // The verdict leaves the callback through `inside`, and the handle is moved into the
            // list only after inspect has returned; moving it inside the callback would take away
            // the handle in use.
            session->inspect([&](const tov::SessionView& view) {
                // `folder` is compared as passed, so it must be absolute already. Whole paths are
                // compared: work/Fix matches work/fix, but a session in the subfolder work/fix/src
                // is not found.
                inside = common::text::iequals_ascii(
                    tov::local::absolute_path(view.effective_working_directory()), folder);
            });
            if (inside) found.push_back(std::move(session));
        }
    });
    return found;
}

// A removed worktree takes its sessions along: each one that worked there is archived
// (a never-used one is discarded), so that nothing is sent to an agent whose folder is
// gone. A session busy meanwhile is left; its messages are refused until it is moved.
boost::asio::awaitable<void> retire_sessions_of(sessions::SessionHub& hub,
                                                const std::string& project,
                                                const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        // The list is a snapshot: a session that moves into the folder after this look-up is not
        // retired.
        for (auto& session : sessions_in_folder(hub, project, folder)) {
            // The check consumes its own handle, because `session` is still needed for the archive
            // when the check declines.
            links::SessionHandle checked = session;
            if (co_await verbs::remove_if_history_missing(hub, std::move(checked))) continue;
            (void)co_await verbs::archive_session(hub, std::move(session),
                                                  verbs::ArchiveMode::archive);
        }
    }
}

}  // namespace

std::shared_ptr<brelk::git::GitService> start_service(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& agents_dir,
                                                      const StartReporter& report) {
    const auto path = data_dir / "git-attribution.sqlite";
    // Opens the database and sets up its tables. The connection goes out of scope with the lambda,
    // before the files below are renamed.
    auto prepare = [&path]() -> Status {
        auto db = brelk::git::attribution::open_database(path, false);
        if (!db) return std::unexpected(db.error());
        return brelk::git::attribution::ensure_schema(*db);
    };
    // One recovery is tried, and the service is returned whatever comes of it; `report` may be
    // empty.
    if (auto ready = prepare(); !ready) {
        if (report) report("db-recover", ready.error().message);
        std::error_code ec;
        // The SQLite side files move along with the main file, since a write-ahead log left behind
        // would lie beside a new database it does not belong to. With the id abc,
        // git-attribution.sqlite-wal becomes git-attribution.sqlite-wal.corrupt-abc; each file
        // draws an id of its own.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const auto file = path.string() + suffix;
            if (std::filesystem::exists(file, ec)) {
                std::filesystem::rename(file, file + ".corrupt-" + platform::new_uuid_hex(), ec);
            }
        }
        (void)prepare();
    }
    brelk::git::GitServiceOptions options;
    options.agents_folder = agents_dir;
    options.attribution = std::make_shared<brelk::git::attribution::AttributionStore>(path);
    return std::make_shared<brelk::git::GitService>(std::move(options));
}

std::shared_ptr<links::GitLink> make_link(std::shared_ptr<brelk::git::GitService> service) {
    return std::make_shared<ServiceLink>(std::move(service));
}

links::VerbHandler handler(std::shared_ptr<brelk::git::GitService> service) {
    // The lambda is itself a coroutine and reads `service` from its closure, so the stored handler
    // must outlive the calls it has started.
    return
        [service](sessions::SessionHub& hub,
                  const tov::TovCommand& command) -> boost::asio::awaitable<links::CommandOutcome> {
            // These callbacks hold the hub by reference and serve this one request; the hub must
            // outlive it.
            brelk::git::GitHubAccess access{
                .project_sessions =
                    [&hub](const std::string& project) {
                        return sessions::project_sessions(hub, project);
                    },
                .remove_commit_draft =
                    [&hub](const std::string& project, const std::string& worktree) {
                        return hub.commit_drafts().remove(project, worktree);
                    },
                .publish_change = [&hub] { hub.publish_change(); }};
            // Written on the blocking pool, read once the verb is back.
            auto removed = std::make_shared<std::vector<std::string>>();
            access.worktree_removed = [removed](const std::string& folder) {
                removed->push_back(folder);
            };
            // Captures by reference are enough here, because the co_await below keeps this frame
            // in place until the verb is done.
            auto handle = [&] {
                return brelk::git::handle_git_command(*service, access, command.project, command);
            };
            auto outcome = co_await sessions::run_on_hub_pool(hub, std::move(handle));
            // Depends on the removed folders alone, not on the outcome: a verb may remove a
            // worktree and still end in an error, and the sessions there have lost their folder
            // either way.
            if (!removed->empty()) co_await retire_sessions_of(hub, command.project, *removed);
            co_return outcome;
        };
}

void install_callbacks(brelk::git::GitService& service,
                       const std::weak_ptr<sessions::SessionHub>& hub,
                       std::function<bool(const std::string& folder)> trusted) {
    service.set_trust_check(std::move(trusted));
    // The service gets a weak reference, since the hub already reaches the service through its
    // link and a strong one would let the two keep each other alive. Once the hub is gone, a
    // change is ignored.
    service.set_on_change([hub] {
        if (const auto live = hub.lock()) live->publish_change();
    });
}

}  // namespace brelk::host::verbs::git_verbs
