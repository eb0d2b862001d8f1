// The demo games page: shows the product's games with their titles and sizes, and installs,
// plays, scores and uninstalls them through the game manager on the player's computer.
//
// Address parameters: ?product=ID (default "demo") and ?port=N, the bridge's port (default
// that of the game manager).

import { connect, promptsBeforeConnect, splitGameList, GameStatus, ErrorCode, DEFAULT_PORT } from "./tgm.js";

const query = new URLSearchParams(location.search);
const productId = query.get("product") || "demo";
const port = Number(query.get("port")) || DEFAULT_PORT;

const STATUS_TEXT = {
  [GameStatus.NotInstalled]: "Not installed",
  [GameStatus.Downloaded]: "Downloaded",
  [GameStatus.Installed]: "Installed",
  [GameStatus.StreamRegistered]: "Ready to stream",
};

// What a game's card says while its operation runs.
const PHASE_TEXT = {
  starting: "Starting…",
  downloading: "Downloading",
  verifying: "Verifying",
  installing: "Installing",
  cancelling: "Cancelling…",
  playing: "Playing",
  uninstalling: "Uninstalling",
};

// How far back the download speed looks.
const SPEED_WINDOW_MS = 4000;

const $ = (selector, root = document) => root.querySelector(selector);
let gm = null;
// The game whose operation runs; the control runs one at a time.
let busyGame = null;
// gameID -> recent [time, bytes] samples of its download, for the speed and time left.
const samples = new Map();

function formatBytes(n) {
  const units = ["bytes", "KB", "MB", "GB", "TB"];
  let i = 0;
  while (n >= 1024 && i < units.length - 1) {
    n /= 1024;
    i++;
  }
  return i === 0 ? `${n} bytes` : `${n < 10 ? n.toFixed(1) : Math.round(n)} ${units[i]}`;
}

function formatDuration(seconds) {
  if (seconds < 60) return `${Math.max(1, Math.round(seconds))} s left`;
  const minutes = Math.round(seconds / 60);
  return minutes < 60 ? `${minutes} min left` : `${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

function logEvent(name, detail) {
  const li = document.createElement("li");
  li.dataset.event = name;
  li.dataset.detail = JSON.stringify(detail);
  const args = Object.entries(detail).map(([k, v]) => `${k}=${v}`).join(" ");
  li.textContent = `${name} ${args}`;
  const list = $("#events");
  list.append(li);
  $("#event-count").textContent = `(${list.children.length} events)`;
}

function showError(text) {
  const list = $("#errors");
  $(".none", list)?.remove();
  const li = document.createElement("li");
  li.textContent = text;
  list.append(li);
}

function card(gameID) {
  return document.querySelector(`#game-rows [data-game="${CSS.escape(gameID)}"]`);
}

// Says on the game's card why its last operation did not end well; kind "cancelled" is no fault.
function setProblem(gameID, text, kind = "error") {
  const el = card(gameID)?.querySelector(".problem");
  if (!el) return;
  el.textContent = text;
  el.dataset.kind = text ? kind : "";
}

function setPhase(gameID, phase) {
  const c = card(gameID);
  if (!c) return;
  c.dataset.phase = phase;
  $(".stage", c).textContent = PHASE_TEXT[phase] ?? "";
  if (phase !== "downloading") {
    $(".speed", c).textContent = "";
    $(".eta", c).textContent = "";
  }
}

function setProgress(c, percent) {
  $("progress", c).value = percent;
  $(".percent", c).textContent = `${percent}%`;
}

function showDownload(gameID, done, total) {
  const c = card(gameID);
  if (!c || total <= 0) return;
  if (c.dataset.phase !== "cancelling") setPhase(gameID, "downloading");
  setProgress(c, Math.min(100, Math.floor((done * 100) / total)));
  const now = performance.now();
  const recent = (samples.get(gameID) ?? []).filter(([t]) => now - t <= SPEED_WINDOW_MS);
  recent.push([now, done]);
  samples.set(gameID, recent);
  const [t0, b0] = recent[0];
  const seconds = (now - t0) / 1000;
  if (seconds < 0.25 || done <= b0) return;
  const speed = (done - b0) / seconds;
  $(".speed", c).textContent = `${formatBytes(Math.round(speed))}/s`;
  $(".eta", c).textContent = done < total ? formatDuration((total - done) / speed) : "";
}

function updateButtons() {
  for (const c of document.querySelectorAll("#game-rows [data-game]")) {
    const installed = c.dataset.status === String(GameStatus.Installed);
    const mine = busyGame === c.dataset.game;
    const busy = busyGame !== null;
    const show = (action, visible, enabled = visible && !busy) => {
      const button = $(`[data-action="${action}"]`, c);
      button.hidden = !visible;
      button.disabled = !enabled;
    };
    const downloading = mine && ["starting", "downloading", "verifying"].includes(c.dataset.phase);
    show("install", !installed && !mine);
    show("cancel", downloading, downloading);
    show("play", installed && !mine);
    show("tokens", installed && !mine);
    show("reset", installed && !mine);
    show("uninstall", installed && !mine);
  }
}

async function refreshGame(gameID) {
  const c = card(gameID);
  const status = await gm.GetGameStatus(gameID);
  c.dataset.status = String(status);
  $(".status", c).textContent = STATUS_TEXT[status] ?? `Status ${status}`;
  if (status === GameStatus.Installed) {
    const [tokens, score, enabled] = await Promise.all([
      gm.GetTokenValue(gameID),
      gm.GetTokenScoreValue(gameID),
      gm.IsTokenEnabled(gameID),
    ]);
    c.dataset.tokensEnabled = String(enabled);
    $(".tokens", c).textContent = `${tokens || "0"}${enabled ? "" : " (off)"}`;
    $('[data-action="tokens"]', c).textContent = enabled ? "Tokens off" : "Tokens on";
    $(".score", c).textContent = score || "0";
  } else {
    $(".tokens", c).textContent = "–";
    $(".score", c).textContent = "–";
  }
  updateButtons();
}

async function run(gameID, action) {
  if (action === "cancel") return cancel(gameID);
  busyGame = gameID;
  setProblem(gameID, "");
  const phase = { install: "starting", play: "playing", uninstall: "uninstalling" }[action];
  if (phase) setPhase(gameID, phase);
  if (action === "install") {
    samples.delete(gameID);
    setProgress(card(gameID), 0);
  }
  updateButtons();
  try {
    let started = true;
    if (action === "install") {
      started = await gm.InstallGame(gameID, true);
    } else if (action === "play") {
      started = await gm.LaunchGameParams(gameID, $("#params").value, true);
    } else if (action === "uninstall") {
      started = await gm.UninstallGame(gameID, true);
    } else {
      if (action === "tokens") {
        await gm.SetTokenEnabled(gameID, card(gameID).dataset.tokensEnabled !== "true");
      } else {
        await gm.ResetTokenValues(gameID);
      }
      started = false;
      await refreshGame(gameID);
    }
    // An operation that did not start ends here; one that did ends with its end event or error.
    if (!started) operationEnded(gameID);
  } catch (error) {
    showError(error.message);
    setProblem(gameID, error.message);
    operationEnded(gameID);
  }
  updateButtons();
}

async function cancel(gameID) {
  const c = card(gameID);
  setPhase(gameID, "cancelling");
  updateButtons();
  const cancelled = await gm.CancelOperation().catch(() => false);
  // Too late: the installer runs already, and the install goes on to its end.
  if (!cancelled && c.dataset.phase === "cancelling") {
    setPhase(gameID, "installing");
    setProblem(gameID, "The installer already runs; the install can no longer be cancelled.", "note");
  }
  updateButtons();
}

function operationEnded(gameID) {
  busyGame = null;
  setPhase(gameID, "idle");
  refreshGame(gameID).catch((error) => showError(error.message));
}

function listen() {
  for (const name of [
    "OnDownloadUpdate", "OnDownloadComplete", "OnInstallStart", "OnInstallEnd",
    "OnGameStart", "OnGameEnd", "OnUninstallStart", "OnUninstallEnd", "OnError",
  ]) {
    gm.addEventListener(name, (e) => logEvent(name, e.detail));
  }
  gm.addEventListener("OnDownloadUpdate", (e) => {
    const { gameID, bytesDownloaded, bytesTotal } = e.detail;
    showDownload(gameID, bytesDownloaded, bytesTotal);
  });
  gm.addEventListener("OnDownloadComplete", (e) => {
    const c = card(e.detail.gameID);
    if (!c) return;
    setProgress(c, 100);
    setPhase(e.detail.gameID, "verifying");
    updateButtons();
  });
  gm.addEventListener("OnInstallStart", (e) => {
    setPhase(e.detail.gameID, "installing");
    updateButtons();
  });
  for (const name of ["OnInstallEnd", "OnGameEnd", "OnUninstallEnd"]) {
    gm.addEventListener(name, (e) => operationEnded(e.detail.gameID));
  }
  gm.addEventListener("OnError", async (e) => {
    const { errorCode, cause } = e.detail;
    const game = busyGame;
    // Codes other than "busy" end the running operation.
    if (errorCode !== ErrorCode.CtrlBusy && game !== null) operationEnded(game);
    if (cause === "cancelled") {
      if (game !== null) setProblem(game, "Install cancelled.", "cancelled");
      return;
    }
    const text = await gm.GetErrorMessage(errorCode).catch(() => "");
    const why = cause && cause !== text ? ` (${cause})` : "";
    showError(`Error ${errorCode}: ${text || "no text for this code"}${why}`);
    if (game !== null) setProblem(game, [text, cause].filter(Boolean).join(" ") || `Error ${errorCode}`);
  });
  gm.addEventListener("close", (e) => {
    const connection = $("#connection");
    connection.dataset.state = "closed";
    connection.textContent = `The game manager went away (code ${e.detail.code}). Reload the page once it runs again.`;
    for (const button of document.querySelectorAll("button")) button.disabled = true;
  });
}

// What the site knows of its games beside the game manager: titles and installer sizes. The
// page works without them (IDs, sizes unknown).
async function siteInfo() {
  const info = new Map();
  const entry = (id) => info.get(id) ?? info.set(id, {}).get(id);
  try {
    const titles = await fetch(`${encodeURIComponent(productId)}/titles.tsv`).then((r) => (r.ok ? r.text() : ""));
    for (const line of titles.split("\n")) {
      const [id, title] = line.split("\t");
      if (id && title) entry(id).title = title;
    }
  } catch {
    // No titles: the cards show the IDs.
  }
  try {
    const xml = await fetch(`${encodeURIComponent(productId)}/catalog.xml`).then((r) => (r.ok ? r.text() : ""));
    const doc = new DOMParser().parseFromString(xml, "text/xml");
    for (const game of doc.querySelectorAll("Game")) {
      const id = game.querySelector("ID")?.textContent;
      const length = Number(game.querySelector("Length")?.textContent);
      if (id && length > 0) entry(id).size = length;
    }
  } catch {
    // No catalog: sizes unknown.
  }
  return info;
}

// A cover colour of the game's own, from its ID.
function hue(text) {
  let h = 2166136261;
  for (const ch of text) h = Math.imul(h ^ ch.codePointAt(0), 16777619) >>> 0;
  return h % 360;
}

function addCard(gameID, { title = gameID, size } = {}) {
  const c = $("#game-row").content.firstElementChild.cloneNode(true);
  c.dataset.game = gameID;
  c.style.setProperty("--hue", hue(gameID));
  $(".title", c).textContent = title;
  $(".initials", c).textContent = title
    .split(/\s+/)
    .map((w) => w[0])
    .join("")
    .slice(0, 2)
    .toUpperCase();
  $(".size", c).textContent = size ? formatBytes(size) : "Size unknown";
  $(".id", c).textContent = gameID;
  for (const button of c.querySelectorAll("button")) {
    button.addEventListener("click", () => run(gameID, button.dataset.action));
  }
  $("#game-rows").append(c);
}

async function connectAndList() {
  const connection = $("#connection");
  connection.dataset.state = "connecting";
  connection.textContent = "Looking for the game manager on this computer…";
  try {
    gm = await connect({ productId, port });
  } catch (error) {
    connection.dataset.state = "unavailable";
    connection.dataset.reason = error.reason ?? "";
    connection.textContent = error.message;
    $("#missing-reason").textContent = error.detail ?? "";
    $("#missing").hidden = false;
    return;
  }
  connection.dataset.state = "connected";
  connection.textContent = `Game manager ${gm.hello.control} is ready`;
  connection.title = `bridge ${gm.hello.version}, product “${productId}”`;
  listen();

  const [games, info] = await Promise.all([gm.GetAvailableGames().then(splitGameList), siteInfo()]);
  for (const gameID of games) addCard(gameID, info.get(gameID));
  $("#games").hidden = false;
  await Promise.all(games.map(refreshGame));
  document.body.dataset.ready = "true";
}

async function start() {
  // A page of a public site connects from a click: the browser asks the player first.
  if (await promptsBeforeConnect()) {
    const connection = $("#connection");
    connection.dataset.state = "waiting";
    connection.textContent = "Not connected yet";
    $("#connect").hidden = false;
    $("#connect-button").addEventListener("click", () => {
      $("#connect").hidden = true;
      connectAndList().catch((error) => showError(error.message));
    });
    return;
  }
  await connectAndList();
}

start().catch((error) => showError(error.message));
