"""Lines that say what waits for the user go once they stop being true, against the real host and
agent with the scripted model:

1. a round ends while another tab is in front: the rail's "Waiting for you" entry names its reply;
   once the session's own tab is brought to the front (its tab, not the entry), the entry goes;
2. with History open on "No archived sessions.", the session is archived from the rail: History
   lists it at once, without a Refresh.

Screenshots of the rail with the entry, after it went, and of History after the archive."""

import glob
import json
import os

import harness
from harness import first, showing, wait_named

from heavy_output_test import ScriptedSession

TITLE = "Count the apples"


def waiting(window):
    return first(window, lambda a: a.getRoleName() == "label" and (a.name or "").startswith("Waiting for you (")
                 and showing(a))


def session_id(bundle, title):
    for path in glob.glob(os.path.join(bundle.data, "sessions", "*", "session.json")):
        with open(path, encoding="utf-8") as f:
            view = json.load(f)
        if view.get("title") == title:
            return view["id"]
    raise AssertionError(f"no session titled {title!r}")


def session_tab(window, title):
    """The tab of a session in the tab strip (in the row of its close button), not its rail
    entry."""
    closer = harness.wait_for(lambda: first(window, lambda a: a.name == "Close tab \u00b7 " + title and showing(a)),
                              30, f"the tab of {title!r}")
    row = harness.extents(closer)
    return harness.wait_for(lambda: first(window, lambda a: a.getRoleName() == "push button" and a.name == title
                                          and showing(a) and abs(harness.extents(a).y - row.y) < row.height),
                            10, f"the tab button of {title!r}")


def main():
    args = harness.arguments()
    slow = dict(harness.model_answer("Three apples."), delay_ms=4000)
    session = ScriptedSession(args, None, [harness.title_answer(TITLE), slow])
    try:
        window = session.window
        session.send()
        # Another tab in front while the model answers.
        harness.act(wait_named(window, "Shared board", 20), "Press")
        harness.wait_for(lambda: first(window, lambda a: a.name == "Close tab \u00b7 Shared board" and showing(a)),
                         20, "the board's tab")
        entry = harness.wait_for(lambda: waiting(window), 60, "the \"Waiting for you\" entry")
        print(f"rail: {entry.name!r}")
        harness.screenshot(args.shots, "stale-status-waiting")
        harness.act(session_tab(window, TITLE), "Press")
        harness.wait_for(lambda: first(window, lambda a: a.name == "Three apples." and showing(a)), 30,
                         "the reply in its tab")
        harness.wait_for(lambda: waiting(window) is None, 20,
                         "the \"Waiting for you\" entry gone once its session is in front")
        harness.screenshot(args.shots, "stale-status-seen")

        harness.act(wait_named(window, "Session history", 20, "push button"), "Press")
        harness.wait_for(lambda: first(window, lambda a: a.getRoleName() == "label" and a.name == "Session history"
                                       and a.description == "No archived sessions."), 20, "the empty History")
        # Archived by another client of the host while History stays in front.
        sid = session_id(session.bundle, TITLE)
        harness.HostApi(session.bundle).command({"project": session.project, "action": "archive", "session": sid})
        row = harness.wait_for(lambda: first(window, lambda a: a.getRoleName() == "list item" and TITLE in (a.name or "")
                                             and showing(a)), 30, "the archived session in the open History")
        print(f"History lists {row.name!r}")
        status = first(window, lambda a: a.getRoleName() == "label" and a.name == "Session history")
        assert status is None or status.description != "No archived sessions.", status.description
        harness.screenshot(args.shots, "stale-status-history")
        session.desktop.close()
        session.desktop.exit_code(30)
    except Exception:
        if session.desktop and session.desktop.app:
            harness.screenshot(args.shots, "stale-status-failure")
        raise
    finally:
        session.close()


if __name__ == "__main__":
    main()
