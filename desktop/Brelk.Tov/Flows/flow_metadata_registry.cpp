/*
 * Fills a fresh registry with node kinds, keeps a sorted copy of their descriptors and answers
 * lookups by type id. The constructor works on a mutable registry and stores it last through a
 * pointer to const, so later access is read-only.
 */
#include "flow_metadata_registry.hpp"

#include <QString>
#include <algorithm>

#include "brelk/nodes/node_registration.hpp"

namespace brelk::desktop {

// Returns -1, 0 or 1. When the common part matches, the shorter text comes first: for "ab" and
// "ABC" the two shared units are equal, then lengths 2 and 3 decide, giving -1.
int CompareIgnoringCase(std::string_view a, std::string_view b) {
    const QString left = QString::fromUtf8(a.data(), qsizetype(a.size()));
    const QString right = QString::fromUtf8(b.data(), qsizetype(b.size()));
    const qsizetype common = std::min(left.size(), right.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = left.at(i).toUpper().unicode(), y = right.at(i).toUpper().unicode();
        if (x != y) return x < y ? -1 : 1;
    }
    return left.size() == right.size() ? 0 : (left.size() < right.size() ? -1 : 1);
}

FlowMetadataRegistry::FlowMetadataRegistry() {
    auto registry = std::make_shared<core::NodeRegistry>();
    // The built-in kinds always register into a fresh registry; a refusal would be a fault
    // of the catalogue itself, found by its own tests.
    (void)nodes::NodeRegistration::RegisterBuiltIns(
        *registry, std::make_shared<nodes::UnavailableProcessRunner>(),
        std::make_shared<nodes::UnavailableFileSystem>(),
        std::make_shared<nodes::UnavailableHttpClient>(),
        std::make_shared<nodes::UnavailableSecretResolver>(),
        std::make_shared<nodes::UnavailableModelClient>(), nullptr, nullptr, nullptr);
    for (const auto& definition : registry->AvailableNodes())
        descriptors_.push_back(definition.Descriptor);
    std::ranges::stable_sort(
        descriptors_, [](const core::NodeDescriptor& a, const core::NodeDescriptor& b) {
            if (const int c = CompareIgnoringCase(a.Category, b.Category); c != 0) return c < 0;
            return CompareIgnoringCase(a.DisplayName, b.DisplayName) < 0;
        });
    registry_ = std::move(registry);
}

const FlowMetadataRegistry& FlowMetadataRegistry::Default() {
    // A local static is built once, even if several threads make the first call together.
    static const FlowMetadataRegistry instance;
    return instance;
}

std::optional<core::NodeDefinition> FlowMetadataRegistry::TryGet(std::string_view typeId) const {
    auto factory = registry_->Factory(typeId);
    // No factory for the id gives an empty optional, so callers must test the result before using
    // it.
    if (!factory) return std::nullopt;
    return (*factory)->Definition();
}

}  // namespace brelk::desktop
