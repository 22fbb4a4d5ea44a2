// The reference of the call benchmark: an MCP server written with the official
// SDK, serving over streamable HTTP with sessions and JSON answers. It lists
// zav's own catalogue, so that a client does the same work against either
// server, and answers every call with the text zav's debug_stop gives, or,
// when the call carries text arguments, with their length.
// Usage: node reference_server.mjs <port>
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { randomUUID } from 'node:crypto';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const port = Number(process.argv[2]);
const transports = new Map();
const catalogue = JSON.parse(readFileSync(new URL('../fixtures/mcp/tool_catalogue.json', import.meta.url), 'utf8'));

function newServer() {
  const server = new Server({ name: 'reference', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: catalogue }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const texts = Object.values(request.params.arguments ?? {}).filter((v) => typeof v === 'string');
    const text = texts.length === 0 ? 'OK: no active debug session' : `received ${texts.join('').length} characters`;
    return { content: [{ type: 'text', text }] };
  });
  return server;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

createServer(async (req, res) => {
  const id = req.headers['mcp-session-id'];
  let transport = id ? transports.get(id) : undefined;
  const body = req.method === 'POST' ? JSON.parse(await readBody(req)) : undefined;
  if (!transport) {
    if (id || body?.method !== 'initialize') {
      res.writeHead(id ? 404 : 400).end();
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: true,
      onsessioninitialized: (sid) => transports.set(sid, transport),
    });
    transport.onclose = () => transport.sessionId && transports.delete(transport.sessionId);
    await newServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
}).listen(port, '127.0.0.1', () => process.stderr.write(`reference MCP server listening on ${port}\n`));
