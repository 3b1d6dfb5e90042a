#pragma once

// KeyedGates: one async lock per key, made on first use and forgotten once no
// task holds or waits for it. Serialises work on one key (a project, a file)
// across co_await while other keys go ahead:
//
//     KeyedGates gates;
//     auto permit = co_await gates.acquire(project_key);   // Result<KeyedPermit>
//     if (!permit) co_return permit.error();               // Cancelled
//     ... find or create, co_await ...                      // one task per key
//
// Thread-safe. Permits may outlive the KeyedGates that gave them.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/common/gate.hpp"

namespace brelk::common {

namespace detail {
// The gates of the keys in use.
struct KeyedGateTable {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Gate>, std::less<>> gates;

    std::shared_ptr<Gate> use(const std::string& key);
    // Drops the key's gate when only the table still refers to it.
    void forget_if_unused(const std::string& key);
};
}  // namespace detail

// Holds one key's lock until released or destroyed.
class KeyedPermit {
  public:
    KeyedPermit() = default;
    KeyedPermit(KeyedPermit&&) noexcept = default;
    KeyedPermit& operator=(KeyedPermit&& other) noexcept;
    KeyedPermit(const KeyedPermit&) = delete;
    KeyedPermit& operator=(const KeyedPermit&) = delete;
    ~KeyedPermit() { release(); }

    void release();
    bool held() const { return permit_.held(); }

  private:
    friend class KeyedGates;
    KeyedPermit(std::shared_ptr<detail::KeyedGateTable> table, std::string key,
                std::shared_ptr<Gate> gate, GatePermit permit)
        : table_(std::move(table)),
          key_(std::move(key)),
          gate_(std::move(gate)),
          permit_(std::move(permit)) {}

    std::shared_ptr<detail::KeyedGateTable> table_;
    std::string key_;
    std::shared_ptr<Gate> gate_;
    GatePermit permit_;
};

class KeyedGates {
  public:
    // Waits for the key's lock; ErrorKind::Cancelled when the token fires first.
    boost::asio::awaitable<Result<KeyedPermit>> acquire(std::string key,
                                                        CancellationToken token = {});
    // Keys whose lock is held or waited for.
    std::size_t keys_in_use() const;

  private:
    std::shared_ptr<detail::KeyedGateTable> table_ = std::make_shared<detail::KeyedGateTable>();
};

}  // namespace brelk::common
