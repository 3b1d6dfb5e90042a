#pragma once

// The verbs of POST /command: the `action` of a TovCommand, by the family of the
// host that serves them. The desktop, the host and brelk-cli name a verb only
// through these constants, so a misspelt verb does not compile; `all` lists every
// verb once, with its family.
//
//     auto command = TovCommand::For(project, verbs::git_worktree_merge);
//     if (command.action == verbs::flow_run) ...

#include <array>
#include <string_view>

namespace brelk::tov::verbs {

// Usage statistics.
inline constexpr std::string_view usage_stats = "usage-stats";
inline constexpr std::string_view usage_clear = "usage-clear";

// Provider connections; the host answers each with the connections as they are after it.
inline constexpr std::string_view provider_catalog = "provider-catalog";
inline constexpr std::string_view provider_discover = "provider-discover";
inline constexpr std::string_view provider_mark = "provider-mark";
inline constexpr std::string_view provider_add_model = "provider-add-model";
inline constexpr std::string_view provider_remove_model = "provider-remove-model";
inline constexpr std::string_view provider_context = "provider-context";
inline constexpr std::string_view provider_default = "provider-default";
inline constexpr std::string_view provider_context_cap = "provider-context-cap";
inline constexpr std::string_view provider_check = "provider-check";
inline constexpr std::string_view provider_save = "provider-save";
inline constexpr std::string_view provider_login = "provider-login";
inline constexpr std::string_view provider_refresh = "provider-refresh";
inline constexpr std::string_view provider_drop = "provider-drop";

// The flow and Git panes' own sessions, the commit draft an agent leaves, folder trust.
inline constexpr std::string_view flow_session = "flow-session";
inline constexpr std::string_view flow_clear_session = "flow-clear-session";
inline constexpr std::string_view git_session = "git-session";
inline constexpr std::string_view git_clear_session = "git-clear-session";
inline constexpr std::string_view git_commit_draft_set = "git-commit-draft-set";
inline constexpr std::string_view workspace_trust_set = "workspace-trust-set";

// Role skills of the project.
inline constexpr std::string_view project_role_skills_list = "project-role-skills-list";
inline constexpr std::string_view project_role_skill_save = "project-role-skill-save";
inline constexpr std::string_view project_role_skill_reset = "project-role-skill-reset";

// The data folder's storage.
inline constexpr std::string_view storage_stats = "storage-stats";
inline constexpr std::string_view storage_compact = "storage-compact";

// The command policy, global and per project.
inline constexpr std::string_view policy_get = "policy-get";
inline constexpr std::string_view policy_save_global = "policy-save-global";
inline constexpr std::string_view policy_reset_global = "policy-reset-global";
inline constexpr std::string_view policy_save_project = "policy-save-project";
inline constexpr std::string_view policy_reset_project = "policy-reset-project";

// The project's shared board.
inline constexpr std::string_view board_write = "board-write";
inline constexpr std::string_view board_read = "board-read";
inline constexpr std::string_view board_grep = "board-grep";
inline constexpr std::string_view board_unfold = "board-unfold";
inline constexpr std::string_view board_retract = "board-retract";

// Messages between the sessions of a project.
inline constexpr std::string_view msg_peers = "msg-peers";
inline constexpr std::string_view msg_read = "msg-read";
inline constexpr std::string_view msg_post = "msg-post";
inline constexpr std::string_view msg_send = "msg-send";

// The Git service.
inline constexpr std::string_view git_set_base = "git-set-base";
inline constexpr std::string_view git_inspect = "git-inspect";
inline constexpr std::string_view git_detail = "git-detail";
inline constexpr std::string_view git_commit_diff = "git-commit-diff";
inline constexpr std::string_view git_worktree_create = "git-worktree-create";
inline constexpr std::string_view git_worktree_merge = "git-worktree-merge";
inline constexpr std::string_view git_worktree_remove = "git-worktree-remove";
inline constexpr std::string_view git_worktree_clean_merged = "git-worktree-clean-merged";
inline constexpr std::string_view git_artifacts_clean = "git-artifacts-clean";
inline constexpr std::string_view git_switch_branch = "git-switch-branch";
inline constexpr std::string_view git_commit = "git-commit";
inline constexpr std::string_view git_discard = "git-discard";
inline constexpr std::string_view git_push = "git-push";
inline constexpr std::string_view git_scratch_clean = "git-scratch-clean";

// Terminals.
inline constexpr std::string_view terminal_list = "terminal-list";
inline constexpr std::string_view terminal_create = "terminal-create";
inline constexpr std::string_view terminal_close = "terminal-close";

// Post-round session hooks.
inline constexpr std::string_view hook_save = "hook-save";
inline constexpr std::string_view hook_toggle = "hook-toggle";
inline constexpr std::string_view hook_delete = "hook-delete";

// Routines and the pausing of a project's automation.
inline constexpr std::string_view flow_trigger_save = "flow-trigger-save";
inline constexpr std::string_view flow_trigger_delete = "flow-trigger-delete";
inline constexpr std::string_view flow_trigger_toggle = "flow-trigger-toggle";
inline constexpr std::string_view flow_trigger_run_now = "flow-trigger-run-now";
inline constexpr std::string_view automation_pause = "automation-pause";

// The flow service.
inline constexpr std::string_view flow_run = "flow-run";
inline constexpr std::string_view flow_run_node = "flow-run-node";
inline constexpr std::string_view flow_replay_node = "flow-replay-node";
inline constexpr std::string_view flow_cancel = "flow-cancel";
inline constexpr std::string_view flow_debug_continue = "flow-debug-continue";
inline constexpr std::string_view flow_debug_step = "flow-debug-step";
inline constexpr std::string_view flow_debug_abort = "flow-debug-abort";
inline constexpr std::string_view flow_breakpoints = "flow-breakpoints";
inline constexpr std::string_view flow_logs = "flow-logs";
inline constexpr std::string_view flow_node_output = "flow-node-output";
inline constexpr std::string_view flow_recent = "flow-recent";
inline constexpr std::string_view flow_seen = "flow-seen";
inline constexpr std::string_view flow_validate = "flow-validate";
inline constexpr std::string_view flow_organize = "flow-organize";
inline constexpr std::string_view flow_create = "flow-create";

// The session catalogue of a project.
inline constexpr std::string_view subagents = "subagents";
inline constexpr std::string_view inspect_subagent = "inspect-subagent";
inline constexpr std::string_view history = "history";
inline constexpr std::string_view slash_commands = "slash-commands";
inline constexpr std::string_view list = "list";
inline constexpr std::string_view new_session = "new";
inline constexpr std::string_view session_set_worktree = "session-set-worktree";
inline constexpr std::string_view session_set_hook = "session-set-hook";
inline constexpr std::string_view focus = "focus";

// Verbs of one catalogue session that the hub answers itself.
inline constexpr std::string_view page = "page";
inline constexpr std::string_view discard_empty = "discard-empty";
inline constexpr std::string_view delete_empty = "delete-empty";
inline constexpr std::string_view archive = "archive";
inline constexpr std::string_view restore = "restore";
inline constexpr std::string_view delete_session = "delete";
inline constexpr std::string_view send = "send";

// Verbs of one catalogue session that its actor answers.
inline constexpr std::string_view send_now = "sendNow";
inline constexpr std::string_view edit_pending = "editPending";
inline constexpr std::string_view withdraw = "withdraw";
inline constexpr std::string_view retry = "retry";
inline constexpr std::string_view permission_mode = "permission-mode";
inline constexpr std::string_view answer = "answer";
inline constexpr std::string_view cancel = "cancel";
inline constexpr std::string_view cancel_background = "cancelBackground";
inline constexpr std::string_view release = "release";
inline constexpr std::string_view shutdown = "shutdown";
inline constexpr std::string_view seen = "seen";
inline constexpr std::string_view open = "open";
inline constexpr std::string_view model = "model";

// The families of verbs, as the host's dispatcher hands them on.
enum class Family {
    usage,
    provider,
    pane,
    role_skill,
    storage,
    policy,
    board,
    messaging,
    git,
    terminal,
    hook,
    routine,
    flow,
    catalogue,
    session,
    session_actor
};

struct Verb {
    std::string_view name;
    Family family;
};

// Every verb, family by family.
inline constexpr std::array all{
    Verb{usage_stats, Family::usage},
    Verb{usage_clear, Family::usage},
    Verb{provider_catalog, Family::provider},
    Verb{provider_discover, Family::provider},
    Verb{provider_mark, Family::provider},
    Verb{provider_add_model, Family::provider},
    Verb{provider_remove_model, Family::provider},
    Verb{provider_context, Family::provider},
    Verb{provider_default, Family::provider},
    Verb{provider_context_cap, Family::provider},
    Verb{provider_check, Family::provider},
    Verb{provider_save, Family::provider},
    Verb{provider_login, Family::provider},
    Verb{provider_refresh, Family::provider},
    Verb{provider_drop, Family::provider},
    Verb{flow_session, Family::pane},
    Verb{flow_clear_session, Family::pane},
    Verb{git_session, Family::pane},
    Verb{git_clear_session, Family::pane},
    Verb{git_commit_draft_set, Family::pane},
    Verb{workspace_trust_set, Family::pane},
    Verb{project_role_skills_list, Family::role_skill},
    Verb{project_role_skill_save, Family::role_skill},
    Verb{project_role_skill_reset, Family::role_skill},
    Verb{storage_stats, Family::storage},
    Verb{storage_compact, Family::storage},
    Verb{policy_get, Family::policy},
    Verb{policy_save_global, Family::policy},
    Verb{policy_reset_global, Family::policy},
    Verb{policy_save_project, Family::policy},
    Verb{policy_reset_project, Family::policy},
    Verb{board_write, Family::board},
    Verb{board_read, Family::board},
    Verb{board_grep, Family::board},
    Verb{board_unfold, Family::board},
    Verb{board_retract, Family::board},
    Verb{msg_peers, Family::messaging},
    Verb{msg_read, Family::messaging},
    Verb{msg_post, Family::messaging},
    Verb{msg_send, Family::messaging},
    Verb{git_set_base, Family::git},
    Verb{git_inspect, Family::git},
    Verb{git_detail, Family::git},
    Verb{git_commit_diff, Family::git},
    Verb{git_worktree_create, Family::git},
    Verb{git_worktree_merge, Family::git},
    Verb{git_worktree_remove, Family::git},
    Verb{git_worktree_clean_merged, Family::git},
    Verb{git_artifacts_clean, Family::git},
    Verb{git_switch_branch, Family::git},
    Verb{git_commit, Family::git},
    Verb{git_discard, Family::git},
    Verb{git_push, Family::git},
    Verb{git_scratch_clean, Family::git},
    Verb{terminal_list, Family::terminal},
    Verb{terminal_create, Family::terminal},
    Verb{terminal_close, Family::terminal},
    Verb{hook_save, Family::hook},
    Verb{hook_toggle, Family::hook},
    Verb{hook_delete, Family::hook},
    Verb{flow_trigger_save, Family::routine},
    Verb{flow_trigger_delete, Family::routine},
    Verb{flow_trigger_toggle, Family::routine},
    Verb{flow_trigger_run_now, Family::routine},
    Verb{automation_pause, Family::routine},
    Verb{flow_run, Family::flow},
    Verb{flow_run_node, Family::flow},
    Verb{flow_replay_node, Family::flow},
    Verb{flow_cancel, Family::flow},
    Verb{flow_debug_continue, Family::flow},
    Verb{flow_debug_step, Family::flow},
    Verb{flow_debug_abort, Family::flow},
    Verb{flow_breakpoints, Family::flow},
    Verb{flow_logs, Family::flow},
    Verb{flow_node_output, Family::flow},
    Verb{flow_recent, Family::flow},
    Verb{flow_seen, Family::flow},
    Verb{flow_validate, Family::flow},
    Verb{flow_organize, Family::flow},
    Verb{flow_create, Family::flow},
    Verb{subagents, Family::catalogue},
    Verb{inspect_subagent, Family::catalogue},
    Verb{history, Family::catalogue},
    Verb{slash_commands, Family::catalogue},
    Verb{list, Family::catalogue},
    Verb{new_session, Family::catalogue},
    Verb{session_set_worktree, Family::catalogue},
    Verb{session_set_hook, Family::catalogue},
    Verb{focus, Family::catalogue},
    Verb{page, Family::session},
    Verb{discard_empty, Family::session},
    Verb{delete_empty, Family::session},
    Verb{archive, Family::session},
    Verb{restore, Family::session},
    Verb{delete_session, Family::session},
    Verb{send, Family::session},
    Verb{send_now, Family::session_actor},
    Verb{edit_pending, Family::session_actor},
    Verb{withdraw, Family::session_actor},
    Verb{retry, Family::session_actor},
    Verb{permission_mode, Family::session_actor},
    Verb{answer, Family::session_actor},
    Verb{cancel, Family::session_actor},
    Verb{cancel_background, Family::session_actor},
    Verb{release, Family::session_actor},
    Verb{shutdown, Family::session_actor},
    Verb{seen, Family::session_actor},
    Verb{open, Family::session_actor},
    Verb{model, Family::session_actor},
};

}  // namespace brelk::tov::verbs
