#include "flows/flow_create.hpp"

#include <fcntl.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <filesystem>

#include "brelk/common/text.hpp"
#include "brelk/flow_engine/document.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/platform/private_dir.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_host/flows/flow_paths.hpp"

namespace brelk::host::flows {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".brelkflow";
constexpr std::string_view kDefaultStem = "new-flow";
constexpr std::string_view kFolder = "flows";

bool kept_in_stem(UChar32 c) {
    if (c == '_' || c == '-') return true;
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// An empty flow named after its file, in the YAML form.
Result<std::string> empty_flow_text(std::string name) {
    flow::FlowDocument document;
    const flow::Timestamp now = flow::Timestamp::now();
    document.metadata.id = platform::new_uuid_text();
    document.metadata.name = std::move(name);
    document.metadata.description = "";
    document.metadata.createdAt = now;
    document.metadata.modifiedAt = now;
    document.format = flow::FlowFormat::yaml;
    return flow::document::write_flow(document);
}

std::string file_name(const std::string& stem, int number) {
    return number == 1 ? stem + std::string(kExtension)
                       : stem + "-" + std::to_string(number) + std::string(kExtension);
}

}  // namespace

std::string flow_file_stem(const std::optional<std::string>& requested) {
    std::string_view name = requested ? common::text::trim(*requested) : std::string_view{};
    if (name.size() > kExtension.size() - 1 &&
        common::text::iequals_ascii(name.substr(name.size() - kExtension.size()), kExtension)) {
        name.remove_suffix(kExtension.size());
    }
    std::string stem;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c >= 0 && kept_in_stem(c))
            stem.append(
                name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
    return stem.empty() ? std::string(kDefaultStem) : stem;
}

Result<std::string> create_flow_file(std::string_view project,
                                     const std::optional<std::string>& requested) {
    const std::string stem = flow_file_stem(requested);
    // The folder must stay inside the project, also through a link.
    auto folder = resolve_path_inside(project, kFolder);
    if (!folder) return std::unexpected(folder.error());
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return fail(ErrorKind::Io, ec.message());
    for (int number = 1;; ++number) {
        const std::string name = file_name(stem, number);
        if (fs::exists(fs::symlink_status(fs::path(*folder) / name, ec))) continue;
        auto path = resolve_flow_path(project, std::string(kFolder) + "/" + name);
        if (!path) return std::unexpected(path.error());
        auto text = empty_flow_text(name.substr(0, name.size() - kExtension.size()));
        if (!text) return std::unexpected(text.error());
        platform::UniqueFd fd(
            ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return fail(ErrorKind::Io, platform::system_error_text(errno));
        }
        if (auto written = platform::write_all(fd.get(), *text); !written) {
            fd.reset();
            static_cast<void>(::unlink(path->c_str()));
            return std::unexpected(written.error());
        }
        return *path;
    }
}

}  // namespace brelk::host::flows
