#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace brelk::shell {

// A shared cancellation flag whose listeners are told once when it fires.
class CancelToken : public std::enable_shared_from_this<CancelToken> {
public:
    static std::shared_ptr<CancelToken> create() { return std::make_shared<CancelToken>(); }

    void cancel();
    bool cancelled() const;

    // Removes its callback when destroyed; a callback that is running finishes first.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration();

    private:
        friend class CancelToken;
        Registration(std::weak_ptr<CancelToken> token, std::uint64_t id) : token_(std::move(token)), id_(id) {}
        void unregister();
        std::weak_ptr<CancelToken> token_;
        std::uint64_t id_ = 0;
    };

    // Runs `callback` when the token fires, at once when it has fired already. Callbacks run
    // under the token's lock: they must be short and must not use the token.
    [[nodiscard]] Registration on_cancel(std::function<void()> callback);

    CancelToken() = default;

private:
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks_;
    friend class Registration;
};

using CancelTokenPtr = std::shared_ptr<CancelToken>;

}  // namespace brelk::shell
