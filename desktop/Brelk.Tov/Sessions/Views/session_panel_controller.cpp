/*
 * Turns the panel's sizes, key presses, pasted or picked files and scroll positions into calls on
 * the bound view model and into signals for the markup. bind() swaps the view model and raises the
 * reveal generation, which the work queued by Reveal() compares when it runs, so a scroll asked
 * for under an earlier binding is dropped. The reader's own moves arrive through
 * adoptReaderPosition() and layout changes through scrolled(); both work with the view model's
 * followsTail state. Files are attached by AddStorageItems() as a chain in which each finished add
 * starts the next.
 */
#include "session_panel_controller.hpp"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <algorithm>

#include "brelk/desktop/hand_over.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "edit_pending_dialog.hpp"
#include "feed_row_view_model.hpp"
#include "pending_card.hpp"
#include "session_feed.hpp"
#include "slash_command_list.hpp"

namespace brelk::desktop {
namespace {

// Leaves out Qt's keypad modifier, so Enter on the number pad still counts as pressed without
// modifiers.
constexpr int kModifierMask =
    Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;

bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

QString InputText(QQuickItem* input) {
    return input ? input->property("text").toString() : QString();
}

}  // namespace

SessionPanelController::SessionPanelController(QObject* parent) : QObject(parent) {}

SessionPanelController::~SessionPanelController() { disconnect(reveal_connection_); }

// ---- Size classes -------------------------------------------------------------------------------

void SessionPanelController::setPanelWidth(double width) {
    if (width_ == width) return;
    width_ = width;
    // Goes out before the size classes are worked out again, so a handler of this signal still
    // reads the old ones.
    emit sizeChanged();
    UpdateSizeClasses();
}

void SessionPanelController::setPanelHeight(double height) {
    if (height_ == height) return;
    height_ = height;
    emit sizeChanged();
    UpdateSizeClasses();
}

void SessionPanelController::setFeedHostHeight(double height) {
    if (feed_host_height_ == height) return;
    feed_host_height_ = height;
    emit sizeChanged();
    UpdateSizeClasses();
}

void SessionPanelController::UpdateSizeClasses() {
    const PanelSizeClasses next = PanelSizeClasses::For(width_, height_, feed_host_height_);
    // A resize that crosses no limit stays silent: going from 600 to 550 wide leaves every class
    // as it was.
    if (next == classes_) return;
    classes_ = next;
    emit sizeClassesChanged();
}

// ---- Binding ------------------------------------------------------------------------------------

void SessionPanelController::bind(QObject* next, QQuickItem* input) {
    // The cast gives null for an object of another type, so binding one clears the panel just as
    // binding null does.
    auto* vm = qobject_cast<SessionTabViewModel*>(next);
    if (vm == view_model_) return;
    disconnect(reveal_connection_);
    // Reveals already queued for the old binding carry a lower number and drop themselves.
    ++reveal_generation_;
    view_model_ = vm;
    // An empty optional differs from any number, so the first scrolled() after a binding counts as
    // growth and can pin the new feed to its end.
    last_extent_.reset();
    last_viewport_.reset();
    emit viewModelChanged();
    if (!vm) return;
    reveal_connection_ =
        connect(vm, &SessionTabViewModel::scrollRequested, this, &SessionPanelController::Reveal);
    RestoreSelection(input, true);

    const SessionFeed& feed = vm->Feed();
    // A jump target counts only while the tab isn't following. A tab that neither follows nor has
    // a target gets no reveal. In the following case the row number is not used for scrolling,
    // since Reveal() then goes to the end.
    if (feed.JumpTarget() && !vm->followsTail())
        Reveal(*feed.JumpTarget());
    else if (vm->followsTail() && !feed.LoadedRows().empty())
        Reveal(feed.LoadedRows().back()->Index());
}

void SessionPanelController::RestoreSelection(QQuickItem* input, bool adoptWhenNone) {
    if (!input || !view_model_) return;
    const QString text = InputText(input);
    // An empty box is measured by the draft's length, so a remembered selection isn't cut to 0
    // while the box has yet to show the draft.
    const int length = static_cast<int>(text.isEmpty() ? view_model_->draft().size() : text.size());
    const int start = view_model_->draftSelectionStart();
    // A negative start means that no selection is remembered.
    if (start < 0) {
        if (adoptWhenNone) {
            view_model_->setDraftSelection(input->property("selectionStart").toInt(),
                                           input->property("selectionEnd").toInt());
        } else {
            input->setProperty("cursorPosition", length);
        }
        return;
    }
    // The text may be shorter than when the selection was stored. With length 5, a stored 3 to 9
    // becomes 3 to 5, and 8 to 9 becomes a caret at 5. Limiting the start first also keeps the
    // clamp's lower bound from passing its upper one.
    const int from = std::min(start, length);
    const int to = std::clamp(view_model_->draftSelectionEnd(), from, length);
    QMetaObject::invokeMethod(input, "select", Q_ARG(int, from), Q_ARG(int, to));
}

void SessionPanelController::focusDraft(QQuickItem* input) {
    if (!input || !view_model_) return;
    input->forceActiveFocus();
    RestoreSelection(input, false);
}

void SessionPanelController::Reveal(int row) {
    // Held weakly, because the tab may be destroyed before the queued work runs.
    QPointer<SessionTabViewModel> vm = view_model_;
    const bool following = vm && vm->followsTail();
    const std::int32_t generation = ++reveal_generation_;
    // Queued behind the events already posted; the panel lays the feed out before it scrolls.
    QMetaObject::invokeMethod(this, HandOver([this, vm, row, following, generation] {
                                  // Drops the work when the tab is gone, a newer reveal was asked
                                  // for or another view model is bound.
                                  if (!vm || generation != reveal_generation_ || vm != view_model_)
                                      return;
                                  if (!following) {
                                      QObject* item = vm->displayItem(row);
                                      const auto& items = vm->Feed().DisplayRows().items();
                                      // The signal carries the item's place in the display list,
                                      // not the feed's row number. A row without a display item
                                      // scrolls nowhere.
                                      if (const auto at = item ? items.indexOf(item) : -1; at >= 0)
                                          emit revealIndex(static_cast<int>(at));
                                      return;
                                  }
                                  // Following is checked again here: the reader may have left the
                                  // end while this was queued.
                                  if (!vm->followsTail()) return;
                                  emit scrollToEnd();
                                  ClearAboveBottom();
                              }),
                              Qt::QueuedConnection);
}

// Runs right after scrollToEnd is emitted, so the flag drops at once instead of waiting for the
// next scrolled() report.
void SessionPanelController::ClearAboveBottom() {
    if (view_model_ && view_model_->Feed().ViewportAboveBottom())
        view_model_->setViewportAboveBottom(false);
}

// ---- Composer -----------------------------------------------------------------------------------

bool SessionPanelController::inputKey(int key, int modifiers, QQuickItem* input) {
    const int mods = modifiers & kModifierMask;
    // Ctrl must be the only modifier; Ctrl+Shift+V is not taken here.
    if (key == Qt::Key_V && mods == Qt::ControlModifier) {
        if (view_model_ && input && input->window() && QGuiApplication::clipboard()) {
            if (paste(input)) return true;
        }
        return false;
    }
    if (!view_model_) return false;
    SlashCommandList& list = view_model_->SlashCommands();
    // Arrows, Tab and Enter steer the open list only without modifiers, so Shift+Up still reaches
    // the box.
    if (mods == 0 && list.isOpen()) {
        if (IsEnter(key) && list.selectedIsTyped()) {
            // The typed command is the one chosen: Enter sends the draft below.
        } else if (IsEnter(key) || key == Qt::Key_Tab) {
            completeCommand(QVariant(), input);
            return true;
        } else if (key == Qt::Key_Up) {
            list.move(-1);
            return true;
        } else if (key == Qt::Key_Down) {
            list.move(1);
            return true;
        }
    }
    // Enter is used up even when nothing can be sent, so it never adds a line break. Shift+Enter
    // falls through to the box.
    if (IsEnter(key) && mods == 0) {
        if (view_model_->submit()->canExecute()) view_model_->submit()->execute();
        return true;
    }
    return false;
}

bool SessionPanelController::paste(QQuickItem* input) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!view_model_ || !input || !clipboard) return false;
    const QMimeData* data = clipboard->mimeData();
    if (!data) return false;
    // Files win over an image when the clipboard holds both. Web links alone are not files, so
    // they fall through to the image check and then to the box's own text paste.
    if (data->hasUrls()) {
        QList<QUrl> files;
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) files.push_back(url);
        if (!files.isEmpty()) {
            attachUrls(files);
            return true;
        }
    }
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull()) return false;
        auto stream = std::make_shared<QBuffer>();
        stream->open(QIODevice::ReadWrite);
        // Returns true although saving failed: the error has been reported, and false would let
        // the box paste as well.
        if (!image.save(stream.get(), "PNG")) {
            ReportError(TovText::Text(tov_keys::CouldNotReadTheImage));
            return true;
        }
        // Saving leaves the position at the end of the PNG data; reading has to start at its first
        // byte.
        stream->seek(0);
        view_model_->AddFileAsync(std::string(TovText::Get(tov_keys::PastedImageName)), stream,
                                  [self = QPointer<SessionPanelController>(this)](Status added) {
                                      if (self && !added)
                                          self->ReportError(ToQString(added.error().message));
                                  });
        return true;
    }
    return false;
}

void SessionPanelController::attachUrls(const QList<QUrl>& urls) {
    if (!view_model_ || urls.isEmpty()) return;
    // The list is copied into shared storage because the chain outlives this call; each callback
    // keeps it alive for the next step.
    AddStorageItems(std::make_shared<std::vector<QUrl>>(urls.begin(), urls.end()), 0);
}

void SessionPanelController::attachChosen(QObject* dialog) {
    if (dialog == nullptr) return;
    attachUrls(dialog->property("selectedFiles").value<QList<QUrl>>());
}

void SessionPanelController::AddStorageItems(std::shared_ptr<std::vector<QUrl>> urls,
                                             std::size_t next) {
    // Ends the chain: three files run as 0, 1 and 2, and the call with 3 returns here.
    if (!view_model_ || next >= urls->size()) return;
    const QUrl& url = (*urls)[next];
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    const QFileInfo info(path);
    if (info.isDir()) return ReportError(TovText::Text(tov_keys::YouCanAttachFilesNotFolders));
    auto file = std::make_shared<QFile>(path);
    // A file that can't be opened ends the chain as a folder does; the files after it are not
    // tried.
    if (!file->open(QIODevice::ReadOnly)) return ReportError(file->errorString());
    view_model_->AddFileAsync(
        info.fileName().toStdString(), file,
        [self = QPointer<SessionPanelController>(this), urls, next, file](Status added) {
            file->close();
            if (!self) return;
            if (!added) return self->ReportError(ToQString(added.error().message));
            self->AddStorageItems(urls, next + 1);
        });
}

void SessionPanelController::ReportError(const QString& message) {
    if (view_model_) view_model_->attachmentError(message);
}

void SessionPanelController::removeFile(int index) {
    if (view_model_) view_model_->removeAttachment(index);
}

void SessionPanelController::editPending(QObject* card, QQuickItem* from) {
    auto* pending = qobject_cast<PendingCard*>(card);
    if (!pending || !pending->isQueued() || !view_model_ || !from || !from->window()) return;
    QQmlEngine* engine = qmlEngine(from);
    if (!engine) return;
    // The key is copied because saving happens later, when the card may no longer exist.
    const std::string key = pending->Message().key;
    EditPendingDialog::Open(*engine, from->window(), pending->Message(),
                            [vm = QPointer<SessionTabViewModel>(view_model_), key](
                                const QString& text, EditPendingDialog::SaveDone done) {
                                if (!vm) return done(tov::CommandReply::success());
                                vm->EditPendingAsync(key, text.toStdString(), std::move(done));
                            });
}

void SessionPanelController::completeCommand(const QVariant& command, QQuickItem* input) {
    if (!view_model_) return;
    bool completed = false;
    // An invalid variant, which inputKey() passes for Tab and Enter, stands for the list's
    // selected command.
    if (command.isValid()) {
        completed = view_model_->completeCommand(command);
    } else if (const auto& selected = view_model_->SlashCommands().Selected()) {
        completed = view_model_->CompleteCommand(*selected);
    }
    // When nothing was completed, focus and caret stay where they are.
    if (!completed || !input) return;
    input->forceActiveFocus();
    // Puts the caret behind the text the box holds after the completion, ready for further typing.
    input->setProperty("cursorPosition", InputText(input).size());
}

void SessionPanelController::browseCommands(QQuickItem* input) {
    if (!view_model_) return;
    view_model_->SlashCommands().toggleBrowse();
    focusDraft(input);
}

bool SessionPanelController::Invoke(const char* signature, const char* method,
                                    const QVariant& argument) {
    // Looks the method up first, so a view model that lacks it gives a quiet false. The signature
    // must be in Qt's normalized form, without spaces, and name the same method as the second
    // argument.
    if (!view_model_ || view_model_->metaObject()->indexOfMethod(signature) < 0) return false;
    return QMetaObject::invokeMethod(view_model_, method, Q_ARG(QVariant, argument));
}

void SessionPanelController::chooseOption(const QVariant& item) {
    if (item.isValid()) Invoke("choose(QVariant)", "choose", item);
}

void SessionPanelController::chooseHook(const QVariant& option) {
    if (option.isValid()) Invoke("setHook(QVariant)", "setHook", option);
}

void SessionPanelController::setPermissionMode(bool allowAlways) {
    // A property the view model doesn't have reads as an invalid variant and so as false, which
    // refuses the change.
    if (!view_model_ || !view_model_->property("canSetPermissionMode").toBool()) return;
    Invoke("setPermissionMode(QVariant)", "setPermissionMode", allowAlways);
}

// ---- The feed's viewport ------------------------------------------------------------------------

void SessionPanelController::adoptReaderPosition(double offset, double maxOffset) {
    if (!view_model_) return;
    // With a maxOffset of 1000, an offset of 970 counts as the end and 960 does not.
    const bool within = WithinEndSlack(offset, maxOffset);
    view_model_->setViewportAboveBottom(!within);
    // Past this line following has really switched, so the feed is loaded only when the reader
    // comes back to the end, not on each move near it.
    if (within == view_model_->followsTail()) return;
    view_model_->SetFollowsTail(within);
    if (within) view_model_->loadFeed(true);
}

void SessionPanelController::scrollBarPressed() {
    if (!scroll_bar_drag_) {
        scroll_bar_drag_ = true;
        emit scrollBarDragChanged();
    }
    // Stops following for the whole drag, so arriving rows don't pull the handle away from the
    // reader.
    if (view_model_) view_model_->SetFollowsTail(false);
}

void SessionPanelController::scrollBarReleased(double offset, double maxOffset) {
    // A release without a press before it changes nothing.
    if (!scroll_bar_drag_) return;
    scroll_bar_drag_ = false;
    emit scrollBarDragChanged();
    adoptReaderPosition(offset, maxOffset);
}

void SessionPanelController::feedExpanding() {
    if (view_model_) view_model_->SetFollowsTail(false);
}

void SessionPanelController::scrolled(double offset, double maxOffset, double extent,
                                      double viewport) {
    const bool grew = last_extent_ != extent || last_viewport_ != viewport;
    // Stored before the early returns, so growth during a drag or while not following is used up
    // and can't cause a jump on a later report where only the offset moved.
    last_extent_ = extent;
    last_viewport_ = viewport;
    if (!view_model_) return;
    view_model_->setViewportAboveBottom(!WithinEndSlack(offset, maxOffset));
    // If the extent grows by 200 while the viewport sits at 1000, maxOffset becomes 1200 and the
    // viewport is no longer at the end, so it gets pinned again. Within one unit of the end there
    // is nothing to do.
    if (scroll_bar_drag_ || !view_model_->followsTail() || AtEnd(offset, maxOffset)) return;
    // The offset alone moved: that is the reader's own scrolling.
    if (!grew) return;
    emit scrollToEnd();
    ClearAboveBottom();
}

}  // namespace brelk::desktop
