#pragma once

// One node on the canvas: title, position, input and output connectors, breakpoint mark,
// and its look in a run (status colour, border, opacity, tooltip, elapsed time).
//
//     FlowNodeViewModel node(model, descriptor, [](FlowNodeViewModel* n) { toggle(n); });
//     node.ApplyStatus(&snapshot, false, true);   // "completed", 1.3s, breakpoint shown
//     node.SyncPorts(model);                      // after a parameter change: connectors of
//                                                 // unchanged ports stay
//     FlowNodeViewModel::FormatMs(1250);          // "1.3s" in the interface language

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "brelk/core/graph_model.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "flow_command.hpp"
#include "flow_connector_view_model.hpp"
#include "object_list.hpp"

namespace brelk::desktop {

class FlowNodeViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ Id CONSTANT FINAL)
    Q_PROPERTY(QString typeId READ TypeId CONSTANT FINAL)
    Q_PROPERTY(QString title READ Title NOTIFY titleChanged FINAL)
    Q_PROPERTY(QPointF location READ Location WRITE SetLocation NOTIFY locationChanged FINAL)
    Q_PROPERTY(double drawnWidth READ DrawnWidth WRITE SetDrawnWidth NOTIFY drawnWidthChanged FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* input READ inputList CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* output READ outputList CONSTANT FINAL)
    Q_PROPERTY(bool isSelected READ IsSelected WRITE SetIsSelected NOTIFY isSelectedChanged FINAL)
    Q_PROPERTY(QString status READ Status NOTIFY statusChanged FINAL)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged FINAL)
    Q_PROPERTY(
        QString elapsedText READ elapsedText WRITE setElapsedText NOTIFY elapsedTextChanged FINAL)
    Q_PROPERTY(bool hasBreakpoint READ HasBreakpoint WRITE setHasBreakpoint NOTIFY
                   hasBreakpointChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* toggleBreakpointCommand READ toggleBreakpointCommand
                   CONSTANT FINAL)
    Q_PROPERTY(bool isRunning READ IsRunning NOTIFY isRunningChanged FINAL)
    Q_PROPERTY(bool isPaused READ IsPaused NOTIFY isPausedChanged FINAL)
    Q_PROPERTY(bool hasElapsed READ HasElapsed NOTIFY hasElapsedChanged FINAL)
    Q_PROPERTY(double nodeOpacity READ NodeOpacity NOTIFY nodeOpacityChanged FINAL)
    Q_PROPERTY(double statusBorderThickness READ StatusBorderThickness NOTIFY
                   statusBorderThicknessChanged FINAL)
    Q_PROPERTY(QColor statusBrush READ StatusBrush NOTIFY statusBrushChanged FINAL)
    Q_PROPERTY(QString statusTip READ StatusTip NOTIFY statusTipChanged FINAL)

  public:
    using BreakpointCallback = std::function<void(FlowNodeViewModel*)>;

    FlowNodeViewModel(const core::NodeModel& node, const core::NodeDescriptor& descriptor,
                      BreakpointCallback callback, QObject* parent = nullptr);

    const QString& Id() const { return id_; }
    const QString& TypeId() const { return type_id_; }
    // The node's name as the person sees it everywhere (the canvas sets it from the flow's
    // node names); the kind's title until then.
    const QString& Title() const { return title_; }
    void SetTitle(const QString& title);
    QPointF Location() const { return location_; }
    void SetLocation(QPointF value);
    // The width the canvas draws the node at (its title and elapsed badge widen it), which the
    // canvas measures and writes; kMinWidth until then.
    double DrawnWidth() const { return drawn_width_; }
    void SetDrawnWidth(double value);
    ObjectList<FlowConnectorViewModel>& Input() { return input_; }
    ObjectList<FlowConnectorViewModel>& Output() { return output_; }
    bool IsSelected() const { return is_selected_; }
    void SetIsSelected(bool value);
    const QString& Status() const { return status_; }
    const std::optional<QString>& Error() const { return error_; }
    const std::optional<QString>& ElapsedText() const { return elapsed_; }
    bool HasBreakpoint() const { return has_breakpoint_; }
    FlowCommand& ToggleBreakpointCommand() { return toggle_breakpoint_; }

    bool IsRunning() const { return status_ == QLatin1String("running"); }
    bool IsPaused() const { return status_ == QLatin1String("paused"); }
    bool HasElapsed() const { return elapsed_ && !elapsed_->isEmpty(); }
    double NodeOpacity() const;
    double StatusBorderThickness() const;
    QColor StatusBrush() const;
    QString StatusTip() const;

    // Shows the node's state in a run: paused here wins over the snapshot's status; the
    // snapshot's error and time stay. Announces nothing when nothing changes.
    void ApplyStatus(const tov::FlowNodeSnapshot* snapshot, bool pausedHere, bool hasBreakpoint);
    // Each stores a changed value and announces it with what is read from it.
    void setHasBreakpoint(bool hasBreakpoint);
    void setElapsedText(const QString& text);
    void SyncPorts(const core::NodeModel& node);
    void SyncList(ObjectList<FlowConnectorViewModel>& list,
                  const core::ReadOnlyList<core::PortDescriptor>& ports, bool input);

    // Below 1000: "<ms>ms"; else seconds with one decimal in the interface language
    // ("1.3s"), halves rounded away from zero.
    static QString FormatMs(std::int64_t ms);

    // The node's drawn size on the canvas: a header strip over one row per port of its longer
    // side (inputs on the left edge, outputs on the right), at least kMinWidth wide (a long
    // title widens the drawn node).
    static constexpr double kMinWidth = 148;
    static constexpr double kHeader = 30;
    static constexpr double kPortTop = 4;
    static constexpr double kPortRow = 22;
    static double HeightFor(int inputs, int outputs);
    // Where the node lies on the canvas, kMinWidth wide.
    QRectF Footprint() const;
    // Where the canvas draws the node: its footprint at its drawn width.
    QRectF DrawnFrame() const;

  signals:
    void titleChanged();
    void locationChanged();
    void drawnWidthChanged();
    void isSelectedChanged();
    void statusChanged();
    void errorChanged();
    void elapsedTextChanged();
    void hasBreakpointChanged();
    void isRunningChanged();
    void isPausedChanged();
    void hasElapsedChanged();
    void nodeOpacityChanged();
    void statusBorderThicknessChanged();
    void statusBrushChanged();
    void statusTipChanged();

  private:
    ObjectListModel* inputList() { return &input_; }
    ObjectListModel* outputList() { return &output_; }
    UiCommand* toggleBreakpointCommand() { return &toggle_breakpoint_; }
    QString errorText() const { return error_.value_or(QString()); }
    QString elapsedText() const { return elapsed_.value_or(QString()); }

    QString id_;
    QString type_id_;
    QString title_;
    QPointF location_;
    double drawn_width_ = kMinWidth;
    ObjectList<FlowConnectorViewModel> input_;
    ObjectList<FlowConnectorViewModel> output_;
    bool is_selected_ = false;
    QString status_ = QStringLiteral("idle");
    std::optional<QString> error_;
    std::optional<QString> elapsed_;
    bool has_breakpoint_ = false;
    FlowCommand toggle_breakpoint_;
};

}  // namespace brelk::desktop
