// The running session: its state, title, notices and close; the prompt cache key and
// user message ids.

#include <algorithm>
#include <cctype>

#include "brelk/common/text.hpp"
#include "brelk/platform/hash.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/session/agent_loop.hpp"
#include "text.hpp"

namespace brelk::session::agent_loop {

namespace {

// Takes both letter cases. The unsigned char parameter matters: isxdigit is undefined for negative
// values, which a plain char can hold for bytes above 0x7F.
bool is_hex32(std::string_view text) {
    return text.size() == 32 &&
           std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

// A key of 32 hex digits is lowercased and grouped 8-4-4-4-12, so 0123456789ABCDEF0123456789ABCDEF
// becomes 01234567-89ab-cdef-0123-456789abcdef. Any other key is returned unchanged.
std::string prompt_cache_key(std::string_view key) {
    if (!is_hex32(key)) return std::string(key);
    const std::string k = common::text::ascii_lower(std::string(key));
    return k.substr(0, 8) + "-" + k.substr(8, 4) + "-" + k.substr(12, 4) + "-" + k.substr(16, 4) +
           "-" + k.substr(20);
}

// With a client id the result depends only on the session and that id, so a repeated message gets
// the same id again. Without one each call makes a new id.
std::string new_user_message_id(std::string_view session_id,
                                const std::optional<std::string>& client_id) {
    if (!client_id) return platform::new_uuid_hex();
    return platform::sha256_hex(std::string(session_id) + ":" + *client_id);
}

// ---- SessionRun -------------------------------------------------------------------------------

SessionRun::~SessionRun() {
    // The pointers are tested because either may be unset here. This also runs after close(), so
    // both calls have to bear repeating.
    if (tasks_) tasks_->shutdown();
    if (runner_) runner_->close();
}

// Never returns null: a store without messages gives an empty list.
events::MessageSnapshot SessionRun::messages_snapshot() const {
    auto messages = store_->messages();
    if (!messages) return std::make_shared<const std::vector<providers::ConversationMessage>>();
    return messages;
}

std::string SessionRun::title() const {
    std::lock_guard lock(state_mutex_);
    return title_;
}

// Reads the file again under the settings lock and changes only the title in it. settings_ and
// title_ are replaced after the save has succeeded, so a failure leaves both as they were. The
// state lock is taken inside the settings lock; keep that order.
bool SessionRun::save_title(const std::string& title) {
    std::lock_guard lock(settings_mutex_);
    if (!settings_file_) return false;
    auto current = session_files::read_session_settings(*settings_file_, dir() / "session.json",
                                                        read_only_, archive_);
    if (!current) return false;
    current->doc["title"] = title;
    current->dirty = true;
    if (!session_files::save_session_settings(*current, *settings_file_)) return false;
    settings_ = std::move(*current);
    std::lock_guard state(state_mutex_);
    title_ = title;
    return true;
}

std::optional<shell_tool::BackgroundNotice> SessionRun::background_notice_text() const {
    return tasks_->notice_text(tasks_->order());
}

bool SessionRun::auto_approve_enabled() const { return shell_tool::auto_approve_enabled(*events_); }

void SessionRun::bind_handle(std::function<void()> waker,
                             std::vector<std::pair<std::string, bool>> queued) {
    // The wakers are set before the queued notices are pushed, so a notice that asks for a wake
    // finds one in place.
    tasks_->set_waker(waker);
    notices_->set_waker(waker);
    for (auto& [text, wake] : queued) {
        if (text::is_blank(text)) continue;
        notices_->push(std::move(text), wake);
    }
}

std::optional<SkillCommand> SessionRun::current_skill() const {
    std::lock_guard lock(state_mutex_);
    return current_skill_;
}

void SessionRun::set_current_skill(std::optional<SkillCommand> skill) {
    std::lock_guard lock(state_mutex_);
    current_skill_ = std::move(skill);
}

bool SessionRun::conversation_started() const {
    auto messages = store_->messages();
    // A single stored message does not count as a started conversation.
    return messages && messages->size() >= 2;
}

void SessionRun::close() {
    // Only the first caller does the shutdown; a concurrent one returns at once, perhaps before it
    // has finished.
    if (closed_.exchange(true)) return;
    tasks_->shutdown();
    runner_->close();
}

}  // namespace brelk::session::agent_loop
