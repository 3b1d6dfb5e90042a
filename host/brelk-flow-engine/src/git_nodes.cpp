// git.op and git.remote: git never gets to open an editor, a pager or a prompt; values from
// the flow are never read by git as options; a push must be allowed; a credential reaches git
// only through the child's environment and a one-shot credential helper; a command that would
// remove a worktree or delete or move a ref runs only when the runtime counted that it leaves
// no commit that no branch, tag or remote has (a flow has no one to agree to a loss).

#include <array>
#include <limits>
#include <utility>

#include "brelk/flow_engine/nodes_ext.hpp"
#include "brelk/flow_engine/number_text.hpp"
#include "brelk/flow_engine/procs.hpp"
#include "brelk/flow_engine/web.hpp"
#include "ext_params.hpp"
#include "git_ref_changes.hpp"
#include "node_kinds.hpp"

namespace brelk::flow::nodes_ext {
namespace {

using detail::read_run_settings;
using detail::RunSettings;

// These are options of git itself and so must stand before the subcommand. The editor is the
// program `true`, which exits at once, and signing is off so that a commit cannot wait for a
// passphrase.
constexpr std::array<std::string_view, 5> kLeadingArgs = {"--no-pager", "-c", "core.editor=true",
                                                          "-c", "commit.gpgsign=false"};

// Answers git's "get" from the two variables, so the secret never is on a command line.
constexpr std::string_view kCredentialHelper =
    R"helper(credential.helper=!f() { test "$1" = get && printf 'username=%s\npassword=%s\n' "$BRELK_GIT_USERNAME" "$BRELK_GIT_TOKEN"; }; f)helper";

// Set to "0" when a credential is in use, because trace output can carry request details into the
// logs or into files.
constexpr std::array<std::string_view, 11> kTraceSwitches = {
    "GIT_TRACE",         "GIT_TRACE_PACKET", "GIT_TRACE_PERFORMANCE", "GIT_TRACE_SETUP",
    "GIT_TRACE_SHALLOW", "GIT_TRACE_REFS",   "GIT_TRACE_CURL",        "GIT_CURL_VERBOSE",
    "GIT_TRACE2",        "GIT_TRACE2_EVENT", "GIT_TRACE2_PERF"};

constexpr std::array<std::string_view, 8> kLocalOperations = {
    "status", "diff", "log", "show", "branch", "rev-parse", "add", "commit"};
constexpr std::array<std::string_view, 8> kRemoteOperations = {
    "clone",    "fetch",        "pull",          "push",
    "checkout", "worktree-add", "worktree-list", "worktree-remove"};

// Compares exactly, so "Status" does not match "status".
bool is_one_of(std::string_view value, std::span<const std::string_view> list) {
    return std::ranges::find(list, value) != list.end();
}

// For the other local operations the `ref` parameter is neither checked nor passed on.
bool takes_ref(std::string_view operation) {
    return is_one_of(operation,
                     std::array<std::string_view, 4>{"diff", "log", "show", "rev-parse"});
}

// Only these operations look up a credential and get the network settings.
bool is_network(std::string_view operation) {
    return is_one_of(operation, std::array<std::string_view, 4>{"clone", "fetch", "pull", "push"});
}

std::vector<std::string> leading_args() { return {kLeadingArgs.begin(), kLeadingArgs.end()}; }

void append(std::vector<std::string>& args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
}

// Runs git and builds the node's outcome; the secret is masked in the log lines, the
// outputs and the failure texts.
asio::awaitable<NodeOutcome> run_git(const NodeInvocation& invocation,
                                     const FlowRuntimeContext& context, RunSettings settings,
                                     std::vector<std::string> args, EnvironmentMap environment,
                                     std::optional<std::string> working_directory,
                                     std::optional<std::string> secret) {
    // The log sink gets its own copy of the secret, while `secret` stays in this frame for the
    // masking of the finished output.
    std::vector<std::string> secrets;
    if (secret) secrets.push_back(*secret);
    ProcessSpec spec{.program = "git",
                     .args = std::move(args),
                     .working_directory = std::move(working_directory),
                     .stdin_text = std::string(),
                     .fallback_directory = invocation.base_directory,
                     .environment = std::move(environment),
                     .timeout_ms = settings.timeout_ms(),
                     .capture_limit = detail::kCaptureLimit,
                     .line_sink = procs::masked_sink(invocation.log_sink, std::move(secrets)),
                     .strip_credentials = true,
                     .settings = context.process_settings};
    auto done = co_await runtime::run_process(std::move(spec), invocation.stop);
    if (!done) co_return NodeOutcome::failed("git not found on PATH");
    // A view into `secret`, which must therefore stay alive and unmoved until the outcome is
    // built.
    const auto masked = secret ? std::optional<std::string_view>(*secret) : std::nullopt;
    co_return procs::command_outcome("git", settings.timeout_seconds, settings.fail_on_nonzero,
                                     std::move(*done), masked, false);
}

// Why the node may not make `change`: it would leave commits that nothing else holds, or
// they could not be counted. Nothing when it may.
asio::awaitable<std::optional<std::string>> loss_refusal(const FlowRuntimeContext& context,
                                                         std::string label, GitRefChange change) {
    // Refuses whenever there is doubt: no counter, no folder and a failed count each give a text.
    // Only a count of exactly 0 lets the change through; a count of 3 refuses and names the
    // number.
    const std::string blocked = label + ": blocked \u2014 ";
    if (!context.lost_commits) {
        co_return blocked +
            "the commits it would leave behind cannot be counted here, so nothing was changed";
    }
    if (change.folder.empty())
        co_return blocked + "repository is required to count the commits it would leave behind";
    // The change stays in this frame while the count runs.
    const auto count = [&context, &change] { return context.lost_commits(change); };
    const auto counted = co_await nodes::on_blocking_thread(context, count);
    if (!counted) {
        co_return blocked + "the commits it would leave behind could not be counted (" +
            counted.error().message + "), so nothing was changed";
    }
    if (*counted == 0) co_return std::nullopt;
    co_return blocked + "it would leave " + git_ref_changes::commit_count_text(*counted) +
        " that no branch, tag or remote has; create a branch or tag on them first";
}

// The remote operation's checked parameters.
struct RemotePlan {
    std::string operation;
    // 0 means full history, and no --depth is passed.
    std::uint64_t depth = 0;
    std::string url;
    std::string remote;
    std::string ref;
    std::vector<std::string> args;
    std::string repository;  // resolved
    std::string worktree;    // resolved, worktree-add and worktree-remove only
};

// Steps before the credential: every check that needs no secret, in the node's order.
std::expected<RemotePlan, std::string> read_remote_plan(const NodeInvocation& invocation,
                                                        std::string operation) {
    RemotePlan plan;
    plan.operation = std::move(operation);
    // A view into plan.operation, so that field must not change while the checks run.
    const std::string_view op = plan.operation;
    const std::string depth_text = trimmed_param(invocation, "depth", "0");
    const auto depth = number_text::parse_unsigned(depth_text);
    // The largest depth is 2147483647. Text that does not parse or is larger fails only clone and
    // fetch; the other operations do not use it and keep 0.
    if (depth && *depth < (std::uint64_t{1} << 31)) {
        plan.depth = *depth;
    } else if (op == "clone" || op == "fetch") {
        return std::unexpected("depth must be a non-negative integer, got '" + depth_text + "'");
    }
    plan.url = trimmed_param(invocation, "url");
    plan.remote = trimmed_param(invocation, "remote", "origin");
    plan.ref = trimmed_param(invocation, "ref");
    const std::string worktree_text = trimmed_param(invocation, "worktreePath");
    // Split by line and not by space, so one argument may contain spaces.
    plan.args = web::split_lines(param_or(invocation, "args"));

    if (op == "clone") {
        if (plan.url.empty()) return std::unexpected("git.remote clone: url is required");
        if (plan.url.starts_with('-'))
            return std::unexpected("git.remote: url must not start with '-' (use args for flags)");
    }
    // The remote stands in the command line with no "--" before it, so a leading dash would make
    // git read it as an option.
    if ((op == "fetch" || op == "pull" || op == "push") && plan.remote.starts_with('-')) {
        return std::unexpected("git.remote: remote must not start with '-'");
    }
    // The two excepted operations never pass a ref, so a stray value there does no harm and is not
    // refused.
    if (op != "worktree-list" && op != "worktree-remove" && plan.ref.starts_with('-')) {
        return std::unexpected("git.remote: ref must not start with '-' (use args for flags)");
    }
    // In a refspec "+main" forces the update, "a:b" pushes to another name and ":main" deletes the
    // remote branch.
    if (op == "push" && (plan.ref.starts_with('+') || plan.ref.find(':') != std::string::npos)) {
        return std::unexpected(
            "git.remote push: ref must be a plain branch (no '+force' or 'src:dst'/':delete' "
            "refspec)");
    }
    if (op == "checkout" && plan.ref.empty())
        return std::unexpected("git.remote checkout: ref is required");
    const bool uses_worktree = op == "worktree-add" || op == "worktree-remove";
    if (uses_worktree) {
        if (worktree_text.empty())
            return std::unexpected("git.remote " + plan.operation + ": worktreePath is required");
        if (worktree_text.starts_with('-'))
            return std::unexpected("git.remote: worktreePath must not start with '-'");
    }

    const std::string repository_text = trimmed_param(invocation, "repository");
    if (repository_text.empty()) return std::unexpected("git.remote: repository is required");
    // The target of a clone need not exist yet, so its path is only resolved. Every other
    // operation works in a repository that must already be there.
    if (op == "clone") {
        plan.repository = procs::resolve_path(repository_text, invocation.base_directory);
    } else {
        auto folder = procs::resolve_repository(repository_text, invocation.base_directory);
        if (!folder) return std::unexpected(folder.error().message);
        // The result is an optional inside an expected. Empty text was refused above, so a value
        // is relied on here; git_op, which permits empty text, handles the missing value itself.
        plan.repository = std::move(**folder);
    }
    if (uses_worktree) {
        plan.worktree = procs::resolve_path(worktree_text, invocation.base_directory);
        if (op == "worktree-remove") {
            // Only the success of this lookup matters; the path passed to git is still
            // plan.worktree.
            auto folder = procs::resolve_workdir(plan.worktree, std::nullopt);
            if (!folder)
                return std::unexpected("git.remote worktree-remove: worktree path not found: " +
                                       plan.worktree);
        }
    }

    // Permission must be given explicitly, since a missing allowPush counts as false.
    if (op == "push") {
        auto allowed = procs::read_flag(param_or(invocation, "allowPush", "false"), "allowPush");
        if (!allowed) return std::unexpected(allowed.error().message);
        if (!*allowed) {
            return std::unexpected(
                "git.remote push: blocked \u2014 set allowPush=true to permit a push (it writes to "
                "the remote)");
        }
        // "origin" stands in only for a missing parameter; one that is present but blank arrives
        // here empty. Both names are required so that git does not choose the target from its
        // configuration.
        if (plan.remote.empty()) return std::unexpected("git.remote push: remote is required");
        if (plan.ref.empty()) return std::unexpected("git.remote push: ref (branch) is required");
    }
    return plan;
}

// The operation's part of the command line.
std::vector<std::string> remote_tail(const RemotePlan& plan) {
    const std::string_view op = plan.operation;
    std::vector<std::string> args;
    // Used by clone and fetch only.
    const auto depth_args = [&] {
        if (plan.depth >= 1) append(args, {"--depth", std::to_string(plan.depth)});
    };
    if (op == "clone") {
        args.push_back("clone");
        depth_args();
        if (!plan.ref.empty()) append(args, {"-b", plan.ref});
        append(args, plan.args);
        // "--" ends the options, so the URL and the folder can only be read as positional values.
        append(args, {"--", plan.url, plan.repository});
    } else if (op == "fetch") {
        args.push_back("fetch");
        depth_args();
        append(args, plan.args);
        args.push_back(plan.remote);
        if (!plan.ref.empty()) args.push_back(plan.ref);
    } else if (op == "pull") {
        // With --ff-only a pull stops when the histories have diverged instead of making a merge
        // commit.
        append(args, {"pull", "--ff-only", "--no-edit"});
        append(args, plan.args);
        args.push_back(plan.remote);
        if (!plan.ref.empty()) args.push_back(plan.ref);
    } else if (op == "push") {
        args.push_back("push");
        append(args, plan.args);
        append(args, {plan.remote, plan.ref});
    } else if (op == "checkout") {
        // Because the ref comes last, an argument "-b" with ref "topic" gives "checkout -b topic",
        // which creates that branch.
        args.push_back("checkout");
        append(args, plan.args);
        args.push_back(plan.ref);
    } else if (op == "worktree-add") {
        append(args, {"worktree", "add"});
        append(args, plan.args);
        args.push_back(plan.worktree);
        if (!plan.ref.empty()) args.push_back(plan.ref);
    } else if (op == "worktree-list") {
        // The porcelain format is meant for programs and does not depend on user settings.
        append(args, {"worktree", "list", "--porcelain"});
        append(args, plan.args);
    } else {
        // Reached for worktree-remove alone, since git_remote refuses operations outside its list
        // before a plan is made.
        append(args, {"worktree", "remove"});
        append(args, plan.args);
        args.push_back(plan.worktree);
    }
    return args;
}

// With prompts off, git fails when it lacks a login instead of waiting on a terminal nobody
// watches.
EnvironmentMap base_environment() { return {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_PAGER", "cat"}}; }

}  // namespace

// Validates the parameters, asks loss_refusal about changes to refs, and only then builds the
// command line and starts git. A refusal therefore leaves the repository as it was. No credential
// is involved.
asio::awaitable<NodeOutcome> git_op(const NodeInvocation& invocation,
                                    const FlowRuntimeContext& context) {
    const std::string operation = trimmed_param(invocation, "operation", "status");
    if (!is_one_of(operation, kLocalOperations))
        co_return NodeOutcome::failed("git.op: unknown operation '" + operation + "'");
    const auto settings = read_run_settings(invocation);
    if (!settings) co_return detail::failed(settings.error());
    const std::string ref = trimmed_param(invocation, "ref");
    if (takes_ref(operation) && ref.starts_with('-')) {
        co_return NodeOutcome::failed("git.op: ref must not start with '-' (use args for flags)");
    }
    const std::string message = param_or(invocation, "message");
    if (operation == "commit" && text::is_blank(message)) {
        co_return NodeOutcome::failed(
            "git.op commit: message is required \u2014 git would open an interactive editor");
    }
    const auto extra = web::split_lines(param_or(invocation, "args"));
    const auto paths = web::split_lines(param_or(invocation, "paths"));
    // Either parameter is enough, so "-A" in args works without any paths.
    if (operation == "add" && extra.empty() && paths.empty()) {
        co_return NodeOutcome::failed(
            "git.op add: a pathspec is required (e.g. '.' \u2014 a bare 'git add' is a no-op)");
    }
    auto repository = procs::resolve_repository(trimmed_param(invocation, "repository"),
                                                invocation.base_directory);
    if (!repository) co_return detail::failed(repository.error());

    // Must come before git runs, as the commits at risk are counted in the repository as it
    // stands.
    if (auto change = git_ref_changes::of_local(operation, extra)) {
        // Without a repository the count looks in the base directory, which run_git also hands
        // over as the fallback. If that is missing as well, the folder stays empty and
        // loss_refusal blocks the change.
        change->folder = repository->value_or(invocation.base_directory.value_or(""));
        if (auto refused =
                co_await loss_refusal(context, "git.op " + operation, std::move(*change)))
            co_return NodeOutcome::failed(std::move(*refused));
    }

    auto args = leading_args();
    args.push_back(operation);
    if (operation == "commit") {
        append(args, {"-m", message});
        append(args, extra);
    } else {
        // Options first, then the ref, then the paths: a diff with args "--stat", ref "HEAD~1" and
        // path "src" becomes: diff --stat HEAD~1 -- src.
        append(args, extra);
        if (!ref.empty() && takes_ref(operation)) args.push_back(ref);
        if (!paths.empty() &&
            is_one_of(operation, std::array<std::string_view, 4>{"add", "diff", "log", "show"})) {
            // Keeps a path from being taken for an option or for a branch of the same name.
            args.push_back("--");
            append(args, paths);
        }
    }
    co_return co_await run_git(invocation, context, *settings, std::move(args), base_environment(),
                               std::move(*repository), std::nullopt);
}

// Runs the checks that need no secret first, then the count of commits at risk, and looks up the
// credential last, so a refused request never fetches it. The command line is then built in git's
// order: global options, the repository folder, the subcommand.
asio::awaitable<NodeOutcome> git_remote(const NodeInvocation& invocation,
                                        const FlowRuntimeContext& context) {
    std::string operation = trimmed_param(invocation, "operation", "clone");
    if (!is_one_of(operation, kRemoteOperations)) {
        co_return NodeOutcome::failed("git.remote: unknown operation '" + operation + "'");
    }
    const auto settings = read_run_settings(invocation);
    if (!settings) co_return detail::failed(settings.error());
    // `operation` is moved away here; from now on the name is read from the plan.
    auto plan = read_remote_plan(invocation, std::move(operation));
    if (!plan) co_return NodeOutcome::failed(std::move(plan.error()));
    if (auto change =
            git_ref_changes::of_remote(plan->operation, plan->args, plan->ref, plan->worktree)) {
        change->folder = plan->repository;
        if (auto refused =
                co_await loss_refusal(context, "git.remote " + plan->operation, std::move(*change)))
            co_return NodeOutcome::failed(std::move(*refused));
    }

    const bool network = is_network(plan->operation);
    std::optional<std::string> secret;
    const std::string credential_ref = trimmed_param(invocation, "credentialRef");
    const std::string username = trimmed_param(invocation, "username", "x-access-token");
    // For a local operation such as checkout a given credentialRef is ignored, not refused.
    if (network && !credential_ref.empty()) {
        auto found = web::lookup_credential(context.credentials, credential_ref);
        if (!found) co_return detail::failed(found.error());
        // Git reads a helper's answer as one key=value pair per line, so a newline inside the
        // value would start a further field. The username goes into the same answer and is checked
        // for the same reason.
        if (web::has_control_chars(*found)) {
            co_return NodeOutcome::failed(
                "git.remote: the credential for '" + credential_ref +
                "' contains a newline/control character and cannot be used");
        }
        if (web::has_control_chars(username)) {
            co_return NodeOutcome::failed(
                "git.remote: username contains a newline/control character");
        }
        secret = std::move(*found);
    }

    auto args = leading_args();
    auto environment = base_environment();
    if (network) {
        // An empty value clears the helpers configured on the machine. It must come before the
        // helper added next, or it would clear that one too.
        append(args, {"-c", "credential.helper="});
        if (secret) append(args, {"-c", std::string(kCredentialHelper)});
        // The ext:: transport runs any command a URL names.
        append(args, {"-c", "protocol.ext.allow=never"});
        // Set but empty, it keeps git from falling back to a configured askpass program or
        // SSH_ASKPASS, which could open a window.
        environment.emplace("GIT_ASKPASS", "");
    }
    if (secret) {
        // Both variable names must match those that kCredentialHelper reads.
        environment.emplace("BRELK_GIT_TOKEN", *secret);
        environment.emplace("BRELK_GIT_USERNAME", username);
        for (const auto name : kTraceSwitches) environment.emplace(name, "0");
        // These two list the variables and settings that trace2 would log; empty lists keep the
        // token's variable from being named there.
        environment.emplace("GIT_TRACE2_ENV_VARS", "");
        environment.emplace("GIT_TRACE2_CONFIG_PARAMS", "");
    }
    // A clone gets its folder as an argument, because the folder may not exist yet and -C would
    // fail. The other operations start inside the repository.
    if (plan->operation != "clone") append(args, {"-C", plan->repository});
    append(args, remote_tail(*plan));
    // The secret is moved only now, after the environment has taken its copy; run_git needs it for
    // masking.
    co_return co_await run_git(invocation, context, *settings, std::move(args),
                               std::move(environment), std::nullopt, std::move(secret));
}

}  // namespace brelk::flow::nodes_ext
