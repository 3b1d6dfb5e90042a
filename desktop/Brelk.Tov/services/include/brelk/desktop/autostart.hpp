#pragma once

// Starting the desktop when the user signs in, hidden in the tray.
//
//     std::shared_ptr<IAutostart> autostart = paths.Portable()
//         ? std::make_shared<DisabledAutostart>()
//         : std::make_shared<Autostart>(bundle, paths,
//               Autostart::ResolveInstalledExecutable(paths, false, exe, appimage));
//     if (auto ok = autostart->Set(true); !ok) report(ok.error());
//
// In the Profile layout the entry is the user's XDG autostart file
// $XDG_CONFIG_HOME/autostart/brelk-tov.desktop (~/.config when the variable is
// unset or not absolute) whose Exec line starts `"<program>" --background`: the
// program path is quoted by the desktop-entry rules and never passes through a
// shell. The file is replaced atomically and is 0600. An Isolated data folder
// keeps the same setting in <Root>/test-autostart.json instead, so tests never
// touch the user's session; the portable edition registers nothing
// (DisabledAutostart). Every call does a little file work: call it from a
// worker, or where a short blocking write is acceptable.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/desktop/tov_paths.hpp"
#include "brelk/tov_contracts/local.hpp"

namespace brelk::desktop {

class IAutostart {
  public:
    virtual ~IAutostart() = default;
    // Registers (true) or unregisters (false) the desktop.
    virtual Status Set(bool enabled) = 0;
};

// The registration of the portable edition: does nothing.
class DisabledAutostart final : public IAutostart {
  public:
    Status Set(bool) override { return {}; }
};

class Autostart final : public IAutostart {
  public:
    // The longest command an entry may hold, in UTF-16 code units.
    static constexpr std::size_t kCommandLimit = 260;

    // `directory`: the bundle folder of the run; `executable`: the program to
    // register, else <directory>/desktop/Brelk.Tov.
    Autostart(std::filesystem::path directory, TovPaths paths,
              std::optional<std::string> executable,
              tov::local::EnvironmentLookup environment = tov::local::process_environment);

    // Isolated: writes test-autostart.json. Profile: writes or deletes the entry
    // file (deleting a missing one succeeds). Portable: nothing. Enabling with a
    // command longer than kCommandLimit fails with Io "The path is too long for a
    // Windows autostart entry."; write failures pass on.
    Status Set(bool enabled) override;

    const std::filesystem::path& Directory() const noexcept { return directory_; }
    const TovPaths& Paths() const noexcept { return paths_; }
    const std::optional<std::string>& Executable() const noexcept { return executable_; }

    // The registered command (`"<program>" --background`), or "" when nothing is
    // registered. Isolated: an unreadable test file fails with Io "Could not read
    // the autostart entry.".
    static Result<std::string> Registration(
        const TovPaths& paths,
        const tov::local::EnvironmentLookup& environment = tov::local::process_environment);

    // Unregisters for the data folder (the pending reset uses it); nothing in the
    // portable edition.
    static Status Remove(const TovPaths& paths, const tov::local::EnvironmentLookup& environment =
                                                    tov::local::process_environment);

    // The program to register in the Profile layout when `useProcessPath` is set:
    // the AppImage file when APPIMAGE names one, else the process path with its
    // links resolved, unless that lies in a staged copy under <Root>/versions/.
    // None for the other layouts, without the flag, or for a blank or relative
    // process path.
    static std::optional<std::string> ResolveInstalledExecutable(
        const TovPaths& paths, bool useProcessPath, std::string_view processPath,
        std::optional<std::string_view> appImage);

    // $XDG_CONFIG_HOME/autostart/brelk-tov.desktop; none when no configuration
    // folder can be found (neither an absolute XDG_CONFIG_HOME nor HOME).
    static std::optional<std::filesystem::path> EntryPath(
        const tov::local::EnvironmentLookup& environment = tov::local::process_environment);

    // `"<exe>" --background`.
    static std::string Command(std::string_view exe);
    // The entry file for a command of that form.
    static std::string EntryText(std::string_view command);
    // The command that an entry file's Exec line holds (its quoting undone); none
    // without an Exec line.
    static std::optional<std::string> ReadCommand(std::string_view entryText);

  private:
    std::filesystem::path directory_;
    TovPaths paths_;
    std::optional<std::string> executable_;
    tov::local::EnvironmentLookup environment_;
};

}  // namespace brelk::desktop
