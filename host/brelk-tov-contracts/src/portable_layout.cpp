/*
 * Works out where a portable installation keeps its program, bundle and data folders purely from
 * the executable's path text, without touching the file system.
 */
#include "brelk/tov_contracts/portable_layout.hpp"

#include "brelk/common/text.hpp"

namespace brelk::tov::portable_layout {

namespace fs = std::filesystem;

namespace {

// A root such as "/" is its own parent, and a bare name such as "tool" has an empty parent, so
// both are refused.
bool has_parent(const fs::path& path) {
    return path.has_parent_path() && path.parent_path() != path && path.has_relative_path();
}

}  // namespace

fs::path portable_data_base(const fs::path& bundle) {
    const fs::path contents = bundle.parent_path();
    const fs::path app = contents.parent_path();
    // /Apps/X.app/Contents/MacOS gives /Apps, which puts the data beside the app instead of inside
    // it. A path that misses one of these tests is its own data base.
    if (!common::text::iequals_ascii(bundle.filename().string(), "MacOS") ||
        !common::text::iequals_ascii(contents.filename().string(), "Contents") ||
        !common::text::ascii_lower(app.filename().string()).ends_with(".app") || !has_parent(app)) {
        return bundle;
    }
    return app.parent_path();
}

Result<PortableFolders> portable_folders(const fs::path& executable) {
    if (!has_parent(executable)) {
        return fail(ErrorKind::NotFound,
                    "Cannot locate parent directory of " + executable.string() + ".");
    }
    PortableFolders folders;
    folders.program_dir = executable.parent_path();
    if (!has_parent(folders.program_dir)) {
        return fail(ErrorKind::NotFound,
                    "Cannot locate bundle directory above " + folders.program_dir.string() + ".");
    }
    folders.bundle_dir = folders.program_dir.parent_path();
    folders.data_base = portable_data_base(folders.bundle_dir);
    folders.data_dir = folders.data_base / kDataDirName;
    return folders;
}

}  // namespace brelk::tov::portable_layout
