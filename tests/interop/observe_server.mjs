// Drives an MCP server with the official SDK client and prints what it saw as
// one JSON object; the test that runs it judges the observations.
// Usage: node observe_server.mjs <url> [serial port]
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, port] = process.argv.slice(2);

async function connect(name) {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  return { client, transport };
}

async function outcome(promise) {
  try {
    return { result: await promise };
  } catch (error) {
    return { error: { code: error.code ?? null, message: String(error.message) } };
  }
}

const seen = {};
const a = await connect('interop-a');
seen.serverInfo = a.client.getServerVersion();
seen.capabilities = a.client.getServerCapabilities();
seen.instructions = a.client.getInstructions();
seen.sessionA = a.transport.sessionId;
seen.protocolVersion = a.transport.protocolVersion ?? null;

const listed = await a.client.listTools();
seen.tools = listed.tools;
seen.nextCursor = listed.nextCursor ?? null;

const portArgs = port ? { port } : {};
seen.calls = {
  list_devices: await outcome(a.client.callTool({ name: 'list_devices', arguments: {} })),
  get_device_info: await outcome(a.client.callTool({ name: 'get_device_info', arguments: portArgs })),
  serial_write: await outcome(a.client.callTool({ name: 'serial_write', arguments: { data: 'hello bench', ...portArgs } })),
  serial_read: await outcome(
    a.client.callTool({ name: 'serial_read', arguments: { duration_ms: 1500, ...portArgs } }),
  ),
  unknown_tool: await outcome(a.client.callTool({ name: 'no_such_tool', arguments: {} })),
  missing_data: await outcome(a.client.callTool({ name: 'serial_write', arguments: {} })),
};

// A second client at the same time: its own session, calls side by side.
const b = await connect('interop-b');
seen.sessionB = b.transport.sessionId;
seen.concurrent = await Promise.all([
  outcome(a.client.callTool({ name: 'get_registers', arguments: {} })),
  outcome(b.client.callTool({ name: 'get_registers', arguments: { ignored: true } })),
  outcome(b.client.listTools()),
]);
seen.concurrent[2] = { toolCount: seen.concurrent[2].result?.tools?.length ?? null };

await a.transport.terminateSession();
await a.client.close();
const stale = await fetch(url, {
  method: 'POST',
  headers: {
    'content-type': 'application/json',
    accept: 'application/json, text/event-stream',
    'mcp-session-id': seen.sessionA,
  },
  body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
});
seen.statusAfterTerminate = stale.status;
seen.sessionBStillServes = (await outcome(b.client.ping())).result !== undefined;
await b.client.close();

process.stdout.write(JSON.stringify(seen) + '\n');
