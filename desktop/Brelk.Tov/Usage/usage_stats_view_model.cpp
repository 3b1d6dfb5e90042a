/*
 * Holds the figures, filters and states the usage panel reads, and fetches them from the host. A
 * changed range, scope, provider or model leads to RefreshAsync, which hands a query to Send. Send
 * cancels the request still pending, and the reply comes back through Received to Apply, which
 * stores the report, rebuilds rows and filter options and signals the view. Clearing takes the
 * same path, with the scope fixed when its confirmation opened. The labels are formatted when
 * read, in the locale of that moment. After Dispose no request is sent and late replies change
 * nothing.
 */
#include "usage_stats_view_model.hpp"

#include <QDateTime>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/desktop/variant_values.hpp"
#include "brelk/tov_contracts/verbs.hpp"
#include "usage_culture.hpp"

namespace brelk::desktop {
namespace {

using TovText::Text;

// The callback may be empty, as when a filter setter refreshes without one.
void Finish(const UsageStatsViewModel::Done& done) {
    if (done) done();
}

UsageFilterOption AllProviders() {
    return {std::nullopt, std::string(TovText::Get(tov_keys::UsageAllProviders))};
}
UsageFilterOption AllModels() {
    return {std::nullopt, std::string(TovText::Get(tov_keys::UsageAllModels))};
}

// Empty text counts as blank, because all_of holds for an empty range. The unsigned char matters:
// isspace is undefined for negative values, which bytes of UTF-8 text can be.
bool IsBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isspace(c) != 0; });
}

template <class T>
QVariantList ToVariants(const std::vector<T>& items) {
    QVariantList list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const auto& item : items) list.push_back(QVariant::fromValue(item));
    return list;
}

// Gives -1 when the option is not in the list, which can happen after the list was replaced
// through setProviderOptions or setModelOptions.
int IndexOf(const std::vector<UsageFilterOption>& options, const UsageFilterOption& option) {
    const auto found = std::find(options.begin(), options.end(), option);
    return found == options.end() ? -1 : static_cast<int>(found - options.begin());
}

// The options of one filter: "all", then the host's names in its order, then the chosen
// name when the host no longer lists it; and the new list's entry for the choice.
std::pair<std::vector<UsageFilterOption>, UsageFilterOption> Rebuild(
    UsageFilterOption all, const std::vector<std::string>& names, const UsageFilterOption& chosen) {
    std::vector<UsageFilterOption> options{all};
    for (const auto& name : names) options.push_back(UsageFilterOption::Named(name));
    // With names a and b and the choice c, the list becomes all, a, b, c. Without the extra entry
    // the filter would fall back to "all" while the report shown was asked for c.
    if (chosen.Value && std::find(names.begin(), names.end(), *chosen.Value) == names.end())
        options.push_back(UsageFilterOption::Named(*chosen.Value));
    // Compared by Value alone, so the returned entry carries the label of the new list. "All" has
    // no value and finds the first entry.
    const auto match =
        std::find_if(options.begin(), options.end(),
                     [&](const UsageFilterOption& o) { return o.Value == chosen.Value; });
    return {options, match == options.end() ? all : *match};
}

}  // namespace

// Rows ----------------------------------------------------------------------------------------

QString UsageFilterOption::label() const { return ToQString(Label); }
// "All" has no value and reads as an empty string.
QString UsageFilterOption::value() const { return Value ? ToQString(*Value) : QString(); }

QString ModelUsageDisplayRow::provider() const { return ToQString(Row.provider); }
QString ModelUsageDisplayRow::model() const { return ToQString(Row.model); }
QString ModelUsageDisplayRow::requests() const {
    return ToQString(CurrentUsageFormat().Count(Row.requests));
}
// The counts in brackets are inserted as plain digits, without the group separators of the locale:
// 1200 hits in 1500 turns append " (1200/1500)".
QString ModelUsageDisplayRow::cacheTurnHits() const {
    return ToQString(CurrentUsageFormat().Percent(Row.cache_turn_hit_rate())) +
           QStringLiteral(" (%1/%2)").arg(Row.cache_hit_requests).arg(Row.requests);
}
QString ModelUsageDisplayRow::cacheTokenShare() const {
    return ToQString(CurrentUsageFormat().Percent(Row.cache_token_rate()));
}
QString ModelUsageDisplayRow::cachedInput() const {
    return ToQString(CurrentUsageFormat().Tokens(Row.cached_input_tokens));
}
QString ModelUsageDisplayRow::uncachedInput() const {
    return ToQString(CurrentUsageFormat().Tokens(Row.uncached_input_tokens()));
}
QString ModelUsageDisplayRow::output() const {
    return ToQString(CurrentUsageFormat().Tokens(Row.output_tokens));
}
QString ModelUsageDisplayRow::total() const {
    return ToQString(CurrentUsageFormat().Tokens(Row.total_tokens()));
}
QString ModelUsageDisplayRow::avgLatency() const {
    return ToQString(CurrentUsageFormat().Duration(Row.avg_elapsed_ms()));
}
QString ModelUsageDisplayRow::cost() const {
    return ToQString(CurrentUsageFormat().Cost(Row.cost_usd, Row.costed_requests));
}

QString SourceUsageDisplayRow::label() const {
    return ToQString(UsageFormat::SourceLabel(Row.source));
}
QString SourceUsageDisplayRow::tokens() const {
    return ToQString(CurrentUsageFormat().Tokens(Row.total_tokens()));
}
QString SourceUsageDisplayRow::detail() const {
    const auto format = CurrentUsageFormat();
    return TovText::Format(tov_keys::UsageSourceDetail, format.Count(Row.requests),
                           format.Percent(Row.cache_turn_hit_rate()),
                           format.Percent(Row.cache_token_rate()));
}

// The view model -------------------------------------------------------------------------------

UsageStatsViewModel::UsageStatsViewModel(SendCancellableCommand send, UsageProject project,
                                         QObject* parent)
    : QObject(parent),
      send_(std::move(send)),
      project_(std::move(project)),
      providerOptions_{AllProviders()},
      selectedProvider_(AllProviders()),
      modelOptions_{AllModels()},
      selectedModel_(AllModels()) {
    // The same defaults Apply fills in for empty fields, so the view has a granularity to read
    // before the first reply.
    report_.range = "7d";
    report_.bucket_granularity = "day";
}

// Cancels a pending request. Its reply may still arrive, and the callback in Send then finds the
// QPointer null.
UsageStatsViewModel::~UsageStatsViewModel() { Dispose(); }

// False without a project function as well as for a blank project, so SetScopeAsync can't narrow
// to a project that has no name.
bool UsageStatsViewModel::CanFilterProject() const { return project_ && !IsBlank(project_()); }

// Rounds to the nearest minute, and halves to the even one: 90 seconds give 2 and 150 give 2 too.
std::int32_t UsageStatsViewModel::RoundToMinutes(std::int64_t seconds) {
    std::int64_t minutes = seconds / 60;
    std::int64_t rest = seconds % 60;
    // Division truncates toward zero, so a negative rest is moved into 0 to 59 first. For -90,
    // minutes -1 and rest -30 become -2 and 30; -2 is even and stays.
    if (rest < 0) {
        rest += 60;
        --minutes;
    }
    if (rest > 30 || (rest == 30 && minutes % 2 != 0)) ++minutes;
    return static_cast<std::int32_t>(minutes);
}

// Qt gives the offset in seconds, positive east of UTC: 19800 becomes 330. It is taken for the
// present moment, so it follows daylight saving time from one query to the next.
std::int32_t UsageStatsViewModel::TimeZoneOffsetMinutes() {
    return RoundToMinutes(QDateTime::currentDateTime().offsetFromUtc());
}

// Provider and model stay unset for "all", and the project stays unset unless the scope is the
// current project. The range comes from the user's choice in range_, not from the last report.
tov::UsageQuery UsageStatsViewModel::BuildQuery() const {
    tov::UsageQuery query;
    query.range = range_.toStdString();
    if (CurrentProjectOnly()) query.project = project_();
    query.provider = selectedProvider_.Value;
    query.model = selectedModel_.Value;
    query.time_zone_offset_minutes = TimeZoneOffsetMinutes();
    return query;
}

// Requests -------------------------------------------------------------------------------------

void UsageStatsViewModel::RefreshAsync(Done done) {
    // The callback still runs after Dispose, so a caller waiting on it is not left hanging.
    if (disposed_) return Finish(done);
    auto command = tov::TovCommand::For({}, tov::verbs::usage_stats);
    command.usage_query = BuildQuery();
    Send(std::move(command), std::move(done));
}

void UsageStatsViewModel::ClearAsync(Done done) {
    if (disposed_) return Finish(done);
    // The scope the confirmation named, even when the project closed since it opened.
    const auto scope = clearScope_.value_or(CurrentScope());
    // Closing the confirmation resets clearScope_, so the scope has to be copied before this.
    SetConfirmClear(false);
    auto command = tov::TovCommand::For({}, tov::verbs::usage_clear);
    command.usage_query = BuildQuery();
    // Replaces the project BuildQuery filled in, which follows the present scope and may differ
    // from the confirmed one. Either a project is named or all_projects is set, not both.
    command.usage_query->project = scope.Project;
    command.all_projects = !scope.Project;
    Send(std::move(command), std::move(done));
}

// Starts a request in place of the pending one. The error and any open confirmation are cleared at
// once, while the old report stays until a new one is applied.
void UsageStatsViewModel::Send(tov::TovCommand command, Done done) {
    common::CancellationToken token;
    if (pending_) pending_->cancel();
    // Set before send_ is called: a reply delivered during that call is already compared with
    // pending_ in Received.
    pending_ = token;
    SetLoading(true);
    SetError({});
    SetConfirmClear(false);
    // The callback holds the model weakly, as the reply may outlive it. Finish stands outside the
    // check, so `done` runs for cancelled requests and for a destroyed model too.
    send_(command, token,
          [self = QPointer<UsageStatsViewModel>(this), token,
           done = std::move(done)](Result<tov::CommandReply> reply) mutable {
              if (self) self->Received(token, std::move(reply));
              Finish(done);
          });
}

// Takes the result of a request if it is still wanted. When B has replaced A, A's token is
// cancelled, so its late reply neither applies a report nor shows an error, and loading stays on
// until B's reply.
void UsageStatsViewModel::Received(const common::CancellationToken& token,
                                   Result<tov::CommandReply> reply) {
    if (!disposed_ && !token.is_cancelled()) {
        if (!reply) {
            // The send function raises only a cancellation; anything else is shown as it says.
            SetError(ToQString(reply.error().message));
        } else if (reply->error && !reply->error->empty()) {
            // An error, here or above, leaves the last report and the loaded flag as they were.
            SetError(ToQString(*reply->error));
        } else {
            // A successful reply without a report is shown as an empty one.
            Apply(reply->usage ? std::move(*reply->usage) : tov::UsageReport{});
            SetLoaded(true);
        }
    }
    // Tested apart from the block above, so a request that was cancelled but not replaced still
    // ends the loading state.
    if (pending_ && *pending_ == token) {
        pending_.reset();
        SetLoading(false);
    }
}

// Stores the report, its rows and the filter options before emitting reportChanged, so handlers of
// that signal read one consistent set.
void UsageStatsViewModel::Apply(tov::UsageReport report) {
    if (report.range.empty()) report.range = "7d";
    if (report.bucket_granularity.empty()) report.bucket_granularity = "day";
    report_ = std::move(report);
    modelRows_.clear();
    // Reads report_, since `report` has been moved from by now.
    for (const auto& row : report_.models) modelRows_.push_back({row});
    sourceRows_.clear();
    for (const auto& row : report_.sources) sourceRows_.push_back({row});
    SyncFilterOptions();
    emit reportChanged();
    emit showEmptyChanged();
    emit scopeChanged();
    emit clearConfirmationTextChanged();
}

void UsageStatsViewModel::SyncFilterOptions() {
    // A view bound to these lists may write a selection back when they change. While suppress_ is
    // set the setters store it without a refresh; otherwise applying a reply could start another
    // request, and so on.
    suppress_ = true;
    auto [providers, provider] =
        Rebuild(AllProviders(), report_.available_providers, selectedProvider_);
    providerOptions_ = std::move(providers);
    emit providerOptionsChanged();
    if (provider != selectedProvider_) selectedProvider_ = std::move(provider);
    // The index follows the new list even when the choice is the same.
    emit selectedProviderChanged();
    auto [models, model] = Rebuild(AllModels(), report_.available_models, selectedModel_);
    modelOptions_ = std::move(models);
    emit modelOptionsChanged();
    if (model != selectedModel_) selectedModel_ = std::move(model);
    emit selectedModelChanged();
    suppress_ = false;
}

// Filters ----------------------------------------------------------------------------------

void UsageStatsViewModel::SetSelectedProvider(std::optional<UsageFilterOption> option) {
    // An empty option or the present choice does nothing, so a view that repeats its selection
    // causes no request.
    if (!option || *option == selectedProvider_) return;
    selectedProvider_ = std::move(*option);
    emit selectedProviderChanged();
    if (suppress_) return;
    // A new provider resets the model to "all", as the old model may not belong to it. Suppressing
    // the model setter meanwhile keeps this to one request, sent below with both changes in place.
    suppress_ = true;
    selectedModel_ = AllModels();
    emit selectedModelChanged();
    suppress_ = false;
    RefreshAsync();
}

void UsageStatsViewModel::SetSelectedModel(std::optional<UsageFilterOption> option) {
    if (!option || *option == selectedModel_) return;
    selectedModel_ = std::move(*option);
    emit selectedModelChanged();
    if (!suppress_) RefreshAsync();
}

// An index outside the list, such as the -1 of a view with nothing selected, is ignored and keeps
// the choice.
void UsageStatsViewModel::selectProvider(int index) {
    if (index < 0 || index >= static_cast<int>(providerOptions_.size())) return;
    SetSelectedProvider(providerOptions_[static_cast<std::size_t>(index)]);
}

void UsageStatsViewModel::selectModel(int index) {
    if (index < 0 || index >= static_cast<int>(modelOptions_.size())) return;
    SetSelectedModel(modelOptions_[static_cast<std::size_t>(index)]);
}

// Choosing the present range sends nothing but still runs the callback.
void UsageStatsViewModel::SetRangeAsync(const QString& range, Done done) {
    if (range == range_) return Finish(done);
    range_ = range;
    emit rangeChanged();
    RefreshAsync(std::move(done));
}

void UsageStatsViewModel::SetScopeAsync(bool currentProject, Done done) {
    // Asking for the current project when none can be used means all projects; if that is already
    // the scope, nothing is sent.
    const bool scope = currentProject && CanFilterProject();
    if (scope == currentProject_) return Finish(done);
    currentProject_ = scope;
    emit scopeChanged();
    emit clearConfirmationTextChanged();
    RefreshAsync(std::move(done));
}

void UsageStatsViewModel::SetModelMetric(const QString& metric) {
    if (metric == metric_) return;
    metric_ = metric;
    emit modelMetricChanged();
}

// A new revision marks the figures as not loaded, and a visible view fetches them at once. For a
// hidden one the flag stays false until a later refresh succeeds, since the same revision is not
// acted on twice.
void UsageStatsViewModel::OnUsageRevision(std::int64_t revision, bool visible, Done done) {
    if (revision == lastRevision_) return Finish(done);
    lastRevision_ = revision;
    SetLoaded(false);
    if (visible && !disposed_) return RefreshAsync(std::move(done));
    Finish(done);
}

// May run more than once, as by an explicit call and then the destructor: the second finds no
// pending request.
void UsageStatsViewModel::Dispose() {
    disposed_ = true;
    if (pending_) pending_->cancel();
    pending_.reset();
}

// State ---------------------------------------------------------------------------------------

UsageStatsViewModel::ClearScope UsageStatsViewModel::CurrentScope() const {
    if (CurrentProjectOnly()) return {project_()};
    return {};
}

// Opening fixes the scope to be cleared and closing drops it. Repeating the present state returns
// early, so a second open can't replace the scope the user is being shown.
void UsageStatsViewModel::SetConfirmClear(bool open) {
    if (open == confirmClear_) return;
    confirmClear_ = open;
    if (open)
        clearScope_ = CurrentScope();
    else
        clearScope_.reset();
    emit confirmClearChanged();
    emit clearConfirmationTextChanged();
}

// While the confirmation is open the text follows the fixed scope, so it names what ClearAsync
// will clear even if the project closes meanwhile.
QString UsageStatsViewModel::clearConfirmationText() const {
    const bool project = clearScope_ ? clearScope_->Project.has_value() : CurrentProjectOnly();
    return project ? Text(tov_keys::UsageClearProjectConfirm)
                   : Text(tov_keys::UsageClearAllConfirm);
}

void UsageStatsViewModel::SetLoading(bool loading) {
    if (loading == loading_) return;
    loading_ = loading;
    emit loadingChanged();
    emit showEmptyChanged();
}

void UsageStatsViewModel::SetError(QString error) {
    if (error == error_) return;
    error_ = std::move(error);
    emit errorChanged();
    emit showEmptyChanged();
}

void UsageStatsViewModel::SetLoaded(bool loaded) {
    if (loaded == loaded_) return;
    loaded_ = loaded;
    emit isLoadedChanged();
}

// What the view reads --------------------------------------------------------------------------

QVariantList UsageStatsViewModel::providerOptions() const { return ToVariants(providerOptions_); }
int UsageStatsViewModel::selectedProviderIndex() const {
    return IndexOf(providerOptions_, selectedProvider_);
}
QVariantList UsageStatsViewModel::modelOptions() const { return ToVariants(modelOptions_); }
int UsageStatsViewModel::selectedModelIndex() const {
    return IndexOf(modelOptions_, selectedModel_);
}

// Copies the buckets into a new list at each read, so a chart's series does not change when the
// next report replaces this one.
UsageBucketSeries UsageStatsViewModel::timeline() const {
    return {QList<tov::UsageBucket>(report_.timeline.begin(), report_.timeline.end())};
}
QString UsageStatsViewModel::bucketGranularity() const {
    return ToQString(report_.bucket_granularity);
}
ModelUsageSeries UsageStatsViewModel::models() const {
    return {QList<tov::ModelUsageRow>(report_.models.begin(), report_.models.end())};
}
QVariantList UsageStatsViewModel::modelRows() const { return ToVariants(modelRows_); }
QVariantList UsageStatsViewModel::sourceRows() const { return ToVariants(sourceRows_); }

QString UsageStatsViewModel::totalTokensLabel() const {
    return ToQString(CurrentUsageFormat().Tokens(report_.summary.total_tokens()));
}
QString UsageStatsViewModel::totalTokensDetail() const {
    const auto format = CurrentUsageFormat();
    return TovText::Format(tov_keys::UsageInOutDetail, format.Tokens(report_.summary.input_tokens),
                           format.Tokens(report_.summary.output_tokens));
}
QString UsageStatsViewModel::cacheTurnHitLabel() const {
    return ToQString(CurrentUsageFormat().Percent(report_.summary.cache_turn_hit_rate()));
}
QString UsageStatsViewModel::cacheTurnHitDetail() const {
    const auto format = CurrentUsageFormat();
    return TovText::Format(tov_keys::UsageTurnsRatio,
                           format.Count(report_.summary.cache_hit_requests),
                           format.Count(report_.summary.requests));
}
QString UsageStatsViewModel::cacheTokenShareLabel() const {
    return ToQString(CurrentUsageFormat().Percent(report_.summary.cache_token_rate()));
}
QString UsageStatsViewModel::cacheTokenShareDetail() const {
    const auto format = CurrentUsageFormat();
    return TovText::Format(tov_keys::UsageCachedUncachedDetail,
                           format.Tokens(report_.summary.cached_input_tokens),
                           format.Tokens(report_.summary.uncached_input_tokens()));
}
QString UsageStatsViewModel::costLabel() const {
    return ToQString(
        CurrentUsageFormat().Cost(report_.summary.cost_usd, report_.summary.costed_requests));
}
QString UsageStatsViewModel::costDetail() const {
    const auto& summary = report_.summary;
    const auto format = CurrentUsageFormat();
    // Tested before the equality: with no requests at all, 0 == 0 would claim that all were
    // priced. With 10 requests, 10 costed take the second text and 4 the last.
    if (summary.costed_requests <= 0) return Text(tov_keys::UsageNoProviderCost);
    if (summary.costed_requests == summary.requests)
        return TovText::Format(tov_keys::UsageAllRequestsPriced,
                               format.Count(summary.costed_requests));
    return TovText::Format(tov_keys::UsagePartialRequestsPriced,
                           format.Count(summary.costed_requests), format.Count(summary.requests));
}
QString UsageStatsViewModel::requestsLabel() const {
    return ToQString(CurrentUsageFormat().Count(report_.summary.requests));
}
QString UsageStatsViewModel::requestsDetail() const {
    const auto format = CurrentUsageFormat();
    return TovText::Format(tov_keys::UsageRequestsDetail,
                           format.Duration(report_.summary.avg_elapsed_ms()),
                           format.Count(report_.summary.distinct_sessions));
}

// Replaces the list but not the choice. The selected index is looked up in the list, so it is
// signalled too and may become -1. The next report rebuilds the list from the host's names.
void UsageStatsViewModel::setProviderOptions(const QVariantList& options) {
    auto next = ValuesOf<UsageFilterOption>(options);
    if (next == providerOptions_) return;
    providerOptions_ = std::move(next);
    emit providerOptionsChanged();
    emit selectedProviderChanged();
}

void UsageStatsViewModel::setModelOptions(const QVariantList& options) {
    auto next = ValuesOf<UsageFilterOption>(options);
    if (next == modelOptions_) return;
    modelOptions_ = std::move(next);
    emit modelOptionsChanged();
    emit selectedModelChanged();
}

// Changes the displayed rows and not report_, so models() still gives the host's rows, and the
// next report overwrites these.
void UsageStatsViewModel::setModelRows(const QVariantList& rows) {
    auto next = ValuesOf<ModelUsageDisplayRow>(rows);
    if (next == modelRows_) return;
    modelRows_ = std::move(next);
    emit reportChanged();
}

// Like the model rows, these last until the next report; the summary labels are not recalculated
// from them.
void UsageStatsViewModel::setSourceRows(const QVariantList& rows) {
    auto next = ValuesOf<SourceUsageDisplayRow>(rows);
    if (next == sourceRows_) return;
    sourceRows_ = std::move(next);
    emit reportChanged();
}

}  // namespace brelk::desktop
