#include "hook_model_options.hpp"

#include <algorithm>

#include "brelk/desktop/provider_choices.hpp"
#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

std::vector<HookModelOption> HookModelOptions::Build(const tov::ProviderState& providers,
                                                     const std::optional<tov::ModelChoice>& keep) {
    std::vector<HookModelOption> options;
    for (const tov::ProviderConnection& connection : providers.connections)
        for (const tov::ProviderModel& model : connection.models)
            if (model.marked)
                options.push_back({ToQString(model.label()) + QStringLiteral(" · ") +
                                       ToQString(connection.access.name),
                                   ProviderChoices::Choice(connection, model.id)});
    if (keep && std::ranges::none_of(options, [&](const HookModelOption& option) {
            return SameBaseModel(option.Choice, *keep);
        })) {
        tov::ModelChoice kept = *keep;
        kept.effort.reset();
        options.insert(options.begin(),
                       {ToQString(kept.model) + QStringLiteral(" · ") + ToQString(kept.provider),
                        std::move(kept)});
    }
    return options;
}

bool HookModelOptions::SameBaseModel(const tov::ModelChoice& a, const tov::ModelChoice& b) {
    if (ToQString(a.provider).compare(ToQString(b.provider), Qt::CaseInsensitive) != 0)
        return false;
    if (a.model != b.model) return false;
    return !a.connection || !b.connection || *a.connection == *b.connection;
}

const HookModelOption* HookModelOptions::Match(std::span<const HookModelOption> options,
                                               const std::optional<tov::ModelChoice>& choice) {
    if (options.empty()) return nullptr;
    if (choice)
        for (const HookModelOption& option : options)
            if (SameBaseModel(option.Choice, *choice)) return &option;
    return &options.front();
}

std::vector<NamedOption> HookModelOptions::Efforts(const tov::ProviderState& providers,
                                                   const tov::ModelChoice* choice) {
    if (choice == nullptr) return {};
    const tov::ProviderConnection* connection = providers.find(choice->connection);
    if (connection == nullptr) return {};
    const auto model =
        std::ranges::find(connection->models, choice->model, &tov::ProviderModel::id);
    if (model == connection->models.end() || model->effort_levels.empty()) return {};
    std::vector<NamedOption> options{{QString(), TovText::Text(tov_keys::Default)}};
    for (const std::string& level : model->effort_levels)
        options.push_back({ToQString(level), ToQString(level)});
    return options;
}

const NamedOption* HookModelOptions::MatchEffort(std::span<const NamedOption> options,
                                                 const std::optional<std::string>& effort) {
    if (options.empty()) return nullptr;
    const QString wanted = ToQString(effort.value_or(std::string())).trimmed();
    if (wanted.isEmpty()) return &options.front();
    const QString given = ToQString(*effort);
    for (const NamedOption& option : options)
        if (option.Key.compare(given, Qt::CaseInsensitive) == 0) return &option;
    return &options.front();
}

}  // namespace brelk::desktop
