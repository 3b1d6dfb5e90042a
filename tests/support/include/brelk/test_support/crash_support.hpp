#pragma once

// Kills a writing child process part-way, for crash-safety tests.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brelk::test_support {

// Forks a writer: `writer(step_done)` runs in the child, calls step_done() after
// every finished step and never returns. The parent waits for `steps` finished
// steps, kills the child with SIGKILL in whatever it does next and reaps it.
// Succeeds when the child got that far and died by the signal.
template <class Write>
::testing::AssertionResult kill_writer_after(int steps, Write writer) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return ::testing::AssertionFailure() << "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return ::testing::AssertionFailure() << "fork failed";
    }
    if (child == 0) {
        ::close(pipefd[0]);
        const int out = pipefd[1];
        writer([out] {
            const char tick = 1;
            if (::write(out, &tick, 1) != 1) ::_exit(90);
        });
        ::_exit(91);
    }
    ::close(pipefd[1]);
    int done = 0;
    char tick = 0;
    while (done < steps && ::read(pipefd[0], &tick, 1) == 1) ++done;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipefd[0]);
    if (done < steps) {
        return ::testing::AssertionFailure() << "the writer stopped after " << done << " of "
                                             << steps << " steps (status " << status << ")";
    }
    if (!WIFSIGNALED(status)) return ::testing::AssertionFailure() << "the writer was not killed";
    return ::testing::AssertionSuccess();
}

}  // namespace brelk::test_support
