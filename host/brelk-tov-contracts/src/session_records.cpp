// Field tables of the session sub-records.
#include "brelk/tov_contracts/session_records.hpp"

#include <ostream>

#include "brelk/common/text.hpp"
#include "brelk/tov_contracts/codec_fields.hpp"

namespace brelk::tov {
namespace {

using codec::field;
using codec::omit_when_empty;
using codec::required;

// A record type is described once as a table of member pointers and JSON keys, and the codec
// macros further down take that table through its spec. The key strings are the wire names, so
// changing one changes the format even if the C++ member keeps its name.
constexpr codec::Field kQueuedAttachment[] = {
    field<&QueuedAttachment::name>("name", required),
    field<&QueuedAttachment::hash>("hash", required),
};
constexpr codec::RecordSpec kQueuedAttachmentSpec{"QueuedAttachment", kQueuedAttachment};

// Written only when set, on both sides.
constexpr unsigned kSessionRecordsOmitted = omit_when_empty | codec::desktop_omit_when_empty;

// Only key is marked required. The preview entry is bound to a method instead of a data member, so
// it is derived from text and attachments and has no storage of its own; it is also limited to the
// desktop form.
constexpr codec::Field kPendingMessage[] = {
    field<&PendingMessage::key>("key", required),
    field<&PendingMessage::text>("text"),
    field<&PendingMessage::attachments>("attachments"),
    codec::computed<&PendingMessage::preview>("preview", codec::desktop_only),
    field<&PendingMessage::system_instruction>("systemInstruction"),
    field<&PendingMessage::scheduled>("scheduled", kSessionRecordsOmitted),
    field<&PendingMessage::is_continuation>("isContinuation"),
    field<&PendingMessage::source_message_id>("sourceMessageId"),
    field<&PendingMessage::already_in_feed>("alreadyInFeed"),
    field<&PendingMessage::hook_id>("hookId", kSessionRecordsOmitted),
    field<&PendingMessage::hook_name>("hookName", kSessionRecordsOmitted),
    field<&PendingMessage::hook_iteration>("hookIteration", kSessionRecordsOmitted),
    field<&PendingMessage::hook_max_iterations>("hookMaxIterations", kSessionRecordsOmitted),
    field<&PendingMessage::hook_chain_id>("hookChainId", kSessionRecordsOmitted),
};
constexpr codec::RecordSpec kPendingMessageSpec{"PendingMessage", kPendingMessage};

constexpr codec::Field kDraftAttachment[] = {
    field<&DraftAttachment::name>("name", required),
    field<&DraftAttachment::data>("data"),
};
constexpr codec::RecordSpec kDraftAttachmentSpec{"DraftAttachment", kDraftAttachment};

constexpr codec::Field kPermission[] = {
    field<&Permission::id>("id", required),
    field<&Permission::command>("command", required),
    field<&Permission::directory>("directory", required),
    field<&Permission::description>("description", required),
    field<&Permission::row>("row"),
    field<&Permission::policy_reason>("policyReason"),
    field<&Permission::allow_always>("allowAlways"),
};
constexpr codec::RecordSpec kPermissionSpec{"Permission", kPermission};

// Entry order matters here as well as the keys: field_from_key turns a position in this table into
// an Attention::Field. Insert, remove or move an entry only together with the matching enumerator.
constexpr codec::Field kAttention[] = {
    field<&Attention::project>("project", required),
    field<&Attention::session>("session", required),
    field<&Attention::row>("row"),
    field<&Attention::reason>("reason", required),
    field<&Attention::session_title>("sessionTitle"),
    field<&Attention::flow_path>("flowPath"),
    field<&Attention::node_id>("nodeId"),
};
constexpr codec::RecordSpec kAttentionSpec{"Attention", kAttention};

constexpr codec::Field kSessionTask[] = {
    field<&SessionTask::id>("id", required),
    field<&SessionTask::command>("command", required),
};
constexpr codec::RecordSpec kSessionTaskSpec{"SessionTask", kSessionTask};

// The order is tied to ModelChoice::Field in the same way as for Attention. None of the entries is
// required, so a choice may name just some of its parts.
constexpr codec::Field kModelChoice[] = {
    field<&ModelChoice::provider>("provider"),
    field<&ModelChoice::model>("model"),
    field<&ModelChoice::connection>("connection"),
    field<&ModelChoice::effort>("effort"),
};
constexpr codec::RecordSpec kModelChoiceSpec{"ModelChoice", kModelChoice};

// The field enum of a record whose enumerators follow its table, `skipped` last.
template <class FieldEnum>
FieldEnum field_of(const codec::RecordSpec& spec, std::string_view key) {
    // The position found in the table is cast straight to the enum. For Attention the key "row"
    // sits at position 2, so it yields the enumerator with value 2. A key that is not in the table
    // yields skipped, which has to stay last so that it does not share a value with a real field.
    const auto index = codec::field_index(spec, key);
    return index ? static_cast<FieldEnum>(*index) : FieldEnum::skipped;
}

}  // namespace

BRELK_TOV_CODEC_RECORD(QueuedAttachment, kQueuedAttachmentSpec)
BRELK_TOV_CODEC_RECORD(PendingMessage, kPendingMessageSpec)
BRELK_TOV_CODEC_READ_ONLY_RECORD(DraftAttachment, kDraftAttachmentSpec)
BRELK_TOV_CODEC_WRITE(DraftAttachment, kDraftAttachmentSpec)
BRELK_TOV_CODEC_RECORD(Permission, kPermissionSpec)
BRELK_TOV_CODEC_RECORD(Attention, kAttentionSpec)
BRELK_TOV_CODEC_RECORD(SessionTask, kSessionTaskSpec)
BRELK_TOV_CODEC_RECORD(ModelChoice, kModelChoiceSpec)

std::string PendingMessage::preview() const {
    // Works on a copy, so building the preview leaves the message text unchanged.
    std::string joined = text;
    for (const QueuedAttachment& attachment : attachments) {
        joined += " [";
        joined += attachment.name;
        joined += ']';
    }
    // Each attachment adds a leading space, which would be left at the front when text is empty.
    // Empty text with one attachment a.png gives " [a.png]" and is trimmed to "[a.png]"; text
    // "Look" gives "Look [a.png]". Outer white space in the text itself goes as well.
    return std::string(common::text::trim(joined));
}

// Prints the size of the data instead of its content, so streaming an attachment stays short and
// does not spill file content into the output.
std::ostream& operator<<(std::ostream& out, const DraftAttachment& attachment) {
    return out << "DraftAttachment { Name = " << attachment.name
               << ", Data = " << attachment.data.size() << " bytes }";
}

Attention::Field Attention::field_from_key(std::string_view key) {
    return field_of<Field>(kAttentionSpec, key);
}
ModelChoice::Field ModelChoice::field_from_key(std::string_view key) {
    return field_of<Field>(kModelChoiceSpec, key);
}

}  // namespace brelk::tov
