#pragma once

// The arguments of the board, peer-message, usage and terminal verbs, each one
// key of a command, and the bodies of a terminal's resize and of the host's
// stop. None has a required key: member initialisers are the defaults of a
// read that leaves the key out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/codec.hpp"

namespace brelk::tov {

// `boardWrite` of "board-write".
struct BoardWriteRequest {
    std::string kind;  // a board kind in any letter case, "-" for "_"
    std::string summary;
    std::optional<std::string> detail;
    std::optional<std::string> session_id;
    std::optional<std::string> author_title;
    std::optional<std::string> author_model;

    // The entry as "board-write" stores it: the kind in its canonical form, the
    // summary trimmed, the other texts trimmed with a blank one made absent. An
    // Input error with the refusal's text for an unknown kind, an empty summary
    // or a summary over its kind's limit (300 characters for PATCH_SUMMARY, 100
    // for the others, counted as Unicode scalar values).
    Result<BoardWriteRequest> normalized() const;

    void serialize(std::string& out) const;
    static Result<BoardWriteRequest> deserialize(std::string_view json);
    friend bool operator==(const BoardWriteRequest&, const BoardWriteRequest&) = default;
};

// `boardQuery` of "board-read" and "board-grep".
struct BoardQuery {
    std::optional<std::string> kind;
    std::optional<std::string> pattern;
    std::optional<std::int64_t> after_id;
    std::int32_t limit = 200;  // the board clamps it
    bool include_detail = false;
    bool include_archive = false;
    bool include_retracted = false;
    bool include_expired_claims = false;

    void serialize(std::string& out) const;
    static Result<BoardQuery> deserialize(std::string_view json);
    friend bool operator==(const BoardQuery&, const BoardQuery&) = default;
};

// `peerMessage` of "msg-post" and "msg-send".
struct PeerMessageRequest {
    std::string body;
    std::optional<std::string> from_session_id;
    std::optional<std::string> from_title;
    std::optional<std::string> to_session_id;  // none posts to the whole project
    std::optional<std::string> to_title;
    bool wake_if_idle = false;

    void serialize(std::string& out) const;
    static Result<PeerMessageRequest> deserialize(std::string_view json);
    friend bool operator==(const PeerMessageRequest&, const PeerMessageRequest&) = default;
};

// `peerMessageQuery` of "msg-read".
struct PeerMessageQuery {
    std::optional<std::string> session_id;
    std::optional<std::int64_t> after_id;
    bool direct_only = false;
    std::int32_t limit = 100;  // the store clamps it

    void serialize(std::string& out) const;
    static Result<PeerMessageQuery> deserialize(std::string_view json);
    friend bool operator==(const PeerMessageQuery&, const PeerMessageQuery&) = default;
};

// `usageQuery` of "usage-stats" and "usage-clear"; a command without one uses
// these defaults too.
struct UsageQuery {
    std::string range = "7d";  // "24h", "7d", "30d" or "all"; kept as read
    std::optional<std::string> project;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> source;
    std::int32_t time_zone_offset_minutes = 0;

    void serialize(std::string& out) const;
    static Result<UsageQuery> deserialize(std::string_view json);
    friend bool operator==(const UsageQuery&, const UsageQuery&) = default;
};

// `terminalCreate` of "terminal-create".
struct TerminalCreateRequest {
    std::string working_directory;
    std::optional<std::string> title;
    std::optional<std::string> shell;  // none lets the terminal hub choose
    std::int32_t cols = 120;
    std::int32_t rows = 32;

    void serialize(std::string& out) const;
    static Result<TerminalCreateRequest> deserialize(std::string_view json);
    friend bool operator==(const TerminalCreateRequest&, const TerminalCreateRequest&) = default;
};

// The body of POST /terminals/<id>/resize: the new size as asked (the
// terminal hub clamps it).
struct TerminalResizeRequest {
    std::int32_t cols = 0;
    std::int32_t rows = 0;

    void serialize(std::string& out) const;
    static Result<TerminalResizeRequest> deserialize(std::string_view json);
    friend bool operator==(const TerminalResizeRequest&, const TerminalResizeRequest&) = default;
};

// The body of POST /stop: the asking desktop's project, and whether the host
// is to stop only while no work runs.
struct StopHostRequest {
    std::string project;
    bool only_idle = false;

    void serialize(std::string& out) const;
    static Result<StopHostRequest> deserialize(std::string_view json);
    friend bool operator==(const StopHostRequest&, const StopHostRequest&) = default;
};

bool read_json(codec::Reader& r, BoardWriteRequest& v);
void write_json(codec::Writer& w, const BoardWriteRequest& v);
bool read_json(codec::Reader& r, BoardQuery& v);
void write_json(codec::Writer& w, const BoardQuery& v);
bool read_json(codec::Reader& r, PeerMessageRequest& v);
void write_json(codec::Writer& w, const PeerMessageRequest& v);
bool read_json(codec::Reader& r, PeerMessageQuery& v);
void write_json(codec::Writer& w, const PeerMessageQuery& v);
bool read_json(codec::Reader& r, UsageQuery& v);
void write_json(codec::Writer& w, const UsageQuery& v);
bool read_json(codec::Reader& r, TerminalCreateRequest& v);
void write_json(codec::Writer& w, const TerminalCreateRequest& v);
bool read_json(codec::Reader& r, TerminalResizeRequest& v);
void write_json(codec::Writer& w, const TerminalResizeRequest& v);
bool read_json(codec::Reader& r, StopHostRequest& v);
void write_json(codec::Writer& w, const StopHostRequest& v);

}  // namespace brelk::tov
