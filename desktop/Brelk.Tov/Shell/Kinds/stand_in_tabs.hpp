#pragma once

// Tabs of the kinds whose own view models are still to come: each keeps its
// key, a title and what the shell calls on its kind, and shows nothing else.
//
//     auto tab = std::make_unique<StandInTab>(TabKey{"active-flows", root}, title);

#include <QObject>
#include <QString>
#include <functional>
#include <string>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/project_records.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "shell_roles.hpp"
#include "shell_tab.hpp"

namespace brelk::desktop {

// A tab known by its key and title alone (active flows, routine
// history, hook editors).
class StandInTab final : public ShellTab {
    Q_OBJECT
  public:
    StandInTab(TabKey key, const QString& title, QObject* parent = nullptr) : ShellTab(std::move(key), parent) {
        setTitle(title);
    }
};

}  // namespace brelk::desktop
