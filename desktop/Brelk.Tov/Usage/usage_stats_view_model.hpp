#pragma once

// The usage statistics section of the settings: asks the host for the aggregated usage of a
// time range ("usage-stats"), optionally narrowed to the open project, one provider and one
// model, and turns the report into the texts of five key-figure cards, the charts' data, a
// per-model table and per-source tiles; clears the stored statistics ("usage-clear") after an
// inline confirmation.
//
//     UsageStatsViewModel usage(send, [&] { return shell.Root(); });
//     usage.OnUsageRevision(snapshot.usage_revision, visible);   // with every snapshot
//     if (!usage.IsLoaded()) usage.RefreshAsync();                // when the section is shown
//     usage.SetRangeAsync("30d");
//
// Nothing is kept beyond the last report. Every filter change asks again; the newest request
// cancels the one before it, whose late reply is then dropped, and only the newest clears
// `loading`. Interface thread only: the send function answers there.

#include <QtQml/qqmlregistration.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/tov_command.hpp"
#include "brelk/tov_contracts/usage_records.hpp"
#include "send_command.hpp"
#include "usage_chart_series.hpp"

namespace brelk::desktop {

// The folder of the project open in the window, or the empty text.
using UsageProject = std::function<std::string()>;

// One choice of the provider or model filter: the value sent to the host (none for "all")
// and the label shown.
struct UsageFilterOption {
    Q_GADGET
    Q_PROPERTY(QString label READ label CONSTANT FINAL)
    Q_PROPERTY(QString value READ value CONSTANT FINAL)
    Q_PROPERTY(bool hasValue READ hasValue CONSTANT FINAL)

  public:
    std::optional<std::string> Value;
    std::string Label;

    // A host's provider or model name, shown as it is.
    static UsageFilterOption Named(const std::string& name) { return {name, name}; }

    QString label() const;
    QString value() const;
    bool hasValue() const { return Value.has_value(); }
    friend bool operator==(const UsageFilterOption&, const UsageFilterOption&) = default;
};

// The texts of one row of the models table.
struct ModelUsageDisplayRow {
    Q_GADGET
    QML_VALUE_TYPE(modelUsageDisplayRow)
    QML_UNCREATABLE("The usage statistics make their rows.")
    Q_PROPERTY(QString provider READ provider CONSTANT FINAL)
    Q_PROPERTY(QString model READ model CONSTANT FINAL)
    Q_PROPERTY(QString requests READ requests CONSTANT FINAL)
    Q_PROPERTY(QString cacheTurnHits READ cacheTurnHits CONSTANT FINAL)
    Q_PROPERTY(QString cacheTokenShare READ cacheTokenShare CONSTANT FINAL)
    Q_PROPERTY(QString cachedInput READ cachedInput CONSTANT FINAL)
    Q_PROPERTY(QString uncachedInput READ uncachedInput CONSTANT FINAL)
    Q_PROPERTY(QString output READ output CONSTANT FINAL)
    Q_PROPERTY(QString total READ total CONSTANT FINAL)
    Q_PROPERTY(QString avgLatency READ avgLatency CONSTANT FINAL)
    Q_PROPERTY(QString cost READ cost CONSTANT FINAL)

  public:
    tov::ModelUsageRow Row;

    QString provider() const;
    QString model() const;
    QString requests() const;
    // "50% (3/6)": the rate, then hits and turns as plain digits.
    QString cacheTurnHits() const;
    QString cacheTokenShare() const;
    QString cachedInput() const;
    QString uncachedInput() const;
    QString output() const;
    QString total() const;
    QString avgLatency() const;
    QString cost() const;
    friend bool operator==(const ModelUsageDisplayRow&, const ModelUsageDisplayRow&) = default;
};

// The texts of one tile of the per-source list.
struct SourceUsageDisplayRow {
    Q_GADGET
    QML_VALUE_TYPE(sourceUsageDisplayRow)
    QML_UNCREATABLE("The usage statistics make their rows.")
    Q_PROPERTY(QString label READ label CONSTANT FINAL)
    Q_PROPERTY(QString tokens READ tokens CONSTANT FINAL)
    Q_PROPERTY(QString detail READ detail CONSTANT FINAL)

  public:
    tov::SourceUsageRow Row;

    QString label() const;
    QString tokens() const;
    QString detail() const;
    friend bool operator==(const SourceUsageDisplayRow&, const SourceUsageDisplayRow&) = default;
};

class UsageStatsViewModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the settings")
    Q_PROPERTY(QString range READ range NOTIFY rangeChanged FINAL)
    Q_PROPERTY(bool isRange24h READ isRange24h NOTIFY rangeChanged FINAL)
    Q_PROPERTY(bool isRange7d READ isRange7d NOTIFY rangeChanged FINAL)
    Q_PROPERTY(bool isRange30d READ isRange30d NOTIFY rangeChanged FINAL)
    Q_PROPERTY(bool isRangeAll READ isRangeAll NOTIFY rangeChanged FINAL)
    Q_PROPERTY(bool canFilterProject READ CanFilterProject NOTIFY scopeChanged FINAL)
    Q_PROPERTY(bool currentProjectOnly READ CurrentProjectOnly NOTIFY scopeChanged FINAL)
    Q_PROPERTY(bool allProjectsSelected READ AllProjectsSelected NOTIFY scopeChanged FINAL)
    Q_PROPERTY(QString clearConfirmationText READ clearConfirmationText NOTIFY
                   clearConfirmationTextChanged FINAL)
    Q_PROPERTY(QVariantList providerOptions READ providerOptions WRITE setProviderOptions NOTIFY
                   providerOptionsChanged FINAL)
    Q_PROPERTY(brelk::desktop::UsageFilterOption selectedProvider READ SelectedProvider WRITE
                   setSelectedProvider NOTIFY selectedProviderChanged FINAL)
    Q_PROPERTY(
        int selectedProviderIndex READ selectedProviderIndex NOTIFY selectedProviderChanged FINAL)
    Q_PROPERTY(QVariantList modelOptions READ modelOptions WRITE setModelOptions NOTIFY
                   modelOptionsChanged FINAL)
    Q_PROPERTY(brelk::desktop::UsageFilterOption selectedModel READ SelectedModel WRITE
                   setSelectedModel NOTIFY selectedModelChanged FINAL)
    Q_PROPERTY(int selectedModelIndex READ selectedModelIndex NOTIFY selectedModelChanged FINAL)
    Q_PROPERTY(QString modelMetric READ modelMetric NOTIFY modelMetricChanged FINAL)
    Q_PROPERTY(bool isMetricTokens READ isMetricTokens NOTIFY modelMetricChanged FINAL)
    Q_PROPERTY(bool isMetricRequests READ isMetricRequests NOTIFY modelMetricChanged FINAL)
    Q_PROPERTY(bool isMetricCache READ isMetricCache NOTIFY modelMetricChanged FINAL)
    Q_PROPERTY(bool isMetricCost READ isMetricCost NOTIFY modelMetricChanged FINAL)
    Q_PROPERTY(bool loading READ Loading WRITE SetLoading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(QString error READ error WRITE SetError NOTIFY errorChanged FINAL)
    Q_PROPERTY(
        bool confirmClear READ ConfirmClear WRITE SetConfirmClear NOTIFY confirmClearChanged FINAL)
    Q_PROPERTY(bool hasData READ HasData NOTIFY reportChanged FINAL)
    Q_PROPERTY(bool showEmpty READ ShowEmpty NOTIFY showEmptyChanged FINAL)
    Q_PROPERTY(brelk::desktop::UsageBucketSeries timeline READ timeline NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString bucketGranularity READ bucketGranularity NOTIFY reportChanged FINAL)
    Q_PROPERTY(brelk::desktop::ModelUsageSeries models READ models NOTIFY reportChanged FINAL)
    Q_PROPERTY(QVariantList modelRows READ modelRows WRITE setModelRows NOTIFY reportChanged FINAL)
    Q_PROPERTY(
        QVariantList sourceRows READ sourceRows WRITE setSourceRows NOTIFY reportChanged FINAL)
    Q_PROPERTY(bool hasSources READ HasSources NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString totalTokensLabel READ totalTokensLabel NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString totalTokensDetail READ totalTokensDetail NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString cacheTurnHitLabel READ cacheTurnHitLabel NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString cacheTurnHitDetail READ cacheTurnHitDetail NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString cacheTokenShareLabel READ cacheTokenShareLabel NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString cacheTokenShareDetail READ cacheTokenShareDetail NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString costLabel READ costLabel NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString costDetail READ costDetail NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString requestsLabel READ requestsLabel NOTIFY reportChanged FINAL)
    Q_PROPERTY(QString requestsDetail READ requestsDetail NOTIFY reportChanged FINAL)
    Q_PROPERTY(bool isLoaded READ IsLoaded NOTIFY isLoadedChanged FINAL)

  public:
    using Done = std::function<void()>;

    UsageStatsViewModel(SendCancellableCommand send, UsageProject project,
                        QObject* parent = nullptr);
    ~UsageStatsViewModel() override;

    // Every asynchronous operation calls `done` once its reply was handled or dropped (at once
    // when it sends nothing).
    void RefreshAsync(Done done = {});
    // Clears the statistics of the scope the open confirmation named.
    void ClearAsync(Done done = {});
    // Any text is kept and sent; the same range again sends nothing.
    void SetRangeAsync(const QString& range, Done done = {});
    // True: the open project only (ignored without one).
    void SetScopeAsync(bool currentProject, Done done = {});
    void SetModelMetric(const QString& metric);
    // A changed revision marks the report stale and, while the section is on view, refreshes.
    void OnUsageRevision(std::int64_t revision, bool visible, Done done = {});
    // Cancels the pending request; nothing is sent or applied afterwards.
    void Dispose();

    // An absent or unchanged choice is ignored; a provider resets the model to all models.
    void SetSelectedProvider(std::optional<UsageFilterOption> option);
    void SetSelectedModel(std::optional<UsageFilterOption> option);
    const std::vector<UsageFilterOption>& ProviderOptions() const { return providerOptions_; }
    const std::vector<UsageFilterOption>& ModelOptions() const { return modelOptions_; }
    const UsageFilterOption& SelectedProvider() const { return selectedProvider_; }
    const UsageFilterOption& SelectedModel() const { return selectedModel_; }

    const tov::UsageReport& Report() const { return report_; }
    const std::vector<ModelUsageDisplayRow>& ModelRows() const { return modelRows_; }
    const std::vector<SourceUsageDisplayRow>& SourceRows() const { return sourceRows_; }
    bool CanFilterProject() const;
    bool CurrentProjectOnly() const { return currentProject_ && CanFilterProject(); }
    bool AllProjectsSelected() const { return !CurrentProjectOnly(); }
    bool Loading() const { return loading_; }
    bool ConfirmClear() const { return confirmClear_; }
    void SetConfirmClear(bool open);
    bool HasData() const { return report_.summary.requests > 0; }
    bool ShowEmpty() const { return !loading_ && error_.isEmpty() && !HasData(); }
    bool HasSources() const { return !sourceRows_.empty(); }
    bool IsLoaded() const { return loaded_; }

    // The machine zone's offset east of UTC, in whole minutes (halves to even).
    static std::int32_t TimeZoneOffsetMinutes();
    static std::int32_t RoundToMinutes(std::int64_t seconds);

    // The commands of the view.
    Q_INVOKABLE void selectRange(const QString& range) { SetRangeAsync(range); }
    Q_INVOKABLE void selectScope(bool currentProject) { SetScopeAsync(currentProject); }
    Q_INVOKABLE void selectModelMetric(const QString& metric) { SetModelMetric(metric); }
    Q_INVOKABLE void refresh() { RefreshAsync(); }
    Q_INVOKABLE void requestClear() { SetConfirmClear(true); }
    Q_INVOKABLE void cancelClear() { SetConfirmClear(false); }
    // Clears only while the confirmation is open.
    Q_INVOKABLE void confirmClearCommand() {
        if (confirmClear_) ClearAsync();
    }
    // The list's choice by position; -1 (the list being refilled) is ignored.
    Q_INVOKABLE void selectProvider(int index);
    Q_INVOKABLE void selectModel(int index);

    QString range() const { return range_; }
    bool isRange24h() const { return range_ == QLatin1String("24h"); }
    bool isRange7d() const { return range_ == QLatin1String("7d"); }
    bool isRange30d() const { return range_ == QLatin1String("30d"); }
    bool isRangeAll() const { return range_ == QLatin1String("all"); }
    QString clearConfirmationText() const;
    QVariantList providerOptions() const;
    // The option lists and the tables store the values of their type in the given list (others
    // are left out) and announce a change; the choices go through their setters.
    void setProviderOptions(const QVariantList& options);
    void setModelOptions(const QVariantList& options);
    void setSelectedProvider(const UsageFilterOption& option) { SetSelectedProvider(option); }
    void setSelectedModel(const UsageFilterOption& option) { SetSelectedModel(option); }
    void setModelRows(const QVariantList& rows);
    void setSourceRows(const QVariantList& rows);
    int selectedProviderIndex() const;
    QVariantList modelOptions() const;
    int selectedModelIndex() const;
    QString modelMetric() const { return metric_; }
    bool isMetricTokens() const { return metric_ == QLatin1String("tokens"); }
    bool isMetricRequests() const { return metric_ == QLatin1String("requests"); }
    bool isMetricCache() const { return metric_ == QLatin1String("cache"); }
    bool isMetricCost() const { return metric_ == QLatin1String("cost"); }
    QString error() const { return error_; }
    UsageBucketSeries timeline() const;
    QString bucketGranularity() const;
    ModelUsageSeries models() const;
    QVariantList modelRows() const;
    QVariantList sourceRows() const;
    QString totalTokensLabel() const;
    QString totalTokensDetail() const;
    QString cacheTurnHitLabel() const;
    QString cacheTurnHitDetail() const;
    QString cacheTokenShareLabel() const;
    QString cacheTokenShareDetail() const;
    QString costLabel() const;
    QString costDetail() const;
    QString requestsLabel() const;
    QString requestsDetail() const;

  signals:
    void rangeChanged();
    void scopeChanged();
    void clearConfirmationTextChanged();
    void providerOptionsChanged();
    void selectedProviderChanged();
    void modelOptionsChanged();
    void selectedModelChanged();
    void modelMetricChanged();
    void loadingChanged();
    void errorChanged();
    void confirmClearChanged();
    void reportChanged();
    void showEmptyChanged();
    void isLoadedChanged();

  private:
    // The scope a clear confirmation names, fixed when it opens.
    struct ClearScope {
        std::optional<std::string> Project;  // none: all projects
    };

    tov::UsageQuery BuildQuery() const;
    void Send(tov::TovCommand command, Done done);
    void Received(const common::CancellationToken& token, Result<tov::CommandReply> reply);
    void Apply(tov::UsageReport report);
    void SyncFilterOptions();
    void SetLoading(bool loading);
    void SetError(QString error);
    void SetLoaded(bool loaded);
    ClearScope CurrentScope() const;

    SendCancellableCommand send_;
    UsageProject project_;
    QString range_ = QStringLiteral("7d");
    bool currentProject_ = false;
    std::vector<UsageFilterOption> providerOptions_;
    UsageFilterOption selectedProvider_;
    std::vector<UsageFilterOption> modelOptions_;
    UsageFilterOption selectedModel_;
    QString metric_ = QStringLiteral("tokens");
    bool loading_ = false;
    QString error_;
    bool confirmClear_ = false;
    std::optional<ClearScope> clearScope_;
    tov::UsageReport report_;
    std::vector<ModelUsageDisplayRow> modelRows_;
    std::vector<SourceUsageDisplayRow> sourceRows_;
    bool loaded_ = false;
    std::optional<common::CancellationToken> pending_;
    bool disposed_ = false;
    bool suppress_ = false;
    std::int64_t lastRevision_ = -1;
};

}  // namespace brelk::desktop
