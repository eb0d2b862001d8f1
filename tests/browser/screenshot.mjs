// Takes a picture of the demo page after installing and playing a game through the bridge.
//   node tests/browser/screenshot.mjs [PNG]    (default: demo-page.png)
// Binaries as for the browser tests: TGM_BIN and TGM_DEMO_SITE_BIN, else TGM_BUILD_DIR.

import { World } from "./world.mjs";

const out = process.argv[2] || "demo-page.png";
const world = await World.create();
try {
  const browser = await world.launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1100, height: 900 } });
  await page.goto(world.pageUrl());
  await page.waitForSelector('body[data-ready="true"]');
  const row = '#game-rows tr[data-game="sample"]';
  await page.click(`${row} [data-action="install"]`);
  await page.waitForSelector(`${row}[data-status="2"]`, { timeout: 30000 });
  await page.click(`${row} [data-action="play"]`);
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "4200", `${row} .score`, {
    timeout: 30000,
  });
  // A failed install, for an error text on the picture.
  await page.click('#game-rows tr[data-game="puzzle"] [data-action="install"]');
  await page.waitForSelector("#errors li:not(.none)", { timeout: 30000 });
  await page.screenshot({ path: out, fullPage: true });
  console.log(`screenshot: ${out}`);
} finally {
  await world.close();
}
