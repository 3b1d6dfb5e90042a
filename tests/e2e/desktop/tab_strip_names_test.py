"""The tab strip with many tabs and the connection's own name in the feed, against the real host,
agent and desktop. A connection named "mock-server" (a custom endpoint, the scripted model server)
answers a round on m1 (its code block labelled "python"); the session then changes to m2, and the feed's model row names the
connection as the person named it ("mock-server / m2"), never the kind of endpoint ("custom").
Then twelve session tabs are open: every tab the strip shows is wide enough to read and lies
wholly inside the strip, none cut at either edge, at the window's default size (1280 x 810) and at
its smallest (700 x 400), also after the strip is scrolled with the wheel. The rail's "Flows"
header is one element on the accessibility bus. Screenshots of the feed and of the strip at both
sizes."""

import os
import subprocess

import harness
import pyatspi
from harness import named_prefix, wait_for, wait_named

# A tab narrower than this cannot show a session's caption ("Session #898d") beside its close button.
READABLE = 120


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
    """(caption button's name, its extents, the close button's extents, drawn) of each tab in the
    strip: a close button and the button that ends where it starts, on the same line. A tab the
    strip's edge would cut is left blank, its buttons disabled: not drawn."""
    closers = [c for c in harness.find_all(window, lambda a: a.getRoleName() == "push button"
                                           and a.name.startswith("Close tab \u00b7 ") and harness.showing(a))]
    if not closers:
        return []
    line = harness.extents(closers[0]).y
    buttons = [(b.name, harness.extents(b), harness.enabled(b)) for b in harness.find_all(
        window, lambda a: a.getRoleName() == "push button" and harness.showing(a)
        and not a.name.startswith("Close tab \u00b7 ") and abs(harness.extents(a).y - line) <= 8)]
    out = []
    for close in closers:
        c = harness.extents(close)
        caption = next(((n, e, on) for n, e, on in buttons if abs(e.x + e.width - c.x) <= 3), None)
        if caption is not None:
            out.append((caption[0], caption[1], c, caption[2] and harness.enabled(close)))
    return out


def colours(shot, x, y, width, height):
    """How many colours a part of a screenshot holds."""
    return int(subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-format", "%k",
                               "info:"], check=True, capture_output=True, text=True).stdout)


def check_strip(window, what, shots):
    """Every tab the strip draws lies wholly inside it and is wide enough to read; a tab its edge
    cuts is left blank (its part inside the strip one plain colour)."""
    left, right = strip_bounds(window)
    shot = harness.screenshot(shots, "tab-strip-check")
    seen, blank = [], []
    for name, button, close, _ in shown_tabs(window):
        start, end = button.x, close.x + close.width
        if end <= left or start >= right:
            continue  # scrolled wholly out of sight
        if start >= left - 1 and end <= right + 1:
            assert end - start >= READABLE, f"{what}: tab {name!r} only {end - start} px wide"
            seen.append((name, end - start))
            continue
        # Cut by an edge: nothing of it drawn inside the strip (a margin for the rules).
        x0, x1 = max(start, left + 10), min(end, right - 2)
        if x1 - x0 > 4:
            n = colours(shot, x0, button.y + 4, x1 - x0, button.height - 10)
            assert n == 1, f"{what}: tab {name!r} drawn cut at an edge ({start}..{end} in {left}..{right}, {n} colours)"
        blank.append(name)
    os.remove(shot)
    print(f"{what}: strip {left}..{right}, tabs shown {seen}, left blank {blank}")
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
            harness.title_answer("Named"), harness.model_answer("First answer.\n\n```python\nprint(1)\n```\n"),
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
        # The reply's code block is labelled with the language its fence names.
        wait_for(lambda: [a for a in texts_with(window, "python") if a.name == "python"], 20, "the code block's language")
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

        # Twelve tabs: a new session each, from "+".
        while len(harness.tab_closers(window)) < 12:
            harness.new_session_tab(window)
        wait_for(lambda: len(harness.tab_closers(window)) == 12, 20, "twelve tabs")
        wait_named(window, "All open tabs", 10, "push button")
        check_strip(window, "1280 x 810", args.shots)
        shot(args, window, "tab-strip-12-1280")
        # Scrolled back with the wheel, a tab at a time: still no tab cut at an edge.
        left, right = strip_bounds(window)
        forward = harness.extents(wait_named(window, "Forward", 10, role="push button"))
        for _ in range(3):
            pyatspi.Registry.generateMouseEvent((left + right) // 2, forward.y + forward.height // 2, "b4c")
        wait_for(lambda: check_strip(window, "1280 x 810, scrolled", args.shots), 10, "the strip scrolled")
        shot(args, window, "tab-strip-12-1280-scrolled")
        harness.resize_window(desktop.proc.pid, 700, 400)
        wait_for(lambda: harness.extents(window).width == 700, 10, "700 wide window")
        wait_for(lambda: check_strip(window, "700 x 400", args.shots), 10, "the strip at the smallest window")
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
