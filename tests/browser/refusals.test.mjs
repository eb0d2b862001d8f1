// What a browser can do against the bridge that it must not get: pages of other sites get no
// control (their socket is closed at once with 4003, which their script can read), and a page
// whose bridge is down is told so clearly.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { World } from "./world.mjs";

let world;
let browser;

before(async () => {
  world = await World.create();
  // A name outside the site's domain that leads to this machine, as a rebinding page's would.
  browser = await world.launchBrowser({ loopbackNames: ["*.elsewhere.test"] });
});

after(() => world?.close());

// Opens a raw WebSocket to the bridge from the page: "hello" when the bridge's first message
// came, else "closed CODE REASON".
function tryOpen(page) {
  return page.evaluate(
    (port) =>
      new Promise((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/?productid=demo`);
        ws.onmessage = () => {
          ws.onclose = null;
          ws.close();
          resolve("hello");
        };
        ws.onclose = (e) => resolve(`closed ${e.code} ${e.reason}`);
      }),
    world.bridgePort,
  );
}

test("the site's own page opens the socket", async () => {
  const page = await browser.newPage();
  await page.goto(world.pageUrl("play.localhost"));
  assert.equal(await tryOpen(page), "hello");
  await page.waitForSelector('#connection[data-state="connected"]');
  await page.close();
});

for (const host of ["127.0.0.1", "localhost", "games.elsewhere.test"]) {
  test(`a page at http://${host}/ is refused with 4003`, async () => {
    const page = await browser.newPage();
    await page.goto(world.pageUrl(host));
    assert.equal(await tryOpen(page), "closed 4003 this page may not drive the game manager");
    await page.waitForSelector('#connection[data-state="unavailable"][data-reason="origin-refused"]');
    assert.match(await page.textContent("#connection"), /does not accept this page/);
    assert.match(await page.textContent("#missing-reason"), /closed with code 4003: this page may not drive/);
    assert.equal(await page.$$eval("#game-rows tr", (rows) => rows.length), 0);
    // Refused by the bridge for the page's origin, before any control was made.
    assert.match(world.bridge.output(), new RegExp(`refused .*"http://${host}:${world.sitePort}".*\\(4003\\)`));
    await page.close();
  });
}

test("the client rejects clearly when the bridge is down", async () => {
  await world.stopBridge();
  const page = await browser.newPage();
  await page.goto(world.pageUrl());
  const rejection = await page.evaluate(async (port) => {
    const { connect } = await import("/tgm.js");
    const started = performance.now();
    try {
      await connect({ productId: "demo", port });
      return null;
    } catch (e) {
      return { name: e.name, reason: e.reason, message: e.message, detail: e.detail, url: e.url, code: e.code, ms: performance.now() - started };
    }
  }, world.bridgePort);
  assert.equal(rejection.name, "BridgeUnavailableError");
  assert.equal(rejection.reason, "agent-missing");
  assert.equal(rejection.url, `ws://127.0.0.1:${world.bridgePort}/?productid=demo`);
  assert.match(rejection.message, /^The game manager is not running on this computer\. Install it, or start it/);
  assert.match(rejection.detail, /^ws:\/\/127\.0\.0\.1:\d+\/\?productid=demo: no connection/);
  assert.equal(rejection.code, 1006);
  assert.ok(rejection.ms < 4000, "refused at once, not by the time-out");

  await page.waitForSelector('#connection[data-state="unavailable"][data-reason="agent-missing"]');
  assert.ok(await page.isVisible("#missing"));
  assert.match(await page.textContent("#missing"), /Install the game manager/);
  await page.close();
});
