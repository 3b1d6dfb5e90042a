/*
 * Hands out permits per key, making a gate when a key is first used and dropping it once nobody
 * holds or waits on it. Acquiring takes a reference to the key's gate before waiting; success
 * moves that reference into the KeyedPermit, while failure leaves it to the GateUse destructor.
 */
#include "brelk/common/keyed_gate.hpp"

namespace brelk::common {

namespace detail {

std::shared_ptr<Gate> KeyedGateTable::use(const std::string& key) {
    const std::lock_guard lock(mutex);
    auto& gate = gates[key];
    if (!gate) gate = std::make_shared<Gate>();
    return gate;
}

// A count of 1 is the table's own reference, so a caller must drop its own before calling.
void KeyedGateTable::forget_if_unused(const std::string& key) {
    const std::lock_guard lock(mutex);
    // Every other holder or waiter took its reference under this lock.
    if (const auto found = gates.find(key); found != gates.end() && found->second.use_count() == 1)
        gates.erase(found);
}

}  // namespace detail

namespace {

// Gives up a task's reference to a key's gate, then lets the table forget the key.
struct GateUse {
    std::shared_ptr<detail::KeyedGateTable> table;
    std::string key;
    std::shared_ptr<Gate> gate;

    // Members initialise in declaration order, so `gate` can already use `table` and `key`.
    GateUse(std::shared_ptr<detail::KeyedGateTable> t, std::string k)
        : table(std::move(t)), key(std::move(k)), gate(table->use(key)) {}
    GateUse(const GateUse&) = delete;
    GateUse& operator=(const GateUse&) = delete;
    ~GateUse() {
        // Null once acquire has moved the gate into a KeyedPermit, which then does the cleanup.
        if (!gate) return;
        gate.reset();
        table->forget_if_unused(key);
    }
};

}  // namespace

KeyedPermit& KeyedPermit::operator=(KeyedPermit&& other) noexcept {
    if (this != &other) {
        // Gives up the old key while table_ and key_ still name it.
        release();
        table_ = std::move(other.table_);
        key_ = std::move(other.key_);
        gate_ = std::move(other.gate_);
        permit_ = std::move(other.permit_);
    }
    return *this;
}

void KeyedPermit::release() {
    permit_.release();
    // A second call stops here, as gate_ is already empty.
    if (!gate_) return;
    gate_.reset();
    table_->forget_if_unused(key_);
}

boost::asio::awaitable<Result<KeyedPermit>> KeyedGates::acquire(std::string key,
                                                                CancellationToken token) {
    GateUse use(table_, key);
    auto permit = co_await use.gate->acquire(token);
    if (!permit) co_return std::unexpected(permit.error());
    co_return KeyedPermit(table_, std::move(key), std::move(use.gate), std::move(*permit));
}

std::size_t KeyedGates::keys_in_use() const {
    const std::lock_guard lock(table_->mutex);
    return table_->gates.size();
}

}  // namespace brelk::common
