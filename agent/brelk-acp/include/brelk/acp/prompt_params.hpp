#pragma once

// The params of a session/prompt request: the prompt's blocks read into the round's user
// message (text, inline or staged attachments, resource links), its idempotency key, the
// message a retry repeats and the system-instruction flag.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/acp/acp_live_sessions.hpp"
#include "brelk/acp/rpc_wire.hpp"
#include "brelk/acp/staged_attachment.hpp"

namespace brelk::acp::acp_live {

// The prompt the params ask for, without its reply handle; a staged attachment it names
// is taken out of `staged`. The error names the first parameter that is wrong.
std::expected<PromptInput, rpc_wire::RpcError> read_prompt_params(
    const rpc_wire::Json& params, staged_attachment::StagedTable& staged);

// The Windows-style path a "file" URL names, or nothing; other schemes give nothing.
std::optional<std::string> file_url_path(std::string_view uri);

}  // namespace brelk::acp::acp_live
