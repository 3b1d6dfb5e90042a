#pragma once

// How the program names a session wherever it shows one (rail rows, tabs, the waiting list and
// their accessible names): by its title, and when other sessions of the project carry the same
// title, by the title and a mark made of the first characters of its id, as many as tell it from
// those others (at least four). The mark belongs to the session, so it does not move when tabs
// open, close or other titles arrive.
//
//   SessionNames names(view.sessions);
//   names.Mark("3f2a9c…");                  // "#3f2a" when another session shares its title
//   names.Name("3f2a9c…", "Test title");    // "Test title #3f2a"

#include <QString>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "brelk/tov_contracts/session_view.hpp"

namespace brelk::desktop {

class SessionNames {
  public:
    SessionNames() = default;
    explicit SessionNames(std::span<const tov::SessionView> sessions);
    // From (id, title) pairs, as a list of saved sessions gives them.
    explicit SessionNames(std::span<const std::pair<std::string_view, std::string_view>> sessions);
    using Named = std::span<const std::pair<std::string_view, std::string_view>>;
    // Over sessions that several lists name, each id counted once with the first title given.
    static SessionNames Joined(std::initializer_list<Named> lists);

    // "#" and the start of the session's id while its title is shared; empty otherwise.
    QString Mark(std::string_view id) const;
    // The title, followed by " " and the mark when there is one.
    QString Name(std::string_view id, const QString& title) const;

    static constexpr std::size_t kShortestMark = 4;

  private:
    std::unordered_map<std::string, QString> marks_;
};

}  // namespace brelk::desktop
