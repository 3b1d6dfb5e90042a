#pragma once

// The store's sections of a session's system prompt, gathered on a thread of their own from
// the moment the session is created. In a large trusted workspace the search for project
// flows lists every folder; the first prompt finds it done, or waits for the rest of it
// without holding the session's executor.
//
//     auto ahead = SectionsAhead::start([=](std::stop_token stop) { return gather(..., stop); });
//     if (auto sections = co_await ahead->take()) ...  // the first take only

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

#include "brelk/common/reply.hpp"
#include "brelk/session/system_prompt.hpp"

namespace brelk::session::system_prompt {

class SectionsAhead {
  public:
    using Gather = std::function<StoreSections(std::stop_token)>;

    static std::shared_ptr<SectionsAhead> start(Gather gather);

    SectionsAhead(const SectionsAhead&) = delete;
    SectionsAhead& operator=(const SectionsAhead&) = delete;
    // Stops a search still under way and waits for its thread.
    ~SectionsAhead() = default;

    // The sections once gathered; none after the first take (the reply is taken then), or
    // when gathering failed.
    boost::asio::awaitable<std::optional<StoreSections>> take();

  private:
    explicit SectionsAhead(common::ReplyReceiver<StoreSections> receiver)
        : receiver_(std::move(receiver)) {}

    common::ReplyReceiver<StoreSections> receiver_;
    std::jthread thread_;  // last: stopped and joined first
};

}  // namespace brelk::session::system_prompt
