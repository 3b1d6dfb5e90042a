#pragma once

// The reply a model is streaming, kept beside the session's feed while it streams, so that a
// host that dies mid-round still has it when it starts again: the file "streamed-reply.txt" in
// the session's folder holds the reply so far, replaced whole at each progress report (a
// temporary file renamed over it; no flush to the disk: it outlives the host's process, which
// is what it is for). The reply reaching the feed, or the round's end, removes it.
//
//     streamed_reply::save(session.folder, "Half of the answer");
//     streamed_reply::take(session.folder);   // "Half of the answer", and the file is gone
//
// Errors are swallowed: a reply that cannot be kept is simply not kept.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelk::sessions::streamed_reply {

inline constexpr std::string_view kFileName = "streamed-reply.txt";

void save(const std::filesystem::path& session_folder, std::string_view reply);
void remove(const std::filesystem::path& session_folder);
// The kept reply, when one is there and not blank; the file goes either way.
std::optional<std::string> take(const std::filesystem::path& session_folder);

}  // namespace brelk::sessions::streamed_reply
