/*
 * Build sends each path through Absolute before it drops repeats, so a relative and an absolute
 * spelling of one file can meet as one key; labels and sorting follow. Find uses the same path
 * comparison, so a choice is found by the rule that kept it distinct.
 */
#include "flow_options.hpp"

#include <algorithm>
#include <filesystem>

#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

fs::path AbsoluteRoot(std::string_view root) {
    std::error_code error;
    fs::path absolute = fs::absolute(fs::path(root), error);
    // If the system cannot resolve the root, it is used as given.
    if (error) absolute = fs::path(root);
    return absolute.lexically_normal();
}

std::string Relative(const fs::path& absolute, const fs::path& root) {
    const fs::path relative = absolute.lexically_relative(root);
    // An empty result means no relative form exists, as between two drives; the absolute path then
    // serves as the label.
    return relative.empty() ? absolute.string() : relative.string();
}

}  // namespace

std::string FlowOptions::Absolute(std::string_view root, std::string_view path) {
    const fs::path given(path);
    if (given.is_absolute()) return std::string(path);
    return (AbsoluteRoot(root) / given).lexically_normal().string();
}

std::vector<NamedOption> FlowOptions::Build(std::string_view root,
                                            std::span<const std::string> paths) {
    const fs::path base = AbsoluteRoot(root);
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        std::string absolute = Absolute(root, path);
        const bool seen = std::ranges::any_of(kept, [&](const std::string& other) {
            return TovPaths::PathComparer(other, absolute);
        });
        if (!seen) kept.push_back(std::move(absolute));
    }
    std::vector<NamedOption> options;
    options.reserve(kept.size());
    for (const std::string& absolute : kept)
        options.push_back({ToQString(absolute), ToQString(Relative(fs::path(absolute), base))});
    // Labels compare as UTF-8 bytes, not by language: "B" comes before "a".
    std::ranges::stable_sort(options, [](const NamedOption& a, const NamedOption& b) {
        return a.Label.toStdString() < b.Label.toStdString();
    });
    return options;
}

const NamedOption* FlowOptions::Find(std::span<const NamedOption> options, std::string_view path) {
    const auto found = std::ranges::find_if(options, [&](const NamedOption& option) {
        return TovPaths::PathComparer(option.Key.toStdString(), path);
    });
    // The pointer leads into the caller's options and lasts only as long as they do.
    return found == options.end() ? nullptr : &*found;
}

}  // namespace brelk::desktop
