#include "page_ahead.hpp"

#include <utility>

namespace brelk::desktop {

void PageAhead::Start(const Key& key, const Send& send) {
    if (read_ && read_->key == key) return;
    auto read = std::make_shared<Read>();
    read->key = key;
    read_ = read;
    // The read lives with its reply's callback: a taker is answered even when the slot has let
    // go of it meanwhile, and the reply of a read nobody took goes with the callback.
    send(key, [read](Result<tov::CommandReply> reply) {
        if (!read->taker) {
            read->reply = std::move(reply);
            return;
        }
        CommandDone taker = std::move(read->taker);
        taker(std::move(reply));
    });
}

bool PageAhead::Take(const Key& key, CommandDone& done) {
    if (!read_ || read_->key != key) return false;
    std::shared_ptr<Read> read = std::exchange(read_, nullptr);
    if (read->reply) {
        done(std::move(*read->reply));
        return true;
    }
    read->taker = std::move(done);
    return true;
}

void PageAhead::DropUpTo(std::int64_t revision) {
    if (read_ && read_->key.Revision <= revision) read_.reset();
}

void PageAhead::Drop() { read_.reset(); }

std::optional<PageAhead::Key> PageAhead::Pending() const {
    if (!read_) return std::nullopt;
    return read_->key;
}

}  // namespace brelk::desktop
