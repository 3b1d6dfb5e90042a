"""The Permissions and Project sections of the settings tab in the desktop program, end to end:
the real program on a project folder and the real host. In "Permissions" a command rule
"git push" with "Deny" is added and the Landlock write sandbox switched on, both saved: the
section speaks of Linux, "Policy saved." shows and the host's stored global policy holds the rule
and the switch; a regex rule "[a-" is refused with its fault and the stored policy stays
as it was. In "Project" the folder is trusted, a role skill's text is edited and saved:
"Saved to project repository." shows and the project's SKILL.md holds the text; "Restrict
folder" makes the chip read "Restricted", the host stores the folder as untrusted and the
shell's restricted-mode banner shows. Screenshots of both sections."""

import json
import os

import harness
import pyatspi

CONTROL_L, KEY_A, KEY_DOWN = 37, 38, 116  # X key codes of Xvfb's map
SKILL_TEXT = "Project rule: keep every commit small and explain why."
LINUX_NOTE = ("On Linux, Deny write-outside-project and home directory rules are also enforced by kernel "
              "Landlock. Ask and command rules are checked before shell execution.")
SANDBOX = "Run commands in the Linux Landlock write sandbox (experimental)"
BANNER = ("Restricted mode: project skills, instructions, routines, Git writes, and always-allow are "
          "disabled until you trust this folder.")


def anywhere(root, role, name):
    """Every element with this name and role, scrolled into view or not, in tree order."""
    return harness.find_all(root, lambda a: a.getRoleName() == role and a.name == name)


def text_of(acc):
    return acc.queryText().getText(0, -1)


def key(code):
    pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)


def point_at(acc):
    """Moves the pointer over the element: typed keys go to the window under it."""
    e = harness.extents(acc)
    pyatspi.Registry.generateMouseEvent(e.x + e.width // 2, e.y + e.height // 2, "abs")


def focus(acc):
    harness.act(acc, "SetFocus")
    harness.wait_for(lambda: acc.getState().contains(pyatspi.STATE_FOCUSED), 5, f"focus on {acc.name!r}")


def replace_text(field, text):
    """Focuses the field, selects what it holds and types the text over it."""
    focus(field)
    pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_PRESS)
    key(KEY_A)
    pyatspi.Registry.generateKeyboardEvent(CONTROL_L, None, pyatspi.KEY_RELEASE)
    pyatspi.Registry.generateKeyboardEvent(0, text, pyatspi.KEY_STRING)
    harness.wait_for(lambda: text_of(field) == text, 5, f"the field holding {text!r} (holds {text_of(field)!r})")


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return None


def stored_policy(data):
    text = read(os.path.join(data, "command-policy.json"))
    return json.loads(text) if text else {}


def stored_commands(data):
    return stored_policy(data).get("commands", [])


def scroll(window, turns):
    """Turns the wheel over the open section: down for positive turns, up for negative ones."""
    e = harness.extents(window)
    for _ in range(abs(turns)):
        pyatspi.Registry.generateMouseEvent(e.x + e.width * 3 // 5, e.y + e.height // 2, "b5c" if turns > 0 else "b4c")


def scroll_to(window, name, role, turns=30):
    """Scrolls the open section down until the element with this name and role shows."""
    for _ in range(turns):
        element = harness.named(window, name, role)
        if element is not None:
            return element
        scroll(window, 3)
    return harness.wait_named(window, name, 5, role)


def add_command_rule(window, pattern):
    """Adds a command rule and types its pattern; the new pattern field."""
    before = len(anywhere(window, "text", "Command rules"))
    harness.act(harness.wait_named(window, "Add command rule", 10, "push button"), "Press")
    fields = harness.wait_for(lambda: (lambda f: f if len(f) == before + 1 else None)(
        anywhere(window, "text", "Command rules")), 10, "the new rule's pattern field")
    field = fields[-1]
    assert text_of(field) == "", text_of(field)
    # Until it has a pattern, the new rule's controls are named for what it is.
    assert anywhere(window, "combo box", "New command rule"), "the new rule's boxes are not named"
    harness.type_into(field, pattern)
    return field


def main():
    args = harness.arguments()
    with harness.Bundle(args) as bundle:
        project = os.path.join(bundle.root, "demo-project")
        os.makedirs(project)
        with harness.Desktop(bundle.desktop, "--project", project) as desktop:
            window = desktop.window("Brelk TOV (Portable)", 30)
            harness.resize_window(desktop.proc.pid, 1280, 1024)
            # Settings open after the start-up session's tab, on Providers.
            harness.wait_start_up_tab(window)
            harness.act(harness.wait_named(window, "Settings", 60, "push button"), "Press")
            harness.wait_named(window, "Close tab \u00b7 Settings", 20, "push button")
            harness.wait_named(window, "No connections yet.", 30, "label")
            point_at(window)

            # Permissions: the host's global policy, one rule added with Deny and saved.
            harness.act(harness.wait_named(window, "Permissions", 20, "push button"), "Press")
            harness.wait_for(lambda: anywhere(window, "text", "Command rules"), 20, "the host's command rules")
            # The host reports Linux's enforcement: its note, and the switch of the Landlock sandbox.
            harness.wait_named(window, LINUX_NOTE, 20, "label")
            assert not harness.named_prefix(window, "On Windows", "label"), "a Windows note on Linux"
            sandbox = harness.wait_named(window, SANDBOX, 10, "check box")
            assert harness.named_prefix(window, "Uses the kernel's Landlock so that writes outside", "label"), \
                "the sandbox switch's hint"
            assert not sandbox.getState().contains(pyatspi.STATE_CHECKED), "the sandbox is on before it was switched"
            # The built-in rules for Windows commands are kept, and marked as Windows-only.
            for pattern in ("Format-Volume", "diskpart", "reg delete"):
                assert anywhere(window, "combo box", pattern + " \u00b7 Windows only"), f"{pattern} not marked"
            assert not anywhere(window, "combo box", "git push \u00b7 Windows only"), "a Linux rule marked"
            linux = harness.screenshot(args.shots, "settings-program-permissions-linux")
            harness.act(sandbox, "Toggle")
            harness.wait_for(lambda: sandbox.getState().contains(pyatspi.STATE_CHECKED), 5, "the sandbox switched on")
            add_command_rule(window, "git push")
            # The new row's action box is the last one named after the pattern that shows Ask.
            action = [a for a in anywhere(window, "combo box", "git push") if a.description == "Ask"][-1]
            focus(action)
            key(KEY_DOWN)  # Ask -> Deny
            harness.wait_for(lambda: action.description == "Deny", 5, f"Deny chosen (shows {action.description!r})")
            # The action bar lies below the rules: the section is scrolled down to it.
            harness.act(scroll_to(window, "Save", "push button"), "Press")
            harness.wait_named(window, "Policy saved.", 20, "label")
            # The rule added is the one rule without an id; the others are the built-in ones it had.
            stored = stored_commands(bundle.data)
            added = [r for r in stored if not r.get("id")]
            assert len(added) == 1 and added[0].get("pattern") == "git push", stored
            assert added[0].get("action") == "deny" and added[0].get("scope", "any") == "any", added
            assert not added[0].get("isRegex") and added[0].get("enabled", True), added
            assert all(r.get("id", "").startswith("default.") for r in stored if r.get("id")), stored
            assert stored_policy(bundle.data).get("windowsLowIntegrityWriteSandbox") is True, stored_policy(bundle.data)
            permissions = harness.screenshot(args.shots, "settings-program-permissions")

            # An invalid regular expression is refused before anything is sent.
            policy_file = os.path.join(bundle.data, "command-policy.json")
            before = read(policy_file)
            scroll(window, -30)
            add_command_rule(window, "[a-")
            harness.act(anywhere(window, "check box", "Regex")[-1], "Toggle")
            harness.act(scroll_to(window, "Save", "push button"), "Press")
            scroll(window, -40)  # the fault shows at the section's top
            fault = harness.wait_for(lambda: harness.named_prefix(window, "Invalid regex pattern '[a-': ", "label"),
                                     10, "the invalid regex fault")
            assert read(policy_file) == before, "the stored policy changed after a refused save"
            print(f"refused: {fault.name}")
            refused = harness.screenshot(args.shots, "settings-program-permissions-refused")

            # Project: the folder trusted, a skill's text saved into the project.
            harness.act(harness.named(window, "Project", "push button"), "Press")
            chip = harness.wait_for(lambda: harness.named(window, "Trusted", "label")
                                    or harness.named(window, "Restricted", "label"), 20, "the trust chip")
            if chip.name == "Restricted":
                harness.act(harness.named(window, "Trust folder", "push button"), "Press")
                harness.wait_named(window, "Trusted", 10, "label")
            editor = harness.wait_named(window, "Role agent skills", 20, "text")
            path = harness.wait_for(lambda: harness.named_prefix(window, ".agents/roles/", "label"), 10,
                                    "the selected skill's file")
            skill_file = os.path.join(project, path.name)
            replace_text(editor, SKILL_TEXT)
            harness.act(harness.wait_for(lambda: (lambda b: b if b and b.getState().contains(pyatspi.STATE_ENABLED)
                                                  else None)(harness.named(window, "Save", "push button")),
                                         10, "an enabled Save"), "Press")
            harness.wait_named(window, "Saved to project repository.", 20, "label")
            assert (read(skill_file) or "").replace("\r\n", "\n").rstrip("\n") == SKILL_TEXT, read(skill_file)

            # The folder's and the skill's actions, one kind of button beside the primary Save.
            harness.screenshot(args.shots, "settings-program-project-actions")
            # Restricted: the chip, the host's trust list and the shell's banner say so.
            harness.act(harness.wait_named(window, "Restrict folder", 10, "push button"), "Press")
            harness.wait_named(window, "Restricted", 10, "label")
            trust = json.loads(read(os.path.join(bundle.data, "trusted-projects.json")) or "{}")
            assert os.path.realpath(project) in [os.path.realpath(p) for p in trust.get("untrusted", [])], trust
            harness.wait_named(window, BANNER, 20, "label")
            harness.wait_named(window, "Trust folder", 10, "push button")
            project_shot = harness.screenshot(args.shots, "settings-program-project")

            desktop.close()
            assert desktop.exit_code(20) == 0
            print(f"permissions and project in the program: {linux}, {permissions}, {refused}, {project_shot}")


main()
