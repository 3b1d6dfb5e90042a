/*
 * Lists models for the command line and reports the result as text plus an exit code.
 * list_for_command fills in defaults, asks the provider layer for the listing and returns
 * everything in a ModelsOutcome without printing. run_models is the thin wrapper that writes that
 * outcome to the two standard streams.
 */
#include "brelk/code/models_mode.hpp"

#include <chrono>
#include <cstdio>

namespace brelk::code::models_mode {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
    if (text.empty()) return;
    static_cast<void>(std::fwrite(text.data(), 1, text.size(), stream));
    static_cast<void>(std::fflush(stream));
}

}  // namespace

boost::asio::awaitable<ModelsOutcome> list_for_command(ModelsArgs args,
                                                       common::CancellationToken cancel,
                                                       ModelsSettings settings) {
    providers::model_list::ListingEnvironment environment;
    // A client or environment supplied in the settings wins; the defaults are built only when the
    // pointer is empty.
    environment.http = settings.http
                           ? std::move(settings.http)
                           : providers::http_client::build_client(std::chrono::seconds(60));
    environment.env = settings.env ? std::move(settings.env) : providers::process_env();
    environment.chatgpt_authorizer = std::move(settings.chatgpt_authorizer);

    providers::ConnectionOptions options;
    options.provider = std::move(args.provider);
    options.base_url = std::move(args.base_url);
    options.api_key_env = std::move(args.api_key_env);
    options.allow_http = args.allow_http;

    auto listing = co_await providers::model_list::list_models(std::move(environment),
                                                               std::move(options), cancel);
    ModelsOutcome outcome;
    if (!listing) {
        const auto& error = listing.error();
        outcome.err = error.message + "\n";
        // Cancellation is tested first, so an error that is both cancelled and invalid input gives
        // 130, not 2. Other failures give 1.
        outcome.exit_code = error.cancelled ? 130 : (error.invalid_input ? 2 : 1);
        co_return outcome;
    }
    outcome.out = providers::model_list::listing_json(*listing) + "\n";
    // A listing whose status is not ok still goes out as JSON on standard output, but the exit
    // code is 1 and err stays untouched.
    outcome.exit_code = listing->status == providers::model_list::status_ok ? 0 : 1;
    co_return outcome;
}

boost::asio::awaitable<int> run_models(ModelsArgs args, common::CancellationToken cancel,
                                       ModelsSettings settings) {
    const ModelsOutcome outcome =
        co_await list_for_command(std::move(args), std::move(cancel), std::move(settings));
    write_all(stdout, outcome.out);
    write_all(stderr, outcome.err);
    co_return outcome.exit_code;
}

}  // namespace brelk::code::models_mode
