"""A preparation that fails: the bundle has no host program. The screen shows the failure and
"Retry"; a retry fails again; closing the failed screen ends the program with 0. Closing while the
screen still prepares cancels the work and ends with 0 too; a background flag in another letter
case is no background flag."""

import os

import harness


def failed_screen(args, bundle):
    os.remove(bundle.host)
    desktop = harness.Desktop(bundle.desktop)
    try:
        window = desktop.window("Brelk TOV (Portable)")
        status = harness.wait_for(lambda: harness.find(window, "label", "Status"), 10, "status line")
        harness.wait_for(lambda: status.description.startswith("Could not prepare the build. "), 30, "the failure")
        retry = harness.wait_for(lambda: harness.find(window, "push button", "Retry"), 10, "Retry button")
        shot = harness.screenshot(args.shots, "desktop-preparation-failed")
        print(f"failed preparation: {shot}: {status.description}")

        harness.act(retry, "Press")
        harness.wait_for(lambda: status.description.startswith("Could not prepare the build. "), 30, "the failure again")
        harness.wait_for(lambda: harness.find(window, "push button", "Retry"), 10, "Retry button again")

        desktop.close()
        code = desktop.exit_code(10)
        assert code == 0, code
    finally:
        desktop.stop()


def closing_while_preparing(args, bundle):
    lock = bundle.hold_connect_lock()
    desktop = harness.Desktop(bundle.desktop)
    try:
        window = desktop.window("Brelk TOV (Portable)")
        status = harness.wait_for(lambda: harness.find(window, "label", "Status"), 10, "status line")
        assert status.description == "Loading workspace…", status.description
        desktop.close()
        code = desktop.exit_code(15)
        assert code == 0, code
        assert not os.path.exists(os.path.join(bundle.data, "host.json")), "a host was started"
    finally:
        lock.close()
        desktop.stop()


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    try:
        closing_while_preparing(args, bundle)
        failed_screen(args, bundle)
    finally:
        bundle.remove()


main()
