/*
 * Turns canvas gestures into edits of one flow document and keeps the view models in step with it.
 * An edit runs in a fixed order: Snapshot takes the text as it was, the graph is changed, Commit
 * proves the result can still be written and stores the old text for undo, and GraphEdited is
 * emitted at the end. A failed Commit reloads the old text and replaces the views, so callers stop
 * there. Undo and redo hold full document texts, not deltas, and go back through LoadFromText and
 * RebuildFromDocument. The cached text_ must be dropped after a change to document_, or Text()
 * would hand out the earlier state.
 */
#include "flow_canvas_controller.hpp"

#include <QHash>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "brelk/common/text.hpp"
#include "brelk/core/graph_serializer.hpp"
#include "brelk/core/layered_layout.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/tov_contracts/states.hpp"

namespace brelk::desktop {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Graph units are written as whole numbers; halves go to the even neighbour.
double whole(double value) { return std::nearbyint(value); }

// Ticks are tenths of a microsecond, hence the factor 10: one second after the Unix epoch,
// 1,000,000 microseconds add 10,000,000 ticks to the base.
core::DateTimeOffset now_utc() {
    constexpr std::int64_t kUnixEpochTicks = 621'355'968'000'000'000;
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return {kUnixEpochTicks + since.count() * 10, 0};
}

const core::NodeDescriptor& descriptor_of(const core::NodeRegistry& registry,
                                          const std::string& typeId) {
    // A type the registry does not know gets this shared empty descriptor. It is static because
    // the function returns a reference, which must outlive the call.
    static const core::NodeDescriptor none{};
    auto factory = registry.Factory(typeId);
    return factory ? (*factory)->Definition().Descriptor : none;
}

// With equal titles the first one in list order wins. Null tells RebuildFromDocument that the port
// does not exist and the connection cannot be drawn.
FlowConnectorViewModel* first_titled(ObjectList<FlowConnectorViewModel>& list,
                                     const QString& title) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.at(i)->Title() == title) return list.at(i);
    return nullptr;
}

}  // namespace

// The restore point is last_good_, which Snapshot fills, so before the first edit there is nothing
// to go back to and just the message is shown. Restoring allocates memory and may throw as well;
// the inner try swallows that, because an exception leaving a noexcept function ends the program.
template <class Gesture>
void FlowCanvasController::Guarded(Gesture&& gesture) noexcept {
    try {
        gesture();
    } catch (const std::exception& e) {
        try {
            if (!last_good_.empty())
                if (auto restored =
                        core::GraphSerializer::Deserialize(last_good_, metadata_.Registry())) {
                    document_ = std::move(*restored);
                    // The restored document was read from this very text, so the cache can be
                    // filled at once without serializing again.
                    text_ = last_good_;
                    RebuildFromDocument();
                }
            SetActionError(QString::fromUtf8(e.what()));
        } catch (...) {
        }
    }
}

FlowCanvasController::FlowCanvasController(const FlowMetadataRegistry& metadata,
                                           FlowNodeViewModel::BreakpointCallback breakpoint,
                                           QObject* parent)
    : QObject(parent),
      metadata_(metadata),
      breakpoint_(std::move(breakpoint)),
      document_(EmptyDocument("flow")),
      nodes_(this),
      selected_nodes_(this),
      connections_(this),
      connect_(
          [this](const QVariant& ends) {
              const QVariantList pair = ends.toList();
              // The command's argument must be a list of exactly two objects; anything else is
              // ignored. Connect sorts out which end is the source.
              if (pair.size() == 2)
                  Guarded([&] { Connect(pair[0].value<QObject*>(), pair[1].value<QObject*>()); });
          },
          {}, this),
      remove_connection_(
          [this](const QVariant& connection) {
              if (auto* view = qobject_cast<FlowConnectionViewModel*>(connection.value<QObject*>()))
                  Guarded([&] { RemoveConnection(view); });
          },
          {}, this),
      drag_completed_([this](const QVariant&) { Guarded([this] { SyncDraggedPositions(); }); }, {},
                      this),
      delete_selected_([this](const QVariant&) { Guarded([this] { RemoveSelectedNodes(); }); }, {},
                       this),
      undo_command_([this](const QVariant&) { Guarded([this] { Undo(); }); },
                    [this] { return CanUndo(); }, this),
      redo_command_([this](const QVariant&) { Guarded([this] { Redo(); }); },
                    [this] { return CanRedo(); }, this) {
    // The selection list is also handed out by SelectedNodes() and can be changed from outside, so
    // the current node is derived from the list's own signals and not from the places in this
    // class that select.
    const auto changed = [this] { OnSelectionChanged(); };
    connect(&selected_nodes_, &QAbstractItemModel::rowsInserted, this, changed);
    connect(&selected_nodes_, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(&selected_nodes_, &QAbstractItemModel::modelReset, this, changed);
    connect(&selected_nodes_, &QAbstractItemModel::dataChanged, this, changed);
    // A node added, removed or relabelled can change the numbers of others of its name.
    connect(this, &FlowCanvasController::GraphEdited, this, [this] { RenameNodes(); });
}

// As the constructor connects this to GraphEdited before anyone else can, it runs ahead of slots
// connected later, and those already find the new names in NodeNames(). RebuildFromDocument calls
// it directly, since loading emits no GraphEdited. A view whose id has no name keeps its title.
void FlowCanvasController::RenameNodes() {
    names_ = FlowNodeNames::Of(document_.Graph);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        auto* view = nodes_.at(i);
        if (const auto found = names_.find(view->Id().toStdString()); found != names_.end())
            view->SetTitle(qs(found->second));
    }
}

// The members are destroyed before the QObject base drops its connections. Cutting them here keeps
// a late signal of the list from running OnSelectionChanged on a half-destroyed controller.
FlowCanvasController::~FlowCanvasController() { selected_nodes_.disconnect(this); }

// Serializes on the first call after Invalidate and answers from the cache until the next one. A
// failure is not cached, so a later call tries again.
Result<std::string> FlowCanvasController::Text() {
    if (!text_) {
        auto written = core::GraphSerializer::Serialize(document_);
        if (!written) return fail(ErrorKind::Parse, written.error().Message());
        text_ = std::move(*written);
    }
    return *text_;
}

Result<std::string> FlowCanvasController::TextModifiedNow() {
    document_.Metadata.ModifiedAt = now_utc();
    // Without this a cached text would be returned that still carries the previous modification
    // time. No undo step is made for the new time.
    Invalidate();
    return Text();
}

void FlowCanvasController::SetViewportZoom(double value) {
    if (viewport_zoom_ == value) return;
    viewport_zoom_ = value;
    emit viewportZoomChanged();
}

void FlowCanvasController::SetViewportLocation(QPointF value) {
    // The coordinates are compared one by one because QPointF's own == is approximate and could
    // swallow a very small pan.
    if (viewport_location_.x() == value.x() && viewport_location_.y() == value.y()) return;
    viewport_location_ = value;
    emit viewportLocationChanged();
}

void FlowCanvasController::SetViewportSize(QSizeF value) {
    if (viewport_size_ == value) return;
    viewport_size_ = value;
    emit viewportSizeChanged();
}

// The zoom is lowered where needed but not raised above its present value, except up to the floor
// of 0.1. For example, a canvas of 848 x 648 leaves room for 800 x 600; nodes spanning 1600 x 600
// give the ratios 0.5 and 1, so a zoom of 1 becomes 0.5.
void FlowCanvasController::FitViewport() {
    constexpr double kMargin = 24;
    constexpr double kFewestZoom = 0.1;
    // A canvas no larger than its two margins would make the room zero or negative, and with it
    // the zoom.
    if (nodes_.size() == 0 || viewport_size_.width() <= 2 * kMargin ||
        viewport_size_.height() <= 2 * kMargin)
        return;
    QRectF bounds = nodes_.at(0)->DrawnFrame();
    for (std::size_t i = 1; i < nodes_.size(); ++i) bounds |= nodes_.at(i)->DrawnFrame();
    const double room_x = viewport_size_.width() - 2 * kMargin;
    const double room_y = viewport_size_.height() - 2 * kMargin;
    // The upper bound is at least the floor because std::clamp requires low <= high, which a
    // present zoom under 0.1 would otherwise break.
    const double zoom =
        std::clamp(std::min({viewport_zoom_, room_x / bounds.width(), room_y / bounds.height()}),
                   kFewestZoom, std::max(kFewestZoom, viewport_zoom_));
    SetViewportZoom(zoom);
    // The location is in graph units while the margin is in pixels, so it is divided by the zoom:
    // 24 pixels at zoom 0.5 are 48 units.
    SetViewportLocation(bounds.topLeft() - QPointF(kMargin / zoom, kMargin / zoom));
}

// The constructor calls this while initializing document_, which works because metadata_ is
// declared earlier and is therefore already bound.
core::FlowDocument FlowCanvasController::EmptyDocument(const std::string& flowName) const {
    // Read once, so that a new flow has identical creation and modification times.
    const auto now = now_utc();
    return core::FlowDocument{
        .Metadata = {.Id = platform::new_uuid_hex(),
                     .Name = flowName,
                     .Description = std::string(),
                     .CreatedAt = now,
                     .ModifiedAt = now},
        .Graph = core::GraphModel(metadata_.Registry()),
        .Variables = {},
        .Format = core::FlowFormat::Yaml,
        .UiOmitted = false,
    };
}

// Entry point for callers that cannot handle C++ exceptions, such as QML: a std::exception becomes
// parseError and false.
bool FlowCanvasController::LoadFromText(const QString& text, const QString& flowName,
                                        bool clearHistory) {
    try {
        return LoadFromText(text.toStdString(), flowName.toStdString(), clearHistory);
    } catch (const std::exception& e) {
        SetParseError(QString::fromUtf8(e.what()));
        return false;
    }
}

// The text is read into a separate value and replaces document_ only once it has parsed, so a bad
// text leaves document, views and history as they were. GraphEdited is not emitted here; Undo and
// Redo do that themselves.
bool FlowCanvasController::LoadFromText(std::string_view text, const std::string& flowName,
                                        bool clearHistory) {
    SetActionError({});
    if (common::text::is_blank(text)) {
        document_ = EmptyDocument(flowName);
    } else {
        auto read = core::GraphSerializer::Deserialize(text, metadata_.Registry());
        if (!read) {
            SetParseError(qs(read.error().Message()), read.error().Position());
            return false;
        }
        // A file without positions is laid out here; that is no edit, so the text changes
        // only with the next one.
        if (read->UiOmitted && !read->Graph.Nodes().empty()) {
            // Positions go into the freshly read graph before it becomes document_, so the views
            // built below start out in the right place. A node the layout leaves out keeps its
            // coordinates.
            const auto positions = core::LayeredLayout::Compute(read->Graph);
            for (const auto& [id, node] : read->Graph.Nodes()) {
                if (const auto at = positions.find(id); at != positions.end()) {
                    node->SetX(at->second.X);
                    node->SetY(at->second.Y);
                }
            }
        }
        document_ = std::move(*read);
    }
    Invalidate();
    RebuildFromDocument();
    SetParseError({});
    // Undo and Redo pass false, since they are moving entries between the two stacks while they
    // load.
    if (clearHistory) ClearHistory();
    return true;
}

FlowNodeViewModel* FlowCanvasController::MakeNode(const core::NodeModel& node) {
    return new FlowNodeViewModel(node, descriptor_of(document_.Graph.Registry(), node.TypeId()),
                                 breakpoint_, this);
}

// Deletion waits for the event loop because the view may still be in use further up the call
// stack, for instance the connection whose own command asked for its removal. Detaching it first
// means it no longer counts as a child of the controller.
void FlowCanvasController::DropView(QObject* view) {
    view->setParent(nullptr);
    view->deleteLater();
}

// Replaces all views with new ones, so view pointers held from before must not be used afterwards.
// The order matters: the selection and the connections go first because they point into the old
// nodes, and the old views are dropped once the lists no longer show them.
void FlowCanvasController::RebuildFromDocument() {
    std::optional<QString> remembered;
    // The id is copied because the selected view itself is about to be replaced; the selection is
    // found again by id at the end, or stays empty if that node is gone.
    if (selected_node_) remembered = selected_node_->Id();
    selected_nodes_.clear();
    const auto old_nodes = nodes_.toVector();
    const auto old_connections = connections_.toVector();
    connections_.assign({});

    std::vector<FlowNodeViewModel*> nodes;
    nodes.reserve(document_.Graph.Nodes().size());
    // The keys are views of the graph's id strings, not copies, so the graph must not change while
    // this map is in use.
    std::unordered_map<std::string_view, FlowNodeViewModel*> by_id;
    for (const auto& [id, node] : document_.Graph.Nodes()) {
        auto* view = MakeNode(*node);
        nodes.push_back(view);
        by_id.emplace(id, view);
    }
    nodes_.assign(nodes);

    std::vector<FlowConnectionViewModel*> connections;
    connections.reserve(document_.Graph.Connections().size());
    for (const auto& [id, connection] : document_.Graph.Connections()) {
        const auto from = by_id.find(connection.FromNode);
        const auto to = by_id.find(connection.ToNode);
        // A connection whose node or port has no view is skipped on the canvas but stays in the
        // document, and so in its text.
        if (from == by_id.end() || to == by_id.end()) continue;
        auto* source = first_titled(from->second->Output(), qs(connection.FromPort));
        auto* target = first_titled(to->second->Input(), qs(connection.ToPort));
        if (!source || !target) continue;
        connections.push_back(
            new FlowConnectionViewModel(qs(id), source, target, &remove_connection_, this));
    }
    connections_.assign(connections);
    RecomputeConnected();
    RenameNodes();

    for (auto* view : old_connections) DropView(view);
    for (auto* view : old_nodes) DropView(view);

    if (remembered) {
        for (auto* view : nodes)
            if (view->Id() == *remembered) {
                SelectSingle(view);
                break;
            }
    }
}

// The selection lives in two places, a flag on the node views and the list, and both are set here
// so that they agree. Listeners may briefly see no selection between clear and append.
void FlowCanvasController::SelectSingle(FlowNodeViewModel* node) {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        nodes_.at(i)->SetIsSelected(nodes_.at(i) == node);
    selected_nodes_.clear();
    selected_nodes_.append(node);
}

void FlowCanvasController::OnSelectionChanged() {
    // This can run while the list is empty, so front() has to yield null there.
    FlowNodeViewModel* first = selected_nodes_.front();
    // The first entry counts as the current node, so adding further nodes behind it to a multiple
    // selection announces nothing.
    if (first == selected_node_) return;
    // Stored before the signals, so that a slot reading SelectedNode() gets the new value.
    selected_node_ = first;
    emit selectedNodeChanged();
    emit SelectionChanged(first);
}

// The flags are worked out afresh from the connection list, not switched one by one: a port with
// two connections stays marked when one of them goes. Call it after both lists are up to date.
void FlowCanvasController::RecomputeConnected() {
    std::unordered_set<const FlowConnectorViewModel*> connected;
    connected.reserve(connections_.size() * 2);
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        connected.insert(connections_.at(i)->Source());
        connected.insert(connections_.at(i)->Target());
    }
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
        auto* node = nodes_.at(n);
        for (auto* list : {&node->Input(), &node->Output()})
            for (std::size_t i = 0; i < list->size(); ++i)
                list->at(i)->SetIsConnected(connected.contains(list->at(i)));
    }
}

void FlowCanvasController::PushUndo(std::string text) {
    undo_.push_back(std::move(text));
    // The oldest step makes room: with 40 kept, the 41st push removes the first.
    if (undo_.size() > kUndoLimit) undo_.erase(undo_.begin());
    // A new edit starts from the present state, so the texts undone earlier no longer follow from
    // it.
    redo_.clear();
    NotifyHistory();
}

void FlowCanvasController::ClearHistory() {
    undo_.clear();
    redo_.clear();
    NotifyHistory();
}

// The commands ask CanUndo and CanRedo through callbacks and cannot notice a change of the stacks
// by themselves, so this must follow each change of either stack.
void FlowCanvasController::NotifyHistory() {
    emit canUndoChanged();
    emit canRedoChanged();
    undo_command_.Refresh();
    redo_command_.Refresh();
}

void FlowCanvasController::SetParseError(const QString& text,
                                         std::optional<core::TextPosition> position) {
    // Stored ahead of the comparison, so the same message at another place still updates the
    // position. Leaving the argument out clears it.
    parse_error_position_ = position;
    if (parse_error_ == text) return;
    parse_error_ = text;
    emit parseErrorChanged();
}

void FlowCanvasController::SetActionError(const QString& text) {
    if (action_error_ == text) return;
    action_error_ = text;
    emit actionErrorChanged();
}

// Must be called before the graph is touched. Besides returning the undo text it sets the restore
// point for Guarded, and it refuses the edit if the present document cannot be written, since
// there would be nothing to go back to.
std::optional<std::string> FlowCanvasController::Snapshot() {
    auto text = Text();
    if (!text) {
        SetActionError(qs(text.error().message));
        return std::nullopt;
    }
    last_good_ = *text;
    return std::move(*text);
}

// Expects the graph already changed and `before` from the Snapshot of the same edit. After false
// the document and the views have been replaced, so model and view pointers taken earlier are no
// longer usable.
bool FlowCanvasController::Commit(const std::string& before) {
    // Without this Text() would return the cached text from before the edit, and a graph that
    // cannot be written would pass unnoticed.
    Invalidate();
    auto after = Text();
    if (after) {
        PushUndo(before);
        return true;
    }
    // The changed graph cannot be written (a coordinate that is no number, a text past
    // the size limit): take the change back.
    const QString reason = qs(after.error().message);
    if (auto restored = core::GraphSerializer::Deserialize(before, metadata_.Registry())) {
        document_ = std::move(*restored);
        text_ = before;
        RebuildFromDocument();
    }
    SetActionError(reason);
    return false;
}

// There is no node to measure yet, so the least width and the height for one input and one output
// are assumed.
QPointF FlowCanvasController::FreeSpot(QPointF wanted) const {
    return FreeSpot(
        wanted, QSizeF(FlowNodeViewModel::kMinWidth, FlowNodeViewModel::HeightFor(1, 1)), nullptr);
}

QPointF FlowCanvasController::FreeSpot(QPointF wanted, QSizeF size,
                                       const FlowNodeViewModel* ignored) const {
    constexpr double kClearance = 16;
    // The nodes as drawn (a long title widens one), with room around them for ports and wires.
    const auto reach = [&](const FlowNodeViewModel* node) {
        return node->DrawnFrame().adjusted(-kClearance, -kClearance, kClearance, kClearance);
    };
    // The spot moves straight down and keeps its x. There is at most one move per node, and the
    // extra round of the loop checks the last move.
    QRectF spot(wanted, size);
    // Each step goes below a node the spot covered, which it then can never cover again.
    for (std::size_t step = 0; step <= nodes_.size(); ++step) {
        const FlowNodeViewModel* covered = nullptr;
        for (std::size_t i = 0; i < nodes_.size() && !covered; ++i)
            if (nodes_.at(i) != ignored && reach(nodes_.at(i)).intersects(spot))
                covered = nodes_.at(i);
        if (!covered) break;
        // For a node drawn from y 100 to 160 the reach is 84 to 176, so a spot at 120 moves to
        // 176. Rectangles that merely share an edge do not intersect in QRectF, so it counts as
        // free there.
        spot.moveTop(reach(covered).bottom());
    }
    return spot.topLeft();
}

// The view is made before the final place is known, because its drawn size decides where it fits.
// It joins nodes_ after Commit has succeeded, so a refused edit leaves just this one unlisted view
// to delete.
FlowNodeViewModel* FlowCanvasController::AddNode(const std::string& typeId, QPointF location,
                                                 bool clearOfNodes) {
    SetActionError({});
    const auto before = Snapshot();
    if (!before) return nullptr;
    auto added = document_.Graph.AddNode(typeId, whole(location.x()), whole(location.y()));
    if (!added) {
        SetActionError(qs(core::MessageOf(added.error())));
        return nullptr;
    }
    auto* view = MakeNode(**added);
    // Placed clear: the new node, at its own size, covers no node nor the ports and wires
    // at their sides.
    const QPointF spot =
        clearOfNodes ? FreeSpot(location, view->DrawnFrame().size(), view) : location;
    if (spot != location) {
        (*added)->SetX(whole(spot.x()));
        (*added)->SetY(whole(spot.y()));
        view->SetLocation({whole(spot.x()), whole(spot.y())});
    }
    if (!Commit(*before)) {
        view->deleteLater();
        return nullptr;
    }
    nodes_.append(view);
    SelectSingle(view);
    emit GraphEdited();
    return view;
}

QObject* FlowCanvasController::AddNode(const QString& typeId, QPointF location) {
    // Stays null when the edit is refused and also when Guarded catches an exception.
    QObject* added = nullptr;
    Guarded([&] { added = AddNode(typeId.toStdString(), location); });
    return added;
}

// The pointer belongs to the graph in document_ and must not be kept across a load, an undo, a
// redo or a failed Commit, which replace that document.
core::NodeModel* FlowCanvasController::FindModel(std::string_view nodeId) const {
    return document_.Graph.Node(nodeId);
}

void FlowCanvasController::RemoveConnectionViews(const std::set<std::string>& ids) {
    if (ids.empty()) return;
    // Runs from the back because removeAt shifts the entries behind the removed one.
    for (std::size_t i = connections_.size(); i-- > 0;) {
        auto* view = connections_.at(i);
        if (ids.contains(view->Id().toStdString())) {
            connections_.removeAt(i);
            DropView(view);
        }
    }
}

// The ports of a node can depend on its parameters, so the graph reconciles both sides after the
// change and reports the connections that fell away. All of it forms one undo step.
void FlowCanvasController::UpdateParameter(const std::string& nodeId, const std::string& name,
                                           std::optional<std::string> value) {
    core::NodeModel* model = FindModel(nodeId);
    FlowNodeViewModel* view = nullptr;
    const QString id = qs(nodeId);
    for (std::size_t i = 0; i < nodes_.size() && !view; ++i)
        if (nodes_.at(i)->Id() == id) view = nodes_.at(i);
    if (!model || !view) return;
    const auto& parameters = model->Parameters();
    const auto current = parameters.find(name);
    // A missing parameter and one without a value both read as nullopt, so clearing a parameter
    // that is not set changes nothing and leaves no undo step.
    const std::optional<std::string> old =
        current == parameters.end() ? std::nullopt : current->second;
    if (old == value) return;

    const auto before = Snapshot();
    if (!before) return;
    if (auto set = model->SetParameter(name, std::move(value)); !set) {
        SetActionError(qs(set.error().Message));
        return;
    }
    std::set<std::string> removed;
    // The ids are collected now but the views go after Commit, which could still take the change
    // back.
    for (const auto& c : document_.Graph.ReconcileInputs(nodeId)) removed.insert(c.Id);
    for (const auto& c : document_.Graph.ReconcileOutputs(nodeId)) removed.insert(c.Id);
    if (!Commit(*before)) return;
    view->SyncPorts(*model);
    if (!removed.empty()) {
        RemoveConnectionViews(removed);
        RecomputeConnected();
    }
    SetActionError({});
    emit GraphEdited();
}

void FlowCanvasController::RemoveSelectedNodes() {
    if (selected_nodes_.empty()) return;
    // Copied because the list is emptied before the loop, so that the selection does not point at
    // views being dropped. One Snapshot covers the whole selection, so a single undo brings all of
    // it back.
    const auto selection = selected_nodes_.toVector();
    const auto before = Snapshot();
    if (!before) return;
    selected_nodes_.clear();
    for (auto* node : selection) {
        std::set<std::string> removed;
        for (const auto& c : document_.Graph.RemoveNode(node->Id().toStdString()))
            removed.insert(c.Id);
        // Connections go before their node, since their views refer to its connectors. Should
        // Commit fail later, RebuildFromDocument creates the removed views again.
        RemoveConnectionViews(removed);
        if (const auto at = nodes_.indexOf(node); at >= 0) {
            nodes_.removeAt(std::size_t(at));
            DropView(node);
        }
    }
    if (!Commit(*before)) return;
    RecomputeConnected();
    emit GraphEdited();
}

void FlowCanvasController::Organize() {
    Guarded([this] { OrganizeGraph(); });
}

// Moves model and view together to the computed places. The viewport is not part of the document
// text, so undo restores the positions but not the zoom or location set by FitViewport.
void FlowCanvasController::OrganizeGraph() {
    if (document_.Graph.Nodes().empty()) return;
    const auto before = Snapshot();
    if (!before) return;
    const auto positions = core::LayeredLayout::Compute(document_.Graph);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        auto* view = nodes_.at(i);
        const std::string id = view->Id().toStdString();
        const auto at = positions.find(id);
        core::NodeModel* model = FindModel(id);
        if (at == positions.end() || !model) continue;
        model->SetX(at->second.X);
        model->SetY(at->second.Y);
        view->SetLocation({at->second.X, at->second.Y});
    }
    if (!Commit(*before)) return;
    FitViewport();
    emit GraphEdited();
}

void FlowCanvasController::SelectNode(const QString& nodeId) {
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        auto* view = nodes_.at(i);
        if (view->Id() != nodeId) continue;
        SelectSingle(view);
        const QPointF at = view->Location();
        // Puts the node 180 units right of and 120 below the viewport's corner, without scrolling
        // past zero: a node at (100, 500) gives the location (0, 380).
        SetViewportLocation({std::max(0.0, at.x() - 180), std::max(0.0, at.y() - 120)});
        return;
    }
}

// A null run clears the run status of the nodes, while breakpoints are still applied.
void FlowCanvasController::ApplyRun(const tov::FlowRunView* run,
                                    const std::set<std::string>& breakpoints) {
    std::unordered_map<std::string_view, const tov::FlowNodeSnapshot*> snapshots;
    // The map points into `run` and lives for this call only. If a node id occurs twice, the first
    // snapshot is used.
    if (run)
        for (const auto& snapshot : run->nodes) snapshots.try_emplace(snapshot.node_id, &snapshot);
    const bool paused = run && run->state == tov::run_state::paused;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        auto* view = nodes_.at(i);
        const std::string id = view->Id().toStdString();
        const auto found = snapshots.find(id);
        const bool here = paused && run->paused_node_id == id;
        view->ApplyStatus(found == snapshots.end() ? nullptr : found->second, here,
                          breakpoints.contains(id));
    }
}

// The two ends may come in either order, so a wire can be drawn from input to output too. Two
// inputs, two outputs or something that is no connector are ignored without a message.
void FlowCanvasController::Connect(QObject* first, QObject* second) {
    SetActionError({});
    auto* a = qobject_cast<FlowConnectorViewModel*>(first);
    auto* b = qobject_cast<FlowConnectorViewModel*>(second);
    if (!a || !b || a->IsInput() == b->IsInput()) return;
    auto* source = a->IsInput() ? b : a;
    auto* target = a->IsInput() ? a : b;
    const auto before = Snapshot();
    if (!before) return;
    // The graph knows ports by name, and the connector's title serves as that name, just as when
    // RebuildFromDocument looks ports up.
    auto made = document_.Graph.TryConnect(
        source->Owner()->Id().toStdString(), source->Title().toStdString(),
        target->Owner()->Id().toStdString(), target->Title().toStdString());
    if (!made) {
        SetActionError(made.error().empty() ? QStringLiteral("Connection rejected.")
                                            : qs(made.error()));
        return;
    }
    if (!Commit(*before)) return;
    connections_.append(
        new FlowConnectionViewModel(qs(made->Id), source, target, &remove_connection_, this));
    RecomputeConnected();
    emit GraphEdited();
}

void FlowCanvasController::RemoveConnection(FlowConnectionViewModel* connection) {
    const auto before = Snapshot();
    if (!before) return;
    // If the graph has no such connection, this ends before Commit, so no empty undo step appears.
    if (!document_.Graph.RemoveConnection(connection->Id().toStdString())) return;
    if (!Commit(*before)) return;
    if (const auto at = connections_.indexOf(connection); at >= 0) {
        connections_.removeAt(std::size_t(at));
        DropView(connection);
    }
    RecomputeConnected();
    emit GraphEdited();
}

// During a drag the views move ahead of the models; here the models catch up, and all nodes moved
// together make one undo step.
void FlowCanvasController::SyncDraggedPositions() {
    const auto before = Snapshot();
    if (!before) return;
    bool moved = false;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        auto* view = nodes_.at(i);
        core::NodeModel* model = FindModel(view->Id().toStdString());
        if (!model) continue;
        const double x = whole(view->Location().x()), y = whole(view->Location().y());
        // Less than half a unit is no move: a model at 10 with its view at 10.4 stays, while a
        // view at 12.6 becomes 13 and is stored. A plain click therefore leaves no undo step.
        if (std::abs(model->X() - x) < 0.5 && std::abs(model->Y() - y) < 0.5) continue;
        model->SetX(x);
        model->SetY(y);
        moved = true;
    }
    if (!moved) return;
    if (!Commit(*before)) return;
    emit GraphEdited();
}

// Moves one text between the stacks instead of using Commit, which would clear redo. After the
// states A, B, C undo holds A and B; undoing shows B, with A left to undo and C to redo.
void FlowCanvasController::Undo() {
    if (undo_.empty()) return;
    const auto current = Snapshot();
    if (!current) return;
    std::string taken = std::move(undo_.back());
    undo_.pop_back();
    redo_.push_back(*current);
    (void)LoadFromText(taken, document_.Metadata.Name.value_or("flow"), false);
    NotifyHistory();
    emit GraphEdited();
}

void FlowCanvasController::Redo() {
    if (redo_.empty()) return;
    const auto current = Snapshot();
    if (!current) return;
    std::string taken = std::move(redo_.back());
    redo_.pop_back();
    // Needs no check against kUndoLimit: undo and redo pass entries to each other one for one, so
    // their total does not grow beyond what PushUndo allowed.
    undo_.push_back(*current);
    (void)LoadFromText(taken, document_.Metadata.Name.value_or("flow"), false);
    NotifyHistory();
    // LoadFromText raises no GraphEdited, so listeners learn of the changed document from here.
    emit GraphEdited();
}

}  // namespace brelk::desktop
