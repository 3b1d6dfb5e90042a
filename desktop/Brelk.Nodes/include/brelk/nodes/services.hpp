#pragma once

// The outside services node kinds are built with: the roles a flow's nodes would reach
// outside the flow with, and the placeholders the desktop builds its catalogue with. The
// desktop describes flows and never runs a node, so nothing here calls a service; the
// placeholders refuse every request.
//
//     auto host = UnavailableProcessHost::Instance();
//     host->Start({"db", "postgres", {}, ""}).error().message;
//     // "Scoped processes are not available in the desktop: flows run in the host."

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "brelk/common/error.hpp"

namespace brelk::nodes {

struct ProcessRequest {
    std::string FileName;
    std::vector<std::string> Arguments;
    std::string WorkingDirectory;  // empty: the caller's
    std::map<std::string, std::string> Environment;
    std::optional<std::string> StandardInput;
    std::chrono::seconds Timeout{0};  // 0: none
};

struct ProcessOutcome {
    int ExitCode = 0;
    std::string StandardOutput;
    std::string StandardError;
};

// Starts an outside process and waits for it.
class IProcessRunner {
  public:
    virtual ~IProcessRunner() = default;
    virtual Result<ProcessOutcome> Run(const ProcessRequest& request) = 0;
};

// Reads and writes files.
class IFileSystem {
  public:
    virtual ~IFileSystem() = default;
    virtual Result<std::string> Read(const std::string& path) = 0;
    virtual Status Write(const std::string& path, std::string_view content, bool append) = 0;
};

struct HttpRequest {
    std::string Method;
    std::string Url;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::optional<std::string> Body;
    std::chrono::seconds Timeout{0};  // 0: none
};

struct HttpReply {
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
};

// Sends HTTP requests.
class IHttpClient {
  public:
    virtual ~IHttpClient() = default;
    virtual Result<HttpReply> Send(const HttpRequest& request) = 0;
};

// Resolves a stored credential or secret environment entry by name.
class ISecretResolver {
  public:
    virtual ~ISecretResolver() = default;
    virtual Result<std::string> Resolve(std::string_view name) = 0;
};

struct ModelRequest {
    std::string Provider;
    std::string BaseUrl;
    std::string Model;
    std::string SystemPrompt;
    std::string UserPrompt;
};

// Calls a model API.
class IModelClient {
  public:
    virtual ~IModelClient() = default;
    virtual Result<std::string> Complete(const ModelRequest& request) = 0;
};

struct ScopedProcessRequest {
    std::string ScopeId;
    std::string FileName;
    std::vector<std::string> Arguments;
    std::string WorkingDirectory;
};

// Keeps long-lived processes for the scope that started them.
class IProcessHost {
  public:
    virtual ~IProcessHost() = default;
    virtual Status Start(const ScopedProcessRequest& request) = 0;
    virtual Status Stop(std::string_view scopeId) = 0;
};

// Turns a command into the path of the executable to start.
class IExecutableResolver {
  public:
    virtual ~IExecutableResolver() = default;
    virtual Result<std::string> Resolve(std::string_view command) = 0;
};

// Runs a UI-automation script; the answer is the script's output.
class IAutomationRunner {
  public:
    virtual ~IAutomationRunner() = default;
    virtual Result<std::string> Run(std::string_view script, std::chrono::seconds timeout) = 0;
};

// The delegates a few kinds take besides their services; the kinds' factories never pass
// them, so the defaults below always apply.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
using ExecutablePathSource = std::function<std::string()>;
using IdGenerator = std::function<std::string()>;

// A variable of this process's environment; none when unset.
EnvironmentLookup ProcessEnvironment();
// The path of the running program; empty when the system cannot tell.
ExecutablePathSource OwnExecutablePath();
// A new ULID text on every call.
IdGenerator NewUlidText();

// Placeholders: each refuses every request with an Unsupported error naming what is missing.

class UnavailableProcessRunner final : public IProcessRunner {
  public:
    Result<ProcessOutcome> Run(const ProcessRequest& request) override;
};

class UnavailableFileSystem final : public IFileSystem {
  public:
    Result<std::string> Read(const std::string& path) override;
    Status Write(const std::string& path, std::string_view content, bool append) override;
};

class UnavailableHttpClient final : public IHttpClient {
  public:
    Result<HttpReply> Send(const HttpRequest& request) override;
};

class UnavailableSecretResolver final : public ISecretResolver {
  public:
    Result<std::string> Resolve(std::string_view name) override;
};

class UnavailableModelClient final : public IModelClient {
  public:
    Result<std::string> Complete(const ModelRequest& request) override;
};

class UnavailableProcessHost final : public IProcessHost {
  public:
    // The one shared instance.
    static std::shared_ptr<UnavailableProcessHost> Instance();
    Status Start(const ScopedProcessRequest& request) override;
    Status Stop(std::string_view scopeId) override;
};

// Takes a command as its own executable path; refuses a blank one.
class PassthroughExecutableResolver final : public IExecutableResolver {
  public:
    Result<std::string> Resolve(std::string_view command) override;
};

class UnavailableAutomationRunner final : public IAutomationRunner {
  public:
    // The one shared instance.
    static std::shared_ptr<UnavailableAutomationRunner> Instance();
    Result<std::string> Run(std::string_view script, std::chrono::seconds timeout) override;
};

}  // namespace brelk::nodes
