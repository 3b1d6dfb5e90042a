#pragma once

// The composer's list of slash commands: while the draft is a bare slash command ("/" and a
// name, no white space yet) it shows the session's commands whose names begin with what was
// typed, keeps one selected and completes the draft with it; the composer's command button
// shows every command (browse mode). The commands come from the host's "slash-commands"
// verb; the last answer is kept and shown at once while the list asks again.
//
//     SlashCommandList list([send](auto done) { send(command("slash-commands"), done); });
//     list.Follow(u"/re"_s);                  // the list opens with the known "re…" commands
//     list.Completion(draft, nullptr);        // "/review " for the selected one
//
// Interface thread only; a reply that comes after a later read started is dropped.

#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"

namespace brelk::desktop {

class SlashCommandList final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList items READ itemsValue NOTIFY itemsChanged FINAL)
    Q_PROPERTY(
        QVariant selected READ selectedValue WRITE setSelectedValue NOTIFY selectedChanged FINAL)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged FINAL)
    Q_PROPERTY(bool selectedIsTyped READ selectedIsTyped NOTIFY selectedChanged FINAL)
    // The place of the selection among the items (by name); -1 without one.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged FINAL)

  public:
    using ReadDone = std::function<void(Result<tov::CommandReply>)>;
    using ReadAction = std::function<void(ReadDone done)>;

    explicit SlashCommandList(ReadAction read, QObject* parent = nullptr);

    const std::vector<tov::SlashCommand>& Items() const noexcept { return items_; }
    const std::optional<tov::SlashCommand>& Selected() const noexcept { return selected_; }
    // A command among the items becomes the selection; any other is ignored.
    void SetSelected(const tov::SlashCommand& command);
    bool isOpen() const noexcept { return !items_.empty(); }
    bool selectedIsTyped() const;
    int selectedIndex() const;

    // Follows a new draft; asks the host when a slash command was just begun.
    void Follow(const QString& draft);
    // Recomputes the items and the selection.
    void Show();
    // Closes the list until the draft stops being a bare slash command.
    void Close();
    // The composer's command button: closes an open list, else shows every command.
    Q_INVOKABLE void toggleBrowse();
    // Moves the selection by a signed number of rows, cyclically.
    Q_INVOKABLE void move(int rows);
    // The draft after choosing the command (the selection when none is given); none when
    // there is neither.
    std::optional<QString> Completion(const QString& draft, const tov::SlashCommand* command) const;
    // What follows the command name in the completed draft.
    QString CompletionSuffix(const QString& draft) const;
    // Asks the host for the commands; nobody waits for it.
    void ReadAsync();

    QVariantList itemsValue() const;
    QVariant selectedValue() const;
    // From the view: a map with the command's "name" (and "description").
    void setSelectedValue(const QVariant& value);

  signals:
    void itemsChanged();
    void selectedChanged();
    void isOpenChanged();
    void selectedIndexChanged();

  private:
    ReadAction read_;
    std::vector<tov::SlashCommand> known_;
    std::vector<tov::SlashCommand> items_;
    std::optional<tov::SlashCommand> selected_;
    std::optional<QString> typed_;
    bool dismissed_ = false;
    bool browse_ = false;
    int read_generation_ = 0;
};

}  // namespace brelk::desktop
