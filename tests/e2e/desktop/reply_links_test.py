"""File links in a rendered reply against the real host, the real agent and the scripted model
server: the desktop opened on a project whose scripted reply holds a heading, bold text with code,
a table, a fenced block and the name src/main.c shows the reply as a document in the feed; a
pointer click on the name's characters (a link has no element of its own in the tree) opens the
tab "main.c". Screenshots of the reply and of the opened tab."""

import json
import os
import socket
import subprocess

import harness
from harness import named, named_prefix, showing, wait_named
import pyatspi

REPLY = ("# Plan\n\n**Build with `make`** and check the table:\n\n| file | role |\n|---|---|\n"
         "| `src/main.c` | entry |\n\n```sh\nmake all\n```\n\nsrc/main.c holds the entry point.\n")
LINK_LINE = "src/main.c holds the entry point."


def git(project, *args):
    subprocess.run(["git", "-C", project, *args], check=True, capture_output=True,
                   env=dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@example.com",
                            GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@example.com"))


def make_project(root):
    project = os.path.join(root, "demo-project")
    os.makedirs(os.path.join(project, "src"))
    with open(os.path.join(project, "src", "main.c"), "w", encoding="utf-8") as f:
        f.write("int main(void) { return 0; }\n")
    git(project, "init", "-q", "-b", "main")
    git(project, "add", ".")
    git(project, "commit", "-q", "-m", "first")
    return project


def answer(text):
    return {"sse": [json.dumps({"choices": [{"delta": {"role": "assistant", "content": text},
                                             "finish_reason": "stop"}], "model": "m1"})]}


class Host:
    """The host the desktop started, spoken to over its socket with its token."""

    def __init__(self, data):
        path = os.path.join(data, "host.json")
        harness.wait_for(lambda: os.path.exists(path), 30, "host.json")
        with open(path, encoding="utf-8") as f:
            record = json.load(f)
        address = record["address"]
        self.socket = address if os.path.isabs(address) else os.path.join(os.environ["XDG_RUNTIME_DIR"],
                                                                           "brelk-tov", address)
        self.token = record["token"]

    def command(self, body):
        data = json.dumps(body).encode()
        request = (f"POST /command HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer {self.token}\r\n"
                   f"Connection: close\r\nContent-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n"
                   ).encode() + data
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(30)
            s.connect(self.socket)
            s.sendall(request)
            raw = b""
            while chunk := s.recv(65536):
                raw += chunk
        head, _, payload = raw.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.1 200"), head
        if b"transfer-encoding: chunked" in head.lower():
            body_bytes, rest = b"", payload
            while rest:
                size_line, _, rest = rest.partition(b"\r\n")
                size = int(size_line, 16)
                if size == 0:
                    break
                body_bytes, rest = body_bytes + rest[:size], rest[size + 2:]
            payload = body_bytes
        return json.loads(payload)


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = make_project(bundle.root)
        # The connection's check, the agent's model list, then the session's title and reply
        # (whichever comes first), with spares.
        server = harness.ModelServer(args.model_server, [harness.MODELS] + [answer(REPLY)] * 4, bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        wait_named(window, "New session", 60)

        host = Host(bundle.data)
        saved = host.command({"project": project, "action": "provider-save",
                              "access": {"preset": "custom", "name": "scripted", "address": server.url + "/v1",
                                         "allowHttp": True},
                              "secret": "sk-reply-links"})
        assert "id" in saved, saved
        for action in ("provider-add-model", "provider-default"):
            reply = host.command({"project": project, "action": action, "connection": saved["id"], "text": "m1"})
            assert reply.get("error") is None, reply

        # A session made now takes the scripted model.
        tabs = lambda: [a for a in harness.find_all(window, lambda a: a.name.startswith("Close tab \u00b7 ")
                                                    and showing(a))]
        harness.wait_for(lambda: len(tabs()) >= 1, 30, "the first session's tab")
        count = len(tabs())
        harness.act(wait_named(window, "+", role="push button"), "Press")
        harness.wait_for(lambda: len(tabs()) == count + 1, 30, "a new session tab")

        draft = harness.wait_for(lambda: named(window, "Describe the task\u2026", "text"), 30, "the draft box")
        harness.act(draft, "SetFocus")
        harness.wait_for(lambda: draft.getState().contains(pyatspi.STATE_FOCUSED), 5, "focus in the draft")
        pyatspi.Registry.generateKeyboardEvent(0, "Show the plan", pyatspi.KEY_STRING)
        harness.wait_for(lambda: draft.queryText().getText(0, -1) == "Show the plan", 5, "the typed draft")
        harness.act(wait_named(window, "Send", role="push button"), "Press")

        line = harness.wait_for(lambda: named_prefix(window, LINK_LINE), 90, "the reply's last paragraph")
        wait_named(window, "Copy block", 10)
        heading = harness.wait_for(lambda: named_prefix(window, "Plan"), 10, "the reply's heading")
        print(f"reply rendered; heading block: {heading.name[:60]!r}")
        harness.screenshot(args.shots, "reply-links-reply")

        # The paragraph starts with the link: click its first characters.
        e = line.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(e.x + 20, e.y + min(10, e.height // 2), "b1c")
        wait_named(window, "Close tab \u00b7 main.c", 30)
        harness.screenshot(args.shots, "reply-links-file-tab")
        print("the link opened the tab main.c")

        desktop.close()
        assert desktop.exit_code(10) == 0
    except Exception:
        if desktop and desktop.app:
            harness.screenshot(args.shots, "reply-links-failure")
            texts = harness.find_all(desktop.app, lambda a: a.getRoleName() in ("text", "push button") and showing(a))
            print("showing:", [(a.getRoleName(), a.name[:40]) for a in texts])
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


main()
