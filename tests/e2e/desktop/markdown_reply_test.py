"""A reply as a reader sees and hears it: a heading, a list with code spans, a table with a code
span and a fenced block render as a document (screenshot of the table reply); the reply's feed
row is announced by its rendered text, without markdown marks."""

import harness
from harness import first, showing

from heavy_output_test import ScriptedSession

REPLY = ("# Report heading\n\nThe build **passes** now.\n\n- run `make test` first\n- then `ctest -j4`\n\n"
         "| file | lines | note |\n|---|---:|---|\n| `src/main.c` | 12 | entry |\n| `src/util.c` | 7 | helpers |\n"
         "| README.md | 3 | docs |\n\n```sh\nmake all\n./run\n```\n\nThat is all.\n")


def main():
    args = harness.arguments()
    session = ScriptedSession(args, REPLY)
    try:
        window = session.window
        session.send()
        harness.wait_for(lambda: first(window, lambda a: a.name.startswith("That is all") and showing(a)), 60,
                         "the reply's last paragraph")
        row = harness.wait_for(lambda: first(window, lambda a: a.getRoleName() == "list item" and showing(a)
                                             and a.name.startswith("m1. ")), 10, "the reply's row")
        print(f"the reply's row reads {row.name!r}")
        for mark in ("#", "|---", "**", "`", "```"):
            assert mark not in row.name, (mark, row.name)
        assert row.name.startswith("m1. Report heading\nThe build passes now.\nrun make test first"), row.name
        harness.screenshot(args.shots, "markdown-table-reply")
        session.desktop.close()
        session.desktop.exit_code(30)
    finally:
        session.close()


if __name__ == "__main__":
    main()
