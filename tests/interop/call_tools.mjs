// Calls tools of an MCP server through the official SDK client, following a
// plan, and prints every call's outcome as one JSON array.
// Usage: node call_tools.mjs <url> <JSON plan>
// The plan is an array of steps: {"tool": name, "args": {...}} runs one call;
// {"parallel": [steps...]} runs its calls at once and records them in order.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, planText] = process.argv.slice(2);
const client = new Client({ name: 'interop-calls', version: '1.0.0' });
await client.connect(new StreamableHTTPClientTransport(new URL(url)));

async function call(step) {
  try {
    // A browser wait may last minutes; the SDK's default gives up after one.
    const result = await client.callTool({ name: step.tool, arguments: step.args ?? {} }, undefined, { timeout: 600_000 });
    return { result };
  } catch (error) {
    return { error: { code: error.code ?? null, message: String(error.message) } };
  }
}

const outcomes = [];
for (const step of JSON.parse(planText)) {
  if (step.parallel) outcomes.push(await Promise.all(step.parallel.map(call)));
  else outcomes.push(await call(step));
}
await client.close();
process.stdout.write(JSON.stringify(outcomes) + '\n');
process.exit(0);
