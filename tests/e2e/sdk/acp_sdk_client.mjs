// Drives `brelk-code acp` with the public ACP client SDK: initialize, a new session, one
// prompt whose shell command needs the host's permission (answered allow-once), the
// session updates up to the idle state, and close. Prints one JSON summary line.
//
// Arguments: <brelk-code> <model base URL> <working directory> <agent data folder>

import { client, ndJsonStream } from "@agentclientprotocol/sdk/experimental/v2";
import { spawn } from "node:child_process";
import { dirname } from "node:path";
import { Readable, Writable } from "node:stream";

const [exe, baseUrl, cwd, dataDir] = process.argv.slice(2);
const child = spawn(exe, ["acp", "--base-url", baseUrl, "--model", "m", "--api-key-env", "TEST_KEY", "--allow-http"], {
  cwd,
  env: { BRELK_TOV_AGENT_DATA: dataDir, TEST_KEY: "sk-e2e", HOME: dirname(dataDir), PATH: "/usr/bin:/bin" },
  stdio: ["pipe", "pipe", "inherit"],
});

const summary = { permissions: [], updates: [], errors: [] };
let idle;
const idleSeen = new Promise((resolve) => (idle = resolve));

const stream = ndJsonStream(Writable.toWeb(child.stdin), Readable.toWeb(child.stdout));
const app = client()
  .onRequest("session/request_permission", async (ctx) => {
    summary.permissions.push(ctx.params);
    return { outcome: { outcome: "selected", optionId: "allow-once" } };
  })
  .onNotification("session/update", (ctx) => {
    const update = ctx.params.update;
    summary.updates.push(update);
    if (update.sessionUpdate === "state_update" && update.state === "idle") idle();
  });

const timer = setTimeout(() => {
  summary.errors.push("timed out");
  console.log(JSON.stringify(summary));
  child.kill("SIGKILL");
  process.exit(3);
}, 60000);

try {
  await app.connectWith(stream, async (context) => {
    summary.initialize = await context.request("initialize", {
      protocolVersion: 2,
      info: { name: "sdk-interop", version: "1.0.0" },
    });
    const created = await context.request("session/new", { cwd, mcpServers: [] });
    summary.sessionId = created.sessionId;
    summary.prompt = await context.request("session/prompt", {
      sessionId: created.sessionId,
      prompt: [{ type: "text", text: "make a file" }],
    });
    await idleSeen;
    summary.close = await context.request("session/close", { sessionId: created.sessionId });
  });
} catch (error) {
  summary.errors.push(String(error && error.message ? error.message : error));
}
clearTimeout(timer);
child.stdin.end();
child.kill("SIGTERM");
console.log(JSON.stringify(summary));
process.exit(0);
