// A small fake of the model API on loopback for a real Claude Code session: to a request that
// offers the Write tool and has no tool result yet it answers with a Write of FILE; to every other
// request with a short text. Every request body goes to LOG, one JSON line each. Prints
// {"port":P} once listening; ends when its standard input ends.
// usage: node fake-model-api.mjs LOG FILE
import http from "node:http";
import { appendFileSync } from "node:fs";

const [log, file] = process.argv.slice(2);
let ids = 0;

function events(res, blocks, stopReason) {
  const send = (type, data) => res.write(`event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`);
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  send("message_start", {
    message: {
      id: `msg_${++ids}`, type: "message", role: "assistant", model: "claude-test", content: [],
      stop_reason: null, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 1 },
    },
  });
  blocks.forEach((block, index) => {
    if (block.type === "text") {
      send("content_block_start", { index, content_block: { type: "text", text: "" } });
      send("content_block_delta", { index, delta: { type: "text_delta", text: block.text } });
    } else {
      send("content_block_start", { index, content_block: { type: "tool_use", id: block.id, name: block.name, input: {} } });
      send("content_block_delta", { index, delta: { type: "input_json_delta", partial_json: JSON.stringify(block.input) } });
    }
    send("content_block_stop", { index });
  });
  send("message_delta", { delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: 5 } });
  send("message_stop", {});
  res.end();
}

const hasToolResult = (body) =>
  (body.messages || []).some((m) => Array.isArray(m.content) && m.content.some((c) => c.type === "tool_result"));
const offersWrite = (body) => (body.tools || []).some((t) => t.name === "Write");

const server = http.createServer((req, res) => {
  let text = "";
  req.on("data", (chunk) => (text += chunk));
  req.on("end", () => {
    if (req.method !== "POST" || !req.url.startsWith("/v1/messages")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end("{}");
      return;
    }
    let body = {};
    try {
      body = JSON.parse(text);
    } catch {}
    appendFileSync(log, JSON.stringify({ url: req.url, body }) + "\n");
    if (req.url.startsWith("/v1/messages/count_tokens")) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({ input_tokens: 10 }));
      return;
    }
    const write = offersWrite(body) && !hasToolResult(body);
    const blocks = write
      ? [{ type: "tool_use", id: `toolu_${ids + 1}`, name: "Write", input: { file_path: file, content: "a hand edit\n" } }]
      : [{ type: "text", text: "Done." }];
    if (body.stream === false) {
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify({
        id: `msg_${++ids}`, type: "message", role: "assistant", model: "claude-test", stop_sequence: null,
        content: write ? blocks : [{ type: "text", text: "Done." }], stop_reason: write ? "tool_use" : "end_turn",
        usage: { input_tokens: 10, output_tokens: 5 },
      }));
      return;
    }
    events(res, blocks, write ? "tool_use" : "end_turn");
  });
});

server.listen(0, "127.0.0.1", () => console.log(JSON.stringify({ port: server.address().port })));
process.stdin.resume();
process.stdin.on("end", () => process.exit(0));
