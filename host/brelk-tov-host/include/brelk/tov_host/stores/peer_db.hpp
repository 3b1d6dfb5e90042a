#pragma once

// peer-messages.sqlite: messages between the sessions of a project and the user,
// to the whole project (channel) or to one session (direct).
//
//     auto message = peers->post_message(project, request);   // notifies on success
//     auto page = peers->query_messages(project, "b", std::nullopt, false, 50);
//
// Operations block: call them from the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "brelk/tov_host/base/sqlite_store.hpp"
#include "brelk/tov_host/stores/peer_notices.hpp"

namespace brelk::host::stores {

namespace peer_db {

inline constexpr const char* kFileName = "peer-messages.sqlite";
inline constexpr std::int64_t kNewestVersion = 3;

base::sqlite_store::DbStatus open_schema(base::sqlite_store::Connection& connection,
                                         std::int64_t version);

// Appends a notice to the session's queue of the hub's registry.
inline void queue_notice(PeerNoticeQueues& queues, std::string_view session_id, std::string text) {
    queues.queue_notice(session_id, std::move(text));
}

}  // namespace peer_db

class PeerDb {
  public:
    explicit PeerDb(std::shared_ptr<base::SqliteStore> store) : store_(std::move(store)) {}

    static Result<std::shared_ptr<PeerDb>> open(const std::filesystem::path& data_folder,
                                                const base::sqlite_store::FailureReporter& report);

    base::SqliteStore& store() const { return *store_; }
    base::StoreChanges& changes() { return changes_; }

    // Stores the trimmed message ("Message body cannot be empty." for a blank body)
    // and notifies.
    Result<tov::PeerMessage> post_message(std::string_view project,
                                          const tov::PeerMessageRequest& request);
    // The newest `limit` matching messages, oldest first.
    Result<std::vector<tov::PeerMessage>> query_messages(
        std::string_view project, const std::optional<std::string>& session_id,
        std::optional<std::int64_t> after_id, bool direct_only, std::int32_t limit);
    Result<std::int64_t> prune_messages(tov::codec::UtcTime cutoff);
    void notify_changed() { changes_.notify_changed(); }

  private:
    std::shared_ptr<base::SqliteStore> store_;
    base::StoreChanges changes_;
};

}  // namespace brelk::host::stores
