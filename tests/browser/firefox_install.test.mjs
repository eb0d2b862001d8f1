// The demo page installs and plays a game in Debian's Firefox ESR too, driven by puppeteer-core
// over WebDriver BiDi (no browser of its own is downloaded).

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { World, pageEvents } from "./world.mjs";

const puppeteer = await import("puppeteer-core").catch((error) => {
  throw new Error(`puppeteer-core is missing: run scripts/setup.sh --browser (${error.message})`);
});
const firefoxPath = process.env.TGM_FIREFOX || "/usr/bin/firefox-esr";

let world;
let browser;

before(async () => {
  world = await World.create();
  browser = await puppeteer.launch({
    browser: "firefox",
    protocol: "webDriverBiDi",
    executablePath: firefoxPath,
    headless: true,
    // The demo page's name leads to this machine, as it does in Chromium.
    extraPrefsFirefox: { "network.dns.localDomains": "play.localhost" },
  });
  world.browsers.push(browser);
});

after(() => world?.close());

const card = (game) => `#game-rows [data-game="${game}"]`;

test("the demo page installs and plays a game in Firefox ESR", async () => {
  const page = await browser.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.goto(world.pageUrl());
  await page.waitForSelector('body[data-ready="true"]', { timeout: 20000 });
  assert.match(await page.$eval("#connection", (p) => p.textContent), /Game manager 1\.2\.0\.0013 is ready/);
  assert.equal(await page.$eval(`${card("sample")} .title`, (t) => t.textContent), "Sample Quest");

  await page.click(`${card("sample")} [data-action="install"]`);
  await page.waitForSelector(`${card("sample")}[data-status="2"]`, { timeout: 30000 });
  const kinds = (await pageEvents(page))
    .filter((e) => e.detail.gameID === "sample")
    .map((e) => e.event)
    .filter((event, i, all) => all[i - 1] !== event);
  assert.deepEqual(kinds, ["OnDownloadUpdate", "OnDownloadComplete", "OnInstallStart", "OnInstallEnd"]);
  assert.equal(await page.$eval(`${card("sample")} progress`, (p) => p.value), 100);

  await page.click(`${card("sample")} [data-action="play"]`);
  await page.waitForFunction(
    (sel) => document.querySelector(sel)?.textContent === "4200",
    { timeout: 30000 },
    `${card("sample")} .score`,
  );
  assert.deepEqual(pageErrors, []);
});
