#pragma once

// The rows of one family of verbs: each verb's name beside the function that runs it,
// given the family's stores (`Context`). The family's handler looks its verb up here
// and the dispatcher's table takes its rows from the names, so a new verb is its
// constant and its row. A family whose verbs run without the hub (providers, flows)
// keeps rows of its own type, each with a `name`, and looks them up the same way.
//
//     constexpr std::array kRows{FamilyVerb<Board>{tov::verbs::board_read, &read}, ...};
//     if (const auto* row = find_verb(kRows, command.action)) co_return co_await row->run(...);

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string_view>

#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_host/links/verb_table.hpp"

namespace brelk::host::verbs {

template <class Context>
struct FamilyVerb {
    std::string_view name;
    boost::asio::awaitable<links::CommandOutcome> (*run)(sessions::SessionHub& hub,
                                                         Context& context,
                                                         const tov::TovCommand& command);
};

// The row of `action` (compared byte for byte) in any family's rows, each with its
// `name`; none for a verb the family lacks.
template <class Row, std::size_t N>
const Row* find_verb(const std::array<Row, N>& rows, std::string_view action) {
    const auto row = std::ranges::find(rows, action, &Row::name);
    return row == rows.end() ? nullptr : &*row;
}

// The names of the rows, in their order.
template <class Row, std::size_t N>
constexpr std::array<std::string_view, N> verb_names_of(const std::array<Row, N>& rows) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = rows[i].name;
    return names;
}

}  // namespace brelk::host::verbs
