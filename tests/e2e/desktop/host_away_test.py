"""What the window does while its host is away, and that it comes back by itself.

- The host's socket file deleted, as a cleaner of temporary folders does: within 10 s, with no
  action, the socket is there again and the window works: a prompt typed then is answered.
- The host killed while another desktop holds the data folder's connect lock, so that no host
  can be started: with "Not connected" shown, a prompt and Enter leave the composer empty and
  show the message as "Waiting for the host…" with the reason it waits; once the lock is let go
  the host is started, the message goes out once and the model's answer shows.

Screenshots of the window working again, of the waiting message and of its answer."""

import os
import signal
import time

import harness
from harness import showing, wait_for, wait_named

WAITING = "Waiting for the host\u2026"
WAIT_HINT = "The host has not answered yet."




def reply_shown(window, text):
    return harness.first(window, lambda a: showing(a) and a.name.endswith(text) and a.getRoleName() != "text")


def send(window, text):
    field = harness.composer(window, 30)
    harness.type_into(field, text)
    harness.key(0xFF0D)  # Return
    return field


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    desktop = None
    server = None
    try:
        project = harness.make_git_project(bundle.root, "away-project")
        server = harness.ModelServer(args.model_server, [
            harness.MODELS, harness.title_answer("Away"), harness.model_answer("First answer."),
            harness.model_answer("Second answer."), harness.model_answer("Third answer.")], bundle.root)
        desktop = harness.Desktop(bundle.desktop, "--project", project)
        window = desktop.window("Brelk TOV (Portable)", 30)
        harness.resize_window(desktop.proc.pid, 1280, 900)
        harness.wait_start_up_tab(window)
        host = harness.HostApi(bundle)
        harness.add_scripted_provider(host, project, server, "sk-away")
        send(window, "First question.")
        wait_for(lambda: reply_shown(window, "First answer."), 60, "the first answer")

        # The socket file goes: the host makes it again, the window keeps working by itself.
        pid = harness.serving_host(bundle)
        removed = time.monotonic()
        os.remove(host.socket)
        wait_for(lambda: os.path.exists(host.socket), 10, "the socket made again")
        back = time.monotonic() - removed
        assert harness.serving_host(bundle) == pid, "another host took over"
        send(window, "Second question.")
        wait_for(lambda: reply_shown(window, "Second answer."), 10, "the second answer")
        print(f"socket back after {back * 1000:.0f} ms, answered within {(time.monotonic() - removed):.1f} s:",
              harness.screenshot(args.shots, "host-away-socket-removed"))

        # No host to be had: the message waits, and says so; it goes once there is one again.
        lock = bundle.hold_connect_lock()
        try:
            os.kill(pid, signal.SIGKILL)
            wait_for(lambda: harness.not_connected(window), 20, "the window saying it is not connected")
            field = send(window, "Third question.")
            card = wait_for(lambda: harness.named_prefix(window, WAITING + ": Third question."), 10,
                            "the message waiting for the host")
            assert field.queryText().getText(0, -1) == "", "the text stayed in the composer"
            hint = wait_for(lambda: harness.named_prefix(window, WAIT_HINT), 10, "why it waits")
            print(f"waiting: {card.name!r}, {hint.name!r}", harness.screenshot(args.shots, "host-away-send-waiting"))
        finally:
            lock.close()
        wait_for(lambda: harness.serving_host(bundle) not in (None, pid), 60, "a new host")
        wait_for(lambda: reply_shown(window, "Third answer."), 60, "the third answer")
        prompts = harness.find_all(window, lambda a: showing(a) and a.name == "You. Third question.")
        print(f"{len(prompts)} prompt rows:", harness.screenshot(args.shots, "host-away-send-answered"))
        assert len(prompts) == 1, f"{len(prompts)} rows of the prompt"
        assert harness.named_prefix(window, WAITING) is None

        desktop.close()
        desktop.exit_code(30)
        desktop = None
    except Exception:
        if desktop and desktop.app:
            print("failed at:", harness.screenshot(args.shots, "host-away-failure"))
        harness.print_logs(bundle)
        raise
    finally:
        if desktop:
            desktop.stop()
        if server:
            server.stop()
        bundle.remove()


if __name__ == "__main__":
    main()
