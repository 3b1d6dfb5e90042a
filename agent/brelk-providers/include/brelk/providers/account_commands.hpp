#pragma once

// The account sub-commands of brelk-code: `login` (with --status and --active)
// and `logout`. Each operation gives the text to show or an error; the exit
// code and the streams come from `report_account_result`.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "brelk/common/cancellation.hpp"
#include "brelk/providers/accounts.hpp"
#include "brelk/providers/oauth.hpp"
#include "brelk/providers/provider_error.hpp"

namespace brelk::providers::account_commands {

using AccountResult = std::expected<std::string, ProviderError>;

// What the process prints and its exit code.
struct AccountReport {
    int exit_code = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// A text goes to standard output with a line feed (0); a cancelled error prints
// "ChatGPT account operation cancelled." (130); a timed-out error "ChatGPT
// account operation timed out." (1); any other error its text (1).
AccountReport report_account_result(const AccountResult& result);

// `login --active`: "true" or "false".
boost::asio::awaitable<AccountResult> login_active(ChatGptAccounts& accounts,
                                                   common::CancellationToken stop);

// `login --status`: one line per profile in label order, joined by CR LF.
boost::asio::awaitable<AccountResult> login_status(ChatGptAccounts& accounts,
                                                   common::CancellationToken stop);

// `login [--account label]`: the browser sign-in.
boost::asio::awaitable<AccountResult> login(ChatGptAccounts& accounts,
                                            std::optional<std::string> label,
                                            oauth::BrowserOpener opener,
                                            common::CancellationToken stop);

// `logout`: revokes the active profile's refresh token, drops its tokens and
// clears the active label; the profile stays saved.
boost::asio::awaitable<AccountResult> logout(ChatGptAccounts& accounts,
                                             common::CancellationToken stop);

}  // namespace brelk::providers::account_commands
