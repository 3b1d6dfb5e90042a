"""A model server that refuses the round with its own words: the round's end row in the session's
feed reads the agent's error followed by what the server said (screenshot of the row), against
the real host and agent with the scripted model."""

import harness
from harness import first, showing, wait_named

from heavy_output_test import make_project

SAID = "The model `m1` does not exist or you do not have access to it."
SHOWN = "Model API returned HTTP 404. The server said: " + SAID


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = make_project(bundle.root)
        models = {"status": 200, "body": {"data": [{"id": "m1"}]}}
        refused = {"status": 404, "body": {"error": {"message": SAID, "type": "invalid_request_error",
                                                     "code": "model_not_found"}}}
        # The connection's check, the agent's model list, then the session's title and its round.
        server = harness.ModelServer(args.model_server, [models, models, refused, refused], bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        wait_named(window, "New session", 60)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-model-error")
        tabs = lambda: harness.find_all(window, lambda a: a.name.startswith("Close tab \u00b7 ") and showing(a))
        harness.wait_for(lambda: len(tabs()) >= 1, 30, "the first session's tab")
        count = len(tabs())
        harness.act(wait_named(window, "+", role="push button"), "Press")
        harness.wait_for(lambda: len(tabs()) == count + 1, 30, "a new session tab")
        draft = harness.wait_for(lambda: harness.named(window, "Describe the task\u2026", "text"), 30, "the draft box")
        harness.type_into(draft, "Say hello")
        harness.act(wait_named(window, "Send", role="push button"), "Press")
        shown = harness.wait_for(lambda: first(window, lambda a: SHOWN in (a.name or "") and showing(a)), 60,
                                 "the round's end row with the server's words")
        print(f"the end row reads {shown.name!r}")
        assert "sk-model-error" not in shown.name, shown.name
        harness.screenshot(args.shots, "model-error-end-row")
        desktop.close()
        desktop.exit_code(30)
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
