#pragma once

// The model and effort choices of the hook editor. The model list offers every marked model of
// the provider connections ("label · connection name"), and a choice to keep (a hook's saved
// model, or the current pick) first when no connection offers its model any more; the effort
// list of a model with levels is "Default" (no effort) and its levels.
//
//     auto models = HookModelOptions::Build(providers, hook.model);
//     const HookModelOption* chosen = HookModelOptions::Match(models, hook.model);
//     auto efforts = HookModelOptions::Efforts(providers, chosen ? &chosen->Choice : nullptr);
//     const NamedOption* effort = HookModelOptions::MatchEffort(efforts, hook.model->effort);

#include <QMetaType>
#include <QString>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "brelk/tov_contracts/provider_records.hpp"
#include "named_option.hpp"

namespace brelk::desktop {

// One entry of the model picker: its text and the choice it stands for (never with an effort).
struct HookModelOption {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER Label CONSTANT FINAL)

  public:
    QString Label;
    tov::ModelChoice Choice;

    // The label alone, as a plain drop-down list shows it.
    Q_INVOKABLE QString toString() const { return Label; }
    friend bool operator==(const HookModelOption&, const HookModelOption&) = default;
};

struct HookModelOptions {
    // The marked models of the connections in order, then `keep` in front when no option has
    // its base model.
    static std::vector<HookModelOption> Build(const tov::ProviderState& providers,
                                              const std::optional<tov::ModelChoice>& keep);
    // Provider equal ignoring case, model equal exactly, and the connections equal when both
    // choices name one; the effort plays no part.
    static bool SameBaseModel(const tov::ModelChoice& a, const tov::ModelChoice& b);
    // The first option of the choice's base model, else the first option; null for an empty
    // list.
    static const HookModelOption* Match(std::span<const HookModelOption> options,
                                        const std::optional<tov::ModelChoice>& choice);
    // "Default" (empty key) and the levels of the choice's model on its connection; empty
    // without a choice or levels.
    static std::vector<NamedOption> Efforts(const tov::ProviderState& providers,
                                            const tov::ModelChoice* choice);
    // "Default" for no or a blank effort, else the level equal ignoring case, else "Default";
    // null for an empty list.
    static const NamedOption* MatchEffort(std::span<const NamedOption> options,
                                          const std::optional<std::string>& effort);
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(brelk::desktop::HookModelOption)
