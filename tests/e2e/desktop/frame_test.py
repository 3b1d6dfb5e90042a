"""The end-to-end frame itself: a private bundle holds every program given, in the portable
layout, and the scripted model server answers in order."""

import json
import os
import urllib.request

import harness


def main():
    args = harness.arguments()
    bundle = harness.Bundle(args)
    server = None
    try:
        for program, folder in ((bundle.desktop, "desktop"), (bundle.host, "host"), (bundle.agent, "agent"),
                                (bundle.cli, "cli")):
            if program:
                assert os.path.dirname(program) == os.path.join(bundle.root, folder), program
                assert os.access(program, os.X_OK), program
        if args.model_server:
            server = harness.ModelServer(args.model_server, [{"status": 200, "body": {"n": 1}},
                                                             {"sse": ["{\"n\":2}"]}], bundle.root)
            with urllib.request.urlopen(server.url + "/v1/models", timeout=10) as reply:
                assert json.load(reply) == {"n": 1}
            with urllib.request.urlopen(server.url + "/v1/chat/completions", timeout=10) as reply:
                assert reply.read().decode() == 'data: {"n":2}\n\ndata: [DONE]\n\n'
    finally:
        if server:
            server.stop()
        bundle.remove()
    assert not os.path.exists(bundle.root)


main()
