"""A model server that fails and then answers: the round's first two requests get HTTP 500 with
the server's own words, the third the reply. While the agent waits to try again, the session's
live line reads the attempt that failed and what the server said; then the reply shows and the
line is gone. Against the real host and agent with the scripted model; screenshot of the line."""

import harness
from harness import first, showing

from heavy_output_test import ScriptedSession

SAID = "The server is overloaded, try again later"
REPLY = "Done after all."


def retry_line(window, attempt):
    prefix = f"Attempt {attempt} of 4 failed, retrying in "
    return first(window, lambda a: (a.name or "").startswith(prefix) and showing(a))


def main():
    args = harness.arguments()
    failed = {"status": 500, "body": {"error": {"message": SAID, "type": "server_error"}}}
    session = ScriptedSession(args, None, [harness.title_answer("Retry"), failed, failed,
                                           harness.model_answer(REPLY)])
    try:
        window = session.window
        session.send()
        line = harness.wait_for(lambda: retry_line(window, 1), 60, "the first retry's line")
        print(f"the live line reads {line.name!r}")
        assert line.name.endswith("Model API returned HTTP 500. The server said: " + SAID), line.name
        assert "sk-heavy-output" not in line.name, line.name
        harness.screenshot(args.shots, "model-retry-line")
        line = harness.wait_for(lambda: retry_line(window, 2), 30, "the second retry's line")
        print(f"then {line.name!r}")
        harness.wait_for(lambda: first(window, lambda a: a.name == REPLY and showing(a)), 60, "the reply")
        harness.wait_for(lambda: retry_line(window, 2) is None, 20, "the retry line gone")
        session.desktop.close()
        session.desktop.exit_code(30)
    finally:
        session.close()


if __name__ == "__main__":
    main()
