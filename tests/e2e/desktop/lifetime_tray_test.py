"""The desktop beside a tray: a StatusNotifier watcher on the test's session bus stands in for a
desktop's notification area. The desktop puts its icon there; the icon's tooltip follows the
project's snapshot; a close request hides the window and the program goes on; activating the icon
shows the window again; SIGTERM ends the program with exit code 0."""

import json
import os
import signal
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import harness  # noqa: E402
import pyatspi  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
WATCHER_XML = f"""<node><interface name="{WATCHER}">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
<signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
<signal name="StatusNotifierHostRegistered"/>
</interface></node>"""


class TestTray:
    """A StatusNotifier watcher that says a host shows the items; it records the items that register."""

    def __init__(self):
        self.items = []  # (bus name, object path)
        self._owned = threading.Event()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        threading.Thread(target=self._run, daemon=True).start()
        if not self._owned.wait(10):
            raise AssertionError("the test tray could not take its bus name")

    def _run(self):
        self._context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.bus.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)
        Gio.bus_own_name_on_connection(self.bus, WATCHER, Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: self._owned.set(), None)
        self._loop.run()

    def _call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            service = parameters.unpack()[0]
            self.items.append((sender, service) if service.startswith("/") else (service, "/StatusNotifierItem"))
        invocation.return_value(None)

    def _property(self, connection, sender, path, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return GLib.Variant("as", [service for service, _ in self.items])

    def item_call(self, method, args, signature):
        service, path = self.items[-1]
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        return bus.call_sync(service, path, "org.freedesktop.DBus.Properties" if method == "Get" else ITEM,
                             method, GLib.Variant(signature, args), None, Gio.DBusCallFlags.NONE, 5000, None)

    def tooltip(self):
        if not self.items:
            return None
        try:
            value = self.item_call("Get", (ITEM, "ToolTip"), "(ss)").unpack()[0]
        except GLib.Error:
            return None
        return value[2]

    def activate(self):
        self.item_call("Activate", (0, 0), "(ii)")

    def stop(self):
        self._loop.quit()


def showing(window):
    try:
        return window.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # the window left the tree while hidden
        return False


def main():
    args = harness.arguments()
    tray = TestTray()
    bundle = harness.Bundle(args)
    desktop = None
    try:
        os.makedirs(bundle.data, mode=0o700)
        with open(os.path.join(bundle.data, "window.json"), "w", encoding="utf-8") as f:
            json.dump({"stopOnExit": False}, f)
        project = os.path.join(bundle.root, "project")
        os.makedirs(project)

        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)")
        harness.wait_for(lambda: tray.items, 30, "the desktop's icon in the tray")
        harness.wait_for(lambda: tray.tooltip() == "Brelk TOV (Portable) — No activity right now", 30,
                         f"the tooltip of the snapshot (last: {tray.tooltip()!r})")

        # Closing hides the window in the tray; the program goes on.
        desktop.close()
        harness.wait_for(lambda: not showing(window), 10, "the window hidden")
        assert desktop.proc.poll() is None, "the desktop ended"
        with open(os.path.join(bundle.data, "window.json"), encoding="utf-8") as f:
            assert json.load(f)["placement"], "no placement saved on hiding"

        # Activating the icon shows it again.
        tray.activate()
        window = harness.wait_for(lambda: (lambda w: w if w is not None and showing(w) else None)(
            harness.find(desktop.app, "frame", "Brelk TOV (Portable)")), 10, "the window shown again")
        print("shown from the tray:", harness.screenshot(args.shots, "desktop-lifetime-tray"))

        desktop.proc.send_signal(signal.SIGTERM)
        assert desktop.exit_code(20) == 0
    finally:
        if desktop:
            desktop.stop()
        bundle.remove()
        tray.stop()


main()
