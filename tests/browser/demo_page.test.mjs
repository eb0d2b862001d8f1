// The demo page in a real browser drives the control through the bridge: lists the games with
// their titles and sizes, cancels a slow download, installs one with its progress bar, plays it with parameters, shows tokens, score and error
// texts, uninstalls it; and the page client's calls resolve and reject as documented.

import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, test } from "node:test";
import { World, pageEvents } from "./world.mjs";

let world;
let page;
const pageErrors = [];

before(async () => {
  world = await World.create();
  const browser = await world.launchBrowser();
  page = await browser.newPage();
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.goto(world.pageUrl());
  await page.waitForSelector('body[data-ready="true"]');
});

after(async () => {
  await world?.close();
  assert.deepEqual(pageErrors, []);
});

const row = (game) => `#game-rows [data-game="${game}"]`;
const cell = (game, name) => page.textContent(`${row(game)} .${name}`);

// Events of one game in arrival order (from the from-th event of the page on), runs of progress
// updates taken as one.
async function eventKinds(game, from = 0) {
  const kinds = [];
  for (const { event, detail } of (await pageEvents(page)).slice(from)) {
    if (detail.gameID === game && kinds.at(-1) !== event) kinds.push(event);
  }
  return kinds;
}

test("the page lists the catalog's games with their titles, sizes and status", async () => {
  assert.match(await page.textContent("#connection"), /Game manager 1\.2\.0\.0013/);
  const cards = await page.$$eval("#game-rows [data-game]", (cards) =>
    cards.map((c) => [
      c.dataset.game,
      c.querySelector(".title").textContent,
      c.querySelector(".size").textContent,
      c.querySelector(".status").textContent,
    ]),
  );
  // The installers are about 2000 bytes each.
  assert.deepEqual(cards, [
    ["arcade", "Arcade Streamer", "2.0 KB", "Downloaded"],
    ["puzzle", "Puzzle Tower", "2.0 KB", "Not installed"],
    ["sample", "Sample Quest", "2.0 KB", "Not installed"],
  ]);
  // The event list stays folded until the player opens it.
  assert.equal(await page.$eval("#activity", (d) => d.open), false);
  assert.equal(await page.isVisible("#events"), false);
});

test("a slow download shows its stage, speed and time left, and Cancel stops it", async () => {
  const key = "HKLM\\Software\\Quorvane\\TambleGameManager";
  world.tgm("reg", "add", key, "/v", "MaxDownloadRate", "/t", "REG_DWORD", "/d", "250", "/f");
  try {
    const card = row("sample");
    await page.click(`${card} [data-action="install"]`);
    await page.waitForSelector(`${card}[data-phase="downloading"]`, { timeout: 15000 });
    await page.waitForFunction((sel) => /s left$/.test(document.querySelector(sel).textContent), `${card} .eta`, {
      timeout: 15000,
    });
    assert.equal(await page.textContent(`${card} .stage`), "Downloading");
    assert.match(await page.textContent(`${card} .speed`), /^\d+(\.\d)? (bytes|KB)\/s$/);
    assert.match(await page.textContent(`${card} .percent`), /^\d+%$/);
    assert.ok(await page.isVisible(`${card} [data-action="cancel"]`));
    assert.ok(await page.isHidden(`${card} [data-action="install"]`));
    // Only one operation at a time: the other games wait.
    assert.ok(await page.$eval(`${row("puzzle")} [data-action="install"]`, (b) => b.disabled));

    await page.click(`${card} [data-action="cancel"]`);
    await page.waitForSelector(`${card} .problem[data-kind="cancelled"]`, { timeout: 15000 });
    assert.equal(await page.textContent(`${card} .problem`), "Install cancelled.");
    await page.waitForSelector(`${card}[data-phase="idle"] [data-action="install"]:not([disabled])`);
    assert.equal(await cell("sample", "status"), "Not installed");
    assert.ok(await page.isHidden(`${card} [data-action="cancel"]`));
    const cancelled = (await pageEvents(page)).filter((e) => e.event === "OnError");
    assert.deepEqual(cancelled.map((e) => e.detail.cause), ["cancelled"]);
    // A cancel is no error of the game manager's.
    assert.equal(await page.textContent("#errors"), "None so far.");
  } finally {
    world.tgm("reg", "delete", key, "/v", "MaxDownloadRate", "/f");
  }
});

test("installing a game fills its progress bar from the download events, in order", async () => {
  const before = (await pageEvents(page)).length;
  await page.click(`${row("sample")} [data-action="install"]`);
  await page.waitForSelector(`${row("sample")}[data-status="2"]`, { timeout: 30000 });

  assert.deepEqual(await eventKinds("sample", before), [
    "OnDownloadUpdate",
    "OnDownloadComplete",
    "OnInstallStart",
    "OnInstallEnd",
  ]);
  const updates = (await pageEvents(page)).slice(before).filter((e) => e.event === "OnDownloadUpdate");
  const counts = updates.map((e) => e.detail.bytesDownloaded);
  assert.deepEqual(counts, [...counts].sort((a, b) => a - b), "progress never goes back");
  const last = updates.at(-1).detail;
  assert.ok(last.bytesTotal > 0);
  assert.equal(last.bytesDownloaded, last.bytesTotal);
  assert.equal(await page.$eval(`${row("sample")} progress`, (p) => p.value), 100);
  assert.equal(await cell("sample", "percent"), "100%");
  assert.equal(await cell("sample", "status"), "Installed");
});

test("playing a game with parameters shows the tokens and score it recorded", async () => {
  await page.fill("#params", "--score 4200 --tokens 7");
  await page.click(`${row("sample")} [data-action="play"]`);
  await page.waitForFunction(
    (sel) => document.querySelector(sel)?.textContent === "4200",
    `${row("sample")} .score`,
    { timeout: 30000 },
  );
  // Tokens are counted while the switch is off too; the page says it is off.
  assert.equal(await cell("sample", "tokens"), "7 (off)");
  const kinds = await eventKinds("sample");
  assert.deepEqual(kinds.slice(-2), ["OnGameStart", "OnGameEnd"]);

  await page.click(`${row("sample")} [data-action="tokens"]`);
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "7", `${row("sample")} .tokens`);
  await page.click(`${row("sample")} [data-action="reset"]`);
  await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === "0", `${row("sample")} .score`);
  assert.equal(await cell("sample", "tokens"), "0");
});

test("an install that fails shows the control's text and the cause beside its game", async () => {
  // puzzle's catalog digest does not match its installer.
  await page.click(`${row("puzzle")} [data-action="install"]`);
  const problem = await page.waitForSelector(`${row("puzzle")} .problem[data-kind="error"]`, { timeout: 30000 });
  const cause = /The installer of puzzle does not match the catalog's digest sha256:0{64}\.$/;
  const shown = await problem.textContent();
  assert.ok(shown.startsWith("Executable failed security check. Check hash value. "), shown);
  assert.match(shown, cause);
  assert.ok(await problem.isVisible());
  // The other games say nothing.
  assert.equal(await page.textContent(`${row("sample")} .problem`), "");
  assert.match(await page.textContent("#errors li:not(.none)"), /^Error 4: Executable failed security check\. Check hash value\. \(/);
  const onError = (await pageEvents(page)).filter((e) => e.event === "OnError" && e.detail.errorCode === 4);
  assert.equal(onError.length, 1);
  assert.match(onError[0].detail.cause, cause);
  await page.waitForSelector(`${row("puzzle")} [data-action="install"]:not([disabled])`);
  assert.equal(await cell("puzzle", "status"), "Not installed");
});

test("uninstalling from the page", async () => {
  await page.click(`${row("sample")} [data-action="uninstall"]`);
  await page.waitForSelector(`${row("sample")}[data-status="0"]`, { timeout: 30000 });
  assert.deepEqual((await eventKinds("sample")).slice(-2), ["OnUninstallStart", "OnUninstallEnd"]);
  assert.equal(await cell("sample", "score"), "–");
});

test("the client resolves with out-values and rejects with the HRESULT and the member's text", async () => {
  const results = await page.evaluate(async (port) => {
    const tgm = await import("/tgm.js");
    const outcome = (promise) =>
      promise.then(
        (value) => ({ value }),
        (e) => ({ name: e.name, message: e.message, member: e.member, hr: e.hr, errorCode: e.errorCode }),
      );
    const gm = await tgm.connect({ productId: "demo", port });
    const r = {
      hello: gm.hello,
      version: await outcome(gm.GetControlVersion()),
      games: await outcome(gm.GetAvailableGames()),
      status: await outcome(gm.GetGameStatus("nosuchgame")),
      productid: await outcome(gm.productid),
      notInstalled: await outcome(gm.GetTokenValue("puzzle")),
      unimplemented: await outcome(gm.DeleteGame("sample")),
      badCount: await outcome(gm.call("GetGameStatus")),
      badType: await outcome(gm.GetGameStatus(undefined)),
      setData: await outcome(gm.SetData("greeting", "Welcome back!")),
      getData: await outcome(gm.GetData("greeting")),
      log: await outcome(gm.LogInfo("from the page")),
    };
    gm.close();
    // Without a product, the page assigns one later.
    const late = await tgm.connect({ port });
    r.lateBefore = await outcome(late.productid);
    await late.setProductid("demo");
    r.lateAfter = await outcome(late.productid);
    r.lateGames = await outcome(late.GetAvailableGames());
    late.close();
    // The bridge by name, and over IPv6.
    for (const host of ["localhost", "::1"]) {
      const other = await tgm.connect({ productId: "demo", port, host });
      r[host] = await outcome(other.GetControlVersion());
      other.close();
    }
    return r;
  }, world.bridgePort);

  assert.equal(results.hello.protocol, 1);
  assert.equal(results.hello.control, "1.2.0.0013");
  assert.deepEqual(results.version, { value: "1.2.0.0013" });
  assert.deepEqual(results.games, { value: "arcade;puzzle;sample" });
  assert.deepEqual(results.status, { value: 0 });
  assert.deepEqual(results.productid, { value: "demo" });
  assert.deepEqual(results.notInstalled, {
    name: "GameManagerError",
    message:
      "GetTokenValue: The game must be installed to perform this operation. [E_FAIL (0x80004005)]",
    member: "GetTokenValue",
    hr: -2147467259,
    errorCode: 6,
  });
  assert.equal(results.unimplemented.hr, -2147467263);
  assert.match(results.unimplemented.message, /^DeleteGame: .*not implement.*\[E_NOTIMPL \(0x80004001\)\]$/);
  assert.equal(results.badCount.name, "GameManagerError");
  assert.equal(results.badCount.hr, null);
  assert.match(results.badCount.message, /^GetGameStatus: .*1 parameter/);
  assert.equal(results.badType.name, "TypeError");
  assert.deepEqual(results.setData, { value: true });
  assert.deepEqual(results.getData, { value: "Welcome back!" });
  assert.deepEqual(results.log, { value: undefined });
  assert.ok(!results.lateBefore.value, "no product before the assignment");
  assert.deepEqual(results.lateAfter, { value: "demo" });
  assert.deepEqual(results.lateGames, { value: "arcade;puzzle;sample" });
  assert.deepEqual(results.localhost, { value: "1.2.0.0013" });
  assert.deepEqual(results["::1"], { value: "1.2.0.0013" });
});

// The game's process, found by the file it waits for.
function gameRunning(waitFile) {
  return fs.readdirSync("/proc").some((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(waitFile);
    } catch {
      return false;
    }
  });
}

test("when the bridge goes away, waiting calls reject and the page learns it", async () => {
  const waitFile = world.path("stop-the-game");
  const pending = await page.evaluateHandle(
    async ({ port, waitFile }) => {
      const { connect } = await import("/tgm.js");
      const gm = await connect({ productId: "demo", port });
      await gm.InstallGame("sample", false);
      // A synchronous launch answers when the game ends: this one plays until told to stop.
      const launch = gm.LaunchGameParams("sample", `--wait-for ${waitFile}`, false).then(
        (value) => ({ value }),
        (e) => ({ name: e.name, message: e.message, code: e.code }),
      );
      const closed = new Promise((resolve) => gm.addEventListener("close", (e) => resolve(e.detail)));
      return { launch, closed };
    },
    { port: world.bridgePort, waitFile },
  );
  try {
    const end = Date.now() + 20000;
    while (!gameRunning(waitFile)) {
      assert.ok(Date.now() < end, "the game started");
      await new Promise((r) => setTimeout(r, 50));
    }
    const exit = world.stopBridge();
    const [launch, closed] = await Promise.all([
      pending.evaluate((p) => p.launch),
      pending.evaluate((p) => p.closed),
    ]);
    assert.equal(launch.name, "GameManagerError");
    assert.match(launch.message, /^LaunchGameParams: the game manager closed the connection \(code \d+/);
    assert.equal(launch.code, closed.code);
    assert.ok(gameRunning(waitFile), "the page heard of it while the game still ran");
    fs.writeFileSync(waitFile, "");
    assert.deepEqual(await exit, [0, null], "the bridge ends cleanly on SIGTERM");
  } finally {
    fs.writeFileSync(waitFile, "");
  }

  await page.waitForSelector('#connection[data-state="closed"]');
  assert.match(await page.textContent("#connection"), /went away/);
  assert.ok(await page.$eval(`${row("sample")} [data-action="install"]`, (b) => b.disabled));
});
