// The client side of the call benchmark: the official SDK client, offering
// compression as it does everywhere, against one server. Prints its own
// timing as one JSON line; the benchmark measures the server's CPU and memory.
// Usage: node bench_client.mjs concurrent <url> <sessions> [tool] [startAt]
//        node bench_client.mjs sequential <url> <calls> [tool]
// The tool takes no arguments; debug_stop when none is named. `startAt` (ms
// since the epoch) holds the sessions back until then, so that several client
// processes started together begin their work at one moment; the timing line
// then also gives when the work began and ended, on the same clock.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [mode, url, countText, toolName = 'debug_stop', startAtText] = process.argv.slice(2);
const count = Number(countText);
const epochNow = () => performance.timeOrigin + performance.now();

async function connect(name) {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  return { client, transport };
}

async function call(client) {
  const result = await client.callTool({ name: toolName, arguments: {} });
  if (!Array.isArray(result.content) || result.content.length === 0) throw new Error('a tool result without content');
}

async function wholeSession(name) {
  const { client, transport } = await connect(name);
  const listed = await client.listTools();
  if (listed.tools.length === 0) throw new Error('no tools listed');
  await call(client);
  await transport.terminateSession();
  await client.close();
}

if (startAtText !== undefined) {
  const wait = Number(startAtText) - epochNow();
  if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
}
const start = performance.now();
const startedAt = epochNow();
if (mode === 'concurrent') {
  await Promise.all(Array.from({ length: count }, (_, i) => wholeSession(`bench-${i}`)));
} else if (mode === 'sequential') {
  const { client, transport } = await connect('bench-sequential');
  for (let i = 0; i < count; ++i) await call(client);
  await transport.terminateSession();
  await client.close();
} else {
  throw new Error(`unknown mode ${mode}`);
}
process.stdout.write(JSON.stringify({ wallMs: performance.now() - start, startedAt, endedAt: epochNow() }) + '\n');
