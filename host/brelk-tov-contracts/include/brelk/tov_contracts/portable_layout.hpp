#pragma once

// Where a program of the portable bundle finds the bundle and its data folder.
// Every program lies in a folder of its own inside the bundle
// ("<bundle>/host/brelk-tov-host", "<bundle>/desktop/Brelk.Tov"); the data folder
// brelk-tov-data lies in the bundle folder, or beside the ".app" folder when the
// bundle folder is "<X>.app/Contents/MacOS". The host and the desktop both go by
// this rule, so they find one data folder.
//
//     auto folders = portable_layout::portable_folders(final_executable);
//     if (!folders) return folders.error();   // "Cannot locate parent directory of ..."
//     open(folders->data_dir);

#include <filesystem>

#include "brelk/common/error.hpp"

namespace brelk::tov::portable_layout {

// The data folder's name.
inline constexpr const char* kDataDirName = "brelk-tov-data";

struct PortableFolders {
    std::filesystem::path program_dir;  // the folder that holds the program
    std::filesystem::path bundle_dir;   // the folder above it
    std::filesystem::path data_base;    // the folder that holds the data folder
    std::filesystem::path data_dir;     // data_base/brelk-tov-data
};

// The folders of a program at `executable` (already in its final form). Errors:
// "Cannot locate parent directory of <exe>.", "Cannot locate bundle directory
// above <folder>.".
Result<PortableFolders> portable_folders(const std::filesystem::path& executable);

// The folder in which the data folder of a bundle lies: the folder above "<X>.app"
// when the bundle is "<X>.app/Contents/MacOS" (names compared ignoring ASCII case)
// and the path goes on above "<X>.app", else the bundle itself.
std::filesystem::path portable_data_base(const std::filesystem::path& bundle);

}  // namespace brelk::tov::portable_layout
