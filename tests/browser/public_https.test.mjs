// The path a real player takes: the games site's page comes from a public https address below
// the site's domain, and the browser lets it reach the bridge on loopback only once the player
// allowed local network access.
//
// Needs a build made with a public-looking TGM_SITE_DOMAIN: TGM_PUBLIC_SITE_BUILD names its
// folder. Here the site's name leads to 127.0.0.1, its certificate is one the test makes, and
// the browser counts the site's address as public.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { after, before, test } from "node:test";
import { World } from "./world.mjs";

const buildDir = process.env.TGM_PUBLIC_SITE_BUILD;
if (!buildDir) {
  console.log("skipped: TGM_PUBLIC_SITE_BUILD names no build for a public site domain");
  process.exit(77);
}
const domain = fs
  .readFileSync(path.join(buildDir, "CMakeCache.txt"), "utf8")
  .match(/^TGM_SITE_DOMAIN:STRING=(.+)$/m)?.[1];
assert.ok(domain && domain !== "localhost", `${buildDir} is not a build for a public site domain`);
const host = `play.${domain}`;

let world;
let server;
let origin;
let spkiHash;

// A self-signed certificate for the site's name; the browser trusts its key by hash.
function makeCertificate(dir) {
  const key = path.join(dir, "site.key");
  const cert = path.join(dir, "site.crt");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", `/CN=${host}`,
    "-addext", `subjectAltName=DNS:${host}`, "-keyout", key, "-out", cert,
  ], { stdio: "ignore" });
  const spki = execFileSync("sh", [
    "-c",
    `openssl x509 -in "${cert}" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64`,
  ]).toString().trim();
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert), spki };
}

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Serves the demo site's page files over https, as the public site would.
function serveSite(root, tls) {
  return https.createServer(tls, (req, res) => {
    const name = new URL(req.url, "https://x").pathname.replace(/\/$/, "/index.html");
    const file = path.join(root, path.normalize(name));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
}

before(async () => {
  world = await World.create({ buildDir });
  const tls = makeCertificate(world.root);
  spkiHash = tls.spki;
  server = serveSite(world.path("site"), tls).listen(0, "127.0.0.1");
  await once(server, "listening");
  origin = `https://${host}:${server.address().port}`;
});

after(async () => {
  server?.close();
  await world?.close();
});

async function publicSiteBrowser() {
  return world.launchBrowser({
    loopbackNames: [host],
    args: [
      `--ignore-certificate-errors-spki-list=${spkiHash}`,
      `--ip-address-space-overrides=127.0.0.1:${server.address().port}=public`,
    ],
  });
}

test("with local network access allowed, the public page installs and plays a game", async () => {
  const browser = await publicSiteBrowser();
  const context = await browser.newContext();
  await context.grantPermissions(["local-network-access"], { origin });
  const page = await context.newPage();
  await page.goto(`${origin}/?port=${world.bridgePort}`);
  assert.equal(await page.evaluate(() => window.isSecureContext), true);
  await page.waitForSelector('body[data-ready="true"]');

  const row = '#game-rows [data-game="sample"]';
  await page.click(`${row} [data-action="install"]`);
  await page.waitForSelector(`${row}[data-status="2"]`, { timeout: 30000 });
  assert.equal(await page.$eval(`${row} progress`, (p) => p.value), 100);
  await page.fill("#params", "--score 77 --tokens 2");
  await page.click(`${row} [data-action="play"]`);
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "77", `${row} .score`, {
    timeout: 30000,
  });
  assert.equal(await page.textContent(`${row} .tokens`), "2 (off)");
  await context.close();
});

test("without that permission the public page connects from a click and is told the browser blocked it", async () => {
  const browser = await publicSiteBrowser();
  const context = await browser.newContext();
  const page = await context.newPage();
  const messages = [];
  page.on("console", (message) => messages.push(message.text()));
  await page.goto(`${origin}/?port=${world.bridgePort}`);
  // The browser will ask first, so the page waits for the player's click to connect.
  await page.waitForSelector('#connection[data-state="waiting"]');
  await page.click("#connect-button");
  // The player was not asked (a headless browser dismisses the question): the browser blocked it.
  await page.waitForSelector('#connection[data-state="unavailable"][data-reason="browser-blocked"]', {
    timeout: 15000,
  });
  // The browser itself stopped the socket, not the bridge.
  assert.ok(
    messages.some((text) => text.includes("ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS")),
    messages.join("\n"),
  );
  await context.close();
});
