// The demo games page: lists the product's games and installs, plays, scores and uninstalls
// them through the game manager on the player's computer.
//
// Address parameters: ?product=ID (default "demo") and ?port=N, the bridge's port (default
// that of the game manager).

import { connect, splitGameList, GameStatus, DEFAULT_PORT } from "./tgm.js";

const query = new URLSearchParams(location.search);
const productId = query.get("product") || "demo";
const port = Number(query.get("port")) || DEFAULT_PORT;

const STATUS_TEXT = {
  [GameStatus.NotInstalled]: "Not installed",
  [GameStatus.Downloaded]: "Downloaded",
  [GameStatus.Installed]: "Installed",
  [GameStatus.StreamRegistered]: "Ready to stream",
};

const $ = (selector, root = document) => root.querySelector(selector);
let gm = null;
// The game whose operation runs; the control runs one at a time.
let busyGame = null;

function logEvent(name, detail) {
  const li = document.createElement("li");
  li.dataset.event = name;
  li.dataset.detail = JSON.stringify(detail);
  const args = Object.entries(detail).map(([k, v]) => `${k}=${v}`).join(" ");
  li.textContent = `${name} ${args}`;
  const list = $("#events");
  list.append(li);
  list.scrollTop = list.scrollHeight;
}

function showError(text) {
  const list = $("#errors");
  $(".none", list)?.remove();
  const li = document.createElement("li");
  li.textContent = text;
  list.append(li);
}

function row(gameID) {
  return document.querySelector(`tr[data-game="${CSS.escape(gameID)}"]`);
}

function setProgress(tr, percent) {
  $("progress", tr).value = percent;
  $(".percent", tr).textContent = `${percent}%`;
}

function updateButtons() {
  for (const tr of document.querySelectorAll("#game-rows tr")) {
    const installed = tr.dataset.status === String(GameStatus.Installed);
    const busy = busyGame !== null;
    $('[data-action="install"]', tr).disabled = busy || installed;
    $('[data-action="play"]', tr).disabled = busy || !installed;
    $('[data-action="tokens"]', tr).disabled = busy || !installed;
    $('[data-action="reset"]', tr).disabled = busy || !installed;
    $('[data-action="uninstall"]', tr).disabled = busy || !installed;
  }
}

async function refreshGame(gameID) {
  const tr = row(gameID);
  const status = await gm.GetGameStatus(gameID);
  tr.dataset.status = String(status);
  $(".status", tr).textContent = STATUS_TEXT[status] ?? `Status ${status}`;
  if (status === GameStatus.Installed) {
    const [tokens, score, enabled] = await Promise.all([
      gm.GetTokenValue(gameID),
      gm.GetTokenScoreValue(gameID),
      gm.IsTokenEnabled(gameID),
    ]);
    tr.dataset.tokensEnabled = String(enabled);
    $(".tokens", tr).textContent = `${tokens || "0"}${enabled ? "" : " (off)"}`;
    $('[data-action="tokens"]', tr).textContent = enabled ? "Tokens off" : "Tokens on";
    $(".score", tr).textContent = score || "0";
  } else {
    $(".tokens", tr).textContent = "–";
    $(".score", tr).textContent = "–";
  }
  updateButtons();
}

async function run(gameID, action) {
  busyGame = gameID;
  updateButtons();
  try {
    let started = true;
    if (action === "install") {
      setProgress(row(gameID), 0);
      started = await gm.InstallGame(gameID, true);
    } else if (action === "play") {
      started = await gm.LaunchGameParams(gameID, $("#params").value, true);
    } else if (action === "uninstall") {
      started = await gm.UninstallGame(gameID, true);
    } else if (action === "tokens" || action === "reset") {
      if (action === "tokens") {
        await gm.SetTokenEnabled(gameID, row(gameID).dataset.tokensEnabled !== "true");
      } else {
        await gm.ResetTokenValues(gameID);
      }
      started = false;
      await refreshGame(gameID);
    }
    // An operation that did not start ends here; one that did ends with its end event or error.
    if (!started) busyGame = null;
  } catch (error) {
    busyGame = null;
    showError(error.message);
  }
  updateButtons();
}

function operationEnded(gameID) {
  busyGame = null;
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
    const tr = row(gameID);
    if (tr && bytesTotal > 0) setProgress(tr, Math.min(100, Math.floor((bytesDownloaded * 100) / bytesTotal)));
  });
  gm.addEventListener("OnDownloadComplete", (e) => {
    const tr = row(e.detail.gameID);
    if (tr) setProgress(tr, 100);
  });
  for (const name of ["OnInstallEnd", "OnGameEnd", "OnUninstallEnd"]) {
    gm.addEventListener(name, (e) => operationEnded(e.detail.gameID));
  }
  gm.addEventListener("OnError", async (e) => {
    const { errorCode, cause } = e.detail;
    const text = await gm.GetErrorMessage(errorCode).catch(() => "");
    const why = cause && cause !== text ? ` (${cause})` : "";
    showError(`Error ${errorCode}: ${text || "no text for this code"}${why}`);
    // Codes other than "busy" end the running operation.
    if (errorCode !== 5 && busyGame !== null) operationEnded(busyGame);
  });
  gm.addEventListener("close", (e) => {
    const connection = $("#connection");
    connection.dataset.state = "closed";
    connection.textContent = `The game manager went away (code ${e.detail.code}). Reload the page once it runs again.`;
    for (const button of document.querySelectorAll("button")) button.disabled = true;
  });
}

async function start() {
  const connection = $("#connection");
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
  connection.textContent =
    `Game manager ${gm.hello.control} (bridge ${gm.hello.version}), product “${productId}”.`;
  listen();

  const games = splitGameList(await gm.GetAvailableGames());
  const rows = $("#game-rows");
  for (const gameID of games) {
    const tr = $("#game-row").content.firstElementChild.cloneNode(true);
    tr.dataset.game = gameID;
    $(".title", tr).textContent = gameID;
    for (const button of tr.querySelectorAll("button")) {
      button.addEventListener("click", () => run(gameID, button.dataset.action));
    }
    rows.append(tr);
  }
  $("#games").hidden = false;
  await Promise.all(games.map(refreshGame));
  document.body.dataset.ready = "true";
}

start().catch((error) => showError(error.message));
