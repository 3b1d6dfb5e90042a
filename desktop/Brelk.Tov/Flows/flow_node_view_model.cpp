/*
 * Holds what the canvas shows of one node and signals each change. The constructor copies ids,
 * title and position and keeps no reference to the model, so later changes arrive through the
 * setters, ApplyStatus and SyncPorts. Status, error and elapsed time are the stored run state;
 * colour, opacity, border and tooltip are computed from them on each read. Code that writes one of
 * those fields must therefore also emit the signals of the properties derived from it.
 */
#include "flow_node_view_model.hpp"

#include <QHash>
#include <QLocale>
#include <algorithm>

#include "collection_items.hpp"

namespace brelk::desktop {

namespace {

QString flow_node_view_model_qs(const std::string& text) { return QString::fromStdString(text); }

struct StatusLook {
    const char* status;
    QColor brush;
    double opacity;
};

// The look of each run state; any other text looks idle with the thick border.
const StatusLook* look_of(const QString& status) {
    // StatusBrush dereferences the idle entry as its fallback, so that row must stay. The table is
    // static, which keeps the returned pointers valid after the call.
    static const StatusLook looks[] = {
        {"idle", QColor(0x24, 0x2B, 0x3A), 1.0},   {"running", QColor(0xFF, 0xB3, 0x00), 1.0},
        {"paused", QColor(0x21, 0x96, 0xF3), 1.0}, {"completed", QColor(0x2D, 0xD4, 0xBF), 1.0},
        {"failed", QColor(0xFF, 0x77, 0x7D), 1.0}, {"skipped", QColor(0x64, 0x74, 0x8B), 0.45},
    };
    for (const auto& look : looks)
        if (status == QLatin1String(look.status)) return &look;
    return nullptr;
}

}  // namespace

FlowNodeViewModel::FlowNodeViewModel(const core::NodeModel& node,
                                     const core::NodeDescriptor& descriptor,
                                     BreakpointCallback callback, QObject* parent)
    : QObject(parent),
      id_(flow_node_view_model_qs(node.Id())),
      type_id_(flow_node_view_model_qs(node.TypeId())),
      title_(flow_node_view_model_qs(descriptor.DisplayName)),
      location_(node.X(), node.Y()),
      input_(this),
      output_(this),
      toggle_breakpoint_(
          [this, callback = std::move(callback)](const QVariant&) {
              // The callback may be empty; the toggle then does nothing. The mark itself changes
              // only through setHasBreakpoint or ApplyStatus.
              if (callback) callback(this);
          },
          {}, this) {
    SyncPorts(node);
}

void FlowNodeViewModel::SetTitle(const QString& title) {
    if (title == title_) return;
    title_ = title;
    emit titleChanged();
    // The tooltip begins with the title, so it changes too.
    emit statusTipChanged();
}

void FlowNodeViewModel::SetLocation(QPointF value) {
    // QPointF's own == is approximate; comparing the coordinates one by one lets even a tiny move
    // through.
    if (location_.x() == value.x() && location_.y() == value.y()) return;
    location_ = value;
    emit locationChanged();
}

void FlowNodeViewModel::SetDrawnWidth(double value) {
    if (drawn_width_ == value) return;
    drawn_width_ = value;
    emit drawnWidthChanged();
}

void FlowNodeViewModel::SetIsSelected(bool value) {
    if (is_selected_ == value) return;
    is_selected_ = value;
    emit isSelectedChanged();
}

double FlowNodeViewModel::NodeOpacity() const {
    const StatusLook* look = look_of(status_);
    return look ? look->opacity : 1.0;
}

double FlowNodeViewModel::StatusBorderThickness() const {
    return status_ == QLatin1String("idle") ? 1.0 : 2.0;
}

QColor FlowNodeViewModel::StatusBrush() const {
    const StatusLook* look = look_of(status_);
    return look ? look->brush : look_of(QStringLiteral("idle"))->brush;
}

// A non-empty error takes the place of the type id and the time: "Build (n1): exit 1" against
// "Build (shell) · n1 · 1.3s".
QString FlowNodeViewModel::StatusTip() const {
    if (error_ && !error_->isEmpty())
        return title_ + QStringLiteral(" (") + id_ + QStringLiteral("): ") + *error_;
    QString tip = title_ + QStringLiteral(" (") + type_id_ + QStringLiteral(") \u00B7 ") + id_;
    if (HasElapsed()) tip += QStringLiteral(" \u00B7 ") + *elapsed_;
    return tip;
}

void FlowNodeViewModel::setHasBreakpoint(bool hasBreakpoint) {
    if (has_breakpoint_ == hasBreakpoint) return;
    has_breakpoint_ = hasBreakpoint;
    emit hasBreakpointChanged();
}

void FlowNodeViewModel::setElapsedText(const QString& text) {
    // No value differs from an empty text here: the first "" is stored and announced, though
    // HasElapsed stays false.
    if (elapsed_ == text) return;
    elapsed_ = text;
    emit elapsedTextChanged();
    emit hasElapsedChanged();
    emit statusTipChanged();
}

// A null snapshot means the node has no run state: it becomes idle, or paused if pausedHere, and
// loses its error and time.
void FlowNodeViewModel::ApplyStatus(const tov::FlowNodeSnapshot* snapshot, bool pausedHere,
                                    bool hasBreakpoint) {
    // Handled before the early return below, since a breakpoint can change while the run state
    // stays the same.
    if (has_breakpoint_ != hasBreakpoint) {
        has_breakpoint_ = hasBreakpoint;
        emit hasBreakpointChanged();
    }
    QString status = pausedHere ? QStringLiteral("paused")
                     : snapshot ? flow_node_view_model_qs(snapshot->status)
                                : QStringLiteral("idle");
    std::optional<QString> error;
    if (snapshot && snapshot->error) error = flow_node_view_model_qs(*snapshot->error);
    std::optional<QString> elapsed;
    // The formatted text is compared, not the number: 1210 and 1240 both give 1.2 seconds, so
    // going from one to the other announces nothing.
    if (snapshot && snapshot->elapsed_ms) elapsed = FormatMs(*snapshot->elapsed_ms);
    if (status == status_ && error == error_ && elapsed == elapsed_) return;

    // Fields are stored and signalled one after another, so a statusChanged handler still reads
    // the old error and time. The derived signals come last, once all three are current, and fire
    // together even if just one field changed.
    if (status != status_) {
        status_ = std::move(status);
        emit statusChanged();
    }
    if (error != error_) {
        error_ = std::move(error);
        emit errorChanged();
    }
    if (elapsed != elapsed_) {
        elapsed_ = std::move(elapsed);
        emit elapsedTextChanged();
    }
    emit isRunningChanged();
    emit isPausedChanged();
    emit hasElapsedChanged();
    emit nodeOpacityChanged();
    emit statusBorderThicknessChanged();
    emit statusBrushChanged();
    emit statusTipChanged();
}

void FlowNodeViewModel::SyncPorts(const core::NodeModel& node) {
    SyncList(input_, node.Inputs(), true);
    SyncList(output_, node.Outputs(), false);
}

// Reuses a connector when both its title and kind match a port, so that whatever refers to it
// survives. A port that keeps its name but changes kind gets a new connector. A null port list
// empties the list.
void FlowNodeViewModel::SyncList(ObjectList<FlowConnectorViewModel>& list,
                                 const core::ReadOnlyList<core::PortDescriptor>& ports,
                                 bool input) {
    QHash<QString, FlowConnectorViewModel*> existing;
    // With repeated titles the first connector is the one kept for lookup; a plain insert would
    // let the last win.
    for (auto* connector : list.toVector())
        if (!existing.contains(connector->Title())) existing.insert(connector->Title(), connector);
    std::vector<FlowConnectorViewModel*> wanted;
    if (ports) {
        wanted.reserve(ports->size());
        for (const auto& port : *ports) {
            const QString name = flow_node_view_model_qs(port.Name);
            auto* kept = existing.value(name);
            if (kept && kept->Kind() == port.Kind)
                wanted.push_back(kept);
            else
                wanted.push_back(new FlowConnectorViewModel(this, name, port.Kind, input));
        }
    }
    // Copied before the update, which may drop connectors from the list that still have to be
    // deleted.
    const auto before = list.toVector();
    CollectionItems::Update(list, std::span<FlowConnectorViewModel* const>(wanted));
    // Deletion waits until the list no longer holds the connector, and deleteLater defers it to
    // the event loop, so handlers now running can finish with it.
    for (auto* old : before)
        if (std::find(wanted.begin(), wanted.end(), old) == wanted.end()) old->deleteLater();
}

// Two inputs and one output give 30 + 8 + 2 * 22 = 82. A node without ports still gets one row: 30
// + 8 + 22 = 60.
double FlowNodeViewModel::HeightFor(int inputs, int outputs) {
    return kHeader + 2 * kPortTop + std::max({inputs, outputs, 1}) * kPortRow;
}

QRectF FlowNodeViewModel::Footprint() const {
    return {location_, QSizeF(kMinWidth, HeightFor(int(input_.size()), int(output_.size())))};
}

QRectF FlowNodeViewModel::DrawnFrame() const {
    return {location_, QSizeF(drawn_width_, HeightFor(int(input_.size()), int(output_.size())))};
}

QString FlowNodeViewModel::FormatMs(std::int64_t ms) {
    if (ms < 1000) return QString::number(ms) + QStringLiteral("ms");
    // Rounds in whole numbers so that halves do not depend on floating-point formatting: 1250
    // gives 1300 / 100 = 13 tenths, 1249 gives 12.
    const std::int64_t tenths = (ms + 50) / 100;
    QLocale locale;
    // Keeps long times unbroken: 1234500 ms reads 1234.5s, without a separator after the first
    // digit.
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale.toString(double(tenths) / 10.0, 'f', 1) + QStringLiteral("s");
}

}  // namespace brelk::desktop
