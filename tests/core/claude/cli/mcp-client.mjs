// An MCP client from the official SDK: starts our server over stdio, lists its tools and calls
// one, then prints what it got as one JSON line.
// usage: node mcp-client.mjs SDK_FOLDER PROGRAM CWD TOOL ARGS_JSON
import { pathToFileURL } from "node:url";
import { join } from "node:path";

const [sdk, program, cwd, tool, args] = process.argv.slice(2);
const load = (rest) => import(pathToFileURL(join(sdk, "dist/esm", rest)).href);
const { Client } = await load("client/index.js");
const { StdioClientTransport } = await load("client/stdio.js");

const transport = new StdioClientTransport({ command: program, args: ["mcp"], cwd, env: process.env, stderr: "inherit" });
const client = new Client({ name: "vellomar-test", version: "1.0.0" });
await client.connect(transport);
const listed = await client.listTools();
const called = await client.callTool({ name: tool, arguments: JSON.parse(args) });
console.log(JSON.stringify({ server: client.getServerVersion(), tools: listed.tools.map((t) => t.name), called }));
await client.close();
