#include "brelk/code/account_modes.hpp"

#include <cstdio>

#include "brelk/providers/account_commands.hpp"
#include "brelk/providers/http_client.hpp"

namespace brelk::code::account_modes {
namespace {

namespace pc = providers::account_commands;

int print_report(const pc::AccountResult& result) {
    const pc::AccountReport report = pc::report_account_result(result);
    if (!report.out.empty()) {
        static_cast<void>(std::fwrite(report.out.data(), 1, report.out.size(), stdout));
        static_cast<void>(std::fflush(stdout));
    }
    if (!report.err.empty()) {
        static_cast<void>(std::fwrite(report.err.data(), 1, report.err.size(), stderr));
        static_cast<void>(std::fflush(stderr));
    }
    return report.exit_code;
}

}  // namespace

std::shared_ptr<providers::ChatGptAccounts> make_accounts(const AgentPaths& paths,
                                                          AccountSettings settings) {
    providers::ChatGptAccounts::Settings s;
    s.folder = paths.data.chatgpt_dir;
    s.issuer = std::move(settings.issuer);
    s.api_base = std::move(settings.api_base);
    s.http = settings.http
                 ? std::move(settings.http)
                 : providers::http_client::build_client(std::chrono::milliseconds(30'000));
    s.opener = std::move(settings.store_opener);
    return std::make_shared<providers::ChatGptAccounts>(std::move(s));
}

boost::asio::awaitable<int> run_login(const AgentPaths& paths, LoginArgs args,
                                      common::CancellationToken cancel, AccountSettings settings) {
    providers::oauth::BrowserOpener browser =
        settings.browser ? std::move(settings.browser)
                         : providers::oauth::BrowserOpener([](const std::string& url) {
                               providers::oauth::open_in_browser(url);
                           });
    const auto accounts = make_accounts(paths, std::move(settings));
    if (args.active) co_return print_report(co_await pc::login_active(*accounts, cancel));
    if (args.status) co_return print_report(co_await pc::login_status(*accounts, cancel));
    co_return print_report(
        co_await pc::login(*accounts, std::move(args.account), std::move(browser), cancel));
}

boost::asio::awaitable<int> run_logout(const AgentPaths& paths, common::CancellationToken cancel,
                                       AccountSettings settings) {
    const auto accounts = make_accounts(paths, std::move(settings));
    co_return print_report(co_await pc::logout(*accounts, cancel));
}

}  // namespace brelk::code::account_modes
