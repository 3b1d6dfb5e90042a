/*
 * Builds a fixed project snapshot for tests, with the same content on each call for the same
 * session count. sample_project_view makes the sessions through sample_session, then fills the
 * project-wide parts by hand, and both take their times from sample_time. No clock, disk or random
 * source is read. The parts refer to one another: the waiting entry and the active round name
 * session-0, which is in the list only when at least one session is asked for.
 */
#pragma once

// A busy project's snapshot with every one of its 23 members away from its
// default: `sessions` sessions, each with a queued message, an open question
// and usage figures. Times are whole seconds, so they survive every reader.

#include <chrono>
#include <string>

#include "brelk/tov_contracts/project_view.hpp"

namespace brelk::desktop::testing {

inline tov::codec::UtcTime sample_time(long long seconds) {
    return tov::codec::UtcTime{std::chrono::seconds{seconds}};
}

// The number n goes into the ids, the title and several figures, so neighbouring sessions differ:
// n = 2 gives session-2 with live_chars 122, count 42 and feed_revision 1002. The remaining values
// are shared by all sessions.
inline tov::SessionView sample_session(int n) {
    const std::string id = "session-" + std::to_string(n);
    tov::SessionView s;
    s.id = id;
    s.project = "/home/u/project";
    s.current_task = "Refactor the parser";
    s.live_phase = "thinking";
    s.live_text = "Reading src/parser.cpp";
    s.live_chars = 120 + n;
    s.last_activity_utc = sample_time(1765000000 + n);
    s.has_history = true;
    s.title = "Session " + std::to_string(n);
    s.choice = tov::ModelChoice{"openai", "gpt-5", "c1", "high"};
    // Even numbers run and odd ones idle, so a list of two or more sessions holds both states.
    s.state = n % 2 == 0 ? "running" : "idle";
    s.count = 40 + n;
    s.feed_revision = 1000 + n;
    s.context_used = 51234;
    s.context_size = 200000;
    s.usage_input_tokens = 1234567;
    s.usage_cached_input_tokens = 765432;
    s.usage_output_tokens = 54321;
    s.usage_turns = 17;
    s.usage_cache_hit_turns = 12;
    // Parsed from text because 1.2345 has no exact binary floating-point form.
    s.cost = tov::codec::Decimal::parse("1.2345");
    tov::Permission question;
    question.id = "q-" + std::to_string(n);
    question.command = "rm -r build";
    question.directory = "/home/u/project";
    question.description = "Remove the build folder";
    // The same row as the waiting entry in sample_project_view, so that entry points at the
    // question of session-0.
    question.row = 7;
    s.question = question;
    tov::PendingMessage queued;
    queued.key = "k-" + std::to_string(n);
    queued.text = "Then run the tests and tell me what failed.";
    s.pending = {queued};
    return s;
}

inline tov::ProjectView sample_project_view(int sessions) {
    tov::ProjectView p;
    p.revision = 77;
    // Zero or a negative count leaves the list empty. The totals below, running 3 and asking 1,
    // are fixed and do not follow this count.
    for (int n = 0; n < sessions; ++n) p.sessions.push_back(sample_session(n));
    tov::Attention waiting;
    waiting.project = "/home/u/project";
    waiting.session = "session-0";
    waiting.row = 7;
    waiting.reason = "permission";
    p.waiting = {waiting};
    p.running = 3;
    p.asking = 1;
    tov::ProviderState providers;
    providers.revision = 5;
    providers.plain_key_storage = true;
    p.providers = providers;
    p.project = "/home/u/project";
    p.project_trusted = false;
    p.host_version = "1.4.0";
    p.agent_version = "1.4.1";
    p.diagnostics = {tov::HostDiagnosticEvent{4, "HostFailure", "io", "write feed", "HostError"}};
    p.active_rounds = {"session-0"};
    tov::FlowRunView run;
    run.run_id = "r1";
    // Copies p.project, as the trigger, hook, git, draft and terminal records below do, so
    // p.project has to be set before this point.
    run.project = p.project;
    run.flow_path = "build.flow";
    run.state = "running";
    run.started_at = sample_time(1765000000);
    p.flows = {run};
    tov::FlowTriggerView trigger;
    trigger.id = "t1";
    trigger.project = p.project;
    trigger.kind = "timer";
    trigger.spec = "every 5m";
    p.triggers = {trigger};
    tov::SessionHookView hook;
    hook.id = "h1";
    hook.project = p.project;
    hook.name = "lint";
    p.hooks = {hook};
    p.automation_paused = true;
    p.usage_revision = 11;
    p.board_revision = 12;
    p.messages_revision = 13;
    p.git_revision = 14;
    tov::GitProjectSummary git;
    git.git_available = true;
    git.is_git_repo = true;
    git.current_branch = "main";
    git.repo_root = p.project;
    git.worktree_count = 2;
    p.git = git;
    tov::GitCommitDraft draft;
    draft.worktree_path = p.project;
    draft.title = "Fix the parser";
    draft.revision = 2;
    p.git_commit_drafts = {draft};
    tov::TerminalSessionInfo terminal;
    terminal.id = "term-1";
    terminal.project = p.project;
    terminal.working_directory = p.project;
    terminal.title = "bash";
    terminal.shell = "/bin/bash";
    terminal.pid = 99;
    terminal.cols = 120;
    terminal.rows = 32;
    terminal.running = true;
    terminal.created_utc = sample_time(1765000000);
    p.terminals = {terminal};
    return p;
}

}  // namespace brelk::desktop::testing
