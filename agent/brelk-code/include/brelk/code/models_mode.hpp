#pragma once

// The `models` sub-command: lists the models of a connection as one JSON line.
//
//     co_return co_await models_mode::run_models(args, ctrl_c_token,
//     models_mode::ModelsSettings{});
//
// Standard output gets the listing JSON and a line feed (exit 0 when its status is "ok", else 1);
// an error goes to standard error (exit 130 cancelled, 2 input error, else 1).

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "brelk/code/options.hpp"
#include "brelk/common/cancellation.hpp"
#include "brelk/providers/model_list.hpp"

namespace brelk::code::models_mode {

// What the listing needs of the process; empty members get the defaults.
struct ModelsSettings {
    std::shared_ptr<providers::HttpClient> http;  // empty: a client with a 60-second limit
    providers::EnvLookup env;                     // empty: the process environment
    std::shared_ptr<providers::RequestAuthorizer>
        chatgpt_authorizer;  // the ChatGPT-plan account, if any
};

struct ModelsOutcome {
    int exit_code = 1;
    std::string out;  // for standard output
    std::string err;  // for standard error
};

// Lists and formats without writing anything.
boost::asio::awaitable<ModelsOutcome> list_for_command(ModelsArgs args,
                                                       common::CancellationToken cancel,
                                                       ModelsSettings settings);

// Lists, writes the outcome to standard output / error and returns the exit code.
boost::asio::awaitable<int> run_models(ModelsArgs args, common::CancellationToken cancel,
                                       ModelsSettings settings);

}  // namespace brelk::code::models_mode
