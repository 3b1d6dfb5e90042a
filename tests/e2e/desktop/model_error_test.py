"""A model server that refuses the round with its own words: the round's end row in the session's
feed reads the agent's error followed by what the server said (screenshot of the row), against
the real host and agent with the scripted model."""

import harness
from harness import first, showing

from heavy_output_test import ScriptedSession

SAID = "The model `m1` does not exist or you do not have access to it."
SHOWN = "Model API returned HTTP 404. The server said: " + SAID


def main():
    args = harness.arguments()
    refused = {"status": 404, "body": {"error": {"message": SAID, "type": "invalid_request_error",
                                                 "code": "model_not_found"}}}
    # The session's title and its round are both refused.
    session = ScriptedSession(args, None, [refused, refused])
    try:
        window = session.window
        session.send()
        shown = harness.wait_for(lambda: first(window, lambda a: SHOWN in (a.name or "") and showing(a)), 60,
                                 "the round's end row with the server's words")
        print(f"the end row reads {shown.name!r}")
        assert "sk-heavy-output" not in shown.name, shown.name
        harness.screenshot(args.shots, "model-error-end-row")
        session.desktop.close()
        session.desktop.exit_code(30)
    finally:
        session.close()


if __name__ == "__main__":
    main()
