#pragma once

// The shell's one registry of session indicators: what a session view says of itself, plus
// whether its feed, when the session tab last read its tail, ended with a round that stopped
// in an error. That mark holds only while the session's feed revision stays the one it was
// seen at; a tail whose last round row is not an error end clears it.
//
//     SessionIndicators indicators;
//     indicators.For(&session);                 // "error" for an idle session whose tail failed
//     if (indicators.ReadTail(session, rows))   // after reading a feed page
//         ...                                   // changed() has told the rail and the tabs
//
// Interface thread only.

#include <QObject>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "brelk/tov_contracts/feed_row.hpp"
#include "brelk/tov_contracts/session_view.hpp"
#include "session_indicator.hpp"

namespace brelk::desktop {

class SessionIndicators : public QObject {
    Q_OBJECT

  public:
    explicit SessionIndicators(QObject* parent = nullptr) : QObject(parent) {}

    // The indicator to show for a session (none: "idle").
    SessionIndicator For(const tov::SessionView* session) const;
    SessionIndicator For(const tov::SessionView& session) const { return For(&session); }

    // Reads a page of the session's feed: when it is the tail, remembers whether its last
    // "end", "agent" or "user" row is an error end. True (and changed() raised) when the
    // session's indicator changed by it.
    bool ReadTail(const tov::SessionView& session, std::span<const tov::FeedRow> rows);

  signals:
    // The indicator of this session changed through a tail read.
    void changed(const brelk::tov::SessionView& session);

  private:
    // Session id to the feed revision at which its feed was seen to end in an error round.
    std::unordered_map<std::string, std::int64_t> failed_at_;
};

}  // namespace brelk::desktop
