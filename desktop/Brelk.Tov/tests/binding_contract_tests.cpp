// The contract between the views and the types they bind: every member a view binds is a
// FINAL property of its declaring type, writable exactly where the binding may write it back;
// a view model's property announces its changes (a NOTIFY signal, or CONSTANT for a value fixed
// for the object's life), a record's property announces none. Commands are what this code makes
// of them: a read-only property holding a `UiCommand`, or an invokable method named after the
// command (with or without its "Command" ending). Checked against each type's static meta-object,
// so a binding that would stop compiling, or stop following its value, fails here first.

#include <QAbstractItemModel>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariantList>
#include <map>
#include <string>
#include <string_view>

#include "active_flow_items.hpp"
#include "active_flows_tab_view_model.hpp"
#include "active_run_item.hpp"
#include "board_items.hpp"
#include "board_tab_view_model.hpp"
#include "command_policy_rows.hpp"
#include "command_policy_view_model.hpp"
#include "conflict_file_rows.hpp"
#include "diff_line_totals.hpp"
#include "feed_row_view_model.hpp"
#include "flow_automation_view_model.hpp"
#include "flow_canvas_controller.hpp"
#include "flow_connection_view_model.hpp"
#include "flow_connector_view_model.hpp"
#include "flow_key_value.hpp"
#include "flow_node_inspector_view_model.hpp"
#include "flow_node_view_model.hpp"
#include "flow_param_field_view_model.hpp"
#include "flow_quick_add_view_model.hpp"
#include "flow_run_details_view_model.hpp"
#include "flow_run_history_view_model.hpp"
#include "flow_run_log_line.hpp"
#include "flow_tab_view_model.hpp"
#include "git_items.hpp"
#include "git_tab_agent_pane.hpp"
#include "git_tab_buckets.hpp"
#include "git_tab_commit_box.hpp"
#include "git_tab_create_form.hpp"
#include "git_tab_detail.hpp"
#include "git_tab_disk.hpp"
#include "git_tab_merge_form.hpp"
#include "git_tab_status.hpp"
#include "git_tab_view_model.hpp"
#include "history_view_model.hpp"
#include "hook_editor_tab_view_model.hpp"
#include "hook_rail.hpp"
#include "model_menu_item.hpp"
#include "model_picker_view_model.hpp"
#include "navigation_command.hpp"
#include "observable_list.hpp"
#include "pending_card.hpp"
#include "preparation_view_model.hpp"
#include "project_files_view_model.hpp"
#include "project_settings_view_model.hpp"
#include "provider_access_form.hpp"
#include "provider_items.hpp"
#include "provider_settings_view_model.hpp"
#include "rail_item.hpp"
#include "rail_view_model.hpp"
#include "record_items.hpp"
#include "role_skill_item.hpp"
#include "round_feed.hpp"
#include "routine_editor_schedule.hpp"
#include "routine_editor_tab_view_model.hpp"
#include "routine_history_tab_view_model.hpp"
#include "routine_rail.hpp"
#include "session_tab_view_model.hpp"
#include "session_usage_item.hpp"
#include "shell_panel_behaviour.hpp"
#include "shell_view_model.hpp"
#include "slash_command_list.hpp"
#include "subagent_browser.hpp"
#include "subagent_tab_view_model.hpp"
#include "tab_status.hpp"
#include "tab_view_model.hpp"
#include "terminal_tab_view_model.hpp"
#include "usage_stats_view_model.hpp"
#include "work_activity.hpp"
#include "workspace_sections.hpp"

namespace brelk::desktop {
namespace {

// What a binding asks of its member: to be read only, to be written back as well, or to be run as
// a command. The value picks the rules: Command leads to CommandFault, the other two to
// PropertyFault.
enum Access { Read, Settable, Command };

// One row of the contract. The strings are plain pointers so that the table can be constexpr.
struct Binding {
    // Only used to label the test row, so that a failure tells which view is affected.
    const char* view;
    // Either a key of Types(), or a size row of the form kind:Type.Member, which goes to
    // SizeFault. In a size row `member` serves only as part of the label and `access` is not read.
    const char* type;
    const char* member;
    Access access;
};

// Each row becomes a test of its own. The array takes its size from the included rows, so adding
// one there needs no change here.
constexpr Binding kBindings[] = {
#include "binding_contract_rows.inc"
};

// The types the views bind, by the names the markup gives them.
const std::map<std::string_view, const QMetaObject*>& Types() {
    // Built on first use and kept. The keys are the markup's names and may differ from the class,
    // as with FlowLogRow, which is FlowRunLogLine here. A type bound by a view but not entered
    // makes its rows fail with "no Qt type" instead of stopping the build.
    static const std::map<std::string_view, const QMetaObject*> types = {
        {"ActiveFlowGroupBadge", &ActiveFlowGroupBadge::staticMetaObject},
        {"ActiveFlowsTabViewModel", &ActiveFlowsTabViewModel::staticMetaObject},
        {"ActiveRunItem", &ActiveRunItem::staticMetaObject},
        {"BoardEntryItem", &BoardEntryItem::staticMetaObject},
        {"BoardTabViewModel", &BoardTabViewModel::staticMetaObject},
        {"CatalogGroup", &CatalogGroup::staticMetaObject},
        {"CatalogItem", &CatalogItem::staticMetaObject},
        {"CommandPolicyViewModel", &CommandPolicyViewModel::staticMetaObject},
        {"CommandRuleRow", &CommandRuleRow::staticMetaObject},
        {"ConnectionItem", &ConnectionItem::staticMetaObject},
        {"ConflictFileRow", &ConflictFileRow::staticMetaObject},
        {"DiffLineTotals", &DiffLineTotals::staticMetaObject},
        {"DraftAttachment", &DraftAttachmentItem::staticMetaObject},
        {"EnvRuleRow", &EnvRuleRow::staticMetaObject},
        {"FeedRowViewModel", &FeedRowViewModel::staticMetaObject},
        {"FlowAutomationViewModel", &FlowAutomationViewModel::staticMetaObject},
        {"FlowCanvasController", &FlowCanvasController::staticMetaObject},
        {"FlowConnectionViewModel", &FlowConnectionViewModel::staticMetaObject},
        {"FlowConnectorViewModel", &FlowConnectorViewModel::staticMetaObject},
        {"FlowKeyValue", &FlowKeyValue::staticMetaObject},
        {"FlowLogRow", &FlowRunLogLine::staticMetaObject},
        {"FlowNodeInspectorViewModel", &FlowNodeInspectorViewModel::staticMetaObject},
        {"FlowNodeViewModel", &FlowNodeViewModel::staticMetaObject},
        {"FlowParamFieldViewModel", &FlowParamFieldViewModel::staticMetaObject},
        {"FlowPortSnapshot", &FlowPortValue::staticMetaObject},
        {"FlowQuickAddViewModel", &FlowQuickAddViewModel::staticMetaObject},
        {"FlowRunDetailsViewModel", &FlowRunDetailsViewModel::staticMetaObject},
        {"FlowRunHistoryViewModel", &FlowRunHistoryViewModel::staticMetaObject},
        {"FlowRunView", &FlowRunViewItem::staticMetaObject},
        {"FlowTabViewModel", &FlowTabViewModel::staticMetaObject},
        {"FlowTriggerView", &FlowTriggerViewItem::staticMetaObject},
        {"FlowValidationItem", &FlowValidationEntry::staticMetaObject},
        {"GitArtifactOption", &GitArtifactOption::staticMetaObject},
        {"GitCommitEntryItem", &GitCommitEntryItem::staticMetaObject},
        {"GitCommitGroupItem", &GitCommitGroupItem::staticMetaObject},
        {"GitDirtyFileItem", &GitDirtyFileItem::staticMetaObject},
        {"GitScratchItem", &GitScratchItem::staticMetaObject},
        {"GitSleepingBranchItem", &GitSleepingBranchItem::staticMetaObject},
        {"GitTabDisk", &GitTabDisk::staticMetaObject},
        {"GitTabStatus", &GitTabStatus::staticMetaObject},
        {"GitTabCommitBox", &GitTabCommitBox::staticMetaObject},
        {"GitTabDetail", &GitTabDetail::staticMetaObject},
        {"GitTabMergeForm", &GitTabMergeForm::staticMetaObject},
        {"GitTabCreateForm", &GitTabCreateForm::staticMetaObject},
        {"GitTabAgentPane", &GitTabAgentPane::staticMetaObject},
        {"GitTabBuckets", &GitTabBuckets::staticMetaObject},
        {"GitTabViewModel", &GitTabViewModel::staticMetaObject},
        {"GitWorktreeCardItem", &GitWorktreeCardItem::staticMetaObject},
        {"HistoryRow", &HistoryRow::staticMetaObject},
        {"HistoryViewModel", &HistoryViewModel::staticMetaObject},
        {"HookEditorTabViewModel", &HookEditorTabViewModel::staticMetaObject},
        {"HookRail", &HookRail::staticMetaObject},
        {"HookRailItem", &HookRailItem::staticMetaObject},
        {"ModelItem", &ModelItem::staticMetaObject},
        {"ModelMenuItem", &ModelMenuItem::staticMetaObject},
        {"ModelPickerViewModel", &ModelPickerViewModel::staticMetaObject},
        {"ModelUsageDisplayRow", &ModelUsageDisplayRow::staticMetaObject},
        {"NodeDescriptor", &FlowNodeKind::staticMetaObject},
        {"PathRuleRow", &PathRuleRow::staticMetaObject},
        {"PeerMessageItem", &PeerMessageItem::staticMetaObject},
        {"PendingCard", &PendingCard::staticMetaObject},
        {"PendingMessage", &PendingMessageItem::staticMetaObject},
        {"PreparationViewModel", &PreparationViewModel::staticMetaObject},
        {"ProjectFileNodeViewModel", &ProjectFileNodeViewModel::staticMetaObject},
        {"ProjectFilesViewModel", &ProjectFilesViewModel::staticMetaObject},
        {"ProjectSettingsViewModel", &ProjectSettingsViewModel::staticMetaObject},
        {"ProviderAccess", &ProviderAccessItem::staticMetaObject},
        {"ProviderAccessForm", &ProviderAccessForm::staticMetaObject},
        {"ProviderConnection", &ProviderConnectionItem::staticMetaObject},
        {"ProviderKind", &ProviderKindItem::staticMetaObject},
        {"ProviderModel", &ProviderModelItem::staticMetaObject},
        {"ProviderSettingsViewModel", &ProviderSettingsViewModel::staticMetaObject},
        {"QueuedAttachment", &QueuedAttachmentItem::staticMetaObject},
        {"RailItem", &RailItem::staticMetaObject},
        {"RailViewModel", &RailViewModel::staticMetaObject},
        {"RoleSkillItem", &RoleSkillItem::staticMetaObject},
        {"RoundCalls", &RoundCalls::staticMetaObject},
        {"RoundThoughts", &RoundThoughts::staticMetaObject},
        {"RoutineEditorSchedule", &RoutineEditorSchedule::staticMetaObject},
        {"RoutineEditorTabViewModel", &RoutineEditorTabViewModel::staticMetaObject},
        {"RoutineHistoryTabViewModel", &RoutineHistoryTabViewModel::staticMetaObject},
        {"RoutineRail", &RoutineRail::staticMetaObject},
        {"RoutineRailItem", &RoutineRailItem::staticMetaObject},
        {"SavedSession", &SavedSessionItem::staticMetaObject},
        {"SessionTabViewModel", &SessionTabViewModel::staticMetaObject},
        {"SessionTask", &SessionTaskItem::staticMetaObject},
        {"SessionUsageSummary", &SessionUsageItem::staticMetaObject},
        {"SessionView", &SessionViewItem::staticMetaObject},
        {"ShellPanelBehaviour", &ShellPanelBehaviour::staticMetaObject},
        {"ShellViewModel", &ShellViewModel::staticMetaObject},
        {"SlashCommand", &SlashCommandItem::staticMetaObject},
        {"SlashCommandList", &SlashCommandList::staticMetaObject},
        {"SourceUsageDisplayRow", &SourceUsageDisplayRow::staticMetaObject},
        {"SubagentBrowser", &SubagentBrowser::staticMetaObject},
        {"SubagentInfo", &SubagentInfoItem::staticMetaObject},
        {"SubagentTabViewModel", &SubagentTabViewModel::staticMetaObject},
        {"TabStatus", &TabStatus::staticMetaObject},
        {"TabViewModel", &TabViewModel::staticMetaObject},
        {"TerminalTabViewModel", &TerminalTabViewModel::staticMetaObject},
        {"TriggerListItem", &TriggerListItem::staticMetaObject},
        {"UsageStatsViewModel", &UsageStatsViewModel::staticMetaObject},
        {"WorkActivity", &WorkActivity::staticMetaObject},
        {"WorkspaceTabs", &WorkspaceSections::staticMetaObject},
    };
    return types;
}

// `IsBusy` is bound as `isBusy`. The two rail commands whose names C++ reserves are served as
// `newCommand` and `remove`.
QByteArray QmlName(std::string_view member) {
    // These two are matched before the general rule and on whatever type the member belongs to.
    // Lowering the first letter would give `new` and `delete`, which cannot name a C++ member.
    if (member == "New") return "newCommand";
    if (member == "Delete") return "remove";
    QByteArray name(member.data(), qsizetype(member.size()));
    // Only the first character changes, so RefreshCommand becomes refreshCommand. The test for an
    // empty name keeps the index within bounds.
    if (!name.isEmpty()) name[0] = char(QChar::toLower(char16_t(name[0])));
    return name;
}

// Members the code serves from another type than the one the markup steps through: the shell
// library sits below the routine and hook rails, so the shell panel's behaviour object, which
// the shell's view binds beside the shell, holds them.
struct Served {
    // The type as the markup names it, which is where the lookup starts.
    std::string_view type;
    std::string_view member;
    // The type looked at instead; it has to be a key of Types(). The member keeps its name there.
    std::string_view servedBy;
};
// Matched on type and member together, so the other members of ShellViewModel are still looked up
// on ShellViewModel itself.
constexpr Served kServedElsewhere[] = {
    {"ShellViewModel", "Routines", "ShellPanelBehaviour"},
    {"ShellViewModel", "Hooks", "ShellPanelBehaviour"},
};

// Used for property and command rows only. SizeFault looks its type up directly, so a size row has
// to name the serving type itself.
std::string_view ServingType(std::string_view type, std::string_view member) {
    for (const Served& served : kServedElsewhere)
        if (served.type == type && served.member == member) return served.servedBy;
    return type;
}

// Tells view models from records: the meta-object of a Q_GADGET type does not descend from
// QObject's. PropertyFault picks its NOTIFY rule by this.
bool IsViewModel(const QMetaObject* type) { return type->inherits(&QObject::staticMetaObject); }

// Writes `why` only when the name is unknown. On success it stays as the caller left it, so an
// empty fault text remains empty.
const QMetaObject* Type(std::string_view name, QString& why) {
    const auto& types = Types();
    const auto found = types.find(name);
    if (found == types.end()) {
        // The length is passed along because the name can be a slice of a longer text, as it is in
        // SizeFault, and then has no terminator of its own.
        why = QStringLiteral("no Qt type for %1")
                  .arg(QLatin1String(name.data(), qsizetype(name.size())));
        return nullptr;
    }
    return found->second;
}

// The search takes in base classes, so an inherited property satisfies a row for the derived type.
// An unknown name gives an invalid QMetaProperty, which callers must test with isValid() before
// relying on the rest.
QMetaProperty Property(const QMetaObject* type, const QByteArray& name) {
    const int index = type->indexOfProperty(name.constData());
    return index < 0 ? QMetaProperty{} : type->property(index);
}

// The class a property's value points to, for properties holding a QObject.
const QMetaObject* PointedClass(const QMetaProperty& property) {
    // Works from the declared type alone, with no object at hand. A value type gives null, and so
    // does a pointer to something that is not a QObject.
    const QMetaType type = property.metaType();
    return type.flags().testFlag(QMetaType::PointerToQObject) ? type.metaObject() : nullptr;
}

// What is wrong with one property row; empty when nothing is.
QString PropertyFault(const QMetaObject* type, const QByteArray& name, Access access) {
    const QMetaProperty property = Property(type, name);
    // Returns at once, as the checks below would say nothing useful about a property that does not
    // exist.
    if (!property.isValid()) return QStringLiteral("no property %1").arg(QString::fromLatin1(name));
    QStringList faults;
    // Strict both ways: a settable binding needs a WRITE accessor, and a read binding must not
    // find one. Faulty's `sound` property passes as Settable and fails as Read.
    if (property.isWritable() != (access == Settable))
        faults << (access == Settable ? QStringLiteral("read-only, but its binding may write it")
                                      : QStringLiteral("writable, but its bindings only read it"));
    // FINAL promises that no derived class redefines the property, which lets the QML compiler
    // resolve the access ahead of time.
    if (!property.isFinal()) faults << QStringLiteral("not FINAL");
    if (IsViewModel(type)) {
        // CONSTANT is enough for a value that is only read, since a view need not follow what
        // cannot change.
        if (!property.hasNotifySignal() && !property.isConstant())
            faults << QStringLiteral("no NOTIFY signal");
        // Here CONSTANT is no excuse: after a write, the other bindings to the value hear of it
        // only through the signal. A property that is settable, silent and not constant gets both
        // faults.
        if (access == Settable && !property.hasNotifySignal())
            faults << QStringLiteral("settable without NOTIFY");
    } else if (property.hasNotifySignal()) {
        // A record is a plain value that is replaced as a whole, so there is no object whose
        // signal a view could listen to.
        faults << QStringLiteral("a record's property with a NOTIFY signal");
    }
    // Collects the faults instead of stopping at the first, so one run names everything wrong with
    // the row.
    return faults.join(QStringLiteral("; "));
}

// A command: a read-only FINAL property holding a UiCommand, or an invokable method of the
// command's name, with or without its "Command" ending.
QString CommandFault(const QMetaObject* type, std::string_view member) {
    const QByteArray name = QmlName(member);
    const QMetaProperty property = Property(type, name);
    // A property of that name settles the matter. If it breaks a rule, that is the result, and no
    // method is looked for to make up for it.
    if (property.isValid()) {
        const QMetaObject* pointed = PointedClass(property);
        QStringList faults;
        // The null test comes first because a property of a non-object type has no class to ask. A
        // bare QObject pointer fails too: the declared type must be UiCommand or derive from it.
        if (pointed == nullptr || !pointed->inherits(&UiCommand::staticMetaObject))
            faults << QStringLiteral("property %1 holds no command").arg(QString::fromLatin1(name));
        if (property.isWritable()) faults << QStringLiteral("a command property is writable");
        if (!property.isFinal()) faults << QStringLiteral("not FINAL");
        // Asked of records as well, unlike in PropertyFault: a command property needs NOTIFY or
        // CONSTANT whatever type holds it.
        if (!property.hasNotifySignal() && !property.isConstant())
            faults << QStringLiteral("no NOTIFY signal");
        return faults.join(QStringLiteral("; "));
    }
    // For RefreshCommand the names tried are refreshCommand and refresh. The size test keeps a
    // name from shrinking to nothing; 7 is the length of "Command".
    QByteArray shortName = name;
    if (shortName.endsWith("Command") && shortName.size() > 7) shortName.chop(7);
    // Starts at 0, not at methodOffset(), so methods inherited from base classes count too.
    for (int i = 0; i < type->methodCount(); ++i) {
        const QMetaMethod method = type->method(i);
        // Q_INVOKABLE methods appear as Method and slots as Slot. Signals are left out: a signal
        // with the command's name does not carry it out.
        const bool invokable =
            method.methodType() == QMetaMethod::Method || method.methodType() == QMetaMethod::Slot;
        if (invokable && method.access() == QMetaMethod::Public &&
            (method.name() == name || method.name() == shortName))
            return {};
    }
    return QStringLiteral("no command property or invokable method %1")
        .arg(QString::fromLatin1(name));
}

// The length of a text, a list's count or an array's length: the source property holds a
// text, a list model with a notifying `count`, or a sequence whose length the markup reads.
QString SizeFault(std::string_view kind, std::string_view source, QString& why) {
    // Splits Type.Member at the first dot. Without a dot, npos + 1 wraps to 0 and the whole text
    // would serve as both names, so the type lookup fails and reports it.
    const auto dot = source.find('.');
    // Type() has put the reason into `why`, and the same text is returned, so the caller needs to
    // look only at the result.
    const QMetaObject* type = Type(source.substr(0, dot), why);
    if (type == nullptr) return why;
    const QByteArray name = QmlName(source.substr(dot + 1));
    const QMetaProperty property = Property(type, name);
    if (!property.isValid()) return QStringLiteral("no property %1").arg(QString::fromLatin1(name));
    const QMetaType value = property.metaType();
    // The only kind told apart by name. Any other prefix goes on to the list and sequence checks
    // below.
    if (kind == "text")
        return value == QMetaType::fromType<QString>()
                   ? QString{}
                   : QStringLiteral("%1 is no text").arg(QString::fromLatin1(name));
    // An object counts only if it is an item model. Whether it is one is judged by the property's
    // declared class.
    if (const QMetaObject* pointed = PointedClass(property)) {
        if (!pointed->inherits(&QAbstractItemModel::staticMetaObject))
            return QStringLiteral("%1 is no list").arg(QString::fromLatin1(name));
        // QAbstractItemModel itself has no `count`, so a property declared as that base class
        // fails here; it has to be declared as a class that adds one. The signal is what lets a
        // bound count follow rows that come and go.
        const QMetaProperty count = Property(pointed, "count");
        if (!count.isValid() || !count.hasNotifySignal() || !count.isFinal())
            return QStringLiteral("the list of %1 has no FINAL notifying count")
                .arg(QString::fromLatin1(name));
        return {};
    }
    // Asks only whether a conversion to a list exists, which needs no value. Such a property has
    // no `count` to watch, so none is demanded.
    if (QMetaType::canConvert(value, QMetaType::fromType<QVariantList>())) return {};
    return QStringLiteral("%1 is neither a list model nor a sequence")
        .arg(QString::fromLatin1(name));
}

// A view model that breaks each rule once, to show that the checks catch it.
class Faulty : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString sound READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(QString notFinal READ text NOTIFY textChanged)
    Q_PROPERTY(QString silent READ text FINAL)
    Q_PROPERTY(QString fixed READ text CONSTANT FINAL)
    Q_PROPERTY(QObject* notACommand READ object CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* writableCommand READ command WRITE setCommand NOTIFY
                   textChanged FINAL)

  public:
    // Stubs: no Faulty object is created, only its static meta-object is read, so what the
    // accessors return has no effect on the tests.
    QString text() const { return {}; }
    void setText(const QString&) {}
    QObject* object() const { return nullptr; }
    UiCommand* command() const { return nullptr; }
    void setCommand(UiCommand*) {}
    // Named without the "Command" ending, so the RefreshCommand row passes only if the shortened
    // name is tried.
    Q_INVOKABLE void refresh() {}

  signals:
    // Declared to give the properties above something to name as NOTIFY; nothing emits it.
    void textChanged();
};

}  // namespace

// Qt Test runs the private slots and pairs each with the slot of the same name ending in _data,
// which fills the table; the test slot then runs once per row. members() checks the real contract,
// and faultsAreCaught() checks the checkers against Faulty, so that a check which passes
// everything cannot go unseen.
class BindingContractTest : public QObject {
    Q_OBJECT

  private slots:
    void members_data() {
        // The rows carry an index, because a column's type must be known to QMetaType and Binding
        // is not registered with it.
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(kBindings)); ++i) {
            const Binding& b = kBindings[i];
            // The label reads "view: type.member", which is what a failure prints and what can be
            // given on the command line to run that row alone.
            QTest::addRow("%s: %s.%s", b.view, b.type, b.member) << i;
        }
    }

    void members() {
        QFETCH(int, row);
        const Binding& b = kBindings[row];
        const std::string_view type(b.type);
        QString fault;
        // A colon marks a size row: the part before it is the kind, the part after it the
        // Type.Member source.
        if (const auto colon = type.find(':'); colon != std::string_view::npos) {
            // `fault` is both the place for the lookup's reason and the target of the result, so
            // after either branch it alone tells whether the row holds.
            fault = SizeFault(type.substr(0, colon), type.substr(colon + 1), fault);
        } else if (const QMetaObject* meta = Type(ServingType(type, b.member), fault)) {
            // CommandFault takes the member as the markup spells it and converts it itself, while
            // PropertyFault expects the converted name.
            fault = b.access == Command ? CommandFault(meta, b.member)
                                        : PropertyFault(meta, QmlName(b.member), b.access);
        }
        // Also catches an unknown type: Type() then returned null, neither check ran, and its
        // reason is still in `fault`.
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void faultsAreCaught_data() {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<int>("access");
        // A part of the expected message, not all of it; empty stands for a member that must pass.
        QTest::addColumn<QString>("fault");
        QTest::newRow("sound") << QByteArray("Sound") << int(Settable) << QString();
        // `fixed` has no setter and no signal, so two faults come back joined; the row looks for
        // the first only.
        QTest::newRow("read-only")
            << QByteArray("Fixed") << int(Settable) << QStringLiteral("read-only");
        // The same property as in the first row, now asked for as read only: being settable is a
        // fault only where the binding does not write.
        QTest::newRow("writable") << QByteArray("Sound") << int(Read) << QStringLiteral("writable");
        QTest::newRow("not final")
            << QByteArray("NotFinal") << int(Read) << QStringLiteral("not FINAL");
        // `silent` is read-only and FINAL, so the absent signal is its one fault.
        QTest::newRow("no notify")
            << QByteArray("Silent") << int(Read) << QStringLiteral("no NOTIFY");
        // The message shows the converted name, hence the small g.
        QTest::newRow("missing") << QByteArray("Gone") << int(Read)
                                 << QStringLiteral("no property gone");
        QTest::newRow("invokable command")
            << QByteArray("RefreshCommand") << int(Command) << QString();
        // `notACommand` is constant and FINAL, so what fails is its type alone: a QObject pointer
        // does not promise a UiCommand.
        QTest::newRow("no command")
            << QByteArray("NotACommand") << int(Command) << QStringLiteral("holds no command");
        QTest::newRow("writable command")
            << QByteArray("WritableCommand") << int(Command) << QStringLiteral("writable");
        // Faulty has neither a property nor a method called `reload`, so this runs through the
        // method search to its end.
        QTest::newRow("no such command")
            << QByteArray("Reload") << int(Command) << QStringLiteral("no command");
    }

    void faultsAreCaught() {
        QFETCH(QByteArray, member);
        QFETCH(int, access);
        QFETCH(QString, fault);
        // Borrows the bytes of `member`, which lives until the end of the function.
        const std::string_view name(member.constData(), std::size_t(member.size()));
        // Calls the check functions directly with Faulty's meta-object; Types() and ServingType()
        // play no part, so Faulty needs no entry there.
        const QString found = access == Command ? CommandFault(&Faulty::staticMetaObject, name)
                                                : PropertyFault(&Faulty::staticMetaObject,
                                                                QmlName(name), Access(access));
        // The empty case needs its own branch, because every text contains the empty one:
        // contains() alone would accept a fault wrongly reported for a sound member.
        if (fault.isEmpty())
            QVERIFY2(found.isEmpty(), qPrintable(found));
        else
            QVERIFY2(found.contains(fault), qPrintable(found));
    }
};

}  // namespace brelk::desktop

// Guiless gives a QCoreApplication only, so no display is needed; reading static meta-objects
// takes no more. The .moc include after it brings in the meta-object code of the two Q_OBJECT
// classes, which are declared in a source file and not in a header.
QTEST_GUILESS_MAIN(brelk::desktop::BindingContractTest)
#include "binding_contract_tests.moc"
