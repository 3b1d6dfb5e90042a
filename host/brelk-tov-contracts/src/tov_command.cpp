// The field table of the command envelope, its reader and its debug text.
#include "brelk/tov_contracts/tov_command.hpp"

#include <ostream>

#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;
using C = TovCommand;

// `systemInstruction` has no entry: the reader never fills it.
constexpr codec::Field kTovCommand[] = {
    field<&C::project>("project"),
    field<&C::action>("action"),
    field<&C::attachments>("attachments"),
    field<&C::ancestry>("ancestry"),
    field<&C::log_level>("logLevel"),
    field<&C::session>("session"),
    field<&C::text>("text"),
    field<&C::key>("key"),
    field<&C::choice>("choice"),
    field<&C::access>("access"),
    field<&C::secret>("secret"),
    field<&C::connection>("connection"),
    field<&C::all_projects>("allProjects"),
    field<&C::marked>("marked"),
    field<&C::context>("context"),
    field<&C::access_version>("accessVersion"),
    field<&C::offset>("offset"),
    field<&C::limit>("limit"),
    field<&C::flow_path>("flowPath"),
    field<&C::run_id>("runId"),
    field<&C::node_id>("nodeId"),
    field<&C::inputs>("inputs"),
    field<&C::variables>("variables"),
    field<&C::breakpoints>("breakpoints"),
    field<&C::trigger_source>("triggerSource"),
    field<&C::trigger_id>("triggerId"),
    field<&C::trigger>("trigger"),
    field<&C::hook>("hook"),
    field<&C::hook_id>("hookId"),
    field<&C::enabled>("enabled"),
    field<&C::wait>("wait"),
    field<&C::title>("title"),
    field<&C::usage_query>("usageQuery"),
    field<&C::board_write>("boardWrite"),
    field<&C::board_query>("boardQuery"),
    field<&C::entry_id>("entryId"),
    field<&C::peer_message>("peerMessage"),
    field<&C::peer_message_query>("peerMessageQuery"),
    field<&C::wake_if_idle>("wakeIfIdle"),
    field<&C::working_directory>("workingDirectory"),
    field<&C::base_branch>("baseBranch"),
    field<&C::terminal_create>("terminalCreate"),
    field<&C::git_create_worktree>("gitCreateWorktree"),
    field<&C::git_merge>("gitMerge"),
    field<&C::git_remove_worktree>("gitRemoveWorktree"),
    field<&C::git_clean_artifacts>("gitCleanArtifacts"),
    field<&C::git_scratch_clean>("gitScratchClean"),
    field<&C::git_action>("gitAction"),
    field<&C::git_commit_draft>("gitCommitDraft"),
    field<&C::role_skill_write>("roleSkillWrite"),
    field<&C::role_skill_reset>("roleSkillReset"),
    field<&C::command_policy>("commandPolicy"),
};
constexpr codec::RecordSpec kTovCommandSpec{"TovCommand", kTovCommand};
// Fails the build when an entry is added or dropped without this number being changed as well,
// which catches accidental edits to a long table. It checks the count only; a swapped key or
// member still compiles.
static_assert(std::size(kTovCommand) == 52);

// Attachments by name and size: their content has no place in a log.
void write_attachments(codec::Writer& w, const std::vector<DraftAttachment>& attachments) {
    // One attachment named a.txt with five bytes of data comes out as
    // [{"name":"a.txt","bytes":5}], and an empty list as [].
    w.begin_array();
    for (const DraftAttachment& a : attachments) {
        w.begin_object();
        w.key("name");
        w.text(a.name);
        w.key("bytes");
        w.integer(static_cast<std::int64_t>(a.data.size()));
        w.end_object();
    }
    w.end_array();
}

}  // namespace

TovCommand::TovCommand() = default;
TovCommand::TovCommand(const TovCommand&) = default;
// Because the moves are noexcept, a std::vector of commands can move its elements when it grows
// instead of copying them.
TovCommand::TovCommand(TovCommand&&) noexcept = default;
TovCommand& TovCommand::operator=(const TovCommand&) = default;
TovCommand& TovCommand::operator=(TovCommand&&) noexcept = default;
TovCommand::~TovCommand() = default;
bool operator==(const TovCommand&, const TovCommand&) = default;

// Tells whether a secret is present without printing it, so a stream or log line does not reveal
// the text.
std::ostream& operator<<(std::ostream& out, const SecretText& secret) {
    return out << (secret.has_value() ? "<set>" : "<none>");
}

// Reads into a local optional first, so v keeps its old content when reading fails. An input that
// reads as no value replaces v with an empty SecretText and still counts as success.
bool read_json(codec::Reader& r, SecretText& v) {
    std::optional<std::string> value;
    if (!codec::read_json(r, value)) return false;
    v = value ? SecretText(std::move(*value)) : SecretText();
    return true;
}

// There are three outcomes. Under non-desktop rules the output is a flag for presence, so the text
// cannot leak through that form. Under desktop rules it is the revealed text, or null when no
// secret is set. Keep the reveal call behind the desktop test.
void write_json(codec::Writer& w, const SecretText& v) {
    // Only the desktop's request body carries the secret itself.
    if (!w.rules().desktop)
        w.flag(v.has_value());
    else if (v.has_value())
        w.text(v.reveal());
    else
        w.null();
}

BRELK_TOV_CODEC_READ_ONLY_RECORD(TovCommand, kTovCommandSpec)
BRELK_TOV_CODEC_WRITE(TovCommand, kTovCommandSpec)

std::string TovCommand::debug_text() const {
    std::string out;
    codec::Writer w(out);
    w.begin_object();
    // Walking the table keeps the debug text in step with the command: a new entry appears here
    // without further work. A member with sensitive or bulky content therefore needs its own case
    // in this loop, or a write_json that hides it, as SecretText has. The secret is cut down to a
    // flag only while this writer's rules have desktop off.
    for (const codec::Field& f : kTovCommand) {
        w.key(f.key);
        // This literal must match the key in the table. If the key were renamed there alone,
        // attachments would fall through to the ordinary field writer below instead of the name
        // and size form.
        if (f.key == "attachments")
            write_attachments(w, attachments);
        else
            f.write(w, this);
    }
    // Added by hand because the table has no entry for it, so the loop cannot reach it. It is
    // shown as a flag.
    w.key("systemInstruction");
    w.flag(system_instruction);
    w.end_object();
    return out;
}

std::ostream& operator<<(std::ostream& out, const TovCommand& command) {
    return out << command.debug_text();
}

}  // namespace brelk::tov
