// The client side of the call benchmark: the official SDK client, offering
// compression as it does everywhere, against one server. Prints its own
// timing as one JSON line; the benchmark measures the server's CPU and memory.
// Usage: node bench_client.mjs concurrent <url> <sessions> [tool] [go]
//        node bench_client.mjs sequential <url> <calls> [tool]
//        node bench_client.mjs large <url> <calls> <tool> <argument> <bytes>
// The tool takes no arguments but in the large mode; debug_stop when none is named. With `go` the
// client prints "ready" once loaded and waits for SIGUSR2 before it begins,
// so that several client processes begin their work at one moment. The
// timing line also gives when the work began and ended (ms since the epoch).
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

// The large mode passes one text argument of about <bytes> bytes, made of
// blank lines, so that the tool's own work on it is slight.
const [mode, url, countText, toolName = 'debug_stop', ...rest] = process.argv.slice(2);
const count = Number(countText);
const large = mode === 'large';
const go = large ? undefined : rest[0];
const args = large ? { [rest[0]]: (' '.repeat(63) + '\n').repeat(Math.ceil(Number(rest[1]) / 64)) } : {};
const epochNow = () => performance.timeOrigin + performance.now();

async function connect(name) {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url));
  await client.connect(transport);
  return { client, transport };
}

async function call(client) {
  const result = await client.callTool({ name: toolName, arguments: args });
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

if (go === 'go') {
  // A signal handler alone does not keep Node running: the timer does.
  const idle = setInterval(() => {}, 60_000);
  const signalled = new Promise((resolve) => process.once('SIGUSR2', resolve));
  process.stdout.write('ready\n');
  await signalled;
  clearInterval(idle);
}
const start = performance.now();
const startedAt = epochNow();
if (mode === 'concurrent') {
  await Promise.all(Array.from({ length: count }, (_, i) => wholeSession(`bench-${i}`)));
} else if (mode === 'sequential' || large) {
  const { client, transport } = await connect('bench-sequential');
  for (let i = 0; i < count; ++i) await call(client);
  await transport.terminateSession();
  await client.close();
} else {
  throw new Error(`unknown mode ${mode}`);
}
process.stdout.write(JSON.stringify({ wallMs: performance.now() - start, startedAt, endedAt: epochNow() }) + '\n');
