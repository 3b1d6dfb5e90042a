#pragma once

// The account modes of brelk-code: `login` (sign-in, --status, --active) and
// `logout`. Each prints its result as the account operations do and gives the
// process exit code.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "brelk/code/data_folder.hpp"
#include "brelk/code/options.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/providers/accounts.hpp"
#include "brelk/providers/oauth.hpp"

namespace brelk::code::account_modes {

// Deployment settings of the ChatGPT account service; tests replace them.
struct AccountSettings {
    std::string issuer = std::string(providers::default_chatgpt_issuer);
    std::string api_base = std::string(providers::default_chatgpt_api_base);
    std::shared_ptr<providers::HttpClient> http;           // empty: a client with a 30-second limit
    providers::oauth::BrowserOpener browser;               // empty: oauth::open_in_browser
    providers::ChatGptAccounts::StoreOpener store_opener;  // empty: the user's protected store
};

// The accounts context of this process over the data paths' `chatgpt` folder.
std::shared_ptr<providers::ChatGptAccounts> make_accounts(const AgentPaths& paths,
                                                          AccountSettings settings);

// No default arguments here: g++ 12 destroys a default-argument temporary of a
// coroutine call twice.
boost::asio::awaitable<int> run_login(const AgentPaths& paths, LoginArgs args,
                                      common::CancellationToken cancel, AccountSettings settings);

boost::asio::awaitable<int> run_logout(const AgentPaths& paths, common::CancellationToken cancel,
                                       AccountSettings settings);

}  // namespace brelk::code::account_modes
