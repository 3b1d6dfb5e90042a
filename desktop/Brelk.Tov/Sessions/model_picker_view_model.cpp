/*
 * Narrows a session's model rows by the query and hands the picked row back to that session.
 * ReadSource copies the rows into source_ and Filter derives results_ from that copy, so typing
 * does not fetch them again. Row numbers are places in results_ and hold only until
 * resultsChanged.
 */
#include "model_picker_view_model.hpp"

#include "session_tab_view_model.hpp"

namespace brelk::desktop {

ModelPickerViewModel::ModelPickerViewModel(QObject* parent) : QObject(parent) {}

ModelPickerViewModel::ModelPickerViewModel(SessionTabViewModel* session, QObject* parent)
    : QObject(parent) {
    setSession(session);
}

ModelPickerViewModel::~ModelPickerViewModel() { disconnect(subscription_); }

void ModelPickerViewModel::setSession(SessionTabViewModel* tab) {
    if (tab == session_) return;
    // Without this, changes of the previous tab would still trigger ReadSource.
    disconnect(subscription_);
    session_ = tab;
    if (tab)
        subscription_ =
            connect(tab, &SessionTabViewModel::modelItemsChanged, this, [this] { ReadSource(); });
    // Cleared here rather than through setQuery, which would filter the old session's rows first;
    // ReadSource below filters once over the new ones.
    if (!query_.isEmpty()) {
        query_.clear();
        emit queryChanged();
    }
    emit sessionChanged();
    ReadSource();
}

void ModelPickerViewModel::setQuery(const QString& query) {
    if (query_ == query) return;
    query_ = query;
    emit queryChanged();
    Filter();
}

void ModelPickerViewModel::ReadSource() {
    source_ = session_ ? session_->ModelItems() : std::vector<ModelMenuItem>{};
    Filter();
}

void ModelPickerViewModel::Filter() {
    const QString query = query_.trimmed();
    std::vector<ModelMenuItem> passing;
    for (const ModelMenuItem& row : source_) {
        if (query.isEmpty() || row.Matches(query)) passing.push_back(row);
    }
    // Headings compare by the identity of their row list, so a rebuilt heading counts as a change
    // even when its text is the same.
    if (passing == results_) return;
    results_ = std::move(passing);
    emit resultsChanged();
}

QVariantList ModelPickerViewModel::resultsValue() const {
    QVariantList rows;
    for (const ModelMenuItem& row : results_) rows << QVariant::fromValue(row);
    return rows;
}

int ModelPickerViewModel::firstModelRow() const {
    for (std::size_t i = 0; i < results_.size(); ++i) {
        if (results_[i].Choice()) return static_cast<int>(i);
    }
    return -1;
}

int ModelPickerViewModel::currentRow() const {
    if (!session_) return -1;
    const std::optional<tov::ModelChoice>& current = session_->Choice();
    if (!current) return -1;
    for (std::size_t i = 0; i < results_.size(); ++i) {
        const auto& choice = results_[i].Choice();
        // Effort is left out of the comparison: a current choice that differs from a row only in
        // effort still finds that row.
        if (!results_[i].Header() && choice && choice->connection == current->connection &&
            choice->model == current->model)
            return static_cast<int>(i);
    }
    return -1;
}

bool ModelPickerViewModel::isChoice(int index) const {
    // The range test comes first, so the indexing after it never sees a negative or too large
    // place.
    return index >= 0 && index < count() && !results_[static_cast<std::size_t>(index)].Header() &&
           results_[static_cast<std::size_t>(index)].Choice();
}

void ModelPickerViewModel::choose(int index) {
    if (!isChoice(index) || !session_) return;
    session_->ChooseAsync(results_[static_cast<std::size_t>(index)]);
}

}  // namespace brelk::desktop
