#pragma once

// The model side of a flow tab's canvas: one flow document and the view models the canvas
// shows (a node per graph node, a connection per drawable connection, the selection and the
// viewport). Every gesture becomes a change of the graph, with the flow text as it was
// before kept for undo (40 steps), and `GraphEdited` after it; a refused change shows its
// reason in `actionError` and changes nothing. Text enters only through LoadFromText.
//
//     FlowCanvasController canvas(FlowMetadataRegistry::Default(), [](FlowNodeViewModel*) {});
//     canvas.LoadFromText(text, "deploy", true);      // false: parseError says why
//     auto* node = canvas.AddNode("text.concat", {120, 40});
//     canvas.Text();                                  // the document's text after the edit
//
// Interface thread only; signals are raised before the operation returns.

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/core/flow_document.hpp"
#include "brelk/tov_contracts/automation_records.hpp"
#include "flow_command.hpp"
#include "flow_connection_view_model.hpp"
#include "flow_metadata_registry.hpp"
#include "flow_node_names.hpp"
#include "flow_node_view_model.hpp"
#include "object_list.hpp"

namespace brelk::desktop {

class FlowCanvasController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString parseError READ ParseError NOTIFY parseErrorChanged FINAL)
    Q_PROPERTY(QString actionError READ ActionError NOTIFY actionErrorChanged FINAL)
    Q_PROPERTY(QObject* selectedNode READ selectedNodeObject NOTIFY selectedNodeChanged FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* nodes READ nodesList CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* selectedNodes READ selectedNodesList CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::ObjectListModel* connections READ connectionsList CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* connectCommand READ connectCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* removeConnectionCommand READ removeConnectionCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* nodesDragCompletedCommand READ nodesDragCompletedCommand
                   CONSTANT FINAL)
    Q_PROPERTY(
        brelk::desktop::UiCommand* deleteSelectedCommand READ deleteSelectedCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* undoCommand READ undoCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* redoCommand READ redoCommand CONSTANT FINAL)
    Q_PROPERTY(bool canUndo READ CanUndo NOTIFY canUndoChanged FINAL)
    Q_PROPERTY(bool canRedo READ CanRedo NOTIFY canRedoChanged FINAL)
    Q_PROPERTY(double viewportZoom READ ViewportZoom WRITE SetViewportZoom NOTIFY
                   viewportZoomChanged FINAL)
    Q_PROPERTY(QPointF viewportLocation READ ViewportLocation WRITE SetViewportLocation NOTIFY
                   viewportLocationChanged FINAL)
    // The size of the canvas the person sees, in pixels; the canvas view writes it.
    Q_PROPERTY(QSizeF viewportSize READ ViewportSize WRITE SetViewportSize NOTIFY
                   viewportSizeChanged FINAL)

  public:
    static constexpr std::size_t kUndoLimit = 40;

    FlowCanvasController(const FlowMetadataRegistry& metadata,
                         FlowNodeViewModel::BreakpointCallback breakpoint,
                         QObject* parent = nullptr);
    ~FlowCanvasController() override;

    const core::FlowDocument& Document() const { return document_; }
    // The names the canvas shows for the document's nodes, by id.
    const flow::NodeNames& NodeNames() const { return names_; }
    // The document's text (its own form), serialized once per change; an error when the
    // document cannot be written.
    Result<std::string> Text();
    // The text to save: the document's modification time becomes now first.
    Result<std::string> TextModifiedNow();

    const QString& ParseError() const { return parse_error_; }
    // Where the last text that did not parse goes wrong, when its reader knows.
    const std::optional<core::TextPosition>& ParseErrorPosition() const {
        return parse_error_position_;
    }
    const QString& ActionError() const { return action_error_; }
    FlowNodeViewModel* SelectedNode() const { return selected_node_; }
    ObjectList<FlowNodeViewModel>& Nodes() { return nodes_; }
    ObjectList<FlowNodeViewModel>& SelectedNodes() { return selected_nodes_; }
    ObjectList<FlowConnectionViewModel>& Connections() { return connections_; }
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    double ViewportZoom() const { return viewport_zoom_; }
    void SetViewportZoom(double value);
    QPointF ViewportLocation() const { return viewport_location_; }
    void SetViewportLocation(QPointF value);
    QSizeF ViewportSize() const { return viewport_size_; }
    void SetViewportSize(QSizeF value);
    // Moves and, where the nodes do not fit, zooms the viewport so that every node lies inside
    // the visible canvas with a margin; nothing without a known canvas size or nodes.
    void FitViewport();

    FlowCommand& ConnectCommand() { return connect_; }
    FlowCommand& RemoveConnectionCommand() { return remove_connection_; }
    FlowCommand& NodesDragCompletedCommand() { return drag_completed_; }
    FlowCommand& DeleteSelectedCommand() { return delete_selected_; }
    FlowCommand& UndoCommand() { return undo_command_; }
    FlowCommand& RedoCommand() { return redo_command_; }

    // True when the text was loaded (or was blank: an empty flow of that name); false with
    // the reader's message in parseError, everything else kept.
    Q_INVOKABLE bool LoadFromText(const QString& text, const QString& flowName, bool clearHistory);
    bool LoadFromText(std::string_view text, const std::string& flowName, bool clearHistory);
    // The new node at the rounded location (with `clearOfNodes`, below it where it would
    // cover a node there), selected; null when refused.
    FlowNodeViewModel* AddNode(const std::string& typeId, QPointF location,
                               bool clearOfNodes = false);
    Q_INVOKABLE QObject* AddNode(const QString& typeId, QPointF location);
    // The point nearest below `wanted` where a new node covers none of the canvas's nodes,
    // keeping a grid step clear of them.
    QPointF FreeSpot(QPointF wanted) const;
    // The first spot at or below `wanted` where a node of `size` covers no node (`ignored`
    // left out) nor the room around it.
    QPointF FreeSpot(QPointF wanted, QSizeF size, const FlowNodeViewModel* ignored) const;
    void UpdateParameter(const std::string& nodeId, const std::string& name,
                         std::optional<std::string> value);
    Q_INVOKABLE void Organize();
    Q_INVOKABLE void SelectNode(const QString& nodeId);
    void ApplyRun(const tov::FlowRunView* run, const std::set<std::string>& breakpoints);
    core::NodeModel* FindModel(std::string_view nodeId) const;

    // What the commands run.
    void Connect(QObject* first, QObject* second);
    void RemoveConnection(FlowConnectionViewModel* connection);
    void SyncDraggedPositions();
    void RemoveSelectedNodes();
    void Undo();
    void Redo();

  signals:
    void GraphEdited();
    void SelectionChanged(brelk::desktop::FlowNodeViewModel* node);
    void parseErrorChanged();
    void actionErrorChanged();
    void selectedNodeChanged();
    void canUndoChanged();
    void canRedoChanged();
    void viewportZoomChanged();
    void viewportLocationChanged();
    void viewportSizeChanged();

  private:
    QObject* selectedNodeObject() const { return selected_node_; }
    ObjectListModel* nodesList() { return &nodes_; }
    ObjectListModel* selectedNodesList() { return &selected_nodes_; }
    ObjectListModel* connectionsList() { return &connections_; }
    UiCommand* connectCommand() { return &connect_; }
    UiCommand* removeConnectionCommand() { return &remove_connection_; }
    UiCommand* nodesDragCompletedCommand() { return &drag_completed_; }
    UiCommand* deleteSelectedCommand() { return &delete_selected_; }
    UiCommand* undoCommand() { return &undo_command_; }
    UiCommand* redoCommand() { return &redo_command_; }

    core::FlowDocument EmptyDocument(const std::string& flowName) const;
    void RebuildFromDocument();
    void SelectSingle(FlowNodeViewModel* node);
    void OnSelectionChanged();
    void RecomputeConnected();
    void PushUndo(std::string text);
    void ClearHistory();
    void NotifyHistory();
    void SetParseError(const QString& text,
                       std::optional<core::TextPosition> position = std::nullopt);
    void SetActionError(const QString& text);
    FlowNodeViewModel* MakeNode(const core::NodeModel& node);
    FlowConnectionViewModel* MakeConnection(const core::ConnectionModel& connection);
    void RemoveConnectionViews(const std::set<std::string>& ids);
    void OrganizeGraph();
    void DropView(QObject* view);
    // Names every node view after the document's nodes as they are now.
    void RenameNodes();

    // The text before an edit; on failure the edit is refused with the reason shown.
    std::optional<std::string> Snapshot();
    // Runs a gesture that came from a view: a failure that nothing below reports as a value
    // (memory running out) becomes actionError and the document as it was before the edit
    // comes back, instead of leaving through the event loop.
    template <class Gesture>
    void Guarded(Gesture&& gesture) noexcept;
    // After the graph changed: the new text is kept; when it cannot be written the edit is
    // taken back (the document reloaded from `before`) and false returned with the reason shown.
    bool Commit(const std::string& before);
    void Invalidate() { text_.reset(); }

    const FlowMetadataRegistry& metadata_;
    FlowNodeViewModel::BreakpointCallback breakpoint_;
    flow::NodeNames names_;
    std::vector<std::string> undo_;
    std::vector<std::string> redo_;
    core::FlowDocument document_;
    std::optional<std::string> text_;  // the text of document_ while unchanged
    std::string last_good_;            // the text before the edit under way
    QString parse_error_;
    std::optional<core::TextPosition> parse_error_position_;
    QString action_error_;
    FlowNodeViewModel* selected_node_ = nullptr;
    ObjectList<FlowNodeViewModel> nodes_;
    ObjectList<FlowNodeViewModel> selected_nodes_;
    ObjectList<FlowConnectionViewModel> connections_;
    FlowCommand connect_;
    FlowCommand remove_connection_;
    FlowCommand drag_completed_;
    FlowCommand delete_selected_;
    FlowCommand undo_command_;
    FlowCommand redo_command_;
    double viewport_zoom_ = 1.0;
    QPointF viewport_location_;
    QSizeF viewport_size_;
};

}  // namespace brelk::desktop
