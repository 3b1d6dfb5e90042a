#include "brelk/session/sections_ahead.hpp"

namespace brelk::session::system_prompt {

std::shared_ptr<SectionsAhead> SectionsAhead::start(Gather gather) {
    auto [sender, receiver] = common::make_reply<StoreSections>();
    std::shared_ptr<SectionsAhead> ahead(new SectionsAhead(std::move(receiver)));
    ahead->thread_ = std::jthread(
        [gather = std::move(gather), sender = std::move(sender)](std::stop_token stop) mutable {
            try {
                // Stopped only when nobody can take the sections any more.
                sender.send(gather(stop));
            } catch (const std::exception&) {
                // Unsent: the taker gathers the sections itself.
            }
        });
    return ahead;
}

boost::asio::awaitable<std::optional<StoreSections>> SectionsAhead::take() {
    auto sections = co_await receiver_.receive();
    if (!sections) co_return std::nullopt;
    co_return std::move(*sections);
}

}  // namespace brelk::session::system_prompt
