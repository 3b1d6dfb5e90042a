// Browser sign-in with PKCE and a one-shot loopback callback listener.
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <iostream>
#include <map>

#include "brelk/common/spawn_wait.hpp"
#include "brelk/common/text.hpp"
#include "brelk/platform/random.hpp"
#include "brelk/platform/url_opener.hpp"
#include "brelk/providers/auth.hpp"
#include "brelk/providers/http_client.hpp"
#include "brelk/providers/oauth.hpp"
#include "oauth_text.hpp"

namespace brelk::providers::oauth {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Serves both as the size of the read buffer and as the limit on the whole request head.
constexpr std::size_t request_buffer_size = 16384;

// Encodes without padding, the form base64url_decode accepts. Full groups of 3 bytes give 4
// characters, and a rest of 1 or 2 bytes gives 2 or 3. So 32 bytes become 10 * 4 + 3 = 43
// characters.
std::string base64url(const unsigned char* data, std::size_t size) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8) | data[i + 2];
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    if (size - i == 1) {
        // The single byte is placed at the top of the 24-bit group so the unused low bits are
        // zero. For 'M' (77) the two indexes are 19 and 16, giving "TQ".
        const unsigned v = unsigned{data[i]} << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63]};
    } else if (size - i == 2) {
        const unsigned v = (unsigned{data[i]} << 16) | (unsigned{data[i + 1]} << 8);
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]};
    }
    return out;
}

// Supplies the state, the nonce and the PKCE verifier. 32 random bytes give 43 characters, the
// shortest verifier PKCE permits, so the byte count must not be lowered.
std::expected<std::string, ProviderError> random_text() {
    auto bytes = platform::random_bytes(32);
    if (!bytes) return std::unexpected(ProviderError::from_io(bytes.error().message));
    return base64url(bytes->data(), bytes->size());
}

// PKCE hashes the verifier's text as sent, not the random bytes behind it. The server repeats this
// calculation on the verifier it gets in the code exchange.
std::string challenge_of(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest, sizeof digest);
}

// The comparison time does not depend on where the texts differ. Sizes are compared first because
// CRYPTO_memcmp reads a.size() bytes from both.
bool same_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form text leniently: a '%' without two hex digits after it stays as it is. "a%20b+c"
// becomes "a b c", while "%4" and "%zz" are unchanged.
std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            // For "%41" this is 4 * 16 + 1 = 65, 'A'. The two digits are skipped here and the '%'
            // by the loop's own step.
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    // Cleaned only after all escapes are decoded, since one UTF-8 character can be spread over
    // several of them.
    return common::text::sanitize_utf8(out);
}

// Query parameters; a repeated name keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query) {
    std::map<std::string, std::string> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        // Splits before decoding, so an escaped '&' or '=' stays part of its name or value.
        // "a=1&&b" gives a = "1" and b = "", and "a=b=c" splits at the first '=' into a = "b=c".
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        out.insert_or_assign(
            form_decode(pair.substr(0, eq)),
            eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1)));
    }
    return out;
}

// Resolves "." and ".." segments of an absolute path.
std::string remove_dot_segments(std::string_view path) {
    // The path must begin with '/', as scanning starts behind it. "/a/./b/../c" gives "/a/c", and
    // ".." at the root is ignored. The views point into path, which has to outlive them.
    std::vector<std::string_view> segments;
    std::size_t start = 1;
    // Remembers that the path ended in a dot segment, which leaves a directory: "/a/b/.." becomes
    // "/a/", not "/a".
    bool trailing = false;
    // The bound includes path.size() so a final slash yields one last empty segment: "/a/" stays
    // "/a/".
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const std::string_view segment = path.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        const bool last = slash == std::string_view::npos;
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            trailing = last;
        } else if (segment == ".") {
            trailing = last;
        } else {
            segments.push_back(segment);
            trailing = false;
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto s : segments) {
        out += '/';
        out += s;
    }
    if (trailing || out.empty()) out += '/';
    return out;
}

// Filled only when read_target returns Parsed. The path begins with '/' and has its dot segments
// resolved, the query lacks its '?', and percent escapes are still in place in both.
struct Target {
    std::string path;
    std::string query;
};

// The caller answers OtherUrl with 404, like an unknown path, and Unparsable with 400.
enum class TargetCheck { Parsed, OtherUrl, Unparsable };

// The request target as the path and query of a URL on the listener's origin.
TargetCheck read_target(std::string_view target, Target& out) {
    if (target.empty()) return TargetCheck::Unparsable;
    const char first = target.front();
    if (first == '/' || first == '\\' || first == '?' || first == '#') {
        // The fragment is cut first, so a '?' behind '#' does not start a query. Backslashes
        // become slashes only in the path; the query keeps its own. A target such as "?x=1" has no
        // path and gets "/".
        std::string text(target.substr(0, target.find('#')));
        const auto q = text.find('?');
        std::string path = text.substr(0, q);
        for (char& c : path)
            if (c == '\\') c = '/';
        if (path.empty()) path = "/";
        out.path = remove_dot_segments(path);
        out.query = q == std::string::npos ? std::string() : text.substr(q + 1);
        return TargetCheck::Parsed;
    }
    // Digits would extend the port: a valid URL of another origin when the port stays in range.
    std::size_t digits = 0;
    while (digits < target.size() && target[digits] >= '0' && target[digits] <= '9') ++digits;
    // "80/x" and "80" count as another URL, while "80x" falls through to Unparsable.
    if (digits > 0 && (digits == target.size() ||
                       std::string_view("/?#\\").find(target[digits]) != std::string_view::npos))
        return TargetCheck::OtherUrl;
    return TargetCheck::Unparsable;
}

// Wakes waits of the sign-in when the cancellation token fires.
class StopSignal {
  public:
    // The timer starts at the latest possible time, so it does not expire by itself. Cancellation
    // moves it to the earliest time, which ends waits in progress and makes later waits finish at
    // once.
    StopSignal(const asio::any_io_executor& executor, const common::CancellationToken& stop)
        : timer_(std::make_shared<asio::steady_timer>(executor, Clock::time_point::max())),
          registration_(stop.on_cancel([timer = timer_] {
              // The token may fire on another thread, so the timer is changed through its own
              // executor. The handler holds a shared pointer because it may still be queued when
              // the StopSignal is gone.
              asio::post(timer->get_executor(),
                         [timer] { timer->expires_at(Clock::time_point::min()); });
          })) {}
    asio::steady_timer& timer() { return *timer_; }

  private:
    // Must stay declared before registration_, whose callback copies this pointer during
    // construction.
    std::shared_ptr<asio::steady_timer> timer_;
    common::CancelRegistration registration_;
};

// Write errors are dropped, as the outcome of the sign-in does not depend on the browser showing
// the page. The reply lives in the coroutine frame because async_write reads it until the write
// completes.
asio::awaitable<void> write_reply(tcp::socket& socket, int status, std::string_view text) {
    const std::string reply = callback_reply(status, text);
    co_await asio::async_write(socket, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Filled from the first request that carries the right state and no error, then used for the code
// exchange and the ID token check.
struct Callback {
    std::string code;
    std::string client_id;
};

ProviderError sign_in_error(std::string message) { return ProviderError::make(std::move(message)); }

}  // namespace

// text goes into the page unescaped, so it must already be valid HTML; the sign-in passes fixed
// strings. Content-Length counts body bytes: "Not Found" gives 48 + 9 = 57.
std::string callback_reply(int status, std::string_view text) {
    const std::string body =
        "<!doctype html><html><body><p>" + std::string(text) + "</p></body></html>";
    const char* reason = status == 200   ? "OK"
                         : status == 400 ? "Bad Request"
                         : status == 404 ? "Not Found"
                         : status == 405 ? "Method Not Allowed"
                                         : "Error";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The address is printed before the open attempt and its result is ignored, since the user can
// still visit the address by hand.
void open_in_browser(const std::string& url) {
    std::cerr << "Continue with ChatGPT in your browser. If it does not open, visit:\n"
              << url << "\n"
              << std::flush;
    (void)platform::open_url(url);
}

namespace {

// The sign-in itself; runs on a strand of its own, so the listener, its timers
// and the stop signal are never touched from two threads at once.
asio::awaitable<std::expected<std::string, ProviderError>> sign_in_on_strand(
    ChatGptAccounts& accounts, std::optional<std::string> given_label, BrowserOpener opener,
    common::CancellationToken stop, SignInLimits limits) {
    // Phase 1: the label, the snapshot and a stored host id.
    std::string label;
    // A copy of the saved profile, empty for a new label. It selects the client id for the
    // request, fixes which account may come back, and in phase 5 shows whether the saved entry
    // changed.
    std::optional<ChatGptProfile> snapshot;
    std::string host_id;
    {
        // The lock lives only in this block. Holding it while waiting for the user would block
        // other work on the accounts for minutes, so phase 5 takes it again and compares.
        auto lock = co_await accounts::lock_accounts(accounts, stop);
        if (!lock) co_return std::unexpected(lock.error());
        auto state = accounts::load_accounts(accounts);
        if (!state) co_return std::unexpected(state.error());
        // A given label wins over the active one, and the default is the last choice. The checks
        // below apply to all three sources.
        label = given_label     ? *given_label
                : state->active ? *state->active
                                : std::string(default_label);
        if (common::text::is_blank(label) || oauth_text::has_control(label))
            co_return std::unexpected(
                ProviderError::make_invalid_input("Choose a nonempty account label."));
        if (const auto it = state->profiles.find(label); it != state->profiles.end())
            snapshot = it->second;
        host_id = state->host_id;
        if (auto saved = accounts::save_accounts(accounts, *state, false); !saved)
            co_return std::unexpected(saved.error());
    }

    // Phase 2: listener, PKCE values and the browser.
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor);
    {
        boost::system::error_code ec;
        acceptor.open(tcp::v4(), ec);
        // Port 0 lets the system pick a free port, read back below for the redirect address.
        // Binding to loopback keeps the listener unreachable from other machines. It listens
        // before the browser opens, so an early callback still finds it.
        if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) co_return std::unexpected(ProviderError::from_io(ec.message()));
    }
    const unsigned short port = acceptor.local_endpoint().port();
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string redirect_uri = origin + std::string(callback_path);
    auto state_text = random_text();
    auto nonce = random_text();
    auto verifier = random_text();
    if (!state_text) co_return std::unexpected(state_text.error());
    if (!nonce) co_return std::unexpected(nonce.error());
    if (!verifier) co_return std::unexpected(verifier.error());
    const std::string challenge = challenge_of(*verifier);

    FormParameters query;
    // A known label reuses its registered client id, and asks for consent again if its saved
    // tokens lack the plan scope. A new label sends the dynamic id, and the callback must then
    // bring the real one.
    if (snapshot) {
        query.emplace_back("client_id", snapshot->client_id);
        if (snapshot->tokens && !auth::has_plan_scope(snapshot->tokens->scopes))
            query.emplace_back("prompt", "consent");
    } else {
        query.emplace_back("client_id", std::string(dynamic_client_id));
        query.emplace_back("agent_name_hint", std::string(agent_name_hint));
    }
    query.emplace_back("ext_agent_host_id", host_id);
    query.emplace_back("redirect_uri", redirect_uri);
    query.emplace_back("response_type", "code");
    query.emplace_back("scope", std::string(sign_in_scope));
    query.emplace_back("resource", accounts.api_base());
    query.emplace_back("state", *state_text);
    query.emplace_back("nonce", *nonce);
    query.emplace_back("code_challenge_method", "S256");
    query.emplace_back("code_challenge", challenge);
    if (opener) opener(accounts.issuer() + std::string(authorize_path) + "?" + form_encode(query));
    // Taken after the opener returns, so the opener's own time does not count. All connections
    // share this deadline, so stray requests cannot extend it.
    const auto deadline = Clock::now() + limits.callback;

    // Phase 3: serve connections until the callback arrives.
    StopSignal stop_signal(executor, stop);
    Callback callback;
    for (;;) {
        if (stop.is_cancelled()) co_return std::unexpected(ProviderError::make_cancelled());
        if (Clock::now() >= deadline)
            co_return std::unexpected(ProviderError::make_timed_out("ChatGPT sign-in timed out."));
        asio::steady_timer accept_timer(executor, deadline);
        // The first operation to finish cancels the others, and its position is the index: 0 for a
        // connection, 1 for the deadline, 2 for cancellation. as_tuple returns errors as values,
        // so a failed accept also arrives as index 0.
        auto accepted =
            co_await (acceptor.async_accept(asio::as_tuple(asio::use_awaitable)) ||
                      accept_timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                      stop_signal.timer().async_wait(asio::as_tuple(asio::use_awaitable)));
        // The token is checked as well because it may have fired while a connection or the
        // deadline finished first.
        if (accepted.index() == 2 || stop.is_cancelled())
            co_return std::unexpected(ProviderError::make_cancelled());
        if (accepted.index() == 1)
            co_return std::unexpected(ProviderError::make_timed_out("ChatGPT sign-in timed out."));
        auto [accept_error, socket] = std::get<0>(std::move(accepted));
        if (accept_error) co_return std::unexpected(ProviderError::from_io(accept_error.message()));

        // Read the request head, at most 16384 bytes, within 3 seconds.
        std::string request;
        std::array<char, request_buffer_size> buffer{};
        // Separate from the sign-in deadline, so a connection accepted just before that deadline
        // still gets its full read time.
        asio::steady_timer read_timer(executor, Clock::now() + limits.request_read);
        bool read_timed_out = false;
        // A timeout, a read error or a closed connection only ends the reading. Whatever arrived
        // is parsed as usual, and an empty request gets the 405 below, after which the loop goes
        // on.
        while (request.size() < request_buffer_size &&
               request.find("\r\n\r\n") == std::string::npos && !read_timed_out) {
            auto piece =
                co_await (socket.async_read_some(
                              asio::buffer(buffer.data(), request_buffer_size - request.size()),
                              asio::as_tuple(asio::use_awaitable)) ||
                          read_timer.async_wait(asio::as_tuple(asio::use_awaitable)) ||
                          stop_signal.timer().async_wait(asio::as_tuple(asio::use_awaitable)));
            if (piece.index() == 2 || stop.is_cancelled())
                co_return std::unexpected(ProviderError::make_cancelled());
            if (piece.index() == 1) {
                read_timed_out = true;
                break;
            }
            auto [read_error, n] = std::get<0>(piece);
            request.append(buffer.data(), n);
            if (read_error || n == 0) break;
        }

        const std::string text = common::text::sanitize_utf8(request);
        std::string line = text.substr(0, text.find('\n'));
        if (!line.empty() && line.back() == '\r' && text.find('\n') != std::string::npos)
            line.pop_back();
        std::vector<std::string> parts;
        {
            std::string current;
            oauth_text::for_each_scalar(line, [&](char32_t c) {
                if (common::text::is_white_space(c)) {
                    if (!current.empty()) parts.push_back(std::move(current));
                    // Gives the moved-from string a known empty state before it is filled again.
                    current.clear();
                } else {
                    common::text::append_utf8(current, c);
                }
            });
            if (!current.empty()) parts.push_back(std::move(current));
        }
        // Only method and target are needed; the protocol version is not looked at. Each refusal
        // up to the state check replies and keeps listening, so a browser's side request does not
        // end the sign-in.
        if (parts.size() < 2 || parts[0] != "GET") {
            co_await write_reply(socket, 405, "Method Not Allowed");
            continue;
        }
        Target target;
        const TargetCheck check = read_target(parts[1], target);
        if (check == TargetCheck::Unparsable) {
            co_await write_reply(socket, 400, "Invalid request.");
            continue;
        }
        if (check == TargetCheck::OtherUrl || target.path != callback_path) {
            co_await write_reply(socket, 404, "Not Found");
            continue;
        }
        const auto params = parse_query(target.query);
        const auto state_it = params.find("state");
        // Checked before "error" and "code", so only a request carrying this run's random state
        // can finish or fail the sign-in. A wrong state gets the same 404 as an unknown path.
        if (state_it == params.end() || !same_secret(state_it->second, *state_text)) {
            co_await write_reply(socket, 404, "Not Found");
            continue;
        }
        if (params.contains("error")) {
            constexpr std::string_view declined = "ChatGPT sign-in was declined or cancelled.";
            co_await write_reply(socket, 400, declined);
            co_return std::unexpected(sign_in_error(std::string(declined)));
        }
        const auto code_it = params.find("code");
        // A missing code becomes empty text and is caught by the blank check below.
        callback.code = code_it == params.end() ? std::string() : code_it->second;
        const auto client_it = params.find("client_id");
        callback.client_id = client_it != params.end() ? client_it->second
                             : snapshot                ? snapshot->client_id
                                                       : std::string();
        // Without a snapshot the callback has to name a client id other than the dynamic one sent
        // out. With a snapshot a missing id falls back to the saved one, and a different id is
        // refused.
        if (common::text::is_blank(callback.code) || common::text::is_blank(callback.client_id) ||
            callback.client_id == dynamic_client_id ||
            (snapshot && callback.client_id != snapshot->client_id)) {
            constexpr std::string_view invalid = "Invalid ChatGPT authorization callback.";
            co_await write_reply(socket, 400, invalid);
            co_return std::unexpected(sign_in_error(std::string(invalid)));
        }
        // Sent before the code exchange, so it confirms only that the callback was received; later
        // failures are reported by the return value.
        co_await write_reply(
            socket, 200,
            "Sign-in received. You can close this browser tab and return to Brelk Code.");
        break;
    }
    acceptor.close();

    // Phase 4: code exchange and identity.
    const FormParameters exchange{{"grant_type", "authorization_code"},
                                  {"client_id", callback.client_id},
                                  {"code", callback.code},
                                  {"code_verifier", *verifier},
                                  {"redirect_uri", redirect_uri},
                                  {"resource", accounts.api_base()}};
    // The exchange repeats the client id and the same redirect address, and reveals the verifier
    // whose hash was sent as the challenge.
    auto outcome = co_await token_request(accounts, exchange, nullptr, stop);
    if (!outcome) co_return std::unexpected(outcome.error());
    if (!std::holds_alternative<ChatGptTokens>(*outcome))
        co_return std::unexpected(sign_in_error("Could not verify the ChatGPT sign-in identity."));
    ChatGptTokens tokens = std::get<ChatGptTokens>(std::move(*outcome));

    HttpRequest keys_request;
    keys_request.method = "GET";
    keys_request.url = accounts.issuer() + std::string(keys_path);
    auto keys_response = co_await accounts.http()->send(std::move(keys_request), stop);
    if (!keys_response) {
        if (keys_response.error().kind == HttpError::Kind::Cancelled)
            co_return std::unexpected(ProviderError::make_cancelled());
        co_return std::unexpected(ProviderError::from_io(keys_response.error().text));
    }
    // The body is not judged here: if it is not JSON with a "keys" array, verify_id_token returns
    // nothing.
    auto keys = co_await http_client::read_all(*keys_response->body, stop);
    if (!keys) {
        if (keys.error().kind == ReadError::Kind::Cancelled)
            co_return std::unexpected(ProviderError::make_cancelled());
        co_return std::unexpected(ProviderError::from_io(keys.error().text));
    }
    const long long now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(accounts.now().time_since_epoch()).count();
    // The client id must appear in the token's audience, and the nonce ties the token to this
    // run's authorization request.
    const auto identity = verify_id_token(tokens.id, *keys, accounts.issuer(), callback.client_id,
                                          *nonce, now_seconds);
    if (!identity)
        co_return std::unexpected(sign_in_error("Could not verify the ChatGPT sign-in identity."));
    // Signing in again under an existing label must lead to the same account; a new label has
    // nothing to compare.
    if (snapshot && snapshot->subject != identity->subject)
        co_return std::unexpected(
            sign_in_error("ChatGPT returned a different account for this registration."));

    // Phase 5: save, unless the saved account changed meanwhile.
    auto lock = co_await accounts::lock_accounts(accounts, stop);
    if (!lock) co_return std::unexpected(lock.error());
    // Loaded afresh under the lock, so changes made to other labels during the browser wait are
    // kept.
    auto state = accounts::load_accounts(accounts);
    if (!state) co_return std::unexpected(state.error());
    const auto current = state->profiles.find(label);
    const std::optional<ChatGptProfile> now_saved =
        current == state->profiles.end() ? std::nullopt
                                         : std::optional<ChatGptProfile>(current->second);
    // Comparing the optionals catches a profile that was added, removed or altered in the
    // meantime. Saving over it would discard the other change.
    if (state->host_id != host_id || now_saved != snapshot)
        co_return std::unexpected(sign_in_error(
            "The saved ChatGPT account changed during sign-in. Run brelk-code login again."));
    // tokens is moved away here, so the scope check below reads them from the stored profile.
    state->profiles.insert_or_assign(label, ChatGptProfile{callback.client_id, identity->subject,
                                                           identity->email, std::move(tokens)});
    state->active = label;
    auto saved = accounts::save_accounts(accounts, *state, true);
    if (!saved) co_return std::unexpected(saved.error());
    // Runs after saving, so a sign-in lacking the plan scope is kept and active although this call
    // returns an error. The next sign-in for the label then finds these tokens and can ask for
    // consent.
    if (auto scoped = auth::require_plan_scope(&*state->profiles.at(label).tokens); !scoped)
        co_return std::unexpected(scoped.error());
    // The saved flag selects the message: when it is false, the user is told which file holds the
    // sign-in unencrypted.
    if (*saved) co_return "Signed in to ChatGPT as " + label + ".";
    co_return "Signed in to ChatGPT as " + label + ". The sign-in is kept unencrypted in " +
        accounts.plain_file().string() + ".";
}

}  // namespace

asio::awaitable<std::expected<std::string, ProviderError>> sign_in(ChatGptAccounts& accounts,
                                                                   std::optional<std::string> label,
                                                                   BrowserOpener opener,
                                                                   common::CancellationToken stop,
                                                                   SignInLimits limits) {
    // The sign-in gets a new strand on the caller's executor, and the caller waits for its result.
    // accounts is passed on by reference, so it must stay alive until then.
    auto executor = co_await asio::this_coro::executor;
    co_return co_await common::spawn_and_wait(
        asio::make_strand(executor),
        sign_in_on_strand(accounts, std::move(label), std::move(opener), std::move(stop), limits));
}

}  // namespace brelk::providers::oauth
