// Signs in to an MCP server with the official SDK client's OAuth support,
// with a stand-in browser that follows the redirects through the platform's
// login page, then tries the refusals; prints what happened as one JSON object.
// Usage: node oauth_client.mjs <mcp url> <redirect url> <email> <password>
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import {
  UnauthorizedError,
  discoverAuthorizationServerMetadata,
  exchangeAuthorization,
  refreshAuthorization,
  startAuthorization,
} from '@modelcontextprotocol/sdk/client/auth.js';

const [mcpUrl, redirectUrl, email, password] = process.argv.slice(2);
const base = new URL(mcpUrl).origin;

// The user's browser: follows each redirect, and signs in on the login page.
async function browse(start) {
  let url = String(start);
  for (let hop = 0; hop < 8; hop++) {
    if (url.startsWith(redirectUrl)) return { landing: new URL(url) };
    let res;
    if (url.includes('/login?cb=')) {
      const page = await fetch(url);
      if (page.status !== 200) return { status: page.status };
      res = await fetch(url, { method: 'POST', body: new URLSearchParams({ email, password }), redirect: 'manual' });
    } else {
      res = await fetch(url, { redirect: 'manual' });
    }
    const location = res.headers.get('location');
    if (res.status !== 303 || !location) return { status: res.status, body: await res.text() };
    url = location;
  }
  return { status: 'too many redirects' };
}

class Provider {
  get redirectUrl() { return redirectUrl; }
  get clientMetadata() {
    return {
      client_name: 'zav interop',
      redirect_uris: [redirectUrl],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: 'none',
    };
  }
  state() { return 'interop state/1'; }
  clientInformation() { return this.client; }
  saveClientInformation(info) { this.client = info; }
  tokens() { return this.saved; }
  saveTokens(tokens) { this.saved = tokens; }
  async redirectToAuthorization(url) {
    this.authorizationUrl = url;
    this.browsed = await browse(url);
  }
  saveCodeVerifier(verifier) { this.verifier = verifier; }
  codeVerifier() { return this.verifier; }
}

async function toolCount(provider) {
  const client = new Client({ name: 'zav-oauth-interop', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(new URL(mcpUrl), { authProvider: provider }));
  const { tools } = await client.listTools();
  await client.close();
  return tools.length;
}

async function mcpStatus(token) {
  const res = await fetch(mcpUrl, {
    method: 'POST',
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
  });
  return res.status;
}

const refusal = async (work) => {
  try {
    await work();
    return 'accepted';
  } catch (error) {
    return error.errorCode ?? String(error.message);
  }
};

const out = {};
const provider = new Provider();
const first = new Client({ name: 'zav-oauth-interop', version: '1.0.0' });
const transport = new StreamableHTTPClientTransport(new URL(mcpUrl), { authProvider: provider });
try {
  await first.connect(transport);
  out.firstConnect = 'connected';
} catch (error) {
  out.firstConnect = error instanceof UnauthorizedError ? 'unauthorized' : String(error);
}
out.clientId = provider.client?.client_id ?? null;
out.challengeMethod = provider.authorizationUrl?.searchParams.get('code_challenge_method') ?? null;
const landing = provider.browsed?.landing;
if (!landing) {
  out.browsed = provider.browsed ?? null;
  process.stdout.write(JSON.stringify(out) + '\n');
  process.exit(0);
}
out.stateReturned = landing.searchParams.get('state');
const code = landing.searchParams.get('code');
await transport.finishAuth(code);
out.tools = await toolCount(provider);

const metadata = await discoverAuthorizationServerMetadata(base);
const clientInformation = provider.client;
out.replayedCode = await refusal(() =>
  exchangeAuthorization(base, { metadata, clientInformation, authorizationCode: code, codeVerifier: provider.verifier, redirectUri: redirectUrl }));

const before = provider.saved;
const renewed = await refreshAuthorization(base, { metadata, clientInformation, refreshToken: before.refresh_token });
out.refreshGaveNewPair = renewed.access_token !== before.access_token && renewed.refresh_token !== before.refresh_token;
provider.saveTokens(renewed);
out.oldTokenStatus = await mcpStatus(before.access_token);
out.toolsAfterRefresh = await toolCount(provider);
out.reusedRefreshToken = await refusal(() =>
  refreshAuthorization(base, { metadata, clientInformation, refreshToken: before.refresh_token }));

// A second authorization, redeemed with a verifier that is not its own.
const second = await startAuthorization(base, { metadata, clientInformation, redirectUrl, state: 'again' });
const secondLanding = (await browse(second.authorizationUrl)).landing;
out.wrongVerifier = await refusal(() =>
  exchangeAuthorization(base, { metadata, clientInformation, authorizationCode: secondLanding.searchParams.get('code'),
    codeVerifier: provider.verifier, redirectUri: redirectUrl }));

// An authorization that names an address nobody registered.
const foreign = await startAuthorization(base, { metadata, clientInformation, redirectUrl: 'https://evil.example.com/cb', state: 'x' });
const foreignAnswer = await fetch(foreign.authorizationUrl, { redirect: 'manual' });
out.foreignRedirect = { status: foreignAnswer.status, location: foreignAnswer.headers.get('location') };

process.stdout.write(JSON.stringify(out) + '\n');
process.exit(0);
