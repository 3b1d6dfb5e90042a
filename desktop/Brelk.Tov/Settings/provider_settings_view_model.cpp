/*
 * Drives a provider settings page: it loads the provider catalogue, holds the open connection or
 * access form, sends commands and exposes the derived texts and lists to Qt views. Reads of the
 * catalogue go through SendShared and Await, so callers can share one request; user actions go
 * through RunAsync, which lets one operation run at a time. Replies feed Apply, which replaces the
 * state and either notifies the view or navigates away from a vanished connection. Navigate is the
 * central reset between pages. Late replies are recognised by comparing request or operation
 * pointers with the ones currently held, so forgetting a pointer is enough to ignore its reply.
 */
#include "provider_settings_view_model.hpp"

#include <QLocale>
#include <QPointer>
#include <algorithm>
#include <map>
#include <span>
#include <utility>

#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "collection_items.hpp"
#include "picker_search.hpp"

namespace brelk::desktop {
namespace {

using TovText::Text;

// An error that is present but empty counts as success, so callers can show the error text without
// checking it for emptiness.
bool HasError(const tov::CommandReply& reply) { return reply.error && !reply.error->empty(); }

// Brings a source list in line with `items`; false when it held an equal sequence already.
template <class T>
bool Replace(std::vector<T>& list, std::vector<T> items) {
    // Callers rebuild the visible lists only on true, so an equal sequence costs one comparison
    // and leaves the views undisturbed.
    if (list == items) return false;
    list = std::move(items);
    return true;
}

// Every exit path of an asynchronous method ends here or hands `done` on, so a waiting caller is
// released even when nothing was sent. An empty function is allowed.
void ProviderSettingsViewModelFinish(const ProviderSettingsViewModel::Done& done) {
    if (done) done();
}

// The category label and rank of a kind: sign-in 0, cloud 1, local 2, custom endpoint 3.
std::pair<QString, std::int32_t> Category(const std::string& kind) {
    if (kind == tov::provider_kind::login) return {Text(tov_keys::AccountSignIn), 0};
    if (kind == tov::provider_kind::local) return {Text(tov_keys::Local), 2};
    if (kind == tov::provider_kind::custom) return {Text(tov_keys::CustomEndpointGroup), 3};
    // The fallback, not a match: any kind string other than the three above lands in the cloud
    // group.
    return {Text(tov_keys::Cloud), 1};
}

}  // namespace

// The operation of RunAsync in flight.
struct ProviderSettingsViewModel::Operation {
    // The object serves twice: its token cancels the request, and its address tells the run's own
    // reply from that of an older run, which RunAsync checks before touching anything.
    common::CancellationToken token;
};

// A request shared by every caller that awaits it.
struct ProviderSettingsViewModel::PendingReply {
    // Empty until the reply arrives, then kept. A caller that awaits an answered request is
    // therefore served at once from here, without a second send.
    std::optional<Result<tov::CommandReply>> reply;
    // Called with the reply; they hold no reference to this request.
    std::vector<std::function<void(const Result<tov::CommandReply>&)>> waiters;
};

// Both lists are created once and later updated in place through CollectionItems::Update, so views
// can keep the same list objects for the model's whole life.
ProviderSettingsViewModel::ProviderSettingsViewModel(SendCancellableCommand send, int mode,
                                                     QObject* parent)
    : QObject(parent),
      send_(std::move(send)),
      mode_(mode),
      rows_(new ObservableList<ModelItem>(this)),
      groups_(new ObservableList<CatalogGroup>(this)) {}

// Only the user operation can be cancelled here. Catalogue and discovery requests carry no usable
// token; their continuations notice through a QPointer that the model is gone.
ProviderSettingsViewModel::~ProviderSettingsViewModel() {
    if (form_) form_->Clear();
    if (operation_) operation_->token.cancel();
}

// Catalogue ------------------------------------------------------------------------------

std::shared_ptr<ProviderSettingsViewModel::PendingReply> ProviderSettingsViewModel::SendShared(
    std::string_view verb) {
    // The reply callback shares ownership of the request, so the request survives
    // ForgetCatalogRequests and its waiters still get called. If the callback runs inside send_,
    // the reply is simply stored and the Await that follows finds it.
    auto pending = std::make_shared<PendingReply>();
    // No cancellation: a later caller may share the request.
    send_(tov::TovCommand::For({}, verb), common::CancellationToken(),
          [pending](Result<tov::CommandReply> reply) {
              pending->reply = std::move(reply);
              // The waiters are moved out after the reply is stored. A waiter that awaits the same
              // request again then takes the immediate path in Await and cannot grow the vector
              // being walked.
              auto waiters = std::move(pending->waiters);
              for (auto& waiter : waiters) waiter(*pending->reply);
          });
    return pending;
}

// Runs `next` with the reply, now or later. `next` takes over the duty to finish `done`; `done` is
// run directly only when the model no longer exists, because `next` holds a raw `this`.
void ProviderSettingsViewModel::Await(const std::shared_ptr<PendingReply>& pending,
                                      std::function<void(const Result<tov::CommandReply>&)> next,
                                      Done done) {
    // Once the model is gone the caller's wait still ends.
    std::function<void(const Result<tov::CommandReply>&)> resume =
        [owner = QPointer<QObject>(this), next = std::move(next),
         done = std::move(done)](const Result<tov::CommandReply>& reply) {
            if (owner)
                next(reply);
            else
                ProviderSettingsViewModelFinish(done);
        };
    if (!pending->reply) return pending->waiters.push_back(std::move(resume));
    // Held here: the continuation may forget the request while it reads the reply.
    const auto held = pending;
    resume(*held->reply);
}

// Repeated calls share one catalogue request, and a successful one stays in pending_catalog_. A
// later call then replays the stored reply, which ends at the pending_discovery_ check in
// CatalogReplied, so nothing is fetched again until ForgetCatalogRequests runs or a failure drops
// the request.
void ProviderSettingsViewModel::LoadCatalogAsync(Done done) {
    if (disposed_) return ProviderSettingsViewModelFinish(done);
    SetCatalogError({});
    if (!pending_catalog_) pending_catalog_ = SendShared(tov::verbs::provider_catalog);
    // The continuations name their requests by address: a request is alive while its reply is
    // handled.
    const PendingReply* request = pending_catalog_.get();
    Await(
        pending_catalog_,
        [this, request, done](const Result<tov::CommandReply>& reply) {
            CatalogReplied(request, reply, done);
        },
        done);
}

// First half of a load: stores the catalogue and starts discovery. The caller whose continuation
// starts discovery has its `done` held until discovery answers; callers that find discovery
// already started are finished straight away.
void ProviderSettingsViewModel::CatalogReplied(const PendingReply* request,
                                               const Result<tov::CommandReply>& read, Done done) {
    // The request was forgotten or replaced while in flight, so its reply must not overwrite newer
    // data. The caller is still released.
    if (request != pending_catalog_.get()) return ProviderSettingsViewModelFinish(done);
    const std::optional<QString> error = !read ? std::optional(ProviderText(read.error().message))
                                         : HasError(*read)
                                             ? std::optional(ProviderText(*read->error))
                                             : std::nullopt;
    if (error) {
        // Dropping the failed request lets the next load send a new one; if it were kept, the
        // stored error would be replayed on each load. `read` stays valid because the request is
        // held elsewhere while its reply is handled.
        pending_catalog_.reset();
        SetCatalogError(*error);
        return ProviderSettingsViewModelFinish(done);
    }
    if (!read->catalog) {
        // Neither a catalogue nor an error: forget the request, so that the next load asks again.
        pending_catalog_.reset();
        return ProviderSettingsViewModelFinish(done);
    }
    if (pending_discovery_) return ProviderSettingsViewModelFinish(done);

    catalogue_ = *read->catalog;
    // Apply may return early for an old or equal revision and then notifies nobody, hence the
    // separate NotifyView below, which makes the new catalogue visible in either case.
    if (read->connections) Apply(*read->connections);
    SetSearching(true);
    NotifyView();

    // The pointer has to be stored before Await, since an answer that is already there runs
    // DiscoveryReplied at once and that method compares against pending_discovery_.
    pending_discovery_ = SendShared(tov::verbs::provider_discover);
    const PendingReply* discovery = pending_discovery_.get();
    Await(
        pending_discovery_,
        [this, request, discovery, catalogue = catalogue_,
         done](const Result<tov::CommandReply>& reply) {
            DiscoveryReplied(request, discovery, catalogue, reply);
            ProviderSettingsViewModelFinish(done);
        },
        done);
}

// Second half of a load: overlays the discovered entries on the catalogue captured when discovery
// began. Entries are matched by preset, the catalogue's order is kept, and a discovered preset
// absent from the catalogue is not added.
void ProviderSettingsViewModel::DiscoveryReplied(const PendingReply* catalog,
                                                 const PendingReply* discovery,
                                                 std::vector<tov::ProviderKind> catalogue,
                                                 const Result<tov::CommandReply>& read) {
    // Both requests must still be the current ones. After a forget the searching flag is not
    // cleared here, so whoever forgets the requests has to call SetSearching(false) as well.
    if (catalog != pending_catalog_.get() || discovery != pending_discovery_.get()) return;
    SetSearching(false);
    const std::optional<QString> error = !read ? std::optional(ProviderText(read.error().message))
                                         : HasError(*read)
                                             ? std::optional(ProviderText(*read->error))
                                             : std::nullopt;
    if (error) {
        // Both requests are dropped, not just discovery, because CatalogReplied is what starts
        // discovery: the next load has to pass through it with pending_discovery_ empty.
        ForgetCatalogRequests();
        SetCatalogError(*error);
        return;
    }
    if (!read->catalog) return;
    // The map points into the reply, which outlives this call. With duplicate presets, emplace
    // keeps the first one.
    std::map<std::string, const tov::ProviderKind*> found;
    for (const auto& kind : *read->catalog) found.emplace(kind.preset, &kind);
    for (auto& kind : catalogue) {
        if (const auto it = found.find(kind.preset); it != found.end()) kind = *it->second;
    }
    catalogue_ = std::move(catalogue);
    CatalogChanged();
}

void ProviderSettingsViewModel::ForgetCatalogRequests() {
    pending_catalog_.reset();
    pending_discovery_.reset();
}

// State and navigation --------------------------------------------------------------------

void ProviderSettingsViewModel::Apply(const tov::ProviderState& next) {
    if (disposed_) return;
    // Replies can arrive out of order, so an older revision is dropped. With revision 7 held, 6 is
    // ignored, 7 with the same number of connections is ignored too, and 7 with a different number
    // or 8 is taken.
    if (next.revision < state_.revision) return;
    if (next.revision == state_.revision && next.connections.size() == state_.connections.size())
        return;
    state_ = next;
    // The comparison holds for a known count of 0 only; an unknown count is an empty optional and
    // leaves the message alone.
    if (message_ == Text(tov_keys::ModelListReceived) && ListedCount() == 0) SetMessage({});
    // On the catalogue page, or while the open connection still exists, a refresh is enough. If
    // the connection has vanished from the new state, the page falls back to the catalogue, which
    // also discards its form and cancels the running operation.
    if (!current_ || state_.find(*current_))
        NotifyView();
    else
        Navigate(std::nullopt, nullptr);
}

// Switches page and resets everything tied to the old one: operation, form, confirmation, typed
// model, message and filters. An empty id with no form is the catalogue, an id alone is that
// connection, and a form is shown for a new or an existing connection. Both arguments are taken by
// value, so callers may pass current_ or an id from state_.
void ProviderSettingsViewModel::Navigate(std::optional<std::string> connectionId,
                                         std::unique_ptr<ProviderAccessForm> form) {
    Cancel();
    // A typed key never outlives its form.
    if (form_) {
        form_->Clear();
        // Deletion is deferred to the event loop because the call may come from a handler of the
        // form itself, and views may still be bound to it until formChanged is emitted.
        form_->deleteLater();
        form_ = nullptr;
    }
    current_ = std::move(connectionId);
    if (form) {
        // The Qt parent takes over ownership from the unique_ptr, so setParent comes before
        // release.
        form->setParent(this);
        form_ = form.release();
    }
    setCanSaveUnchecked(false);
    setConfirm(false);
    new_model_.clear();
    SetMessage({});
    setSearch({});
    setQuery({});
    setOnlyMarked(false);
    NotifyView();
}

void ProviderSettingsViewModel::navigate(const QString& connectionId) {
    Navigate(connectionId.isEmpty() ? std::nullopt : std::optional(connectionId.toStdString()),
             nullptr);
}

void ProviderSettingsViewModel::Back() {
    // From the form of an existing connection this returns to that connection; from a form without
    // a connection id, or from a connection page, it returns to the catalogue. The argument is
    // read before Navigate clears the form.
    Navigate(form_ ? form_->ConnectionId() : std::nullopt, nullptr);
}

// Resetting operation_ is what makes RunAsync ignore the late reply, whether or not the sender
// honours the token. The message is cleared only if something was running, so an idle cancel keeps
// the text on screen.
void ProviderSettingsViewModel::Cancel() {
    if (operation_) {
        operation_->token.cancel();
        SetMessage({});
    }
    operation_.reset();
    emit busyChanged();
}

void ProviderSettingsViewModel::Pick(const tov::ProviderKind& kind) {
    // A preset that already has a connection opens that connection instead of a second form.
    // Custom endpoints skip the lookup, since several may share one preset.
    if (kind.kind != tov::provider_kind::custom) {
        const auto it =
            std::ranges::find(state_.connections, kind.preset,
                              [](const tov::ProviderConnection& c) { return c.access.preset; });
        if (it != state_.connections.end()) return Navigate(it->id, nullptr);
    }
    Navigate(std::nullopt,
             std::make_unique<ProviderAccessForm>(kind, nullptr, mode_, state_.plain_key_storage));
}

void ProviderSettingsViewModel::QuickAsync(const tov::ProviderKind& kind, Done done) {
    Pick(kind);
    // Pick leaves form_ empty when it opened an existing connection, and then there is nothing to
    // check. A form whose required parameter is still blank also stays open for the user instead
    // of being submitted.
    if (form_ && (!form_->hasParameter() || !form_->parameter().isEmpty()))
        SubmitAsync(tov::verbs::provider_check, std::move(done));
    else
        ProviderSettingsViewModelFinish(done);
}

void ProviderSettingsViewModel::Edit() {
    const tov::ProviderConnection* connection = CurrentConnection();
    if (!connection) return;
    // The kind comes from the catalogue, so editing does nothing until the catalogue holds this
    // connection's preset.
    const tov::ProviderKind* kind = KindOf(connection->access.preset);
    if (!kind) return;
    Navigate(current_, std::make_unique<ProviderAccessForm>(*kind, connection, mode_,
                                                            state_.plain_key_storage));
}

// Operations ------------------------------------------------------------------------------

tov::TovCommand ProviderSettingsViewModel::Command(std::string_view verb) const {
    // Commands carry the access version of the open connection alongside its id. On the catalogue
    // page the connection is left empty and the version is not set.
    auto command = tov::TovCommand::For({}, verb);
    command.connection = current_;
    if (const tov::ProviderConnection* connection = CurrentConnection())
        command.access_version = connection->access_version;
    return command;
}

// Runs one command. If another is in flight or the model is disposed, the new command is dropped,
// not queued, and `done` runs at once. On a reply the order is: apply the new connections, run
// `success`, clear the busy state, run `done`; a failure skips the first two.
void ProviderSettingsViewModel::RunAsync(tov::TovCommand command, Success success, Done done) {
    if (operation_ || disposed_) return ProviderSettingsViewModelFinish(done);
    auto operation = std::make_shared<Operation>();
    operation_ = operation;
    emit busyChanged();
    setCanSaveUnchecked(false);
    const std::string verb = command.action;
    if (verb == tov::verbs::provider_login)
        SetMessage(Text(tov_keys::WaitingForBrowserSignIn));
    else if (verb == tov::verbs::provider_check || verb == tov::verbs::provider_refresh)
        SetMessage(Text(tov_keys::CheckingAccessAndFetchingTheModel));
    else
        SetMessage({});

    auto replied = [this, operation, verb,
                    success = std::move(success)](Result<tov::CommandReply> read) {
        // Cancel or Navigate has let go of this run, so neither its result nor its error may reach
        // the page. `done` is still called by `finished`.
        if (operation_ != operation) return;
        std::optional<QString> error;
        if (!read)
            error = ProviderText(read.error().message);
        else if (HasError(*read))
            error = ProviderText(*read->error);
        if (error) {
            // Saving without a successful check is offered only when a form that is not a login is
            // open and a reply arrived with an outcome. A failed send has no reply, so it never
            // enables this.
            setCanSaveUnchecked(form_ && !isLogin() && read && read->outcome);
            SetMessage(verb == tov::verbs::provider_refresh
                           ? Text(tov_keys::RefreshFailed) + *error +
                                 Text(tov_keys::PreviousListHint)
                           : *error);
            return;
        }
        SetMessage({});
        // Apply may navigate and thereby release the operation; `success` still runs, because the
        // ownership check was made on entry.
        if (read->connections) Apply(*read->connections);
        if (success) success(*read);
    };
    auto finished = [this, operation, replied = std::move(replied),
                     done](Result<tov::CommandReply> read) mutable {
        replied(std::move(read));
        // `success` often navigates, which has already reset operation_ and signalled it. Without
        // the comparison, a newer operation started in the meantime would be cleared here.
        if (operation_ == operation) {
            operation_.reset();
            emit busyChanged();
        }
        ProviderSettingsViewModelFinish(done);
    };
    // A reply after the model is gone finds nothing to change; a cancelled one is dropped above.
    send_(command, operation->token,
          [self = QPointer<QObject>(this), finished = std::move(finished),
           done](Result<tov::CommandReply> read) mutable {
              if (self)
                  finished(std::move(read));
              else
                  ProviderSettingsViewModelFinish(done);
          });
}

void ProviderSettingsViewModel::VerifyAsync(Done done) {
    // Without a form this picks the check verb, and SubmitAsync then ends the call without
    // sending.
    SubmitAsync(form_ && form_->login() ? tov::verbs::provider_login : tov::verbs::provider_check,
                std::move(done));
}

void ProviderSettingsViewModel::SubmitAsync(std::string_view verb, Done done) {
    if (!form_) return ProviderSettingsViewModelFinish(done);
    auto command = tov::TovCommand::For({}, verb);
    // Id and version come from the form, not from Command, so they belong to the access data the
    // user was editing.
    command.connection = form_->ConnectionId();
    command.access_version = form_->AccessVersion();
    command.access = form_->Read();
    // A blank key field leaves `secret` unset, which differs from sending an empty key. The
    // trimming is for the test alone; the text is sent as typed.
    if (!form_->secret().trimmed().isEmpty())
        command.secret = tov::SecretText(form_->secret().toStdString());
    RunAsync(
        std::move(command),
        [this, verb = std::string(verb)](const tov::CommandReply& reply) {
            if (!reply.id) return;
            // Navigate clears the message, so ListReceived has to come after it. A save fetches no
            // list and therefore announces none.
            Navigate(*reply.id, nullptr);
            if (verb != tov::verbs::provider_save) ListReceived();
        },
        std::move(done));
}

void ProviderSettingsViewModel::RefreshAsync(Done done) {
    RunAsync(
        Command(tov::verbs::provider_refresh), [this](const tov::CommandReply&) { ListReceived(); },
        std::move(done));
}

void ProviderSettingsViewModel::DisconnectAsync(Done done) {
    RunAsync(
        Command(tov::verbs::provider_drop),
        [this](const tov::CommandReply&) { Navigate(std::nullopt, nullptr); },
        [this, owner = QPointer<QObject>(this), done] {
            // Runs after failure too, hence the showCatalog() test: the reload follows only if the
            // page really is the catalogue. `owner` is tested first because the other conditions
            // read through `this`.
            if (!owner || !showCatalog() || disposed_) return ProviderSettingsViewModelFinish(done);
            // Read the catalogue and the found list anew.
            ForgetCatalogRequests();
            // The forgotten discovery reply will return before it clears this flag, so the flag is
            // cleared by hand.
            SetSearching(false);
            LoadCatalogAsync(done);
        });
}

void ProviderSettingsViewModel::AddAsync(Done done) {
    auto command = Command(tov::verbs::provider_add_model);
    command.text = new_model_.toStdString();
    RunAsync(
        std::move(command),
        [this](const tov::CommandReply&) {
            // Cleared on success only; after a failure the typed name stays for another try.
            new_model_.clear();
            emit newModelChanged();
        },
        std::move(done));
}

void ProviderSettingsViewModel::ModelAsync(const ModelItem& item, std::string_view verb,
                                           std::optional<std::int32_t> context, Done done) {
    auto command = Command(verb);
    // The row's own connection replaces the open one set by Command. The mark is sent as the
    // wanted value, the opposite of the row's current one: an unmarked model sends true.
    command.connection = item.Connection;
    command.text = item.Model.id;
    command.marked = !item.Model.marked;
    command.context = context;
    RunAsync(std::move(command), {}, std::move(done));
}

// Empty text removes the size. Otherwise a positive integer is required: " 8192 " gives 8192,
// while "0", "-5", text made of blanks alone, a number beyond the int range and, in an English
// locale, "8,192" are refused with a message and nothing is sent.
void ProviderSettingsViewModel::ContextAsync(const ModelItem& item, const QString& text,
                                             Done done) {
    std::optional<std::int32_t> size;
    if (!text.isEmpty()) {
        // A signed integer of the interface culture, white space around it allowed.
        QLocale locale;
        locale.setNumberOptions(locale.numberOptions() | QLocale::RejectGroupSeparator);
        bool ok = false;
        const int value = locale.toInt(text.trimmed(), &ok);
        if (!ok || value <= 0) {
            SetMessage(Text(tov_keys::ContextSizeMustBeAPositive));
            return ProviderSettingsViewModelFinish(done);
        }
        size = value;
    }
    // An unchanged value sends nothing; this includes empty text for a model that has no size set.
    if (size == item.Model.context) return ProviderSettingsViewModelFinish(done);
    ModelAsync(item, tov::verbs::provider_context, size, std::move(done));
}

// Shuts the model down while the object still exists. Forgetting the requests and cancelling the
// operation turn late replies into no-ops, and disposed_ then blocks new loads, commands and state
// changes. The visible lists are emptied, since views may still be attached.
void ProviderSettingsViewModel::Dispose() {
    if (form_) form_->Clear();
    ForgetCatalogRequests();
    SetSearching(false);
    Cancel();
    disposed_ = true;
    model_source_.clear();
    catalog_source_.clear();
    CollectionItems::Update(*rows_, std::span<const ModelItem>());
    CollectionItems::Update(*groups_, std::span<const CatalogGroup>());
}

// View ------------------------------------------------------------------------------------

void ProviderSettingsViewModel::NotifyView() {
    std::vector<ModelItem> models;
    if (const tov::ProviderConnection* connection = CurrentConnection()) {
        const auto& choice = state_.default_choice;
        for (const auto& model : connection->models) {
            // Model ids may repeat across connections, so the default needs both the connection
            // and the model to match.
            const bool isDefault =
                choice && choice->connection == connection->id && choice->model == model.id;
            models.push_back(ModelItem{model, connection->id, isDefault});
        }
    }
    if (Replace(model_source_, std::move(models))) RebuildRows();
    CatalogChanged();

    emit formChanged();
    emit currentChanged();
    emit connectionsChanged();
    emit showAccessChanged();
    emit showModelsChanged();
    emit showCatalogChanged();
    emit titleChanged();
    emit stepLabelChanged();
    emit accessStepChanged();
    emit isLoginChanged();
    emit disconnectLabelChanged();
    emit confirmTextChanged();
    emit editLabelChanged();
    emit listHintChanged();
    emit accessOkChanged();
    emit accessRejectedChanged();
    emit accessUnverifiedChanged();
    emit accessAddressChanged();
    emit accessStatusChanged();
    emit showQuotaChanged();
    emit showPlanUsageChanged();
    emit quotaSummaryChanged();
    emit verifyLabelChanged();
    emit offerEditChanged();
    emit noMarksChanged();
    emit countLabelChanged();
    emit newModelChanged();
}

// Also needed after a change of connections, not just of the catalogue, because the labels and the
// found list depend on which presets are connected.
void ProviderSettingsViewModel::CatalogChanged() {
    emit foundChanged();
    std::vector<CatalogItem> items;
    items.reserve(catalogue_.size());
    for (const auto& kind : catalogue_) items.push_back(CatalogEntry(kind));
    if (Replace(catalog_source_, std::move(items))) RebuildGroups();
}

CatalogItem ProviderSettingsViewModel::CatalogEntry(const tov::ProviderKind& kind) const {
    if (kind.kind == tov::provider_kind::custom)
        return {kind, std::string(TovText::Get(tov_keys::CustomOpenAICompatibleEndpoint))};
    // The tick is part of the label, so connecting "openai" turns the entry into "✓ openai". That
    // makes the source list differ and triggers RebuildGroups.
    return {kind, HasConnection(kind.preset) ? "✓ " + kind.preset : kind.preset};
}

void ProviderSettingsViewModel::RebuildRows() {
    const QString query = query_.trimmed();
    std::vector<ModelItem> visible;
    for (const auto& row : model_source_) {
        if (only_marked_ && !row.Model.marked) continue;
        const QString id = ProviderText(row.Model.id);
        // The query is matched against id and label, so a model can be found by either one. Source
        // order is kept.
        if (PickerSearch::Matches(query, id, ProviderText(row.Model.label())))
            visible.push_back(row);
    }
    CollectionItems::Update(*rows_, std::span<const ModelItem>(visible));
}

void ProviderSettingsViewModel::RebuildGroups() {
    const QString search = search_.trimmed();
    // The map sorts the groups by rank and creates a group on its first match, so a category
    // without matches does not appear. Items keep catalogue order within a group.
    std::map<std::int32_t, std::pair<QString, std::vector<CatalogItem>>> byRank;
    for (const auto& item : catalog_source_) {
        if (!PickerSearch::Matches(search, item.label(), ProviderText(item.Kind.preset))) continue;
        auto [label, rank] = Category(item.Kind.kind);
        auto& group = byRank[rank];
        group.first = label;
        group.second.push_back(item);
    }
    std::vector<CatalogGroup> groups;
    for (auto& [rank, group] : byRank) {
        CatalogGroup next{group.first.toStdString(), nullptr, rank};
        // An unchanged group keeps its items array, and with it its identity.
        const auto& shown = groups_->items();
        // Compares contents, not pointers, against the groups now shown; groups_ is not changed
        // until the final Update, so the reference stays valid through the loop.
        const auto same = std::find_if(shown.begin(), shown.end(), [&](const CatalogGroup& old) {
            return old.Rank == rank && old.Title == next.Title && old.Items &&
                   *old.Items == group.second;
        });
        next.Items =
            same != shown.end()
                ? same->Items
                : std::make_shared<const std::vector<CatalogItem>>(std::move(group.second));
        groups.push_back(std::move(next));
    }
    CollectionItems::Update(*groups_, std::span<const CatalogGroup>(groups));
}

void ProviderSettingsViewModel::ListReceived() {
    SetMessage(ListedCount() == 0 ? QString() : Text(tov_keys::ModelListReceived));
}

void ProviderSettingsViewModel::SetMessage(const QString& message) {
    if (message_ == message) return;
    message_ = message;
    emit messageChanged();
}

void ProviderSettingsViewModel::SetSearching(bool searching) {
    if (searching_ == searching) return;
    searching_ = searching;
    emit searchingChanged();
}

void ProviderSettingsViewModel::SetCatalogError(const QString& error) {
    if (catalog_error_ == error) return;
    catalog_error_ = error;
    emit catalogErrorChanged();
}

void ProviderSettingsViewModel::setSearch(const QString& search) {
    if (search_ != search) {
        search_ = search;
        emit searchChanged();
        RebuildGroups();
    }
    // Sent even for an unchanged text. Found() returns nothing while a search is active, so the
    // list depends on search_ as well as on the catalogue.
    emit foundChanged();
}

void ProviderSettingsViewModel::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    emit queryChanged();
    RebuildRows();
}

void ProviderSettingsViewModel::setOnlyMarked(bool only) {
    if (only_marked_ == only) return;
    only_marked_ = only;
    emit onlyMarkedChanged();
    RebuildRows();
}

void ProviderSettingsViewModel::setCanSaveUnchecked(bool value) {
    if (can_save_unchecked_ != value) {
        can_save_unchecked_ = value;
        emit canSaveUncheckedChanged();
    }
    // Sent even when the flag stays the same, because verifyLabel also depends on isLogin().
    emit verifyLabelChanged();
}

void ProviderSettingsViewModel::setConfirm(bool confirm) {
    if (confirm_ == confirm) return;
    confirm_ = confirm;
    emit confirmChanged();
}

// Derived values --------------------------------------------------------------------------

const tov::ProviderConnection* ProviderSettingsViewModel::CurrentConnection() const {
    // The pointer leads into state_ and is valid until Apply assigns a new state, so it must not
    // be kept across replies.
    return current_ ? state_.find(*current_) : nullptr;
}

bool ProviderSettingsViewModel::HasStatus(const char* status) const {
    const tov::ProviderConnection* connection = CurrentConnection();
    return connection && connection->status == status;
}

bool ProviderSettingsViewModel::HasConnection(const std::string& preset) const {
    return std::ranges::any_of(state_.connections, [&](const tov::ProviderConnection& c) {
        return c.access.preset == preset;
    });
}

const tov::ProviderKind* ProviderSettingsViewModel::KindOf(const std::string& preset) const {
    const auto it = std::ranges::find(catalogue_, preset, &tov::ProviderKind::preset);
    return it != catalogue_.end() ? &*it : nullptr;
}

// Tells a known empty list (0) from a list never retrieved (empty optional). A count reported by
// the connection wins. Otherwise status "ok" or one model not entered by hand proves a retrieval,
// and the models neither manual nor missing are counted: three fetched, one of them missing, plus
// one manual give 2. An unverified connection with manual models alone gives no count.
std::optional<std::int32_t> ProviderSettingsViewModel::ListedCount() const {
    const tov::ProviderConnection* c = CurrentConnection();
    if (!c) return std::nullopt;
    if (c->listed_count) return c->listed_count;
    const bool listed = c->status == "ok" ||
                        std::ranges::any_of(c->models, [](const auto& m) { return !m.manual; });
    if (!listed) return std::nullopt;
    return static_cast<std::int32_t>(
        std::ranges::count_if(c->models, [](const auto& m) { return !m.manual && !m.missing; }));
}

std::vector<ConnectionItem> ProviderSettingsViewModel::ConnectionItems() const {
    std::vector<ConnectionItem> items;
    items.reserve(state_.connections.size());
    for (const auto& connection : state_.connections)
        items.push_back({connection, current_ && connection.id == *current_});
    return items;
}

QVariantList ProviderSettingsViewModel::connections() const {
    QVariantList list;
    for (auto& item : ConnectionItems()) list.append(QVariant::fromValue(std::move(item)));
    return list;
}

std::vector<tov::ProviderKind> ProviderSettingsViewModel::Found() const {
    std::vector<tov::ProviderKind> found;
    // The suggestions give way to the search results while text is typed. Otherwise a kind appears
    // when discovery reported something non-empty for it and it has no connection yet.
    if (!search_.isEmpty()) return found;
    for (const auto& kind : catalogue_) {
        if (kind.found && !kind.found->empty() && !HasConnection(kind.preset))
            found.push_back(kind);
    }
    return found;
}

QVariantList ProviderSettingsViewModel::found() const {
    QVariantList list;
    for (auto& kind : Found()) list.append(QVariant::fromValue(ProviderKindItem{std::move(kind)}));
    return list;
}

bool ProviderSettingsViewModel::showModels() const {
    return !form_ && CurrentConnection() != nullptr;
}

QString ProviderSettingsViewModel::title() const {
    const tov::ProviderConnection* c = CurrentConnection();
    return c ? ProviderText(c->access.name) : QString();
}

QString ProviderSettingsViewModel::stepLabel() const {
    return showCatalog() ? Text(tov_keys::ProviderStep) : Text(tov_keys::CompletedProviderStep);
}

QString ProviderSettingsViewModel::accessStep() const {
    return showModels() ? Text(tov_keys::CompletedAccessStep) : Text(tov_keys::AccessStep);
}

QString ProviderSettingsViewModel::modelsStep() const {
    const tov::ProviderConnection* c = CurrentConnection();
    const bool chosen = c != nullptr && std::ranges::any_of(c->models, &tov::ProviderModel::marked);
    return showModels() && chosen ? Text(tov_keys::CompletedModelsStep)
                                  : Text(tov_keys::ModelsStep);
}

QString ProviderSettingsViewModel::verifyLabel() const {
    // Retry comes before the login check, because the flag is set after a failed attempt on the
    // form.
    if (can_save_unchecked_) return Text(tov_keys::Retry);
    return isLogin() ? Text(tov_keys::SignInWithChatGPT) : Text(tov_keys::VerifyAndConnect);
}

// An open form decides by itself. Without one the kind is looked up in the catalogue, so a login
// connection reads as false until the catalogue has loaded; the labels built on this follow suit.
bool ProviderSettingsViewModel::isLogin() const {
    if (form_) return form_->login();
    const tov::ProviderConnection* c = CurrentConnection();
    if (!c) return false;
    const tov::ProviderKind* kind = KindOf(c->access.preset);
    return kind && kind->kind == tov::provider_kind::login;
}

std::optional<QString> ProviderSettingsViewModel::AccessAddress() const {
    if (!accessOk()) return std::nullopt;
    // Dereferenced without a check, so accessOk() must stay false whenever no connection is open.
    // showQuota and showPlanUsage rely on the same rule.
    const auto& address = CurrentConnection()->access.address;
    return address ? std::optional(ProviderText(*address)) : std::nullopt;
}

QString ProviderSettingsViewModel::accessStatus() const {
    const tov::ProviderConnection* c = CurrentConnection();
    if (!c) return {};
    if (c->status == "error")
        return isLogin() ? Text(tov_keys::SignInRejectedByProvider)
                         : Text(tov_keys::KeyRejectedByProvider);
    if (c->status == "unverified") return Text(tov_keys::Unverified);
    if (c->status != "ok") return {};
    // The order of the remaining tests matters: login first, then an address, then an environment
    // key. A connection with both an address and an environment key reports the responding server.
    if (isLogin()) return Text(tov_keys::SignedInToChatGPT);
    if (AccessAddress()) return Text(tov_keys::ServerIsResponding);
    if (c->access.use_environment) {
        const tov::ProviderKind* kind = KindOf(c->access.preset);
        return Text(tov_keys::KeyFromEnvironment) +
               (kind && kind->environment_key ? ProviderText(*kind->environment_key) : QString());
    }
    return Text(tov_keys::KeySaved);
}

QString ProviderSettingsViewModel::editLabel() const {
    const tov::ProviderConnection* c = CurrentConnection();
    if (!c || c->status != "ok") return Text(tov_keys::Fix);
    // Tested before the address, since a custom connection that has one should offer editing the
    // whole connection, not just its address.
    if (c->access.preset == "custom") return Text(tov_keys::EditConnection);
    if (c->access.address) return Text(tov_keys::EditAddress);
    return Text(tov_keys::ReplaceKey);
}

bool ProviderSettingsViewModel::offerEdit() const { return !(isLogin() && HasStatus("ok")); }

QString ProviderSettingsViewModel::disconnectLabel() const {
    return isLogin() ? Text(tov_keys::SignOut) : Text(tov_keys::Disconnect);
}

QString ProviderSettingsViewModel::confirmText() const {
    if (isLogin()) return Text(tov_keys::SignOutConfirmation);
    const tov::ProviderConnection* c = CurrentConnection();
    // An environment key is tested before a stored one, so a connection with both gets the
    // environment wording.
    if (c && c->access.use_environment) return Text(tov_keys::DisconnectEnvironmentConfirmation);
    if (c && c->key_slot) return Text(tov_keys::DisconnectDeleteKeyConfirmation);
    return Text(tov_keys::DisconnectConfirmation);
}

bool ProviderSettingsViewModel::showQuota() const {
    return accessOk() && CurrentConnection()->access.preset == "openai";
}

bool ProviderSettingsViewModel::showPlanUsage() const {
    return accessOk() && CurrentConnection()->access.preset == "codex";
}

QString ProviderSettingsViewModel::quotaSummary() const {
    QStringList parts;
    const tov::ProviderConnection* c = CurrentConnection();
    if (c && c->quota) {
        if (const auto& requests = c->quota->requests)
            parts << TovText::Format(tov_keys::RequestQuota, requests->used, requests->limit);
        if (const auto& tokens = c->quota->tokens)
            parts << TovText::Format(tov_keys::TokenQuota, tokens->used, tokens->limit);
    }
    // A quota object without requests or tokens reads the same as no quota at all. With both
    // present the two parts are joined by "; ".
    if (parts.isEmpty()) return Text(tov_keys::TheProviderDidNotReportRequest);
    return Text(tov_keys::UsageAtRefresh) + parts.join(u"; ");
}

QString ProviderSettingsViewModel::countLabel() const {
    const tov::ProviderConnection* c = CurrentConnection();
    const auto listed = ListedCount();
    // The total covers all models, manual and missing ones included, so it can exceed
    // ListedCount(): two listed plus one manual, one of them marked, shows 1 of 3. Models without
    // a retrieved list get their own text, and a known count of 0 is left to listHint.
    if (c && listed && *listed > 0) {
        const auto marked = std::ranges::count_if(c->models, &tov::ProviderModel::marked);
        return TovText::Format(tov_keys::SelectedOfTotal, static_cast<std::int64_t>(marked),
                               static_cast<std::int64_t>(c->models.size()));
    }
    if (c && !listed && !c->models.empty()) return Text(tov_keys::ListNotRetrieved);
    return {};
}

QString ProviderSettingsViewModel::listHint() const {
    const tov::ProviderConnection* c = CurrentConnection();
    if (ListedCount() == 0) return Text(tov_keys::EmptyModelListHint);
    if (c && c->models.empty()) return Text(tov_keys::NoModelListHint);
    return {};
}

bool ProviderSettingsViewModel::noMarks() const {
    const tov::ProviderConnection* c = CurrentConnection();
    // A list known to be empty has its own hint, so it does not also ask for marks. With an
    // unknown count and no models the result is true, as none_of holds for an empty range.
    if (!c || ListedCount() == 0) return false;
    return std::ranges::none_of(c->models, &tov::ProviderModel::marked);
}

void ProviderSettingsViewModel::setForm(ProviderAccessForm* form) {
    if (form == form_) return;
    if (form_) {
        form_->Clear();
        // An old form is deleted only while it is still this model's child; one that was given
        // another parent belongs to that parent. Unlike Navigate, this neither cancels the
        // operation nor changes the open connection.
        if (form_->parent() == this) form_->deleteLater();
    }
    form_ = form;
    if (form_) form_->setParent(this);
    emit formChanged();
    emit showAccessChanged();
}

}  // namespace brelk::desktop
