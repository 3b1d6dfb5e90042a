#pragma once

// One connection drawn on the canvas: its id, the output connector it leaves from, the
// input connector it enters and the command that removes it (the controller's). Fixed at
// construction.

#include <QObject>
#include <QString>

#include "flow_connector_view_model.hpp"
#include "navigation_command.hpp"

namespace brelk::desktop {

class FlowConnectionViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ Id CONSTANT FINAL)
    Q_PROPERTY(QObject* source READ sourceObject CONSTANT FINAL)
    Q_PROPERTY(QObject* target READ targetObject CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* removeCommand READ RemoveCommand CONSTANT FINAL)

  public:
    FlowConnectionViewModel(QString id, FlowConnectorViewModel* source,
                            FlowConnectorViewModel* target, UiCommand* removeCommand,
                            QObject* parent = nullptr)
        : QObject(parent),
          id_(std::move(id)),
          source_(source),
          target_(target),
          remove_command_(removeCommand) {}

    const QString& Id() const { return id_; }
    FlowConnectorViewModel* Source() const { return source_; }
    FlowConnectorViewModel* Target() const { return target_; }
    UiCommand* RemoveCommand() const { return remove_command_; }

  private:
    QObject* sourceObject() const { return source_; }
    QObject* targetObject() const { return target_; }

    QString id_;
    FlowConnectorViewModel* source_;
    FlowConnectorViewModel* target_;
    UiCommand* remove_command_;
};

}  // namespace brelk::desktop
