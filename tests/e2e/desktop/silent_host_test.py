"""A host that accepts and never answers: its host.json names a live process of this build whose
socket takes connections, sends the headers of the event stream and then nothing (and takes a
command's headers without a body). The desktop must not show a normal empty project and wait on
it: within the first-line limit the link shows its lost state ("Not connected to the host. …")
and tries again, and the text stays on screen, unchanged, through the tries that follow.

Then a host that sends one snapshot and stalls: "+" says that it waits for the host; when the
host's silence is found, the lost state shows and stays, the same text through the tries that
follow (no flipping between the 15 s of a command and the 5 s of the stream).

Then a host whose event stream sends its snapshot on every connection while it answers no
command: the lost state shows and stays through the tries that follow, each of which gets a
snapshot (a snapshot alone does not say that the host answers again). Screenshots of the
states."""

import json
import os
import socket
import threading
import time

import harness
from harness import named_prefix, showing


def start_time_ms(pid):
    """The process's start as the host's record holds it: boot time plus its start ticks, in ms."""
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[19])
    with open("/proc/stat", encoding="utf-8") as f:
        boot = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    return boot * 1000 + ticks * 1000 // os.sysconf("SC_CLK_TCK")


class SilentHost:
    """A socket that answers the event stream with headers only and commands with a promise of
    100,000 bytes and one; it keeps every connection open until the test ends."""

    def __init__(self, path, snapshot=None, every_stream=False):
        self.path = path
        # Sent once, on the first event stream: a host that answered once and then stalled;
        # with `every_stream`, on each: a host whose event stream still works while it answers
        # no command.
        self.snapshot = snapshot
        self.every_stream = every_stream
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        os.chmod(path, 0o600)
        self.server.listen(16)
        self.open = []
        self.requests = []
        self.stopping = False
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while not self.stopping:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            self.open.append(client)
            threading.Thread(target=self._answer, args=(client,), daemon=True).start()

    def _answer(self, client):
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = client.recv(65536)
                if not chunk:
                    return
                data += chunk
            line = data.split(b"\r\n", 1)[0].decode("latin-1")
            self.requests.append(line)
            if line.startswith("GET /events"):
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                               b"Transfer-Encoding: chunked\r\n\r\n")
                if self.snapshot:
                    body = self.snapshot.encode("utf-8") + b"\n"
                    if not self.every_stream:
                        self.snapshot = None
                    client.sendall(f"{len(body):x}\r\n".encode() + body + b"\r\n")
            else:
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{")
        except OSError:
            pass

    def stop(self):
        self.stopping = True
        self.server.close()
        for client in self.open:
            client.close()


def banner_stays(window, host, text, streams):
    """Waits until the host saw `streams` more event streams, checking all along that the lost
    state shows `text` and nothing says connected or shows an empty project instead."""
    goal = sum(r.startswith("GET /events") for r in host.requests) + streams
    end = time.monotonic() + 60
    samples = 0
    while sum(r.startswith("GET /events") for r in host.requests) < goal:
        assert time.monotonic() < end, "the link did not try again"
        shown = named_prefix(window, "Not connected to the host.")
        assert shown is not None, "the lost state went away while the host stayed silent"
        assert shown.name == text, f"the lost state changed to {shown.name!r} from {text!r}"
        assert named_prefix(window, "Open a session or create a new one.") is None, "an empty project shows"
        samples += 1
        time.sleep(0.2)
    return samples


def serve(bundle, host):
    record = {"pid": os.getpid(), "started": start_time_ms(os.getpid()), "address": host.path,
              "token": "quiet-token", "executable": bundle.host}
    with open(os.path.join(bundle.data, "host.json"), "w", encoding="utf-8") as f:
        json.dump(record, f)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    host = None
    try:
        project = os.path.join(bundle.root, "quiet-project")
        os.makedirs(project)
        os.makedirs(bundle.data, mode=0o700, exist_ok=True)
        host = SilentHost(os.path.join(bundle.data, "quiet.sock"))
        serve(bundle, host)

        started = time.monotonic()
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_for(lambda: any(r.startswith("GET /events") for r in host.requests), 30, "the event stream")
        lost = harness.wait_for(lambda: named_prefix(window, "Not connected to the host."), 15, "the lost state")
        shown_after = time.monotonic() - started
        print(f"lost state after {shown_after:.1f} s: {lost.name!r} ({lost.getRoleName()})")
        assert lost.name == "Not connected to the host. The TOV host did not answer within 5 s.", lost.name
        # The empty area tells the same, not an empty project.
        empty = harness.find_all(window, lambda a: a.getRoleName() == "label" and showing(a)
                                 and a.name == "Open a session or create a new one.")
        assert not empty, "the empty area reads as an empty project"
        print("silent host:", harness.screenshot(args.shots, "silent-host-lost"))
        # The link tries again, twice, and the words stay.
        samples = banner_stays(window, host, lost.name, 2)
        print(f"lost state shown in each of {samples} looks over two more tries")
        desktop.close()
        desktop.exit_code(20)
        desktop = None
        host.stop()

        # One snapshot, then nothing.
        view = {"revision": 1, "project": project, "sessions": [], "projectTrusted": True}
        host = SilentHost(os.path.join(bundle.data, "stalled.sock"), json.dumps(view))
        serve(bundle, host)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_for(lambda: any(r.startswith("POST /command") for r in host.requests), 30, "a command")
        press = harness.wait_for(lambda: harness.named(window, "New session"), 30, "the + button")
        harness.act(press, "Press")
        waiting = harness.wait_for(lambda: harness.first(window, lambda a: a.name == "Waiting for the host\u2026" and showing(a)
                                                         and a.getRoleName() == "label"), 10,
                                   "the new session waiting")
        print("stalled host, + pressed:", waiting.description, harness.screenshot(args.shots, "stalled-host-waiting"))
        lost = harness.wait_for(lambda: named_prefix(window, "Not connected to the host."), 40, "the lost state")
        print(f"stalled host lost: {lost.name!r}")
        samples = banner_stays(window, host, lost.name, 2)
        print(f"lost state shown in each of {samples} looks over two more tries")
        print("stalled host:", harness.screenshot(args.shots, "stalled-host-lost"))
        desktop.close()
        desktop.exit_code(20)
        desktop = None
        host.stop()

        # A snapshot on every event stream, and no command answered: each new connection's
        # snapshot is no sign that the host answers again, and the words stay.
        host = SilentHost(os.path.join(bundle.data, "streaming.sock"), json.dumps(view), every_stream=True)
        serve(bundle, host)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        lost = harness.wait_for(lambda: named_prefix(window, "Not connected to the host."), 40, "the lost state")
        print(f"streaming host lost: {lost.name!r}")
        samples = banner_stays(window, host, lost.name, 3)
        print(f"lost state shown in each of {samples} looks over three more tries, each with its snapshot")
        print("streaming host:", harness.screenshot(args.shots, "streaming-host-lost"))
        desktop.close()
        desktop.exit_code(20)
    except Exception:
        print("failed at:", harness.screenshot(args.shots, "silent-host-failure"))
        raise
    finally:
        if desktop:
            desktop.stop()
        if host:
            host.stop()
        # No real host was started: nothing to stop; the record is ours.
        try:
            os.remove(os.path.join(bundle.data, "host.json"))
        except OSError:
            pass
        bundle.remove()


if __name__ == "__main__":
    main()
