#include "named_option_list.hpp"

#include "named_option.hpp"

namespace brelk::desktop {

int NamedOptionList::indexOf(const QVariantList& options, const QVariant& chosen) const {
    if (!chosen.canConvert<NamedOption>()) return -1;
    const QString key = chosen.value<NamedOption>().Key;
    for (qsizetype i = 0; i < options.size(); ++i)
        if (options[i].canConvert<NamedOption>() && options[i].value<NamedOption>().Key == key)
            return static_cast<int>(i);
    return -1;
}

}  // namespace brelk::desktop
