// Takes two pictures of the demo page driven through the bridge: one while a game downloads (a
// capped download rate, so the stage, speed and time left show), one after an install failed
// (its cause beside the game), with another game installed and played.
//   node tests/browser/screenshot.mjs [PNG]    (default: demo-page.png; writes
//   demo-page-installing.png and demo-page-error.png)
// Binaries as for the browser tests: TGM_BIN and TGM_DEMO_SITE_BIN, else TGM_BUILD_DIR.

import { World } from "./world.mjs";

const stem = (process.argv[2] || "demo-page.png").replace(/\.png$/, "");
const shots = { installing: `${stem}-installing.png`, error: `${stem}-error.png` };
const key = "HKLM\\Software\\Quorvane\\TambleGameManager";
const world = await World.create();
try {
  const browser = await world.launchBrowser();
  const page = await browser.newPage({ viewport: { width: 1200, height: 860 } });
  await page.goto(world.pageUrl());
  await page.waitForSelector('body[data-ready="true"]');
  const card = (game) => `#game-rows [data-game="${game}"]`;

  world.tgm("reg", "add", key, "/v", "MaxDownloadRate", "/t", "REG_DWORD", "/d", "200", "/f");
  await page.click(`${card("sample")} [data-action="install"]`);
  await page.waitForFunction((sel) => /s left$/.test(document.querySelector(sel).textContent), `${card("sample")} .eta`, {
    timeout: 30000,
  });
  await page.waitForTimeout(1500);
  await page.screenshot({ path: shots.installing });
  world.tgm("reg", "delete", key, "/v", "MaxDownloadRate", "/f");
  await page.waitForSelector(`${card("sample")}[data-status="2"][data-phase="idle"]`, { timeout: 60000 });

  await page.click(`${card("sample")} [data-action="play"]`);
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "4200", `${card("sample")} .score`, {
    timeout: 30000,
  });
  await page.click(`${card("puzzle")} [data-action="install"]`);
  await page.waitForSelector(`${card("puzzle")} .problem[data-kind="error"]`, { timeout: 30000 });
  await page.screenshot({ path: shots.error });
  console.log(`screenshots: ${shots.installing} ${shots.error}`);
} finally {
  await world.close();
}
