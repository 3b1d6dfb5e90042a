// Qt Test of the flow editor's view models, offscreen: the canvas controller over the real
// node catalogue, node view models, the inspector and the quick-add list.

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "brelk/core/graph_serializer.hpp"
#include "flow_canvas_controller.hpp"
#include "flow_catalog_reader.hpp"
#include "flow_metadata_registry.hpp"
#include "flow_node_inspector_view_model.hpp"
#include "flow_quick_add_view_model.hpp"

namespace flows_tests {

using namespace brelk;
using namespace brelk::desktop;

namespace {

std::string s(const char* text) { return text; }

// Finds a connector by the title shown on the node, taking the first match. The result is nullptr
// when no title matches, and the tests hand it straight to Connect or dereference it, so the
// titles used here have to match the catalogue's port titles exactly, case included.
FlowConnectorViewModel* port(ObjectList<FlowConnectorViewModel>& list, const char* title) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list.at(i)->Title() == QLatin1String(title)) return list.at(i);
    return nullptr;
}

// Each test gets a fresh controller, so graph, selection and undo history never carry over from
// one test to the next. The metadata registry is the shared default one, and the node callback
// does nothing.
std::unique_ptr<FlowCanvasController> canvas() {
    return std::make_unique<FlowCanvasController>(FlowMetadataRegistry::Default(),
                                                  [](FlowNodeViewModel*) {});
}

// Undoes until nothing is left; the number of steps taken.
int undo_all(FlowCanvasController& c) {
    // The graph is left at the oldest snapshot the history still holds, which need not be empty:
    // after 41 additions one node remains. The redo side is filled by the same calls.
    int steps = 0;
    while (c.CanUndo()) {
        c.Undo();
        ++steps;
    }
    return steps;
}

// Two connected nodes with no ui positions, which makes the canvas lay them out on loading. The
// tests rely on the ids a and b and on the wire running from a to b.
const char* kUnplacedFlow =
    "schemaVersion: \"0.1\"\n"
    "id: f\n"
    "name: unplaced\n"
    "nodes:\n"
    "  - id: a\n"
    "    typeId: input.value\n"
    "  - id: b\n"
    "    typeId: output.preview\n"
    "connections:\n"
    "  - id: c1\n"
    "    fromNode: a\n"
    "    fromPort: value\n"
    "    toNode: b\n"
    "    toPort: value\n";

}  // namespace

// Qt Test calls each private slot as a separate test function. Every slot builds its own canvas,
// so they can run in any order or singly. A failing QVERIFY or QCOMPARE returns from the slot at
// once.
class CanvasTest : public QObject {
    Q_OBJECT

  private slots:
    void addNodeRoundsHalvesToEvenAndRefusesASecondFlowInput() {
        auto c = canvas();
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        // Both coordinates end in a half so that the rounding rule shows: 10.5 goes to the even 10
        // and 11.5 to the even 12. Rounding halves up would give 11 and 12.
        auto* node = c->AddNode(s("text.concat"), QPointF(10.5, 11.5));
        QVERIFY(node);
        QCOMPARE(node->Location(), QPointF(10, 12));
        // The position is checked twice, on the view model and on the graph's own model, because
        // the rounded value has to reach both.
        const auto* model = c->FindModel(node->Id().toStdString());
        QCOMPARE(model->X(), 10.0);
        QCOMPARE(model->Y(), 12.0);
        QCOMPARE(c->SelectedNode(), node);
        QVERIFY(node->Id().startsWith(QLatin1String("n_")));
        QVERIFY(c->AddNode(s("flow.input"), QPointF(0, 0)));
        QCOMPARE(edited.count(), 2);

        // A refused addition returns null, sets ActionError and leaves the rest alone: still two
        // nodes, still two GraphEdited signals, and just two undo steps below, one for each
        // accepted addition.
        QVERIFY(!c->AddNode(s("flow.input"), QPointF(40, 40)));
        QCOMPARE(c->ActionError(), QStringLiteral("a flow can contain at most one flow input."));
        QCOMPARE(c->Nodes().size(), std::size_t(2));
        QCOMPARE(edited.count(), 2);
        QCOMPARE(undo_all(*c), 2);

        // The two undos have emptied the canvas, so this refusal concerns the unknown type id
        // alone. Its text replaces the earlier one in ActionError.
        QVERIFY(!c->AddNode(s("no.such.kind"), QPointF()));
        QCOMPARE(c->ActionError(),
                 QStringLiteral("No node is registered for typeId 'no.such.kind'."));
    }

    // The history keeps 40 snapshots. With 41 additions the snapshot of the empty canvas falls
    // out, so undoing everything stops at one node instead of none.
    void fortyOneEditsAllowFortyUndosAndAnEditEmptiesRedo() {
        auto c = canvas();
        for (int i = 0; i < 41; ++i) QVERIFY(c->AddNode(s("text.concat"), QPointF(i * 10, 0)));
        QCOMPARE(undo_all(*c), 40);
        QCOMPARE(c->Nodes().size(), std::size_t(1));  // the first edit's snapshot was dropped
        QVERIFY(c->CanRedo());
        QVERIFY(c->RedoCommand().canExecute());
        // One redo brings back the second node and leaves 39 steps to redo. CanRedo must still
        // hold here, or the check that a new edit empties the redo side would prove nothing.
        c->Redo();
        QCOMPARE(c->Nodes().size(), std::size_t(2));
        QVERIFY(c->CanRedo());
        c->AddNode(s("text.concat"), QPointF(5, 5));
        QVERIFY(!c->CanRedo());
        QVERIFY(!c->RedoCommand().canExecute());
    }

    void undoKeepsTheSelectionById() {
        auto c = canvas();
        auto* first = c->AddNode(s("text.concat"), QPointF(0, 0));
        // The id is copied before the undo because undo rebuilds the node view models, after which
        // the pointer in first may no longer be used. The selection is found again by this id.
        const QString id = first->Id();
        c->AddNode(s("text.concat"), QPointF(300, 0));
        c->SelectNode(id);
        // The spy is attached after SelectNode, so it counts just the signals that Undo causes.
        QSignalSpy selection(c.get(), &FlowCanvasController::SelectionChanged);
        c->Undo();
        QCOMPARE(c->Nodes().size(), std::size_t(1));
        QVERIFY(c->SelectedNode());
        QCOMPARE(c->SelectedNode()->Id(), id);
        QVERIFY(c->SelectedNode()->IsSelected());
        QCOMPARE(selection.count(), 2);  // none, then the rebuilt node
    }

    // The expected viewport puts the chosen node 180 to the right of and 120 below the corner. For
    // the far node that is 500 - 180 = 320 and 400 - 120 = 280. For the near one it would be -80
    // and -70, and both are raised to 0.
    void selectNodeScrollsTheViewportClampedAtZero() {
        auto c = canvas();
        auto* near = c->AddNode(s("text.concat"), QPointF(100, 50));
        auto* far = c->AddNode(s("text.concat"), QPointF(500, 400));
        c->SelectNode(near->Id());
        QCOMPARE(c->ViewportLocation(), QPointF(0, 0));
        c->SelectNode(far->Id());
        QCOMPARE(c->ViewportLocation(), QPointF(320, 280));
        QCOMPARE(c->SelectedNode(), far);
        QVERIFY(far->IsSelected());
        QVERIFY(!near->IsSelected());
        // An unknown id is ignored: the former selection stays and is not cleared.
        c->SelectNode(QStringLiteral("missing"));
        QCOMPARE(c->SelectedNode(), far);
    }

    void loweringACountRemovesOnlyTheThirdInputsWireAndUndoRestoresIt() {
        auto c = canvas();
        auto* format = c->AddNode(s("text.format"), QPointF(400, 0));
        const std::string formatId = format->Id().toStdString();
        c->UpdateParameter(formatId, "inputCount", std::string("3"));
        // The view model is read from the list again, so the test does not depend on whether
        // raising the count replaced it. Index 0 is right because this is the only node so far.
        format = c->Nodes().at(0);
        QCOMPARE(format->Input().size(), std::size_t(3));
        std::vector<FlowNodeViewModel*> sources;
        for (int i = 0; i < 3; ++i) {
            auto* value = c->AddNode(s("input.value"), QPointF(0, i * 100));
            sources.push_back(value);
            // Source i feeds input i + 1, so sources[2] is wired to in3, the input that goes away
            // when the count drops to 2.
            const char* names[] = {"in1", "in2", "in3"};
            c->Connect(port(value->Output(), "value"), port(format->Input(), names[i]));
            QVERIFY2(c->ActionError().isEmpty(), qPrintable(c->ActionError()));
        }
        QCOMPARE(c->Connections().size(), std::size_t(3));
        // These pointers are kept to compare addresses after the count is lowered. Equal addresses
        // show that the surviving connectors were kept and not built anew under the same titles.
        auto* in1 = port(format->Input(), "in1");
        auto* in2 = port(format->Input(), "in2");

        c->UpdateParameter(formatId, "inputCount", std::string("2"));
        QCOMPARE(format->Input().size(), std::size_t(2));
        QCOMPARE(port(format->Input(), "in1"), in1);  // the same connectors stay
        QCOMPARE(port(format->Input(), "in2"), in2);
        QCOMPARE(c->Connections().size(), std::size_t(2));
        QVERIFY(in1->IsConnected());
        // The output at the far end of the removed wire must also stop showing as connected,
        // though its own node was not edited.
        QVERIFY(!port(sources[2]->Output(), "value")->IsConnected());
        // The view's connection list and the document's graph are separate, so each is checked,
        // here and after the undo.
        QCOMPARE(c->Document().Graph.Connections().size(), std::size_t(2));

        // The lowered count and the lost wire come back in a single step. The connector pointers
        // taken above are not used past this line, since undo rebuilds the view models.
        c->Undo();
        QCOMPARE(c->Connections().size(), std::size_t(3));
        QCOMPARE(c->Document().Graph.Connections().size(), std::size_t(3));

        // The same value again records nothing; an undeclared parameter is refused.
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        c->UpdateParameter(formatId, "inputCount", std::string("3"));
        QCOMPARE(edited.count(), 0);
        c->UpdateParameter(formatId, "nope", std::string("1"));
        QCOMPARE(c->ActionError(), QStringLiteral("Node 'text.format' has no parameter 'nope'."));
        QCOMPARE(edited.count(), 0);
    }

    void aDragConnectsInEitherDirectionAndIgnoresTwoOutputs() {
        auto c = canvas();
        auto* a = c->AddNode(s("input.value"), QPointF(0, 0));
        auto* b = c->AddNode(s("output.preview"), QPointF(300, 0));
        auto* c2 = c->AddNode(s("input.value"), QPointF(0, 200));
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        // The input comes first here, as when a drag starts at the input end. The connection must
        // still have the output as its Source, so the controller sorts the two ends itself. The
        // command takes them as a list of QObject pointers.
        c->ConnectCommand().execute(
            QVariantList{QVariant::fromValue<QObject*>(port(b->Input(), "value")),
                         QVariant::fromValue<QObject*>(port(a->Output(), "value"))});
        QCOMPARE(c->Connections().size(), std::size_t(1));
        QCOMPARE(c->Connections().at(0)->Source(), port(a->Output(), "value"));
        QVERIFY(c->Connections().at(0)->Id().startsWith(QLatin1String("c_")));
        QCOMPARE(edited.count(), 1);

        // Two outputs are not treated as an error: no connection, no edit and an empty
        // ActionError, unlike the self-loops and cycles, which are refused with a text.
        c->Connect(port(a->Output(), "value"), port(c2->Output(), "value"));
        QCOMPARE(c->Connections().size(), std::size_t(1));
        QVERIFY(c->ActionError().isEmpty());
        QCOMPARE(edited.count(), 1);

        // The connection's own remove command takes it away as one step.
        auto* connection = c->Connections().at(0);
        c->RemoveConnectionCommand().execute(QVariant::fromValue<QObject*>(connection));
        QCOMPARE(c->Connections().size(), std::size_t(0));
        QVERIFY(!port(a->Output(), "value")->IsConnected());
        QCOMPARE(edited.count(), 2);
    }

    void selfLoopsAndCyclesAreRefusedWithTheGraphsTexts() {
        auto c = canvas();
        auto* a = c->AddNode(s("text.concat"), QPointF(0, 0));
        auto* b = c->AddNode(s("text.concat"), QPointF(300, 0));
        // A node's output into its own input. The text begins with '(new)' in the place of a
        // connection id, because the refused connection never received one.
        c->Connect(port(a->Output(), "result"), port(a->Input(), "a"));
        QVERIFY2(c->ActionError().startsWith(QLatin1String("connection '(new)'")),
                 qPrintable(c->ActionError()));
        // The text is copied because the next successful Connect empties ActionError. It is
        // compared further down to show that a self-loop and a longer cycle are reported in
        // different words.
        const QString selfLoop = c->ActionError();
        c->Connect(port(a->Output(), "result"), port(b->Input(), "a"));
        QVERIFY(c->ActionError().isEmpty());
        // With a feeding b already, this wire would close the circle. It goes to a's input b,
        // which is free, so an occupied input cannot be the reason for the refusal.
        c->Connect(port(b->Output(), "result"), port(a->Input(), "b"));
        QVERIFY2(c->ActionError().startsWith(QLatin1String("connection '(new)'")),
                 qPrintable(c->ActionError()));
        QVERIFY(c->ActionError() != selfLoop);
        QCOMPARE(c->Connections().size(), std::size_t(1));
    }

    void organizeIsOneUndoStep() {
        auto c = canvas();
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        // On an empty canvas Organize has nothing to move, so it signals no edit.
        c->Organize();
        QCOMPARE(edited.count(), 0);
        // Both nodes start at the same point, so their left-to-right order afterwards can come
        // only from the wire between them.
        auto* a = c->AddNode(s("input.value"), QPointF(900, 900));
        auto* b = c->AddNode(s("output.preview"), QPointF(900, 900));
        c->Connect(port(a->Output(), "value"), port(b->Input(), "value"));
        // Drops the three signals of the two additions and the connection, so the count below
        // covers Organize alone.
        edited.clear();
        c->Organize();
        QCOMPARE(edited.count(), 1);
        QVERIFY(a->Location().x() < b->Location().x());
        // One undo puts both nodes back at 900 and keeps the wire, so it took back the arrangement
        // and nothing before it.
        c->Undo();
        for (const auto& [id, node] : c->Document().Graph.Nodes()) QCOMPARE(node->X(), 900.0);
        QCOMPARE(c->Connections().size(), std::size_t(1));
    }

    // The canvas names nodes as the run log does: a label, else the kind's title, numbered in
    // the order the canvas lists the nodes where several share it; edits renumber.
    void nodesAreNamedAsTheLogNamesThem() {
        auto c = canvas();
        // The text lists n_b ahead of n_a, yet n_a is expected to get number 1. The numbers follow
        // the order in which the canvas lists the nodes, not the order in the text.
        QVERIFY(c->LoadFromText(std::string_view("schemaVersion: '0.1'\nid: f\nname: n\nnodes:\n"
                                                 "  - {id: n_b, typeId: shell.run}\n"
                                                 "  - {id: n_a, typeId: shell.run}\n"
                                                 "  - {id: v, typeId: input.value}\n"
                                                 "connections: []\n"),
                                "n", true));
        // Looks the node up anew on every call, since edits and undo may replace the view models.
        // An unknown id gives an empty string, which then fails the comparison.
        const auto title = [&](const char* id) {
            for (std::size_t i = 0; i < c->Nodes().size(); ++i)
                if (c->Nodes().at(i)->Id() == QLatin1String(id)) return c->Nodes().at(i)->Title();
            return QString();
        };
        QCOMPARE(title("n_a"), QStringLiteral("Run Shell Command 1"));
        QCOMPARE(title("n_b"), QStringLiteral("Run Shell Command 2"));
        // A title held by a single node carries no number.
        QCOMPARE(title("v"), QStringLiteral("Value"));
        QCOMPARE(c->NodeNames().at("n_b"), std::string("Run Shell Command 2"));
        c->UpdateParameter("v", "label", std::string("Question"));
        QCOMPARE(title("v"), QStringLiteral("Question"));
        c->SelectNode(QStringLiteral("n_a"));
        c->RemoveSelectedNodes();
        // With n_a removed, n_b is the only one of its kind, so its number disappears. The undo
        // brings back the node and, with it, the number 2.
        QCOMPARE(title("n_b"), QStringLiteral("Run Shell Command"));
        c->Undo();
        QCOMPARE(title("n_b"), QStringLiteral("Run Shell Command 2"));
    }

    // Organize leaves every node inside the canvas the person sees, zooming out only when the
    // arrangement is wider or taller than it.
    void organizeKeepsTheArrangementInView() {
        auto c = canvas();
        c->SetViewportSize(QSizeF(400, 300));
        // The view starts far from the nodes, so the test passes only if Organize moves the
        // viewport itself.
        c->SetViewportLocation(QPointF(-2000, -2000));
        std::vector<FlowNodeViewModel*> chain;
        // Six nodes, each wired to the one before, form a chain too wide for a view of 400 at full
        // zoom, which forces the zoom below 1. The pointers in chain are used again after Connect
        // and Organize, so these calls must keep the view models alive.
        for (int i = 0; i < 6; ++i) {
            chain.push_back(c->AddNode(s("text.concat"), QPointF(i * 10, 0)));
            if (i > 0)
                c->Connect(port(chain[i - 1]->Output(), "result"), port(chain[i]->Input(), "a"));
        }
        c->Organize();
        const double zoom = c->ViewportZoom();
        QVERIFY(zoom < 1.0);
        for (auto* node : chain) {
            const QRectF frame = node->DrawnFrame();
            // Turns canvas coordinates into view coordinates by subtracting the viewport's corner
            // and scaling. At a zoom of 0.5, for example, a point 800 to the right of the corner
            // lands at 400, just on the edge. The whole drawn frame is tested, not only the node's
            // location.
            const QPointF top_left = (frame.topLeft() - c->ViewportLocation()) * zoom;
            const QPointF bottom_right = (frame.bottomRight() - c->ViewportLocation()) * zoom;
            QVERIFY2(top_left.x() >= 0 && top_left.y() >= 0, qPrintable(node->Id()));
            QVERIFY2(bottom_right.x() <= 400 && bottom_right.y() <= 300, qPrintable(node->Id()));
        }
        // A small flow keeps the zoom and is only moved into view.
        auto small = canvas();
        small->SetViewportSize(QSizeF(1200, 800));
        small->SetViewportLocation(QPointF(5000, 5000));
        small->AddNode(s("input.value"), QPointF(0, 0));
        small->Organize();
        QCOMPARE(small->ViewportZoom(), 1.0);
        // The view's left edge has come back from 5000 to a place left of the node.
        QVERIFY(small->ViewportLocation().x() < small->Nodes().at(0)->Location().x());
    }

    void theSavedTextCarriesTheTimeOfSaving() {
        auto c = canvas();
        QVERIFY(
            c->LoadFromText(std::string_view("schemaVersion: '0.1'\nid: f\nname: n\n"
                                             "createdAt: '2024-05-01T10:00:00+00:00'\n"
                                             "modifiedAt: '2024-05-01T10:00:00+00:00'\nnodes:\n"
                                             "  - {id: v, typeId: input.value, ui: {x: 0, y: 0}}\n"
                                             "connections: []\n"),
                            "n", true));
        const auto before = c->Text();
        // Text keeps the loaded modification time. The input has single quotes, but the serializer
        // writes double ones, so the search strings contain a double quote.
        QVERIFY(before && before->find("modifiedAt: \"2024-05-01T10:00:00") != std::string::npos);
        // Saving replaces modifiedAt only. The creation time stays, and the new time is not
        // recorded as an undo step.
        const auto saved = c->TextModifiedNow();
        QVERIFY(saved);
        QVERIFY(saved->find("modifiedAt: \"2024-05-01T10:00:00") == std::string::npos);
        QVERIFY(saved->find("createdAt: \"2024-05-01T10:00:00") != std::string::npos);
        QVERIFY(!c->CanUndo());  // no edit of its own
    }

    void aFileWithoutPositionsIsLaidOutWithoutAnEdit() {
        auto c = canvas();
        // Attached before loading, so that an edit signalled during the layout would be counted.
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        QVERIFY(c->LoadFromText(std::string_view(kUnplacedFlow), "unplaced", true));
        QCOMPARE(edited.count(), 0);
        QVERIFY(!c->CanUndo());
        QCOMPARE(c->Nodes().size(), std::size_t(2));
        QCOMPARE(c->Connections().size(), std::size_t(1));
        const auto* a = c->FindModel("a");
        const auto* b = c->FindModel("b");
        // The layout follows the wire: a feeds b and so stands to its left. The leftmost node is
        // placed at x = 80, the number looked for in the text below.
        QVERIFY(a->X() < b->X());
        QCOMPARE(a->X(), 80.0);
        // The next edit writes the computed positions.
        c->AddNode(s("text.concat"), QPointF(0, 400));
        const auto text = c->Text();
        QVERIFY(text);
        QVERIFY(text->find("x: 80") != std::string::npos);
    }

    void unreadableTextKeepsTheLastGoodGraph() {
        auto c = canvas();
        QVERIFY(c->LoadFromText(std::string_view(kUnplacedFlow), "unplaced", true));
        c->AddNode(s("text.concat"), QPointF(0, 400));
        // An unclosed bracket cannot be parsed. The load fails and fills ParseError, while the
        // graph of three nodes (two loaded, one added) and its undo history stay.
        QVERIFY(!c->LoadFromText(std::string_view("nodes: [\n"), "x", true));
        QVERIFY(c->ParseError().startsWith(QLatin1String("Flow format error: ")));
        QCOMPARE(c->Nodes().size(), std::size_t(3));
        QVERIFY(c->CanUndo());
        // Text of nothing but blanks counts as a new, empty flow and not as an error. It takes its
        // name from the second argument, clears the former ParseError and starts without undo
        // history.
        QVERIFY(c->LoadFromText(std::string_view("  \n"), "blank", true));
        QVERIFY(c->ParseError().isEmpty());
        QCOMPARE(c->Nodes().size(), std::size_t(0));
        QCOMPARE(c->Document().Metadata.Name.value_or(""), std::string("blank"));
        QVERIFY(!c->CanUndo());
    }

    void aPositionThatIsNoNumberIsRefusedAndTakenBack() {
        auto c = canvas();
        auto* node = c->AddNode(s("text.concat"), QPointF(10, 10));
        const QString id = node->Id();
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        // The view model accepts the value, as it would in the middle of a drag. The check comes
        // when the drag is completed and the position is about to enter the graph.
        node->SetLocation(QPointF(std::numeric_limits<double>::quiet_NaN(), 10));
        c->NodesDragCompletedCommand().execute();
        QVERIFY2(c->ActionError().contains(QLatin1String("not a finite number")),
                 qPrintable(c->ActionError()));
        QCOMPARE(edited.count(), 0);
        QCOMPARE(c->FindModel(id.toStdString())->X(), 10.0);
        // The graph can still be written as text, and the single undo step is the addition, so the
        // refused move left nothing behind in the document or the history.
        QVERIFY(c->Text());
        QCOMPARE(undo_all(*c), 1);

        // AddNode makes the same check, here against infinity, and adds no node.
        QVERIFY(!c->AddNode(s("text.concat"), QPointF(std::numeric_limits<double>::infinity(), 0)));
        QVERIFY(c->ActionError().contains(QLatin1String("not a finite number")));
        QCOMPARE(c->Nodes().size(), std::size_t(0));
    }

    void aChangePastTheSizeLimitIsRefusedAndTakenBack() {
        auto c = canvas();
        auto* node = c->AddNode(s("text.concat"), QPointF(10, 10));
        const std::string id = node->Id().toStdString();
        // A short separator is stored first, so that there is a former value to return to and an
        // accepted step to tell apart from the refused one.
        c->UpdateParameter(id, "separator", std::string(", "));
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        // Nine MiB for this one value is already past the 8 MiB limit for the whole document. The
        // former ", " is put back, no edit is signalled, and the two undo steps are the addition
        // and the first separator.
        c->UpdateParameter(id, "separator", std::string(9 * 1024 * 1024, 'x'));
        QCOMPARE(c->ActionError(),
                 QStringLiteral("Flow format error: document exceeds the 8 MiB limit."));
        QCOMPARE(edited.count(), 0);
        QCOMPARE(c->FindModel(id)->Parameters().at("separator"), std::optional<std::string>(", "));
        QCOMPARE(c->Nodes().size(), std::size_t(1));
        QVERIFY(c->Text());
        QCOMPARE(undo_all(*c), 2);
    }

    void aFailureInsideAGestureStaysInActionError() {
        auto c = canvas();
        c->AddNode(s("text.concat"), QPointF(0, 0));
        c->AddNode(s("text.concat"), QPointF(300, 0));
        // The slot reads this through a reference, so that clearing it later lets the same
        // connection pass without throwing.
        bool fail = true;
        // The slot runs directly inside the emit, so the exception passes up into the controller
        // while the gesture is still under way. The command has to catch it and turn it into
        // ActionError.
        QObject::connect(c.get(), &FlowCanvasController::GraphEdited, c.get(), [&] {
            if (fail) throw std::runtime_error("the tab could not keep up");
        });
        // The node added last is the selected one, so the command has something to delete without
        // a call to SelectNode.
        c->DeleteSelectedCommand().execute();
        QCOMPARE(c->ActionError(), QStringLiteral("the tab could not keep up"));
        QCOMPARE(c->Nodes().size(), std::size_t(2));  // the document as it was before the gesture
        QCOMPARE(c->Document().Graph.Nodes().size(), std::size_t(2));
        fail = false;
        // A node is chosen by id from the current list, so the second attempt does not depend on
        // what the failed gesture left selected.
        c->SelectNode(c->Nodes().at(0)->Id());
        c->DeleteSelectedCommand().execute();
        QCOMPARE(c->Nodes().size(), std::size_t(1));
    }

    void dragsAndDeletesAreOneStepEach() {
        auto c = canvas();
        auto* a = c->AddNode(s("input.value"), QPointF(0, 0));
        auto* b = c->AddNode(s("output.preview"), QPointF(300, 0));
        c->Connect(port(a->Output(), "value"), port(b->Input(), "value"));
        QSignalSpy edited(c.get(), &FlowCanvasController::GraphEdited);
        // 0.4 and 0.2 both round to 0, where the model already stands, so this small move is no
        // edit.
        a->SetLocation(QPointF(0.4, 0.2));
        c->SyncDraggedPositions();
        QCOMPARE(edited.count(), 0);
        // Two nodes move before one sync and make one edit together. The rounding is again to
        // even: 50.5 becomes 50 and 21.5 becomes 22.
        a->SetLocation(QPointF(50.5, 20));
        b->SetLocation(QPointF(350, 21.5));
        c->SyncDraggedPositions();
        QCOMPARE(edited.count(), 1);
        QCOMPARE(c->FindModel(a->Id().toStdString())->X(), 50.0);
        QCOMPARE(c->FindModel(b->Id().toStdString())->Y(), 22.0);

        c->DeleteSelectedCommand().execute();  // b is selected: it was added last
        QCOMPARE(edited.count(), 2);
        c->SelectedNodes().add(a);
        // With b deleted, a is the only node left, so the last entry of the list is a once more
        // and the selection's main node stays a.
        c->SelectedNodes().add(c->Nodes().at(c->Nodes().size() - 1));
        QCOMPARE(c->SelectedNode(), a);
        edited.clear();
        // Deleting with an empty selection must not signal an edit or add an undo step. The Undo
        // below therefore still meets the deletion of b and restores it together with its wire.
        c->SelectedNodes().clear();
        c->DeleteSelectedCommand().execute();
        QCOMPARE(edited.count(), 0);
        c->Undo();
        QCOMPARE(c->Nodes().size(), std::size_t(2));
        QCOMPARE(c->Connections().size(), std::size_t(1));
    }

    void applyRunShowsPausedOverTheSnapshot() {
        auto c = canvas();
        auto* a = c->AddNode(s("input.value"), QPointF(0, 0));
        auto* b = c->AddNode(s("output.preview"), QPointF(300, 0));
        tov::FlowRunView run;
        run.state = "paused";
        run.paused_node_id = a->Id().toStdString();
        // The snapshot calls a running, but the run is paused at a, and that takes precedence: a
        // shows paused and keeps its elapsed time, 1250 ms rounded to 1.3s. For b the snapshot's
        // own status is shown.
        run.nodes = {{a->Id().toStdString(), "running", 1250, std::nullopt},
                     {b->Id().toStdString(), "failed", std::nullopt, "boom"}};
        // The second argument lists the nodes that have a breakpoint. It is passed with every
        // call, so the empty list below removes the mark from b.
        c->ApplyRun(&run, {b->Id().toStdString()});
        QCOMPARE(a->Status(), QStringLiteral("paused"));
        QVERIFY(a->IsPaused());
        QCOMPARE(a->ElapsedText().value_or(QString()), QStringLiteral("1.3s"));
        QCOMPARE(b->Status(), QStringLiteral("failed"));
        QVERIFY(b->HasBreakpoint());
        QVERIFY(!a->HasBreakpoint());
        // Without a run every node goes back to idle, whatever it showed last.
        c->ApplyRun(nullptr, {});
        QCOMPARE(a->Status(), QStringLiteral("idle"));
        QCOMPARE(b->Status(), QStringLiteral("idle"));
        QVERIFY(!b->HasBreakpoint());
    }
};

class NodeTest : public QObject {
    Q_OBJECT

  private slots:
    void formatMsFollowsTheInterfaceLanguage() {
        // A default-constructed QLocale is a copy of the current default. The default applies to
        // the whole process, so it is put back at the end for the tests that follow.
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Below 1000 the number is shown as whole milliseconds, from 1000 on as seconds with one
        // decimal, never as minutes. Halves round up: 1250 gives 1.3 and 1050 gives 1.1, while
        // 1249 gives 1.2.
        const std::pair<std::int64_t, const char*> cases[] = {
            {0, "0ms"},     {999, "999ms"},   {1000, "1.0s"},       {1250, "1.3s"},
            {1249, "1.2s"}, {61234, "61.2s"}, {3600000, "3600.0s"}, {1050, "1.1s"},
        };
        for (const auto& [ms, text] : cases)
            QCOMPARE(FlowNodeViewModel::FormatMs(ms), QString::fromUtf8(text));
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        QCOMPARE(FlowNodeViewModel::FormatMs(1500), QStringLiteral("1,5s"));
        // The language changes the decimal sign, but no thousands separator is added: 3600,0s and
        // not 3.600,0s.
        QCOMPARE(FlowNodeViewModel::FormatMs(3600000), QStringLiteral("3600,0s"));
        QLocale::setDefault(before);
    }

    void statusLooksAndTooltips() {
        core::NodeModel model("n1", "text.concat", 0, 0, core::MakeList<core::PortDescriptor>({}),
                              core::MakeList<core::PortDescriptor>({}), {});
        FlowNodeViewModel node(model, {"text.concat", "Concatenate Text", "", "Text", ""}, {});
        struct Case {
            const char* status;
            QColor brush;
            double border;
            double opacity;
        };
        // The thin border belongs to the exact status idle. The last row, with a capital, shows
        // that the comparison respects case: it falls back to the idle colour but gets the border
        // of 2. Skipped alone is drawn faded.
        const Case cases[] = {
            {"idle", QColor("#242B3A"), 1, 1.0},   {"running", QColor("#FFB300"), 2, 1.0},
            {"paused", QColor("#2196F3"), 2, 1.0}, {"completed", QColor("#2DD4BF"), 2, 1.0},
            {"failed", QColor("#FF777D"), 2, 1.0}, {"skipped", QColor("#64748B"), 2, 0.45},
            {"Idle", QColor("#242B3A"), 2, 1.0},
        };
        // One node goes through all the cases in turn, so each status also has to replace the look
        // of the one before.
        for (const auto& k : cases) {
            tov::FlowNodeSnapshot snapshot{"n1", k.status, std::nullopt, std::nullopt};
            node.ApplyStatus(&snapshot, false, false);
            QCOMPARE(node.StatusBrush(), k.brush);
            QCOMPARE(node.StatusBorderThickness(), k.border);
            QCOMPARE(node.NodeOpacity(), k.opacity);
        }
        QCOMPARE(node.StatusTip(), QStringLiteral("Concatenate Text (text.concat) \u00B7 n1"));
        // A known elapsed time is added at the end of the tip. Without one, as in the check above,
        // the tip stops at the id.
        tov::FlowNodeSnapshot timed{"n1", "completed", 850, std::nullopt};
        node.ApplyStatus(&timed, false, false);
        QCOMPARE(node.StatusTip(),
                 QStringLiteral("Concatenate Text (text.concat) \u00B7 n1 \u00B7 850ms"));
        // An error changes the tip's form: name, id and message, while the type id and the 850 ms
        // are left out.
        tov::FlowNodeSnapshot failed{"n1", "failed", 850, "exit 2"};
        node.ApplyStatus(&failed, false, false);
        QCOMPARE(node.StatusTip(), QStringLiteral("Concatenate Text (n1): exit 2"));

        // The same state again announces nothing.
        QSignalSpy status(&node, &FlowNodeViewModel::statusTipChanged);
        node.ApplyStatus(&failed, false, false);
        QCOMPARE(status.count(), 0);
        // The first flag marks the node as paused and overrides the snapshot's failed status. The
        // elapsed time still comes from the snapshot, and the changed tip is announced once.
        node.ApplyStatus(&failed, true, false);
        QCOMPARE(node.Status(), QStringLiteral("paused"));
        QCOMPARE(node.ElapsedText().value_or(QString()), QStringLiteral("850ms"));
        QCOMPARE(status.count(), 1);
    }
};

namespace {

// The defaults describe an optional, visible parameter with no rule and no choices. A null choices
// list means that none is declared. The arguments are positional, so hiding a parameter means
// spelling out the ones before it.
core::ParameterDescriptor param(std::string name, bool required = false,
                                core::ParameterEditor editor = {},
                                std::optional<core::VisibilityRule> rule = std::nullopt,
                                bool hidden = false,
                                core::ReadOnlyList<std::string> choices = nullptr) {
    core::ParameterDescriptor p;
    p.Name = std::move(name);
    p.Required = required;
    p.Editor = editor;
    p.VisibleWhen = std::move(rule);
    p.Hidden = hidden;
    p.Choices = std::move(choices);
    return p;
}

// Holds together the three things Inspect takes, so that they live as long as the test needs them.
// The node is a QObject and cannot be copied or moved, hence the pointer, which also keeps its
// address the same when the struct is moved.
struct Inspected {
    core::NodeModel model;
    core::NodeDefinition definition;
    std::unique_ptr<FlowNodeViewModel> node;
};

// The definition says which parameters exist and the values say what the node holds, so a test can
// leave some unset. Every node made here has the id n1 and the kind test.kind.
Inspected make(std::vector<core::ParameterDescriptor> parameters, core::ParameterMap values) {
    const auto none = core::MakeList<core::PortDescriptor>({});
    core::NodeDefinition definition{{"test.kind", "Test Kind", "Tests things.", "Test", ""},
                                    none,
                                    none,
                                    core::MakeList(std::move(parameters))};
    core::NodeModel model("n1", "test.kind", 0, 0, none, none, values);
    // The node is built while model and definition are still whole. They are moved into the result
    // afterwards, and the other order would hand it emptied values.
    auto node = std::make_unique<FlowNodeViewModel>(model, definition.Descriptor,
                                                    FlowNodeViewModel::BreakpointCallback{});
    return {std::move(model), std::move(definition), std::move(node)};
}

// Searches the primary section first, then the advanced one. The result is nullptr for a parameter
// without a field, such as one marked hidden. A field that a visibility rule turns off is still
// found.
FlowParamFieldViewModel* field(FlowNodeInspectorViewModel& inspector, const char* name) {
    for (auto* list : {&inspector.PrimaryFields(), &inspector.AdvancedFields()})
        for (std::size_t i = 0; i < list->size(); ++i)
            if (list->at(i)->Descriptor().Name == name) return list->at(i);
    return nullptr;
}

}  // namespace

class InspectorTest : public QObject {
    Q_OBJECT

  private slots:
    void allOptionalAndEmptyShowsTheFirstThreeAsPrimary() {
        auto x = make({param("a"), param("b"),
                       param("secret", false, core::ParameterEditor::Secret, {}, true), param("c"),
                       param("d"), param("e")},
                      {});
        FlowNodeInspectorViewModel inspector;
        inspector.Inspect(x.node.get(), &x.model, x.definition, {});
        QCOMPARE(inspector.PrimaryFields().size(), std::size_t(3));
        // The hidden parameter stands third in the list but takes none of the three leading
        // places, so the third field is c. That leaves d and e as advanced.
        QCOMPARE(inspector.PrimaryFields().at(2)->Descriptor().Name, std::string("c"));
        QCOMPARE(inspector.AdvancedFields().size(), std::size_t(2));
        QVERIFY(!field(inspector, "secret"));  // hidden: no field
        QVERIFY(inspector.HasAdvancedFields());
        QCOMPARE(inspector.NodeTitle(), QStringLiteral("Test Kind"));
        QCOMPARE(inspector.NodeDescription(), QStringLiteral("Tests things."));

        // The leading three are primary whatever they hold; later ones when required or filled.
        auto y = make({param("a"), param("b"), param("c"), param("d"), param("e", true), param("f"),
                       param("g")},
                      {{"f", "x"}, {"g", "  "}});
        inspector.Inspect(y.node.get(), &y.model, y.definition, {});
        QCOMPARE(inspector.PrimaryFields().size(), std::size_t(5));
        QCOMPARE(inspector.PrimaryFields().at(2)->Descriptor().Name, std::string("c"));
        QCOMPARE(inspector.PrimaryFields().at(3)->Descriptor().Name, std::string("e"));
        QCOMPARE(inspector.PrimaryFields().at(4)->Value(), QStringLiteral("x"));
        QCOMPARE(inspector.AdvancedFields().size(), std::size_t(2));

        // Inspecting nothing clears the panel: no selection, no fields and an empty id.
        inspector.Inspect(nullptr, nullptr, std::nullopt, {});
        QVERIFY(!inspector.HasSelection());
        QCOMPARE(inspector.PrimaryFields().size(), std::size_t(0));
        QCOMPARE(inspector.NodeId(), QString());
    }

    // A kind's main fields (a shell step's arguments beside its command, a text template) are
    // never under Advanced; a field filled in under Advanced stays there when its node is shown
    // again, after another node too, while another node is placed by the rules.
    void aFieldKeepsItsSectionWhileItsNodeIsEdited() {
        const std::vector<core::ParameterDescriptor> shell{
            param("command", true), param("args"), param("cwd"), param("env"), param("timeout")};
        auto x = make(shell, {});
        FlowNodeInspectorViewModel inspector;
        inspector.Inspect(x.node.get(), &x.model, x.definition, {});
        // command, args and cwd are the leading three, and env and timeout follow under Advanced.
        QCOMPARE(inspector.PrimaryFields().size(), std::size_t(3));
        QCOMPARE(inspector.PrimaryFields().at(1)->Descriptor().Name, std::string("args"));
        QCOMPARE(inspector.AdvancedFields().size(), std::size_t(2));
        field(inspector, "args")->SetValue(QStringLiteral("-s"));
        field(inspector, "env")->SetValue(QStringLiteral("A=1"));

        // Stands for the same node after the edits were stored. By the rules alone the filled env
        // would now be a fourth primary field. The inspector has to remember where it was shown,
        // even though the selection is cleared in between.
        auto edited = make(shell, {{"args", "-s"}, {"env", "A=1"}});
        inspector.Inspect(nullptr, nullptr, std::nullopt, {});
        inspector.Inspect(edited.node.get(), &edited.model, edited.definition, {});
        QCOMPARE(inspector.PrimaryFields().size(), std::size_t(3));
        QCOMPARE(inspector.AdvancedFields().at(0)->Descriptor().Name, std::string("env"));
        QCOMPARE(inspector.AdvancedFields().at(0)->Value(), QStringLiteral("A=1"));

        // This node has a parameter d that was not shown under Advanced before, so the rules
        // apply: three by position and d by its value make four.
        auto other = make({param("a"), param("b"), param("c"), param("d")}, {{"d", "y"}});
        inspector.Inspect(other.node.get(), &other.model, other.definition, {});
        QCOMPARE(inspector.PrimaryFields().size(), std::size_t(4));
        inspector.Inspect(edited.node.get(), &edited.model, edited.definition, {});
        QCOMPARE(inspector.PrimaryFields().size(), std::size_t(3));
        QCOMPARE(inspector.AdvancedFields().at(0)->Descriptor().Name, std::string("env"));
    }

    void visibilityRulesCompareIgnoringCaseAndFollowEdits() {
        // The field extra is shown while mode holds a or b. The model starts with a capital A,
        // which matches only if case is ignored.
        core::VisibilityRule rule{"mode", core::MakeList<std::string>({"a", "b"})};
        auto x = make({param("mode", true), param("extra", true, {}, rule)}, {{"mode", "A"}});
        FlowNodeInspectorViewModel inspector;
        // Starts as true, so the check below holds only if the callback ran and found the field
        // already turned off.
        bool visible_when_told = true;
        std::vector<std::pair<std::string, std::optional<std::string>>> told;
        // Set only after Inspect returns, while the callback dereferences it. Inspect must
        // therefore not report values while it fills the fields.
        FlowParamFieldViewModel* extra = nullptr;
        inspector.Inspect(x.node.get(), &x.model, x.definition,
                          [&](const std::string& name, const auto& value) {
                              told.emplace_back(name, value);
                              visible_when_told = extra->IsVisible();
                          });
        extra = field(inspector, "extra");
        QVERIFY(extra->IsVisible());
        field(inspector, "mode")->SetValue(QString());
        QVERIFY(!extra->IsVisible());
        QVERIFY(!visible_when_told);  // updated before the canvas hears of it
        QCOMPARE(told.back().second, std::optional<std::string>(""));  // required: the empty text
        field(inspector, "mode")->SetValue(QStringLiteral("c"));
        QVERIFY(!extra->IsVisible());
        field(inspector, "mode")->SetValue(QStringLiteral("b"));
        QVERIFY(extra->IsVisible());

        // Here mode has no value at all, which satisfies no rule. The field exists all the same
        // and is merely not visible.
        auto y = make({param("mode"), param("extra", false, {}, rule)}, {});
        inspector.Inspect(y.node.get(), &y.model, y.definition, {});
        QVERIFY(!field(inspector, "extra")->IsVisible());
    }

    void fieldsStoreWhatTheUserMeans() {
        auto x = make(
            {param("opt"), param("req", true), param("flag", false, core::ParameterEditor::Bool),
             param("pick", false, core::ParameterEditor::Choice),
             param("key", false, core::ParameterEditor::Secret)},
            {{"opt", "v"}, {"req", "w"}, {"flag", "TRUE"}});
        FlowNodeInspectorViewModel inspector;
        std::vector<std::pair<std::string, std::optional<std::string>>> told;
        inspector.Inspect(
            x.node.get(), &x.model, x.definition,
            [&](const std::string& name, const auto& value) { told.emplace_back(name, value); });
        // Emptying an optional field reports no value, so the parameter becomes unset. Emptying a
        // required one reports an empty text, so the parameter stays present.
        field(inspector, "opt")->SetValue(QString());
        QCOMPARE(told.back(), std::make_pair(std::string("opt"), std::optional<std::string>()));
        field(inspector, "req")->SetValue(QString());
        QCOMPARE(told.back(), std::make_pair(std::string("req"), std::optional<std::string>("")));
        const auto count = told.size();
        field(inspector, "req")->SetValue(QString());
        QCOMPARE(told.size(), count);  // the same value reports nothing

        auto* flag = field(inspector, "flag");
        QVERIFY(flag->IsBool());
        // The stored TRUE is read without regard to case, while a change is written back in lower
        // case.
        QVERIFY(flag->BoolValue());
        flag->SetBoolValue(false);
        QCOMPARE(told.back(),
                 std::make_pair(std::string("flag"), std::optional<std::string>("false")));

        auto* pick = field(inspector, "pick");
        // The parameter asks for a choice but lists none. Editor still reports Choice, yet the
        // field is offered as plain text, so the user can enter something.
        QCOMPARE(pick->Editor(), core::ParameterEditor::Choice);
        QVERIFY(!pick->IsChoice());
        QVERIFY(pick->IsText());
        QCOMPARE(field(inspector, "key")->PasswordChar(), QString(QChar(0x2022)));
        QVERIFY(field(inspector, "opt")->PasswordChar().isEmpty());
    }

    // The same descriptor is changed step by step. Listed choices lead to Choice and a path kind
    // leads to Path. In the last step the kind is still Path, so Multiline shows that an editor
    // set outright wins over the kind.
    void resolveEditorTable() {
        auto choices = core::MakeList<std::string>({"x"});
        core::ParameterDescriptor p;
        QCOMPARE(FlowParamFieldViewModel::ResolveEditor(p), core::ParameterEditor::Text);
        p.Choices = choices;
        QCOMPARE(FlowParamFieldViewModel::ResolveEditor(p), core::ParameterEditor::Choice);
        p.Choices = nullptr;
        p.Kind = core::PortKind::Path;
        QCOMPARE(FlowParamFieldViewModel::ResolveEditor(p), core::ParameterEditor::Path);
        p.Editor = core::ParameterEditor::Multiline;
        QCOMPARE(FlowParamFieldViewModel::ResolveEditor(p), core::ParameterEditor::Multiline);
    }

    void outputAndPausedInputs() {
        auto x = make({param("a")}, {});
        tov::FlowNodeSnapshot failed{"n1", "failed", std::nullopt, "exit 3"};
        // The failure is on the node before it is inspected, so Inspect has to pick up the error
        // from the node. That error alone makes HasOutput true, before any output has been
        // applied.
        x.node->ApplyStatus(&failed, false, false);
        FlowNodeInspectorViewModel inspector;
        inspector.Inspect(x.node.get(), &x.model, x.definition, {});
        QCOMPARE(inspector.NodeError(), QStringLiteral("exit 3"));
        QVERIFY(inspector.HasOutput());

        tov::FlowNodeOutputReply output;
        output.node_id = "n1";
        output.stdout_text = "out";
        output.ports = {{"n1", "result", "42"}};
        inspector.ApplyOutput(&output);
        QCOMPARE(inspector.Stdout(), QStringLiteral("out"));
        QVERIFY(inspector.HasPorts());
        QCOMPARE(inspector.Ports().at(0).Value, QStringLiteral("42"));

        tov::FlowRunView run;
        run.state = "paused";
        // The inputs belong to the node the run is paused at and are shown only while that is the
        // inspected one. Below, the same inputs with another node id give an empty list.
        run.paused_node_id = "n1";
        run.paused_inputs = tov::codec::TextMap{{"in1", "hello"}};
        inspector.ApplyRun(&run);
        QCOMPARE(inspector.PausedInputs().size(), std::size_t(1));
        // The outer parentheses are needed because the macro would otherwise split its arguments
        // at the comma inside the braces.
        QCOMPARE(inspector.PausedInputs().at(0),
                 (FlowKeyValue{QStringLiteral("in1"), QStringLiteral("hello")}));
        QCOMPARE(ToString(inspector.PausedInputs().at(0)),
                 QStringLiteral("FlowKeyValue { Key = in1, Value = hello }"));
        run.paused_node_id = "other";
        inspector.ApplyRun(&run);
        QVERIFY(!inspector.HasPausedInputs());
    }
};

namespace {

// The description comes last so that it can be omitted, whereas the descriptor itself expects it
// ahead of the category.
core::NodeDescriptor kind(const char* typeId, const char* name, const char* category,
                          const char* description = "") {
    return {typeId, name, description, category, ""};
}

QStringList names(FlowQuickAddViewModel& quickAdd) {
    QStringList out;
    for (std::size_t i = 0; i < quickAdd.Items().size(); ++i)
        out << quickAdd.Items().at(i).displayName();
    return out;
}

}  // namespace

class QuickAddTest : public QObject {
    Q_OBJECT

  private slots:
    void rankingAndTrimming() {
        std::vector<core::NodeDescriptor> kinds{
            kind("x.one", "Push", "Misc", "pushes sh things"),  // description only
            kind("shell.run", "Run Command", "Process"),        // type id
            kind("a.b", "zeta", "Shapes"),                      // category
            kind("c.d", "Shell", "Process"),                    // display name
            kind("e.f", "Crash", "Other"),                      // inside the name
            kind("g.h", "shallow", "Other"),                    // display name, lower case
            kind("i.j", "Nothing", "Other"),
        };
        // An empty search shows every kind in the order given.
        FlowQuickAddViewModel quickAdd(kinds, {});
        QCOMPARE(quickAdd.Items().size(), kinds.size());
        // The blanks and capitals must make no difference, so this result is compared with that of
        // a plain sh.
        quickAdd.SetSearchText(QStringLiteral("  SH "));
        const QStringList ranked = names(quickAdd);
        quickAdd.SetSearchText(QStringLiteral("sh"));
        QCOMPARE(names(quickAdd), ranked);
        // Names beginning with the text lead, in alphabetical order without regard to case, so
        // shallow precedes Shell. Next come shell.run by its type id and zeta by its category
        // Shapes. Crash and Push, with sh inside the name, close the list. Nothing matches nowhere
        // and is left out.
        QCOMPARE(ranked, (QStringList{"shallow", "Shell", "Run Command", "zeta", "Crash", "Push"}));
        QCOMPARE(quickAdd.SelectedItem()->DisplayName, std::string("shallow"));
        QCOMPARE(quickAdd.indexOf(quickAdd.itemAt(1)), 1);
        QCOMPARE(quickAdd.itemAt(1).value<FlowNodeKind>().displayName(), QStringLiteral("Shell"));
        // An index past the end gives an invalid QVariant.
        QVERIFY(!quickAdd.itemAt(99).isValid());
        // Sets the selection by property name with a QVariant. Index 2 of the ranked list is Run
        // Command, whose type id is checked next.
        quickAdd.setProperty("selectedItem", quickAdd.itemAt(2));
        QCOMPARE(quickAdd.SelectedItem()->TypeId, std::string("shell.run"));
        // A search of blanks only is trimmed to nothing and so filters nothing. All seven kinds
        // return in their first order, and the first of them is selected.
        quickAdd.SetSearchText(QStringLiteral("   "));
        QCOMPARE(quickAdd.Items().size(), kinds.size());
        QCOMPARE(quickAdd.SelectedItem()->DisplayName, std::string("Push"));
    }

    void noMatchEmptiesAndConfirmKeepsThePopupOpen() {
        int inserted = 0;
        FlowQuickAddViewModel quickAdd({kind("a.b", "Alpha", "Cat")},
                                       [&](auto&&, QPointF) { ++inserted; });
        quickAdd.Open(QPointF(10, 20));
        quickAdd.SetSearchText(QStringLiteral("zzz"));
        QCOMPARE(quickAdd.Items().size(), std::size_t(0));
        QVERIFY(!quickAdd.SelectedItem());
        // With no match there is no selection, so confirming neither calls the callback nor closes
        // the popup.
        quickAdd.ConfirmSelected();
        QVERIFY(quickAdd.IsOpen());
        QCOMPARE(inserted, 0);
    }

    void openResetsAndSelectClosesBeforeTheCallback() {
        // Starts as true, so the later check fails if the callback never runs as well as if it
        // runs before the popup has closed.
        bool open_in_callback = true;
        QPointF where;
        std::string chosen;
        FlowQuickAddViewModel* self = nullptr;
        FlowQuickAddViewModel quickAdd({kind("a.b", "Alpha", "Cat"), kind("c.d", "Beta", "Cat")},
                                       [&](const core::NodeDescriptor& k, QPointF at) {
                                           open_in_callback = self->IsOpen();
                                           where = at;
                                           chosen = k.TypeId;
                                       });
        // The callback reaches the view model through this pointer, so it has to be set before the
        // first confirmation.
        self = &quickAdd;
        // Leaves a filter behind on purpose: Open then has to clear the text and bring both kinds
        // back.
        quickAdd.SetSearchText(QStringLiteral("beta"));
        QCOMPARE(quickAdd.Items().size(), std::size_t(1));
        quickAdd.Open(QPointF(200, 120));
        QCOMPARE(quickAdd.SearchText(), QString());
        QCOMPARE(quickAdd.Items().size(), std::size_t(2));
        QCOMPARE(quickAdd.TargetLocation(), QPointF(200, 120));
        QVERIFY(quickAdd.IsOpen());
        // Open has selected the first kind, so confirming without a choice inserts Alpha at the
        // location given to Open.
        quickAdd.ConfirmSelected();
        QVERIFY(!open_in_callback);
        QCOMPARE(where, QPointF(200, 120));
        QCOMPARE(chosen, std::string("a.b"));
        QVERIFY(!quickAdd.IsOpen());
    }

    void theCatalogueSortsByCategoryThenName() {
        const auto& descriptors = FlowMetadataRegistry::Default().Descriptors();
        // The exact size makes the test notice a kind added to or lost from the catalogue. Whoever
        // changes the catalogue has to change this number too.
        QCOMPARE(descriptors.size(), std::size_t(34));
        // Comparing each entry with the one before is enough to prove the whole order. Names are
        // compared only within the same category, and equal names are allowed.
        for (std::size_t i = 1; i < descriptors.size(); ++i) {
            const int category =
                CompareIgnoringCase(descriptors[i - 1].Category, descriptors[i].Category);
            QVERIFY(category < 0 ||
                    (category == 0 && CompareIgnoringCase(descriptors[i - 1].DisplayName,
                                                          descriptors[i].DisplayName) <= 0));
        }
        QVERIFY(FlowMetadataRegistry::Default().TryGet("shell.run"));
        QVERIFY(!FlowMetadataRegistry::Default().TryGet("no.such"));
        // The underscore has the code 95, which lies between capital B (66) and small b (98).
        // Compared as capitals, a_b therefore comes after aB. Compared as small letters, it would
        // come before.
        QVERIFY(CompareIgnoringCase("a_b", "aB") > 0);  // letters compare as capitals
        QCOMPARE(CompareIgnoringCase("Shell", "sHELL"), 0);
    }
};

class CatalogReaderTest : public QObject {
    Q_OBJECT

  private slots:
    void readsOffTheInterfaceThreadAndAnswersOnIt() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("a.brelkflow")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("name: a\n");
        file.close();
        auto catalog = FlowCatalog::Open(dir.path().toStdString());
        // The paths are built on the root that the catalogue reports, not on the directory's own
        // spelling, so the second request below differs only in that it climbs out of the root.
        const std::string root = catalog->Root();

        // Each optional stays empty until its callback has run, which lets the wait below tell no
        // answer yet from a refusal. Reading the text takes two steps, through the optional and
        // then the Result.
        std::optional<Result<std::string>> good, refused;
        const QThread* answered_on = nullptr;
        QObject context;
        FlowCatalogReader::ReadAsync(catalog, root + "/a.brelkflow", &context,
                                     [&](Result<std::string> text) {
                                         good = std::move(text);
                                         answered_on = QThread::currentThread();
                                     });
        // The dots lead to the parent of the root, so the request is refused. The refusal reaches
        // the callback as an error inside the Result.
        FlowCatalogReader::ReadAsync(catalog, root + "/../a.brelkflow", &context,
                                     [&](Result<std::string> text) { refused = std::move(text); });
        // Waiting here keeps the event loop turning, and that is how the answers are delivered to
        // this thread. It also keeps the variables captured by reference alive until both
        // callbacks have run.
        QTRY_VERIFY_WITH_TIMEOUT(good && refused, 10000);
        QCOMPARE(answered_on, QThread::currentThread());
        QCOMPARE(**good, std::string("name: a\n"));
        QCOMPARE(refused->error().message, std::string("File outside the project."));

        // Once the context is gone nothing comes back.
        bool called = false;
        auto gone = std::make_unique<QObject>();
        FlowCatalogReader::ReadAsync(catalog, root + "/a.brelkflow", gone.get(),
                                     [&](auto) { called = true; });
        // The context is destroyed right after the read was started, so its answer has nobody to
        // go to.
        gone.reset();
        bool marker = false;
        FlowCatalogReader::ReadAsync(catalog, root + "/a.brelkflow", &context,
                                     [&](auto) { marker = true; });
        // A later read with a living context shows that answers still arrive. Waiting for the
        // thread pool and then processing the remaining events gives a late answer to the first
        // read its chance to appear before the check.
        QTRY_VERIFY_WITH_TIMEOUT(marker, 10000);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

int RunTests(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    // A first argument without a leading dash names the one test class to run, for example
    // NodeTest. Without it all of them run.
    const QString only =
        argc > 1 && argv[1][0] != '-' ? QString::fromLocal8Bit(argv[1]) : QString();
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        // The class name is left out of what Qt Test receives, because Qt Test would take it for
        // the name of a test function.
        if (i == 1 && !only.isEmpty()) continue;
        args << QString::fromLocal8Bit(argv[i]);
    }
    int failures = 0;
    // Takes a temporary, which lives until the call has returned and so for the whole run of its
    // tests.
    auto run = [&](QObject&& test) {
        // The meta object gives the name with its namespace, as in flows_tests::CanvasTest. The
        // part after the last :: is what the argument is compared with.
        const QString name =
            QString::fromLatin1(test.metaObject()->className()).section(QLatin1String("::"), -1);
        // qExec returns the number of failed tests, and the sum over the classes becomes the
        // result, so 0 means that nothing failed. A name that fits no class runs nothing and also
        // gives 0.
        if (only.isEmpty() || only == name) failures += QTest::qExec(&test, args);
    };
    run(CanvasTest());
    run(NodeTest());
    run(InspectorTest());
    run(QuickAddTest());
    run(CatalogReaderTest());
    return failures;
}

}  // namespace flows_tests

#include "flows_tests.moc"
