/*
 * Wraps one usage summary as a Qt value type, so that property reads and writes go straight to the
 * wrapped struct and no second copy of the state is kept here. Getters convert UTF-8 standard
 * strings to QString on each read, and setters convert back. Optional texts pass through one pair
 * of helpers, which map a missing text to an empty string and an empty string to a missing text.
 */
#pragma once

// The usage caption of a session as its views read it (`SessionTabViewModel.usage`): the
// summary's texts, undefined where the summary has none, and its flags. The setters store
// plainly into the summary and announce nothing.

#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "brelk/desktop/session_usage_summary.hpp"

namespace brelk::desktop {

struct SessionUsageItem {
    Q_GADGET
    Q_PROPERTY(QString caption READ caption FINAL)
    Q_PROPERTY(QString helpText READ helpText FINAL)
    Q_PROPERTY(bool hasTokens READ hasTokens FINAL)
    Q_PROPERTY(QString total READ total WRITE setTotal FINAL)
    Q_PROPERTY(bool hasCost READ hasCost FINAL)
    Q_PROPERTY(QString cost READ cost WRITE setCost FINAL)
    Q_PROPERTY(QString inOut READ inOut WRITE setInOut FINAL)
    Q_PROPERTY(bool hasCostNote READ hasCostNote FINAL)
    Q_PROPERTY(QString costNote READ costNote FINAL)
    Q_PROPERTY(QString cached READ cached WRITE setCached FINAL)
    Q_PROPERTY(double cacheShare READ cacheShare WRITE setCacheShare FINAL)
    Q_PROPERTY(QString cacheShareLabel READ cacheShareLabel FINAL)
    Q_PROPERTY(QString cacheHits READ cacheHits WRITE setCacheHits FINAL)
    Q_PROPERTY(bool costEstimated READ costEstimated FINAL)
    Q_PROPERTY(bool costPartial READ costPartial FINAL)

  public:
    // The only data member, so copying or comparing an item copies or compares just this. The
    // public label above it is needed because Q_GADGET leaves the access level private.
    SessionUsageSummary Summary;

    QString caption() const { return QString::fromStdString(Summary.Caption()); }
    QString helpText() const { return QString::fromStdString(Summary.HelpText()); }
    bool hasTokens() const { return Summary.HasTokens(); }
    QString total() const { return Text(Summary.Total); }
    void setTotal(const QString& text) { Store(Summary.Total, text); }
    bool hasCost() const { return Summary.HasCost(); }
    QString cost() const { return Text(Summary.Cost); }
    void setCost(const QString& text) { Store(Summary.Cost, text); }
    QString inOut() const { return Text(Summary.InOut); }
    void setInOut(const QString& text) { Store(Summary.InOut, text); }
    bool hasCostNote() const { return Summary.HasCostNote(); }
    QString costNote() const { return Text(Summary.CostNote()); }
    QString cached() const { return Text(Summary.Cached); }
    void setCached(const QString& text) { Store(Summary.Cached, text); }
    double cacheShare() const { return Summary.CacheShare; }
    // Changes the number alone: cacheShareLabel reads a separate field, which keeps its earlier
    // text.
    void setCacheShare(double share) { Summary.CacheShare = share; }
    QString cacheShareLabel() const { return QString::fromStdString(Summary.CacheShareLabel); }
    QString cacheHits() const { return Text(Summary.CacheHits); }
    void setCacheHits(const QString& text) { Store(Summary.CacheHits, text); }
    bool costEstimated() const { return Summary.CostEstimated; }
    bool costPartial() const { return Summary.CostPartial; }

    // Defaulted, so it relies on the summary's own equality operator.
    friend bool operator==(const SessionUsageItem&, const SessionUsageItem&) = default;

  private:
    // The text, or empty for none.
    static QString Text(const std::optional<std::string>& text) {
        // A stored empty string and a missing one both read as empty here, so a caller that must
        // tell them apart has to look at the optional itself.
        return text ? QString::fromStdString(*text) : QString();
    }
    // A text stores it; an empty one stores none.
    static void Store(std::optional<std::string>& field, const QString& text) {
        // Setting "" therefore resets the optional, while "12k" is stored as those three bytes.
        if (text.isEmpty())
            field.reset();
        else
            field = text.toStdString();
    }
};

}  // namespace brelk::desktop
