// The command channel's reply reading and stop answers.
#include "brelk/desktop/tov_web_json_context.hpp"

#include <string>

#include "brelk/desktop/tov_text.hpp"

namespace brelk::desktop {

Result<ReplyRead> TovWebJsonContext::ReadReply(std::string_view body) {
    auto reply = Read<tov::CommandReply>(body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!*reply) return fail(ErrorKind::Parse, std::string(TovText::Get(tov_keys::EmptyHostResponse)));
    return ReplyRead{std::move(**reply)};
}

Result<bool> TovWebJsonContext::StopStatus(int status, std::string_view reason) {
    if (status == 409) return false;
    if (status >= 200 && status <= 299) return true;
    std::string message = "Response status code does not indicate success: " + std::to_string(status);
    if (!reason.empty()) message += " (" + std::string(reason) + ")";
    return fail(ErrorKind::Io, message + ".");
}

}  // namespace brelk::desktop
