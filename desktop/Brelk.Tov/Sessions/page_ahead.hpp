#pragma once

// One page read sent ahead of the snapshot that will ask for it. A snapshot waits in the host
// link's window before the shell applies it; the feed's read of the rows it added can go out
// when it arrives instead, and the load that follows its delivery takes that read's reply
// rather than sending the same read again.
//
//     PageAhead ahead;
//     ahead.Start({.Offset = 40, .Limit = 50, .Count = 42, .Revision = 9}, send);
//     ...
//     if (!ahead.Take(key, receive)) send(...);  // after the snapshot of count 42, revision 9
//
// A read is the same read when it asks for the same rows on the same state of the feed: its
// count and revision. One sent after that state reached the desktop is as good as one sent
// later: a load after the state's delivery relies on nothing newer. A taken read answers its
// taker once, when its reply comes; an untaken one is let go when a newer read starts or the
// feed moves past its state. Interface thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "send_command.hpp"

namespace brelk::desktop {

class PageAhead {
  public:
    struct Key {
        std::int32_t Offset = 0;
        std::int32_t Limit = 0;
        std::int32_t Count = 0;
        std::int64_t Revision = 0;
        bool operator==(const Key&) const = default;
    };
    // Sends the read of a key's rows; its reply comes to `done`.
    using Send = std::function<void(const Key& key, CommandDone done)>;

    PageAhead() = default;
    PageAhead(const PageAhead&) = delete;
    PageAhead& operator=(const PageAhead&) = delete;

    // Sends the read unless the same one is under way or answered.
    void Start(const Key& key, const Send& send);
    // Hands the read of `key` to `done` (now, when it is answered, or when it is); false when no
    // such read was sent ahead, and `done` is left as it was.
    bool Take(const Key& key, CommandDone& done);
    // Lets go of an untaken read of a state up to `revision` (the feed has moved past it).
    void DropUpTo(std::int64_t revision);
    // Lets go of every untaken read.
    void Drop();
    std::optional<Key> Pending() const;

  private:
    struct Read {
        Key key;
        std::optional<Result<tov::CommandReply>> reply;
        CommandDone taker;
    };
    std::shared_ptr<Read> read_;
};

}  // namespace brelk::desktop
