"""What a person reads about sessions, in the real program on the real host with three
conversations of one title:
- the session history says that without a search it lists archived sessions only ("No archived
  sessions." while there are none), finds all three conversations by a word of theirs, and lists
  an archived one without a search;
- the three are told apart by the same mark (the start of each one's id) in the rail, on their
  tabs and in the history, accessible names included, and the marks stay put while tabs open;
- with more tabs than the strip shows, the list of all open tabs brings each one, also one cut at
  the strip's end, to the front by pointer.
Screenshots of each."""

import uuid

import harness
from harness import named, named_prefix, showing, wait_named

WORD = "pelican"
# The host names a session after its first message, or after the model's answer to the title
# question: both read the same here.
TITLE = "Test title " + WORD


def answer(text):
    return {"sse": [harness.json.dumps({"choices": [{"delta": {"role": "assistant", "content": text},
                                                     "finish_reason": "stop"}], "model": "m1"})]}


def marks_of(ids):
    """The marks the rule gives sessions sharing one title: "#" and the shortest start, of four
    characters or more, that tells each id from the others."""
    for length in range(4, max(len(i) for i in ids) + 1):
        if len({i[:length] for i in ids}) == len(ids):
            return {i: "#" + i[:length] for i in ids}
    return {i: "#" + i for i in ids}


def strip_buttons(window):
    """The tab buttons of the strip: the push buttons that a "Close tab · …" button goes with."""
    closers = {a.name for a in harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                                and a.name.startswith("Close tab \u00b7 "))}
    plus = harness.extents(wait_named(window, "+", 20, "push button"))
    found = harness.find_all(window, lambda a: a.getRoleName() == "push button"
                             and "Close tab \u00b7 " + a.name in closers
                             and abs(harness.extents(a).y - plus.y) < plus.height)
    return sorted(found, key=lambda a: harness.extents(a).x)


def inside(inner, outer):
    i, o = harness.extents(inner), harness.extents(outer)
    return i.width > 0 and i.x >= o.x and i.x + i.width <= o.x + o.width


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.os.path.join(bundle.root, "demo-project")
        harness.os.makedirs(project)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1100, 800)
        harness.wait_start_up_tab(window)
        server = harness.ModelServer(args.model_server, [harness.MODELS] + [answer(TITLE)] * 8,
                                     bundle.root)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-session-names")

        def sessions():
            return {s["id"]: s for s in host.command({"project": project, "action": "list"})["view"]["sessions"]}

        # Three conversations of one title.
        ids = [host.command({"project": project, "action": "new", "title": TITLE})["id"] for _ in range(3)]
        for session in ids:
            host.command({"project": project, "action": "send", "session": session,
                          "text": TITLE, "key": uuid.uuid4().hex})
        harness.wait_for(lambda: all(sessions()[s]["state"] == "idle" and (sessions()[s].get("count") or 0) >= 2
                                     for s in ids), 60, "three answered conversations")
        harness.wait_for(lambda: {sessions()[s]["title"] for s in ids} == {TITLE}, 30,
                         f"the three titled {TITLE!r} (are {[sessions()[s]['title'] for s in ids]})")
        marks = marks_of([s for s, v in sessions().items() if v["title"] == TITLE])
        names = {s: f"{TITLE} {marks[s]}" for s in ids}

        # The rail: each row by its own name, in its accessible name too.
        def rail_row(s):
            return harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "push button"
                                                          and a.name.startswith(names[s] + " \u00b7 ")),
                                    30, f"the rail row of {names[s]}")

        rows = {s: rail_row(s) for s in ids}
        assert len({r.name for r in rows.values()}) == 3, [r.name for r in rows.values()]
        rail = harness.screenshot(args.shots, "session-names-rail")

        # Their tabs carry the same marks, which stay as more tabs open.
        # Each row is looked up again: an answer seen in its tab leaves the waiting list, and the
        # rail lays out its rows anew.
        for s in ids:
            harness.act(rail_row(s), "Press")
            wait_named(window, "Close tab \u00b7 " + names[s], 30, "push button")
        for s in ids:
            assert named(window, names[s], "push button") is not None, f"no tab named {names[s]!r}"
        tabs = harness.screenshot(args.shots, "session-names-tabs")

        # History without a search: the archived sessions only, and it says so.
        harness.act(wait_named(window, "Session history", 20, "push button"), "Press")
        wait_named(window, "Without a search, only archived sessions are listed. Type to search all conversations.",
                   20)
        status = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "label"
                                                        and a.name == "Session history"
                                                        and a.description == "No archived sessions."),
                                  20, "the archived-only empty state")
        empty = harness.screenshot(args.shots, "session-names-history-no-archived")

        # A word of the conversations finds all three, told apart.
        search = wait_named(window, "Search conversations", 20, "text")
        harness.type_into(search, WORD)
        for s in ids:
            harness.wait_for(lambda s=s: named(window, names[s], "list item"), 30, f"the history row {names[s]}")
        harness.wait_for(lambda: named(window, "Without a search, only archived sessions are listed. "
                                       "Type to search all conversations.") is None
                         or not showing(named(window, "Without a search, only archived sessions are listed. "
                                              "Type to search all conversations.")), 10, "the hint gone")
        found = harness.screenshot(args.shots, "session-names-history-found")

        # One archived: listed without a search.
        host.command({"project": project, "action": "archive", "session": ids[0]})
        for _ in WORD:
            harness.key(0xFF08)  # BackSpace
        harness.wait_for(lambda: search.queryText().getText(0, -1) == "", 10, "the search cleared")
        harness.act(wait_named(window, "Refresh", 20, "push button"), "Press")
        harness.wait_for(lambda: named(window, names[ids[0]], "list item"), 30, "the archived session listed")
        assert status.description == "", status.description
        archived = harness.screenshot(args.shots, "session-names-history-archived")

        # Many tabs: the strip's ends are cut, the list of open tabs reaches each one by pointer.
        plus = wait_named(window, "+", 20, "push button")
        while len(strip_buttons(window)) < 10:
            before = len(strip_buttons(window))
            harness.act(plus, "Press")
            harness.wait_for(lambda: len(strip_buttons(window)) == before + 1, 30, f"tab {before + 1}")
        scroller_edge = wait_named(window, "All open tabs", 20, "push button")
        harness.wait_for(lambda: showing(scroller_edge), 10, "the list of open tabs offered")
        buttons = strip_buttons(window)
        back = wait_named(window, "Forward", 20, "push button")
        strip = lambda b: harness.extents(b).x >= harness.extents(back).x + harness.extents(back).width \
            and harness.extents(b).x + harness.extents(b).width <= harness.extents(scroller_edge).x
        hidden = [b for b in buttons if not strip(b)]
        assert hidden, "ten tabs fit: the test proves nothing"
        target = hidden[0]
        target_name = target.name
        harness.click(scroller_edge)
        listed = harness.wait_for(lambda: harness.first(desktop.app, lambda a: a.getRoleName() == "list item"
                                                        and a.name == target_name and showing(a)),
                                  10, f"{target_name!r} in the list of open tabs")
        items = harness.find_all(desktop.app, lambda a: a.getRoleName() == "list item" and showing(a)
                                 and inside(a, harness.first(desktop.app, lambda b: b.getRoleName() == "list"
                                                             and b.name == "All open tabs")))
        assert len(items) == len(buttons), f"{len(items)} rows for {len(buttons)} tabs"
        menu = harness.screenshot(args.shots, "session-names-all-tabs")
        harness.click(listed)
        harness.wait_for(lambda: strip(next(b for b in strip_buttons(window) if b.name == target_name)), 10,
                         f"{target_name!r} in sight")
        chosen = harness.screenshot(args.shots, "session-names-all-tabs-chosen")
        for s in ids[1:]:
            assert named(window, names[s], "push button") is not None, f"the mark of {names[s]!r} moved"

        # The model picker marks the session's model.
        # The rail was rebuilt since: its row is looked up again.
        row = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "push button"
                                                     and a.name.startswith(names[ids[1]] + " \u00b7 ")
                                                     and showing(a)), 20, f"the rail row of {names[ids[1]]}")
        harness.act(row, "Press")
        picker = harness.wait_for(lambda: harness.first(window, lambda a: a.getRoleName() == "push button"
                                                        and a.name == "Model" and showing(a)), 20, "the model picker")
        harness.click(picker)
        current = harness.wait_for(lambda: harness.first(desktop.app, lambda a: a.getRoleName() == "list item"
                                                         and a.name == "m1" and showing(a)), 10, "m1 in the picker")
        harness.wait_for(lambda: current.getState().contains(harness.pyatspi.STATE_SELECTED), 10, "m1 marked")
        picked = harness.screenshot(args.shots, "session-names-model-picker")
        harness.click(picker)

        desktop.close()
        assert desktop.exit_code(20) == 0
        print(f"session names: {rail}, {tabs}, {empty}, {found}, {archived}, {menu}, {chosen}, {picked}")
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "session-names-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
