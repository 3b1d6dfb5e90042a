#pragma once

// Small helpers the Git tab's source files share: text conversion, the host's refusal in a
// reply and the call of an optional continuation.

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/desktop/byte_size_format.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::desktop::git_support {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline QString Q(std::string_view text) { return ToQString(text); }
inline QString Size(std::int64_t bytes) {
    return QString::fromStdString(ByteSizeFormat::Format(bytes));
}

// The host's refusal in a reply, if any.
inline std::optional<QString> Refusal(const tov::CommandReply& reply) {
    if (reply.error && !reply.error->empty()) return Q(*reply.error);
    return std::nullopt;
}

inline QString FailureText(const Error& error) { return Q(error.message); }

inline void Call(const std::function<void()>& done) {
    if (done) done();
}

// The last component of a folder, ignoring a trailing separator.
inline std::string FolderName(const std::string& folder) {
    std::filesystem::path path(folder);
    if (!path.has_filename()) path = path.parent_path();
    return path.filename().string();
}

}  // namespace brelk::desktop::git_support
