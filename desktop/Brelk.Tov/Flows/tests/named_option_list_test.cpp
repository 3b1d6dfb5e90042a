// The chosen row of a drop-down list over named options.
#include "named_option_list.hpp"

#include <gtest/gtest.h>

#include "named_option.hpp"

namespace brelk::desktop {
namespace {

const std::array<NamedOption, 3> kOptions{NamedOption{"timer", "Timer"},
                                          NamedOption{"watch", "File change"},
                                          NamedOption{"manual", "Manual"}};

TEST(NamedOptionList, IndexOfMatchesTheKeyOnly) {
    const NamedOptionList lists;
    const QVariantList options = NamedOption::List(kOptions);
    struct Case {
        QVariant chosen;
        int row;
    };
    for (const auto& [chosen, row] : {
             Case{QVariant::fromValue(NamedOption{"manual", "Manual"}), 2},
             Case{QVariant::fromValue(NamedOption{"watch", "another label"}), 1},
             Case{QVariant::fromValue(NamedOption{"cron", "Cron"}), -1},
             Case{QVariant(), -1},
             Case{QVariant(QStringLiteral("timer")), -1},
         })
        EXPECT_EQ(lists.indexOf(options, chosen), row) << chosen.typeName();
    EXPECT_EQ(lists.indexOf({}, QVariant::fromValue(kOptions[0])), -1);
}

}  // namespace
}  // namespace brelk::desktop
