// brelk-fake-agent: a stand-in for `brelk-code` in tests of the host. It plays the
// JSON script named by BRELK_FAKE_AGENT_SCRIPT (format in
// brelk/test_support/fake_agent.hpp) and logs what it was started with and every
// line it receives.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "brelk/common/text.hpp"
#include "brelk/platform/hash.hpp"

extern char** environ;

namespace {

using Json = nlohmann::json;

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

class Agent {
  public:
    explicit Agent(Json script) : script_(std::move(script)) {
        if (const auto log = script_.find("log"); log != script_.end() && log->is_string())
            log_path_ = log->get<std::string>();
    }

    void log(const Json& record) const {
        if (log_path_.empty()) return;
        const int fd = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        write_fd(fd, dump(record) + "\n");
        ::close(fd);
    }

    void log_start(int argc, char** argv) const {
        Json args = Json::array();
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        Json env = Json::object();
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            const auto eq = entry.find('=');
            if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        char cwd[4096];
        const bool has_cwd = ::getcwd(cwd, sizeof cwd) != nullptr;
        log({{"argv", args},
             {"env", env},
             {"cwd", has_cwd ? std::string(cwd) : std::string()},
             {"pid", ::getpid()}});
    }

    // A one-shot run ("models", "login", "logout"): its outputs and exit code.
    std::optional<int> play_run(const std::string& name) const {
        const Json* runs = find(script_, "runs");
        const Json* run = runs ? find(*runs, name) : nullptr;
        if (run == nullptr) return std::nullopt;
        pause_for(*run);
        if (const Json* out = find(*run, "stdout")) write_fd(1, out->get<std::string>());
        if (const Json* err = find(*run, "stderr")) write_fd(2, err->get<std::string>());
        const Json* code = find(*run, "exitCode");
        return code ? code->get<int>() : 0;
    }

    int serve() {
        if (const Json* err = find(script_, "stderr")) write_fd(2, err->get<std::string>());
        if (const Json* start = find(script_, "start")) send_lines(*start, Request{});
        if (const Json* read = find(script_, "readInput"); read && !read->get<bool>())
            wait_forever();
        std::string buffer;
        char chunk[8192];
        for (;;) {
            const ssize_t n = ::read(0, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
                const std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                if (auto code = handle(line)) return *code;
            }
        }
        if (!buffer.empty()) log({{"partial", buffer}});
        log({{"eof", true}});
        if (const Json* close = find(script_, "onStdinClose");
            close && close->get<std::string>() == "stay")
            wait_forever();
        const Json* code = find(script_, "exitCode");
        return code ? code->get<int>() : 0;
    }

  private:
    static const Json* find(const Json& object, std::string_view key) {
        if (!object.is_object()) return nullptr;
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    [[noreturn]] static void wait_forever() {
        for (;;) ::pause();
    }

    static void pause_for(const Json& step) {
        if (const Json* delay = find(step, "delayMs"))
            std::this_thread::sleep_for(std::chrono::milliseconds(delay->get<int>()));
    }

    // What a line written for a request may take from it.
    struct Request {
        Json id;
        Json params;
    };

    // "$params.<name>" inside the text, each replaced by that string parameter of the request.
    static std::string with_params(std::string text, const Json& params) {
        static constexpr std::string_view kMark = "$params.";
        for (auto at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at)) {
            auto end = at + kMark.size();
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_'))
                ++end;
            const Json* value =
                find(params, text.substr(at + kMark.size(), end - at - kMark.size()));
            const std::string replacement =
                value != nullptr && value->is_string() ? value->get<std::string>() : "";
            text.replace(at, end - at, replacement);
            at += replacement.size();
        }
        return text;
    }

    // Replaces every string "$id" with the request's id, and its parameters in texts;
    // a text "$sha256:<rest>" becomes the digest of the rest.
    static Json with_request(Json value, const Request& request) {
        if (value.is_string()) {
            if (value.get_ref<const std::string&>() == "$id") return request.id;
            std::string text = with_params(value.get<std::string>(), request.params);
            static constexpr std::string_view kDigest = "$sha256:";
            if (text.starts_with(kDigest))
                return brelk::platform::sha256_hex(std::string_view(text).substr(kDigest.size()));
            return text;
        }
        if (value.is_structured())
            for (auto& item : value) item = with_request(item, request);
        return value;
    }

    // A line is a JSON value written compact, or {"raw": text} / {"rawBase64": bytes}
    // written as it stands (an LF is added to neither).
    static void send_lines(const Json& lines, const Request& request) {
        for (const auto& line : lines) {
            if (const Json* raw = find(line, "raw")) {
                write_fd(1, raw->get<std::string>());
            } else if (const Json* raw64 = find(line, "rawBase64")) {
                auto bytes = brelk::common::text::base64_decode(raw64->get<std::string>());
                if (bytes) write_fd(1, *bytes);
            } else {
                write_fd(1, dump(with_request(line, request)) + "\n");
            }
        }
    }

    // The scripted step for a method's n-th call: a list is used in order, its last
    // entry repeated.
    std::optional<Json> step_for(const std::string& method) {
        const Json* methods = find(script_, "methods");
        const Json* entry = methods ? find(*methods, method) : nullptr;
        if (entry == nullptr) return std::nullopt;
        if (!entry->is_array()) return *entry;
        if (entry->empty()) return std::nullopt;
        const std::size_t n = calls_[method]++;
        return (*entry)[std::min(n, entry->size() - 1)];
    }

    static Json default_answer(const std::string& method) {
        if (method == "initialize")
            return {{"result",
                     {{"protocolVersion", 2}, {"capabilities", {{"session", Json::object()}}}}}};
        return {{"error", {{"code", -32601}, {"message", "Method not found."}}}};
    }

    // Plays one received line; an exit code when the script ends the program here.
    std::optional<int> handle(const std::string& line) {
        log({{"line", line}});
        Json message = Json::parse(line, nullptr, false);
        if (!message.is_object()) return std::nullopt;
        const Json* method = find(message, "method");
        if (method == nullptr || !method->is_string()) return std::nullopt;  // a reply of the host
        const std::string name = method->get<std::string>();
        const bool is_request = message.contains("id");
        const Json id = is_request ? message["id"] : Json();
        const Json* params = find(message, "params");
        const Request request{id, params != nullptr ? *params : Json()};
        auto step = step_for(name);
        if (!step) {
            if (!is_request) return std::nullopt;
            step = default_answer(name);
        }
        if (const Json* err = find(*step, "stderr")) write_fd(2, err->get<std::string>());
        if (const Json* before = find(*step, "before")) send_lines(*before, request);
        pause_for(*step);
        if (is_request && !find(*step, "noAnswer")) answer(*step, request);
        if (const Json* after = find(*step, "after")) send_lines(*after, request);
        if (const Json* code = find(*step, "exit")) return code->get<int>();
        return std::nullopt;
    }

    static void answer(const Json& step, const Request& request) {
        const Json& id = request.id;
        if (const Json* reply = find(step, "reply")) {
            send_lines(Json::array({*reply}), request);
        } else if (find(step, "raw") || find(step, "rawBase64")) {
            send_lines(Json::array({step}), request);
        } else if (const Json* error = find(step, "error")) {
            write_fd(1, dump({{"jsonrpc", "2.0"}, {"id", id}, {"error", *error}}) + "\n");
        } else {
            const Json* result = find(step, "result");
            const Json value = result ? with_request(*result, request) : Json::object();
            write_fd(1, dump({{"jsonrpc", "2.0"}, {"id", id}, {"result", value}}) + "\n");
        }
    }

    Json script_;
    std::string log_path_;
    std::map<std::string, std::size_t> calls_;
};

Json load_script() {
    const char* path = std::getenv("BRELK_FAKE_AGENT_SCRIPT");
    if (path == nullptr || *path == '\0') return Json::object();
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Json script = Json::parse(text, nullptr, false);
    return script.is_object() ? script : Json::object();
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    Agent agent(load_script());
    agent.log_start(argc, argv);
    if (argc > 1) {
        const std::string command = argv[1];
        if (command == "models" || command == "login" || command == "logout") {
            if (auto code = agent.play_run(command)) return *code;
        }
    }
    return agent.serve();
}
