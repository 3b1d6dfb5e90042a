"""The tab strip with many tabs and the connection's own name in the feed, against the real host,
agent and desktop. A connection named "mock-server" (a custom endpoint, the scripted model server)
answers a round on m1; the session then changes to m2, and the feed's model row names the
connection as the person named it ("mock-server / m2"), never the kind of endpoint ("custom").
Then twelve session tabs are open: every tab the strip shows is wide enough to read and lies
wholly inside the strip, none cut at either edge, at the window's default size (1280 x 810) and at
its smallest (700 x 400), also after the strip is scrolled with the wheel. The rail's "Flows"
header is one element on the accessibility bus. Screenshots of the feed and of the strip at both
sizes."""

import harness
import pyatspi
from harness import named_prefix, wait_for, wait_named

# A tab narrower than this cannot show a session's mark ("Session #898d") beside its close button.
READABLE = 140


def texts_with(window, part):
    return [a for a in harness.find_all(window, lambda a: part in (a.name or "") and harness.showing(a))]


def shot(args, window, name):
    full = harness.screenshot(args.shots, name + "-full")
    harness.crop(full, window, name, args.shots)
    print(f"screenshot: {name}")


def strip_bounds(window):
    """The left and right ends of the strip's tab area: after the history buttons, before the
    list of all tabs (or the window's edge while every tab fits)."""
    forward = harness.extents(wait_named(window, "Forward", 10, role="push button"))
    left = forward.x + forward.width
    all_tabs = next((a for a in harness.find_all(window, lambda a: a.name == "All open tabs"
                                                 and a.getRoleName() == "push button") if harness.showing(a)), None)
    right = harness.extents(all_tabs).x if all_tabs else harness.extents(window).x + harness.extents(window).width
    return left, right


def shown_tabs(window):
    """(caption button, close button) of each tab shown in the strip, as extents."""
    out = []
    for close in harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                  and a.name.startswith("Close tab \u00b7 ") and harness.showing(a)):
        cells = close.parent
        button = next((c for c in cells if c is not None and c.getRoleName() == "push button"
                       and c.name != close.name), None)
        if button is not None and harness.showing(button):
            out.append((button.name, harness.extents(button), harness.extents(close)))
    return out


def check_strip(window, what):
    left, right = strip_bounds(window)
    seen = []
    for name, button, close in shown_tabs(window):
        start, end = button.x, close.x + close.width
        if end <= left or start >= right:
            continue  # scrolled wholly out of sight
        seen.append((name, start, end))
        assert start >= left - 1 and end <= right + 1, f"{what}: tab {name!r} cut at an edge: {start}..{end} in {left}..{right}"
        assert end - start >= READABLE, f"{what}: tab {name!r} only {end - start} px wide"
    print(f"{what}: strip {left}..{right}, tabs shown {[(n, e - s) for n, s, e in seen]}")
    assert seen, f"{what}: no tab shown"
    return seen


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "names-project")
        server = harness.ModelServer(args.model_server, [
            {"status": 200, "body": {"data": [{"id": "m1"}, {"id": "m2"}]}, "target": "/v1/models", "keep": True},
            harness.title_answer("Named"), harness.model_answer("First answer."),
            harness.model_answer("Second answer.")], bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_start_up_tab(window)
        # The rail's "Flows" header is one element on the accessibility bus.
        flows = [(a.getRoleName(), harness.showing(a)) for a in harness.find_all(window, lambda a: a.name == "Flows")]
        print(f"elements named Flows: {flows}")
        assert len([f for f in flows if f[1]]) == 1, flows
        host = harness.HostApi(bundle)
        saved = host.command({"project": project, "action": "provider-save",
                              "access": {"preset": "custom", "name": "mock-server", "address": server.url + "/v1",
                                         "allowHttp": True},
                              "secret": "sk-names"})
        for model in ("m1", "m2"):
            host.command({"project": project, "action": "provider-add-model", "connection": saved["id"], "text": model})
        host.command({"project": project, "action": "provider-default", "connection": saved["id"], "text": "m1"})

        # A round on m1, then the change to m2: the feed's row names the connection.
        harness.type_into(harness.composer(window, 30), "Say one thing.")
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")
        wait_for(lambda: texts_with(window, "First answer."), 60, "the first reply")
        session = (host.command({"project": project, "action": "list"}).get("view") or {}).get("sessions")[0]
        host.command({"project": project, "action": "model", "session": session["id"],
                      "choice": {"provider": "custom", "model": "m2", "connection": saved["id"]}})
        row = wait_for(lambda: texts_with(window, "mock-server / m2"), 30, "the model row naming the connection")[0]
        print(f"model row: {row.name!r} ({row.getRoleName()})")
        assert not texts_with(window, "custom / m2"), [a.name for a in texts_with(window, "custom / m2")]
        harness.type_into(harness.composer(window, 30), "Say another.")
        harness.act(wait_named(window, "Send", 20, "push button"), "Press")
        wait_for(lambda: texts_with(window, "Second answer."), 60, "the second reply")
        shot(args, window, "names-feed-1280")
        harness.resize_window(desktop.proc.pid, 700, 400)
        wait_for(lambda: harness.extents(window).width == 700, 10, "700 wide window")
        shot(args, window, "names-feed-700")
        harness.resize_window(desktop.proc.pid, 1280, 810)
        wait_for(lambda: harness.extents(window).width == 1280, 10, "1280 wide window")

        # Twelve tabs: the sessions made on the host, each opened from its rail row.
        for _ in range(11):
            made = host.command({"action": "new", "project": project})["id"]
            mark = "#" + made[:4]
            harness.act(wait_for(lambda: named_prefix(window, "Session " + mark + " \u00b7 "), 20,
                                 f"the rail row of {mark}"), "Press")
            wait_named(window, "Close tab \u00b7 Session " + mark, 20, "push button")
        wait_for(lambda: len(harness.tab_closers(window)) == 12, 20, "twelve tabs")
        wait_named(window, "All open tabs", 10, "push button")
        check_strip(window, "1280 x 810")
        shot(args, window, "tab-strip-12-1280")
        # Scrolled back with the wheel, a tab at a time: still no tab cut at an edge.
        left, right = strip_bounds(window)
        forward = harness.extents(wait_named(window, "Forward", 10, role="push button"))
        for _ in range(3):
            pyatspi.Registry.generateMouseEvent((left + right) // 2, forward.y + forward.height // 2, "b4c")
        wait_for(lambda: check_strip(window, "1280 x 810, scrolled"), 10, "the strip scrolled")
        shot(args, window, "tab-strip-12-1280-scrolled")
        harness.resize_window(desktop.proc.pid, 700, 400)
        wait_for(lambda: harness.extents(window).width == 700, 10, "700 wide window")
        wait_for(lambda: check_strip(window, "700 x 400"), 10, "the strip at the smallest window")
        shot(args, window, "tab-strip-12-700")
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "tab-strip-names-failure")
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
