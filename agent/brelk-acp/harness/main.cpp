// Serves the protocol on standard input and output with scripted sessions, so the tests
// can drive the real server over pipes. Arguments: <sessions root> <version text>.

#include <csignal>
#include <cstdio>
#include <string>

#include "brelk/acp/acp_server.hpp"
#include "scripted_session.hpp"

int main(int argc, char** argv) {
    using namespace brelk::acp;
    if (argc < 3) {
        std::fputs("usage: brelk-acp-harness <sessions root> <version text>\n", stderr);
        return 2;
    }
    acp_server::AcpServerConfig config;
    config.sessions_root = argv[1];
    config.version_text = argv[2];
    config.session_methods = testing::make_scripted_methods();
    const brelk::common::CancellationToken never;
    return acp_server::serve_stdio(std::move(config), 0, 1, never);
}
