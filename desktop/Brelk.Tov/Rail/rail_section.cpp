#include "rail_section.hpp"

#include <QPointer>

#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

RailSection::RailSection(SendCommand send, ShowFault showFault)
    : send_(std::move(send)), show_fault_(std::move(showFault)) {}

bool RailSection::Shows(const std::string& project) const {
    return TovPaths::PathComparer(project, project_);
}

void RailSection::OnError(const Error& error) const { Fault(ToQString(error.message)); }

void RailSection::Fault(const QString& text, std::optional<ErrorKind> kind) const {
    if (show_fault_) show_fault_(text, kind);
}

void RailSection::Send(QObject* owner, const tov::TovCommand& command, std::string project,
                       NavigationDone done) const {
    const QPointer<QObject> guard(owner);
    send_(command,
          [guard, this, project = std::move(project), done](Result<tov::CommandReply> reply) {
              if (!reply) return done(std::unexpected(reply.error()));
              if (guard && Shows(project))
                  Fault(ToQString(reply->error.value_or(std::string())), reply->failure_kind);
              done({});
          });
}

}  // namespace brelk::desktop
