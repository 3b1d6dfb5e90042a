#include "general_settings_items.hpp"

#include <charconv>
#include <filesystem>

#include "brelk/desktop/tov_text_format.hpp"

namespace brelk::desktop {

HostRound HostRound::Read(std::string_view line) {
    static constexpr std::string_view kSeparator = " / ";
    const auto at = line.find(kSeparator);
    if (at == std::string_view::npos) return {{}, std::string(line)};
    return {std::string(line.substr(0, at)), std::string(line.substr(at + kSeparator.size()))};
}

std::string HostRound::Label() const {
    if (Project.empty()) return Title;
    return std::filesystem::path(Project).filename().string() + " · " + Title;
}

QString HostRound::project() const { return ToQString(Project); }
QString HostRound::title() const { return ToQString(Title); }
QString HostRound::label() const { return ToQString(Label()); }

QString RetentionChoice::Label() const {
    if (Days == 0) return TovText::Text(tov_keys::KeepIndefinitely);
    return TovText::Format(tov_keys::RetentionDays, Days);
}

Result<std::optional<std::int32_t>> ContextWindowInput::Parse(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const std::string digits = trimmed.toStdString();
    // A plus sign is allowed; a minus sign parses and then fails as not positive.
    const std::size_t start = digits.front() == '+' ? 1 : 0;
    std::int32_t value = 0;
    const char* first = digits.data() + start;
    const char* last = digits.data() + digits.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last || value <= 0)
        return fail(ErrorKind::Input, std::string(TovText::Get(tov_keys::ContextWindowInvalid)));
    return value;
}

}  // namespace brelk::desktop
