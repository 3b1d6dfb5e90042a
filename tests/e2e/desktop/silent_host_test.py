"""A host that accepts and never answers: its host.json names a live process of this build whose
socket takes connections, sends the headers of the event stream and then nothing (and takes a
command's headers without a body). The desktop must not show a normal empty project and wait on
it: within the first-line limit the link shows its lost state ("Not connected to the host. …")
and tries again. Screenshot of the window in that state."""

import json
import os
import socket
import threading
import time

import harness
from harness import named_prefix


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

    def __init__(self, path):
        self.path = path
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
            else:
                client.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{")
        except OSError:
            pass

    def stop(self):
        self.stopping = True
        self.server.close()
        for client in self.open:
            client.close()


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
        record = {"pid": os.getpid(), "started": start_time_ms(os.getpid()), "address": host.path,
                  "token": "quiet-token", "executable": bundle.host}
        with open(os.path.join(bundle.data, "host.json"), "w", encoding="utf-8") as f:
            json.dump(record, f)

        started = time.monotonic()
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.wait_for(lambda: any(r.startswith("GET /events") for r in host.requests), 30, "the event stream")
        lost = harness.wait_for(lambda: named_prefix(window, "Not connected to the host."), 15, "the lost state")
        shown_after = time.monotonic() - started
        print(f"lost state after {shown_after:.1f} s: {lost.name!r} ({lost.getRoleName()})")
        assert "did not answer within 5 s" in lost.name or "did not answer within 5 s" in (lost.description or ""), \
            lost.name
        harness.screenshot(args.shots, "silent-host-lost")
        # The link tries again: a second event stream.
        harness.wait_for(lambda: sum(r.startswith("GET /events") for r in host.requests) >= 2, 15,
                         "a second connection")
        desktop.close()
        desktop.exit_code(20)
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
