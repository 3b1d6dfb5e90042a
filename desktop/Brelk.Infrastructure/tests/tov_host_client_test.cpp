/*
 * Runs TovHostClient against a FakeHost, a scripted server on a socket in a temporary folder, and
 * checks both the bytes the client sends and what it makes of the answers. A script gets the
 * request text and the socket and writes raw HTTP; the test then reads the recorded requests back
 * through Requests(). Stream tests build their script with stream_of and collect the views and the
 * final status with read_events. Scripts that must keep a connection open loop on an atomic flag
 * until the test body sets it. The connection test binds its own sockets instead, because it needs
 * hosts that do not accept.
 */
#include "brelk/desktop/tov_host_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "brelk/desktop/tov_web_json_context.hpp"
#include "brelk/platform/fd_io.hpp"
#include "brelk/test_support/temp_dir.hpp"
#include "brelk/tov_contracts/requests.hpp"
#include "fake_host.hpp"

namespace brelk::desktop {
namespace {

using testing::FakeHost;

// Frames bytes as one HTTP/1.1 chunk, with the size in hex: the 15 bytes of {"revision":1} and its
// LF become "f", CR LF, the bytes, CR LF. An empty piece would give "0", CR LF, CR LF, which ends
// the whole body, so pieces must not be empty.
std::string chunk(std::string_view bytes) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + std::string(bytes) + "\r\n";
}

// An event stream that sends the given body pieces as chunks, then ends it.
FakeHost::Script stream_of(std::vector<std::string> pieces) {
    // The pieces are captured by value because the script runs after stream_of has returned.
    return [pieces](const std::string&, int socket) {
        FakeHost::Write(socket,
                        "HTTP/1.1 200 OK\r\nContent-Type: "
                        "application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n");
        // One chunk per piece lets a test choose where a chunk boundary cuts a line.
        for (const auto& piece : pieces) FakeHost::Write(socket, chunk(piece));
        // The zero-size chunk is the orderly end of the body. With no pieces at all, the stream
        // ends without a single line.
        FakeHost::Write(socket, "0\r\n\r\n");
    };
}

// What one call of Events produced: the views in the order the callback got them, and the status
// the call returned.
struct Streamed {
    std::vector<tov::ProjectView> views;
    Status end;
};

// Blocks until Events returns. The token is never cancelled here, so the host's script has to end
// the stream itself. Each call makes its own client.
Streamed read_events(const FakeHost& host, std::string_view project = "/p") {
    const TovHostClient client(host.Instance());
    Streamed out;
    out.end = client.Events(
        project, "c1", [&](tov::ProjectView view) { out.views.push_back(std::move(view)); },
        common::CancellationToken());
    return out;
}

TEST(TovHostClient, EscapesQueryValuesAsUtf8PercentBytes) {
    test_support::TempDir dir;
    FakeHost host(dir.path() / "s", stream_of({}));
    const auto streamed = read_events(host, "/p/a b+c/ü");
    ASSERT_EQ(host.Requests().size(), 1u);
    const std::string request = host.Requests()[0];
    // The slash becomes %2F, the space %20 and not a plus sign, the plus sign %2B, and ü its two
    // UTF-8 bytes %C3%BC. A plus left as it is could be read as a space by a form-style query
    // parser.
    EXPECT_TRUE(
        request.starts_with("GET /events?project=%2Fp%2Fa%20b%2Bc%2F%C3%BC&client=c1 HTTP/1.1\r\n"))
        << request;
    EXPECT_NE(request.find("Host: localhost\r\n"), std::string::npos);
    EXPECT_NE(request.find("Authorization: Bearer secret-token\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Origin"), std::string::npos);
    // No language was given to this client, so the header is left out rather than sent empty.
    EXPECT_EQ(request.find("Accept-Language"), std::string::npos);
    // Tilde, underscore, dot and hyphen pass through Escape unchanged; colon, backslash and space
    // do not.
    EXPECT_EQ(TovHostClient::Escape(R"(C:\x y:~_.-)"), "C%3A%5Cx%20y%3A~_.-");
}

TEST(TovHostClient, EventLinesCarryProvidersForwardAndTheEndIsHostDisconnected) {
    test_support::TempDir dir;
    // Lines end with LF, CR LF and CR, split across chunks; the last has no break.
    FakeHost host(
        dir.path() / "s",
        stream_of(
            {"\xEF\xBB\xBF{\"revision\":1}\n{\"revision\":2,\"providers\":{\"revision\":7}}\r",
             "\n{\"revision\":3}\r{\"rev", "ision\":4}"}));
    // The second line's CR ends one chunk and its LF starts the next, and the two must count as
    // one break: read as two, they would make an empty line, which fails the stream. The byte
    // order mark before the first line must be skipped, and "rev" and "ision" joined across
    // chunks.
    const auto streamed = read_events(host);
    ASSERT_EQ(streamed.views.size(), 4u);
    EXPECT_EQ(streamed.views[0].revision, 1);
    EXPECT_FALSE(streamed.views[0].providers);  // none at a stream's start
    ASSERT_TRUE(streamed.views[1].providers);
    EXPECT_EQ(streamed.views[1].providers->revision, 7);
    ASSERT_TRUE(streamed.views[2].providers);  // carried to lines without them
    EXPECT_EQ(streamed.views[2].providers->revision, 7);
    EXPECT_EQ(streamed.views[3].revision, 4);  // parsed before the end
    // Even an orderly end comes back as an error status; the kind Closed is what tells it from bad
    // data or a cancel.
    ASSERT_FALSE(streamed.end);
    EXPECT_EQ(streamed.end.error().kind, ErrorKind::Closed);
    EXPECT_EQ(streamed.end.error().message, "Host disconnected.");

    // A new stream starts without providers again.
    FakeHost again(dir.path() / "t", stream_of({"{\"revision\":9}\n"}));
    const auto second = read_events(again);
    ASSERT_EQ(second.views.size(), 1u);
    EXPECT_FALSE(second.views[0].providers);
}

TEST(TovHostClient, BadLinesFailTheStream) {
    struct Case {
        std::string body;
        std::string message;  // empty: the reader's own error
        // How many views arrive before the bad line. The first body has a good line after the
        // null, and the count of 1 shows that reading stops at the bad one.
        std::size_t before;
    };
    // A null is valid JSON but no snapshot, so it has a message of its own. The empty line and the
    // broken text fail in the reader, whose wording is not fixed here.
    const std::vector<Case> cases{
        {"{\"revision\":1}\nnull\n{\"revision\":2}\n", "Invalid host snapshot.", 1},
        {"{\"revision\":1}\n\n", "", 1},
        {"{\"revision\":1}\n{not json\n", "", 1},
    };
    test_support::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        FakeHost host(dir.path() / std::to_string(n++), stream_of({c.body}));
        const auto streamed = read_events(host);
        EXPECT_EQ(streamed.views.size(), c.before) << c.body;
        ASSERT_FALSE(streamed.end);
        // Bad data must not look like an ordinary end of the stream.
        EXPECT_NE(streamed.end.error().message, "Host disconnected.") << c.body;
        if (!c.message.empty()) {
            EXPECT_EQ(streamed.end.error().message, c.message);
        }
    }
}

TEST(TovHostClient, StopAnswersAndCommandReplies) {
    // The result of a stop has three forms, a true, a false or an error; outcome folds them into
    // one string so that one comparison covers them.
    struct Case {
        int status;
        std::string reason;
        std::string body;
        std::string outcome;  // "true", "false" or the error
    };
    // A 202 gives true, and a 409 is an answer, not a failure: it gives false. The 500 becomes an
    // error that carries both the status and the reason phrase.
    const std::vector<Case> cases{
        {202, "Accepted", "", "true"},
        {409, "Conflict", "", "false"},
        {500, "Internal Server Error", "",
         "Response status code does not indicate success: 500 (Internal Server Error)."},
    };
    test_support::TempDir dir;
    int n = 0;
    for (const auto& c : cases) {
        // The script refers to c, which outlives the host because the host is made anew inside
        // each pass of the loop.
        FakeHost host(dir.path() / std::to_string(n++), [&](const std::string&, int socket) {
            FakeHost::Write(socket, FakeHost::Reply(c.status, c.reason, c.body));
        });
        const TovHostClient client(host.Instance());
        const auto stopped = client.StopAsync("/p", true, common::CancellationToken());
        const std::string outcome =
            stopped ? (*stopped ? "true" : "false") : stopped.error().message;
        EXPECT_EQ(outcome, c.outcome);
        const std::string request = host.Requests().at(0);
        EXPECT_TRUE(request.starts_with("POST /stop HTTP/1.1\r\n"));
        // The second argument of StopAsync arrives as onlyIdle. ends_with fixes the member order
        // and the lack of spaces too.
        EXPECT_TRUE(request.ends_with(R"({"project":"/p","onlyIdle":true})")) << request;
    }

    FakeHost null_host(dir.path() / "null", [](const std::string&, int socket) {
        FakeHost::Write(socket, FakeHost::Reply(200, "OK", "null"));
    });
    // The braces fill the options in order: the language first, then the peer check, left empty
    // here. The language comes back below as the Accept-Language header.
    const TovHostClient client(null_host.Instance(), {"de", {}});
    tov::TovCommand command;
    command.project = "/p";
    command.action = "status";
    const auto reply = client.CommandBlocking(command, common::CancellationToken());
    // Status 200 is not enough: a body of null is an error, not a reply with default values.
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, "Empty host response.");
    const std::string request = null_host.Requests().at(0);
    EXPECT_TRUE(request.starts_with("POST /command HTTP/1.1\r\n"));
    EXPECT_NE(request.find("Accept-Language: de\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);

    // One bad feed row fails the whole reply.
    FakeHost bad_row_host(dir.path() / "rows", [](const std::string&, int socket) {
        FakeHost::Write(
            socket, FakeHost::Reply(200, "OK",
                                    R"({"accepted":true,"rows":[{"kind":"user"},{"index":1.5}]})"));
    });
    const auto bad_row = TovHostClient(bad_row_host.Instance(), {"", {}})
                             .CommandBlocking(command, common::CancellationToken());
    ASSERT_FALSE(bad_row);
    EXPECT_EQ(bad_row.error().kind, ErrorKind::Parse);
    // The error names the place with a zero-based index: row 0 is fine, and row 1 has 1.5 where no
    // fraction is accepted.
    EXPECT_NE(bad_row.error().message.find("$.rows[1].index"), std::string::npos)
        << bad_row.error().message;
}

TEST(TovHostClient, RefusesAPeerOfAnotherUserBeforeSendingAByte) {
    test_support::TempDir dir;
    FakeHost host(dir.path() / "s", stream_of({}));
    // The second option is the peer check. This one refuses every peer, so the call has to fail
    // after connecting and before writing.
    const TovHostClient client(host.Instance(), {"", [](int) { return false; }});
    const auto stopped = client.StopAsync("/p", false, common::CancellationToken());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "The TOV host's socket belongs to another user.");
    // The server saw a connection without a request.
    for (const auto& request : host.Requests()) EXPECT_EQ(request, "");
}

// Whether a command that cannot connect found the host gone (nothing at its address, nobody
// listening) or only slow to take the connection: the link ends its connection on the first,
// never on the second, so a stopped host is not taken for a lost one.
TEST(TovHostClient, AConnectionThatFindsNoHostSaysItIsGoneAndASlowOneDoesNot) {
    test_support::TempDir dir;
    // Describes a host at the given path. The pid is the test's own, so it belongs to a live
    // process, and only the address differs between the cases.
    const auto instance_at = [](const std::filesystem::path& path) {
        HostInstance host;
        host.pid = static_cast<std::int32_t>(::getpid());
        host.address = path.string();
        host.token = "secret-token";
        return host;
    };
    // Binds a socket at the path and returns its owner, which the caller must keep for as long as
    // the socket is needed. A negative backlog means bind without listen. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    const auto bound = [](const std::filesystem::path& path, int backlog) {
        platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // sun_path is a small fixed array, so the temporary folder's path has to be short enough
        // to fit.
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (backlog >= 0) {
            EXPECT_EQ(::listen(fd.get(), backlog), 0);
        }
        return fd;
    };
    // No socket file at all.
    {
        const TovHostClient client(instance_at(dir.path() / "none"));
        const auto reply = client.CommandBlocking(tov::TovCommand{}, common::CancellationToken());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, ErrorKind::Closed) << reply.error().message;
        // Only the start is compared; the part after the colon is left open.
        EXPECT_TRUE(reply.error().message.starts_with("Cannot connect to the TOV host: "));
    }
    // A socket file nobody listens on (its host died).
    {
        // bind creates the socket file, but without listen the system refuses each connect, just
        // as it does for a file left by a dead process.
        const auto fd = bound(dir.path() / "dead", -1);
        const TovHostClient client(instance_at(dir.path() / "dead"));
        const auto reply = client.CommandBlocking(tov::TovCommand{}, common::CancellationToken());
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().kind, ErrorKind::Closed) << reply.error().message;
    }
    // A host that listens but takes no connection (stopped, its queue full): the connect waits
    // its bound and fails as this call's own failure.
    {
        const auto fd = bound(dir.path() / "stopped", 0);
        // With a backlog of 0 Linux still queues one connection. This one takes that place, so the
        // client's own connect finds the queue full.
        platform::UniqueFd first(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                      (dir.path() / "stopped").c_str());
        ASSERT_EQ(::connect(first.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const TovHostClient client(instance_at(dir.path() / "stopped"));
        // No limits are passed, so this step takes as long as the client's default bound for
        // connecting.
        const auto reply = client.CommandBlocking(tov::TovCommand{}, common::CancellationToken());
        ASSERT_FALSE(reply);
        EXPECT_NE(reply.error().kind, ErrorKind::Closed) << reply.error().message;
    }
}

TEST(TovHostClient, EmptyTerminalInputSendsNothing) {
    test_support::TempDir dir;
    FakeHost host(dir.path() / "s", [](const std::string&, int socket) {
        FakeHost::Write(socket, "HTTP/1.1 204 No Content\r\n\r\n");
    });
    const TovHostClient client(host.Instance());
    EXPECT_TRUE(client.SendTerminalInputAsync("t 1", "", common::CancellationToken()));
    // Checked before the resize, which adds a request. The script would answer an empty input as
    // well, so a wrongly sent one would show up here.
    EXPECT_TRUE(host.Requests().empty());
    EXPECT_TRUE(client.ResizeTerminalAsync("t 1", 80, 24, common::CancellationToken()));
    const auto requests = host.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].starts_with("POST /terminals/t%201/resize HTTP/1.1\r\n"));
    EXPECT_TRUE(requests[0].ends_with(R"({"cols":80,"rows":24})"));
}

// Terminal ids go into the path as one encoded segment: no id reaches another route.
TEST(TovHostClient, TerminalIdsStayInTheirSegment) {
    test_support::TempDir dir;
    FakeHost host(dir.path() / "s", [](const std::string&, int socket) {
        FakeHost::Write(socket, "HTTP/1.1 204 No Content\r\n\r\n");
    });
    const TovHostClient client(host.Instance());
    // Left as it is, the id would make /terminals/../resize, which path normalization turns into
    // /resize. Escape keeps dots, so an id needs more than Escape alone.
    EXPECT_TRUE(client.ResizeTerminalAsync("..", 80, 24, common::CancellationToken()));
    EXPECT_TRUE(client.SendTerminalInputAsync("../stop", "x", common::CancellationToken()));
    const auto requests = host.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].starts_with("POST /terminals/%2E%2E/resize HTTP/1.1\r\n"))
        << requests[0];
    EXPECT_TRUE(requests[1].starts_with("POST /terminals/%2E%2E%2Fstop/input HTTP/1.1\r\n"))
        << requests[1];
}

// The stop body is written by the command channel's own writer, with its escapes.
TEST(TovHostClient, StopBodyUsesTheCommandChannelWriter) {
    test_support::TempDir dir;
    FakeHost host(dir.path() / "s", [](const std::string&, int socket) {
        FakeHost::Write(socket, FakeHost::Reply(202, "Accepted", ""));
    });
    const std::string project = "/work/caf\xC3\xA9 <a&b> \xFF";
    ASSERT_TRUE(
        TovHostClient(host.Instance()).StopAsync(project, false, common::CancellationToken()));
    // The text holds an accented letter, markup characters and a byte that is not valid UTF-8. The
    // expected body comes from the writer itself, so this test does not repeat its escape rules.
    const std::string expected =
        TovWebJsonContext::Write(tov::StopHostRequest{.project = project, .only_idle = false});
    // The blank line that ends the headers is part of the comparison, so the body must equal the
    // expected text and not merely end with it.
    EXPECT_TRUE(host.Requests().at(0).ends_with("\r\n\r\n" + expected)) << host.Requests().at(0);
}

TEST(TovHostClient, CancellingEndsAStreamThatWaits) {
    test_support::TempDir dir;
    // Declared before the host because the host's script reads it.
    std::atomic<bool> release{false};
    FakeHost host(dir.path() / "s", [&](const std::string&, int socket) {
        // One line and no final chunk: the client has to wait for more while the connection stays
        // open.
        FakeHost::Write(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    chunk("{\"revision\":1}\n"));
        while (!release) std::this_thread::yield();
    });
    const TovHostClient client(host.Instance());
    common::CancellationToken token;
    // The callback cancels the same token that Events was given, so the cancel falls while the
    // call is still running.
    const auto end = client.Events(
        "/p", "c", [&](tov::ProjectView) { token.cancel(); }, token);
    // Set before the assertions, so the script's loop can end even if one of them returns early.
    release = true;
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().kind, ErrorKind::Cancelled);
}

// A host that accepts and then says nothing: the first event line and a command's reply have
// their time limits; once the first line is in, a quiet stream is fine.
TEST(TovHostClient, ASilentHostRunsOutOfTime) {
    test_support::TempDir dir;
    std::atomic<bool> release{false};
    // Three kinds of silence: a quiet stream after one line, a stream with headers only, and a
    // command reply that promises 100000 bytes and sends one. Headers or a first byte therefore do
    // not count as an answer.
    FakeHost host(dir.path() / "s", [&](const std::string& request, int socket) {
        if (request.starts_with("GET /events?project=%2Fquiet")) {
            FakeHost::Write(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                        chunk("{\"revision\":1}\n"));
        } else if (request.starts_with("GET")) {
            FakeHost::Write(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        } else {
            FakeHost::Write(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{");
        }
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const TovHostClient client(
        host.Instance(),
        {.AcceptLanguage = {},
         .Peer = {},
         .CommandLimit = [](std::string_view) { return std::chrono::milliseconds(300); },
         .FirstLineLimit = std::chrono::milliseconds(300)});
    const auto events = client.Events(
        "/p", "c", [](tov::ProjectView) {}, common::CancellationToken());
    ASSERT_FALSE(events);
    EXPECT_EQ(events.error().kind, ErrorKind::TimedOut);
    // The limit is 300 ms but the message says 1 s: the time is given in whole seconds and a
    // fraction does not drop to 0.
    EXPECT_EQ(events.error().message, "The TOV host did not answer within 1 s.");
    const auto reply = client.CommandBlocking(tov::TovCommand{}, common::CancellationToken());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::TimedOut);
    // After its first line the stream may stay quiet past the limit; it ends with its token.
    common::CancellationToken token;
    int lines = 0;
    std::thread stopper;
    const auto quiet = client.Events(
        "/quiet", "c",
        [&](tov::ProjectView) {
            ++lines;
            // Must run only once, since assigning to a thread that is still joinable terminates
            // the program; the script sends a single line for this reason.
            stopper = std::thread([&] {
                // 700 ms is well past the 300 ms limit. If the limit still applied after the first
                // line, the stream would end as TimedOut before the cancel.
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                token.cancel();
            });
        },
        token);
    // join throws for a thread that was never started, so this relies on the first line having
    // arrived.
    stopper.join();
    release = true;
    EXPECT_EQ(lines, 1);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error().kind, ErrorKind::Cancelled);
}

}  // namespace
}  // namespace brelk::desktop
