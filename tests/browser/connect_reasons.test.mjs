// Why a page gets no game manager, told apart in a real browser: nothing that serves this user
// answers (4004 from the port), the browser's local network permission is denied, the page is a
// plain http page of a public site, and a browser that knows no such permission. The demo page
// shows the client's reason and its sentence. (A refused origin and a stopped bridge: refusals.)

import assert from "node:assert/strict";
import crypto from "node:crypto";
import { once } from "node:events";
import http from "node:http";
import { after, before, test } from "node:test";
import { World, freePort } from "./world.mjs";

let world;
let noAgent;

// Answers every WebSocket handshake and closes it at once with a code and reason, as the port's
// owner does for a user whose game manager does not run.
async function closingServer(code, reason) {
  const server = http.createServer((req, res) => res.writeHead(404).end());
  server.on("upgrade", (req, socket) => {
    const accept = crypto
      .createHash("sha1")
      .update(`${req.headers["sec-websocket-key"]}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest("base64");
    const payload = Buffer.concat([Buffer.from([code >> 8, code & 0xff]), Buffer.from(reason)]);
    socket.write(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    socket.write(Buffer.concat([Buffer.from([0x88, payload.length]), payload]));
    // The browser answers with its own close frame; then the connection goes.
    socket.once("data", () => socket.end());
    socket.on("error", () => {});
  });
  server.listen(0, "127.0.0.1");
  await once(server, "listening");
  return server;
}

before(async () => {
  world = await World.create();
  noAgent = await closingServer(4004, "no game manager runs for this user");
});

after(async () => {
  noAgent?.close();
  await world?.close();
});

// The demo page at pageUrl, opened in a fresh browser; resolves with what the page shows once
// connect() has ended.
async function outcome({ pageUrl, args = [], loopbackNames = [], deny, prepare }) {
  const browser = await world.launchBrowser({ args, loopbackNames });
  const context = await browser.newContext();
  if (deny) {
    const cdp = await browser.newBrowserCDPSession();
    await cdp.send("Browser.setPermission", {
      permission: { name: deny },
      setting: "denied",
      origin: new URL(pageUrl).origin,
    });
  }
  const page = await context.newPage();
  if (prepare) await page.addInitScript(prepare);
  const started = Date.now();
  await page.goto(pageUrl);
  await page.waitForSelector('#connection:not([data-state="connecting"])', { timeout: 15000 });
  const shown = await page.$eval("#connection", (p) => ({
    state: p.dataset.state,
    reason: p.dataset.reason,
    text: p.textContent,
  }));
  shown.detail = await page.textContent("#missing-reason");
  shown.ms = Date.now() - started;
  await browser.close();
  return shown;
}

// The site's address counted as public, as a page from the internet would be.
const asPublic = () => [`--ip-address-space-overrides=127.0.0.1:${world.sitePort}=public`];

const cases = [
  {
    name: "a port that answers 4004 (no game manager for this user) is agent-missing",
    setup: () => ({ pageUrl: `http://play.localhost:${world.sitePort}/?port=${noAgent.address().port}` }),
    reason: "agent-missing",
    text: /^The game manager is not running on this computer\./,
    detail: /closed with code 4004: no game manager runs for this user$/,
  },
  {
    name: "a denied local network permission is browser-blocked",
    setup: () => ({ pageUrl: world.pageUrl(), args: asPublic(), deny: "loopback-network" }),
    reason: "browser-blocked",
    text: /^Your browser blocks this site from reaching apps on this device\. Allow local network access/,
    detail: /no connection/,
  },
  {
    name: "a plain http page of a public site is insecure-page",
    setup: () => ({
      pageUrl: world.pageUrl("games.public.test"),
      args: asPublic(),
      loopbackNames: ["*.public.test"],
    }),
    reason: "insecure-page",
    text: /^This page was opened over plain http.*Open the site's https address\.$/,
    detail: /no connection/,
  },
  {
    // A browser without a local network permission: the query throws for both names.
    name: "a browser that knows no local network permission still tells agent-missing",
    setup: async () => ({
      pageUrl: `http://play.localhost:${world.sitePort}/?port=${await freePort()}`,
      prepare: () => {
        const query = navigator.permissions.query.bind(navigator.permissions);
        navigator.permissions.query = (descriptor) =>
          /network/.test(descriptor.name)
            ? Promise.reject(new TypeError(`'${descriptor.name}' is not a valid permission name`))
            : query(descriptor);
      },
    }),
    reason: "agent-missing",
    text: /^The game manager is not running on this computer\./,
    detail: /no connection/,
  },
];

for (const c of cases) {
  test(c.name, async () => {
    const shown = await outcome(await c.setup());
    assert.equal(shown.state, "unavailable");
    assert.equal(shown.reason, c.reason);
    assert.match(shown.text, c.text);
    assert.match(shown.detail, c.detail);
    assert.ok(shown.ms < 4000, `told within the time-out, not by it (${shown.ms} ms)`);
  });
}
