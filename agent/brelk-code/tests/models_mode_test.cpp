/*
 * Runs the models command as a coroutine and checks its output text, error text and exit code. The
 * helper feeds it a made-up environment and drives it to completion on a private io_context, while
 * a scripted local server supplies the HTTP replies where a request is expected.
 */
#include "brelk/code/models_mode.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "brelk/test_support/scripted_server.hpp"

namespace brelk::code {
namespace {

using test_support::ScriptedResponse;
using test_support::ScriptedServer;

models_mode::ModelsOutcome run(ModelsArgs args, common::CancellationToken cancel,
                               std::map<std::string, std::string> vars) {
    models_mode::ModelsSettings settings;
    // Lookups go to the given map, so variables of the real environment can't change a result.
    settings.env = [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
        const auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
    boost::asio::io_context io;
    std::optional<models_mode::ModelsOutcome> outcome;
    boost::asio::co_spawn(
        io, models_mode::list_for_command(std::move(args), std::move(cancel), std::move(settings)),
        [&](std::exception_ptr, models_mode::ModelsOutcome o) { outcome = std::move(o); });
    // run returns once no work is left, which is after the completion handler has stored the
    // outcome, so the dereference below has a value.
    io.run();
    return *outcome;
}

TEST(ModelsMode, ListingLineAndExitCodes) {
    ScriptedServer server;
    // The replies are used in the order they are pushed: 200 for the first run, 429 for the
    // second. A refused request still prints a JSON line on standard output, and only the status
    // and exit code 1 tell it apart.
    server.push(ScriptedResponse::body(200, R"({"data":[{"id":"a"}]})"));
    server.push(ScriptedResponse::body(429, "{}"));
    ModelsArgs args;
    args.provider = "huggingface";
    args.base_url = server.url("/v1");
    args.api_key_env = "K";
    const auto ok = run(args, {}, {{"K", "key"}});
    EXPECT_EQ(ok.out, "{\"status\":\"ok\",\"models\":[\"a\"]}\n");
    EXPECT_EQ(ok.exit_code, 0);
    const auto limited = run(args, {}, {{"K", "key"}});
    EXPECT_EQ(limited.out, "{\"status\":\"unreachable\",\"models\":[]}\n");
    EXPECT_EQ(limited.exit_code, 1);
}

TEST(ModelsMode, ErrorsGoToStandardError) {
    ModelsArgs args;
    args.base_url = "http://127.0.0.1:9/v1";
    args.api_key_env = "MISSING";
    // With the variable missing, the error is about the key and not about the connection.
    const auto missing = run(args, {}, {});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Set MISSING for the model API.\n");
    EXPECT_EQ(missing.exit_code, 2);

    common::CancellationToken cancelled;
    // The token is cancelled before the run starts, and the variable is now set so that the key
    // check can't be the cause.
    cancelled.cancel();
    const auto stopped = run(args, cancelled, {{"MISSING", "x"}});
    EXPECT_EQ(stopped.err, "Session cancelled.\n");
    EXPECT_EQ(stopped.exit_code, 130);
}

}  // namespace
}  // namespace brelk::code
