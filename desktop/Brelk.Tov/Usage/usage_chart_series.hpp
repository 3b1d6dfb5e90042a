#pragma once

// The series the usage charts draw, as the panel passes them from the statistics view model to
// a chart: plain stores of the host's records, with nothing for the markup to read inside.
//
//     chart.setBucketSeries(usage.timeline());   // what `buckets: usage.timeline` does

#include <QtQml/qqmlregistration.h>

#include <QList>

#include "brelk/tov_contracts/usage_records.hpp"

namespace brelk::desktop {

// The buckets of a timeline, oldest first.
struct UsageBucketSeries {
    Q_GADGET
    QML_VALUE_TYPE(usageBucketSeries)
    QML_UNCREATABLE("The usage statistics make their series.")

  public:
    QList<tov::UsageBucket> Buckets;
    friend bool operator==(const UsageBucketSeries&, const UsageBucketSeries&) = default;
};

// The rows of the usage by provider and model.
struct ModelUsageSeries {
    Q_GADGET
    QML_VALUE_TYPE(modelUsageSeries)
    QML_UNCREATABLE("The usage statistics make their series.")

  public:
    QList<tov::ModelUsageRow> Models;
    friend bool operator==(const ModelUsageSeries&, const ModelUsageSeries&) = default;
};

}  // namespace brelk::desktop
