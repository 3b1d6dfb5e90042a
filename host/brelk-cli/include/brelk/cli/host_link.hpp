#pragma once

// The tool's way to the host: the socket named by host.json in the state folder,
// and one POST /command over it with the agents' bearer token.
//
//     auto socket = host_link::host_socket(state_dir);          // reads only "address"
//     auto reply = host_link::post_command(*socket, token, body);
//     if (reply && reply->status == 200) ... reply->body ...
//
// host.json also holds the desktop's token; the tool never reads it.

#include <filesystem>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"

namespace brelk::cli::host_link {

// The host's socket: the "address" of host.json in `state_dir` as a socket path.
Result<std::filesystem::path> host_socket(const std::filesystem::path& state_dir);

struct HttpReply {
    unsigned status = 0;
    std::string reason;
    std::string body;
};

// Sends the JSON body as POST /command and reads the whole reply. An error when
// the host cannot be reached or the reply does not read as HTTP.
Result<HttpReply> post_command(const std::filesystem::path& socket, std::string_view token,
                               std::string body);

}  // namespace brelk::cli::host_link
