#pragma once

// The providers page of the settings: a three-step wizard over the host's provider verbs.
// Step 1 lists the catalogue of provider kinds (grouped, searchable) and the kinds found on
// this computer; step 2 is an access form for a new connection or for editing one; step 3
// shows one connection with its status, quota and model list. The step is never stored: it
// follows from the open form and the current connection.
//
//     ProviderSettingsViewModel providers(send, paths.Mode());
//     providers.LoadCatalogAsync();                  // when the settings tab opens
//     providers.Apply(*snapshot.providers);          // with every project snapshot
//     providers.Pick(kind); form->setSecret(key); providers.VerifyAsync();
//
// Nothing here keeps connection data beyond the latest provider state: the host checks keys,
// lists models and stores everything. One state-changing verb runs at a time; a request made
// meanwhile is dropped, and the reply of a cancelled or superseded request changes nothing.
// Interface thread only: the send function answers there.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "observable_list.hpp"
#include "provider_access_form.hpp"
#include "provider_items.hpp"
#include "send_command.hpp"

namespace brelk::desktop {

class ProviderSettingsViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList connections READ connections NOTIFY connectionsChanged FINAL)
    Q_PROPERTY(QString current READ current NOTIFY currentChanged FINAL)
    Q_PROPERTY(
        brelk::desktop::ProviderAccessForm* form READ form WRITE setForm NOTIFY formChanged FINAL)
    Q_PROPERTY(bool showAccess READ showAccess NOTIFY showAccessChanged FINAL)
    Q_PROPERTY(bool showModels READ showModels NOTIFY showModelsChanged FINAL)
    Q_PROPERTY(bool showCatalog READ showCatalog NOTIFY showCatalogChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)
    Q_PROPERTY(QString stepLabel READ stepLabel NOTIFY stepLabelChanged FINAL)
    Q_PROPERTY(QString accessStep READ accessStep NOTIFY accessStepChanged FINAL)
    // "3 Models", checked once a model of the connection shown is marked for use.
    Q_PROPERTY(QString modelsStep READ modelsStep NOTIFY accessStepChanged FINAL)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* groups READ groups CONSTANT FINAL)
    Q_PROPERTY(QVariantList found READ found NOTIFY foundChanged FINAL)
    Q_PROPERTY(bool searching READ searching WRITE SetSearching NOTIFY searchingChanged FINAL)
    Q_PROPERTY(QString catalogError READ catalogError WRITE SetCatalogError NOTIFY
                   catalogErrorChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString message READ message WRITE SetMessage NOTIFY messageChanged FINAL)
    Q_PROPERTY(bool canSaveUnchecked READ canSaveUnchecked WRITE setCanSaveUnchecked NOTIFY
                   canSaveUncheckedChanged FINAL)
    Q_PROPERTY(QString verifyLabel READ verifyLabel NOTIFY verifyLabelChanged FINAL)
    Q_PROPERTY(bool isLogin READ isLogin NOTIFY isLoginChanged FINAL)
    Q_PROPERTY(bool accessOk READ accessOk NOTIFY accessOkChanged FINAL)
    Q_PROPERTY(bool accessRejected READ accessRejected NOTIFY accessRejectedChanged FINAL)
    Q_PROPERTY(bool accessUnverified READ accessUnverified NOTIFY accessUnverifiedChanged FINAL)
    Q_PROPERTY(QString accessAddress READ accessAddressText NOTIFY accessAddressChanged FINAL)
    Q_PROPERTY(QString accessStatus READ accessStatus NOTIFY accessStatusChanged FINAL)
    Q_PROPERTY(QString editLabel READ editLabel NOTIFY editLabelChanged FINAL)
    Q_PROPERTY(bool offerEdit READ offerEdit NOTIFY offerEditChanged FINAL)
    Q_PROPERTY(QString disconnectLabel READ disconnectLabel NOTIFY disconnectLabelChanged FINAL)
    Q_PROPERTY(bool confirm READ confirm WRITE setConfirm NOTIFY confirmChanged FINAL)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmTextChanged FINAL)
    Q_PROPERTY(bool showQuota READ showQuota NOTIFY showQuotaChanged FINAL)
    Q_PROPERTY(bool showPlanUsage READ showPlanUsage NOTIFY showPlanUsageChanged FINAL)
    Q_PROPERTY(QString quotaSummary READ quotaSummary NOTIFY quotaSummaryChanged FINAL)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
    Q_PROPERTY(bool onlyMarked READ onlyMarked WRITE setOnlyMarked NOTIFY onlyMarkedChanged FINAL)
    Q_PROPERTY(brelk::desktop::ListModelBase* rows READ rows CONSTANT FINAL)
    Q_PROPERTY(QString countLabel READ countLabel NOTIFY countLabelChanged FINAL)
    Q_PROPERTY(QString listHint READ listHint NOTIFY listHintChanged FINAL)
    Q_PROPERTY(bool noMarks READ noMarks NOTIFY noMarksChanged FINAL)
    Q_PROPERTY(QString newModel READ newModel WRITE setNewModel NOTIFY newModelChanged FINAL)

  public:
    using Done = std::function<void()>;

    // `mode` is the data folder's mode (1 isolated, 2 portable, else installed), handed to
    // every access form.
    ProviderSettingsViewModel(SendCancellableCommand send, int mode, QObject* parent = nullptr);
    ~ProviderSettingsViewModel() override;

    // Every asynchronous operation calls `done` once its reply has been handled (at once
    // when it sends nothing).

    // The catalogue, then what discovery found on this computer: once for the model's
    // life unless an error or a disconnect on the catalogue step resets it.
    void LoadCatalogAsync(Done done = {});
    // Adopts a newer provider state.
    void Apply(const tov::ProviderState& next);
    // Shows the connection (or none) with the form (or none); resets the transient inputs.
    void Navigate(std::optional<std::string> connectionId,
                  std::unique_ptr<ProviderAccessForm> form);
    void Back();
    void Cancel();
    // The models of the preset's connection, or a new access form.
    void Pick(const tov::ProviderKind& kind);
    // Pick, then a check at once when the new form needs no parameter or has one.
    void QuickAsync(const tov::ProviderKind& kind, Done done = {});
    // The access form of the current connection.
    void Edit();
    void VerifyAsync(Done done = {});
    // Sends the open form: "provider-check", "provider-login" or "provider-save".
    void SubmitAsync(std::string_view verb, Done done = {});
    void RefreshAsync(Done done = {});
    void DisconnectAsync(Done done = {});
    void AddAsync(Done done = {});
    // "provider-mark", "provider-default", "provider-remove-model" or "provider-context".
    void ModelAsync(const ModelItem& item, std::string_view verb,
                    std::optional<std::int32_t> context = std::nullopt, Done done = {});
    void ContextAsync(const ModelItem& item, const QString& text, Done done = {});
    void Dispose();

    // The views' calls.
    Q_INVOKABLE void loadCatalog() { LoadCatalogAsync(); }
    Q_INVOKABLE void navigate(const QString& connectionId);
    Q_INVOKABLE void back() { Back(); }
    Q_INVOKABLE void cancel() { Cancel(); }
    Q_INVOKABLE void pick(const brelk::desktop::ProviderKindItem& kind) { Pick(kind.Kind); }
    Q_INVOKABLE void quick(const brelk::desktop::ProviderKindItem& kind) { QuickAsync(kind.Kind); }
    Q_INVOKABLE void edit() { Edit(); }
    Q_INVOKABLE void verify() { VerifyAsync(); }
    Q_INVOKABLE void saveUnchecked() { SubmitAsync(tov::verbs::provider_save); }
    Q_INVOKABLE void refresh() { RefreshAsync(); }
    Q_INVOKABLE void disconnect() { DisconnectAsync(); }
    Q_INVOKABLE void add() { AddAsync(); }
    Q_INVOKABLE void model(const brelk::desktop::ModelItem& item, const QString& verb) {
        ModelAsync(item, verb.toStdString());
    }
    // The model rows' own verbs: mark or unmark, make the default, remove a hand-added model.
    Q_INVOKABLE void markModel(const brelk::desktop::ModelItem& item) {
        ModelAsync(item, tov::verbs::provider_mark);
    }
    Q_INVOKABLE void makeDefaultModel(const brelk::desktop::ModelItem& item) {
        ModelAsync(item, tov::verbs::provider_default);
    }
    Q_INVOKABLE void removeModel(const brelk::desktop::ModelItem& item) {
        ModelAsync(item, tov::verbs::provider_remove_model);
    }
    Q_INVOKABLE void context(const brelk::desktop::ModelItem& item, const QString& text) {
        ContextAsync(item, text);
    }

    const tov::ProviderState& State() const noexcept { return state_; }
    const std::vector<tov::ProviderKind>& Catalogue() const noexcept { return catalogue_; }
    const std::optional<std::string>& Current() const noexcept { return current_; }
    ProviderAccessForm* form() const noexcept { return form_; }
    // Shows this form (or none) and announces it; the form becomes this model's child, and the
    // form it replaces forgets its key and goes.
    void setForm(ProviderAccessForm* form);
    // The number of models the provider listed for the current connection.
    std::optional<std::int32_t> ListedCount() const;
    std::vector<ConnectionItem> ConnectionItems() const;
    std::vector<tov::ProviderKind> Found() const;
    std::optional<QString> AccessAddress() const;
    const ObservableList<ModelItem>& Rows() const noexcept { return *rows_; }
    const ObservableList<CatalogGroup>& Groups() const noexcept { return *groups_; }

    QVariantList connections() const;
    QString current() const { return current_ ? ProviderText(*current_) : QString(); }
    bool showAccess() const { return form_ != nullptr; }
    bool showModels() const;
    bool showCatalog() const { return !showAccess() && !showModels(); }
    QString title() const;
    QString stepLabel() const;
    QString accessStep() const;
    QString modelsStep() const;
    QString search() const { return search_; }
    void setSearch(const QString& search);
    ListModelBase* groups() const noexcept { return groups_; }
    QVariantList found() const;
    bool searching() const noexcept { return searching_; }
    QString catalogError() const { return catalog_error_; }
    bool busy() const noexcept { return operation_ != nullptr; }
    QString message() const { return message_; }
    bool canSaveUnchecked() const noexcept { return can_save_unchecked_; }
    void setCanSaveUnchecked(bool value);
    QString verifyLabel() const;
    bool isLogin() const;
    bool accessOk() const { return HasStatus("ok"); }
    bool accessRejected() const { return HasStatus("error"); }
    bool accessUnverified() const { return HasStatus("unverified"); }
    QString accessAddressText() const { return AccessAddress().value_or(QString()); }
    QString accessStatus() const;
    QString editLabel() const;
    bool offerEdit() const;
    QString disconnectLabel() const;
    bool confirm() const noexcept { return confirm_; }
    void setConfirm(bool confirm);
    QString confirmText() const;
    bool showQuota() const;
    bool showPlanUsage() const;
    QString quotaSummary() const;
    QString query() const { return query_; }
    void setQuery(const QString& query);
    bool onlyMarked() const noexcept { return only_marked_; }
    void setOnlyMarked(bool only);
    ListModelBase* rows() const noexcept { return rows_; }
    QString countLabel() const;
    QString listHint() const;
    bool noMarks() const;
    QString newModel() const { return new_model_; }
    void setNewModel(const QString& name) { new_model_ = name; }

  signals:
    void connectionsChanged();
    void currentChanged();
    void formChanged();
    void showAccessChanged();
    void showModelsChanged();
    void showCatalogChanged();
    void titleChanged();
    void stepLabelChanged();
    void accessStepChanged();
    void searchChanged();
    void foundChanged();
    void searchingChanged();
    void catalogErrorChanged();
    void busyChanged();
    void messageChanged();
    void canSaveUncheckedChanged();
    void verifyLabelChanged();
    void isLoginChanged();
    void accessOkChanged();
    void accessRejectedChanged();
    void accessUnverifiedChanged();
    void accessAddressChanged();
    void accessStatusChanged();
    void editLabelChanged();
    void offerEditChanged();
    void disconnectLabelChanged();
    void confirmChanged();
    void confirmTextChanged();
    void showQuotaChanged();
    void showPlanUsageChanged();
    void quotaSummaryChanged();
    void queryChanged();
    void onlyMarkedChanged();
    void countLabelChanged();
    void listHintChanged();
    void noMarksChanged();
    void newModelChanged();

  private:
    struct Operation;
    struct PendingReply;
    using Success = std::function<void(const tov::CommandReply&)>;

    const tov::ProviderConnection* CurrentConnection() const;
    bool HasStatus(const char* status) const;
    bool HasConnection(const std::string& preset) const;
    const tov::ProviderKind* KindOf(const std::string& preset) const;
    tov::TovCommand Command(std::string_view verb) const;
    void RunAsync(tov::TovCommand command, Success success, Done done);
    void NotifyView();
    void CatalogChanged();
    void ListReceived();
    CatalogItem CatalogEntry(const tov::ProviderKind& kind) const;
    void SetMessage(const QString& message);
    void SetSearching(bool searching);
    void SetCatalogError(const QString& error);
    void RebuildRows();
    void RebuildGroups();
    std::shared_ptr<PendingReply> SendShared(std::string_view verb);
    // `next` with the request's reply once it is in; `done` alone when the model is gone by then.
    void Await(const std::shared_ptr<PendingReply>& pending,
               std::function<void(const Result<tov::CommandReply>&)> next, Done done);
    void CatalogReplied(const PendingReply* request, const Result<tov::CommandReply>& reply,
                        Done done);
    void DiscoveryReplied(const PendingReply* catalog, const PendingReply* discovery,
                          std::vector<tov::ProviderKind> catalogue,
                          const Result<tov::CommandReply>& reply);
    void ForgetCatalogRequests();

    SendCancellableCommand send_;
    int mode_;
    tov::ProviderState state_;
    std::vector<tov::ProviderKind> catalogue_;
    std::optional<std::string> current_;
    ProviderAccessForm* form_ = nullptr;  // a child of this model
    std::shared_ptr<Operation> operation_;
    std::shared_ptr<PendingReply> pending_catalog_;
    std::shared_ptr<PendingReply> pending_discovery_;
    std::vector<ModelItem> model_source_;
    std::vector<CatalogItem> catalog_source_;
    ObservableList<ModelItem>* rows_;       // a child of this model
    ObservableList<CatalogGroup>* groups_;  // a child of this model
    QString search_;
    QString query_;
    bool only_marked_ = false;
    bool searching_ = false;
    QString catalog_error_;
    QString message_;
    bool can_save_unchecked_ = false;
    bool confirm_ = false;
    QString new_model_;
    bool disposed_ = false;
};

}  // namespace brelk::desktop
