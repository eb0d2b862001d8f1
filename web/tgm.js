// The game manager for a games site's pages: connects to the player's local bridge
// (`tgm bridge`) over a WebSocket and drives one control through it.
//
//   import { connect } from "./tgm.js";
//   const gm = await connect({ productId: "demo" });
//   gm.addEventListener("OnDownloadUpdate", (e) => show(e.detail.bytesDownloaded));
//   await gm.InstallGame("sample", true);
//
// Every member of the control is an async method of the same name; it resolves with the
// member's out-value (undefined for members without one) and rejects with a GameManagerError
// when the member fails. The control's events arrive as DOM events of the same name.

export const DEFAULT_PORT = 47617;
export const PROTOCOL = 1;
// Close codes of a game manager that answered but serves no control to this page.
const REFUSED_PAGE = 4003;
const NO_AGENT_FOR_USER = 4004;

// The control's members with their in-parameters, in the order of its type library.
export const MEMBERS = Object.freeze({
  InstallGame: ["gameID", "bAsync"],
  UninstallGame: ["gameID", "bAsync"],
  LaunchGame: ["gameID", "bAsync"],
  GetInstalledGames: [],
  GetGameStatus: ["gameID"],
  DeleteGame: ["gameID"],
  IsGameDownloaded: ["gameID"],
  IsGameInstalled: ["gameID"],
  GetControlVersion: [],
  GetAvailableGames: [],
  GetErrorMessage: ["errorCode"],
  GetDownloadProgress: ["gameID"],
  LogDebug: ["msg"],
  LogError: ["msg"],
  LogInfo: ["msg"],
  LogWarn: ["msg"],
  IsTokenEnabled: ["gameID"],
  SetTokenEnabled: ["gameID", "bVal"],
  ResetTokenValues: ["gameID"],
  GetTokenValue: ["gameID"],
  GetTokenScoreValue: ["gameID"],
  LaunchGameParams: ["gameID", "params", "bAsync"],
  SetData: ["pKey", "pVal"],
  GetData: ["pKey"],
  SetUserData: ["strKey", "strValue"],
  GetUserData: ["strKey"],
  CancelOperation: [],
  IsGameRunning: ["gameID"],
  StopGame: ["gameID"],
  GetPlayTime: ["gameID"],
  GetLastPlayed: ["gameID"],
});

// The control's events with their arguments; an event's `detail` carries them by name.
export const EVENTS = Object.freeze({
  OnError: ["errorCode"],
  OnDownloadUpdate: ["gameID", "bytesDownloaded", "bytesTotal"],
  OnGameStart: ["gameID"],
  OnGameEnd: ["gameID"],
  OnDownloadComplete: ["gameID"],
  OnInstallStart: ["gameID"],
  OnInstallEnd: ["gameID"],
  OnUninstallStart: ["gameID"],
  OnUninstallEnd: ["gameID"],
});

export const GameStatus = Object.freeze({
  NotInstalled: 0,
  Downloaded: 1,
  Installed: 2,
  StreamRegistered: 3,
});

export const ErrorCode = Object.freeze({
  Undefined: 0,
  Download: 1,
  Launch: 2,
  InitFailed: 3,
  SecurityCheck: 4,
  CtrlBusy: 5,
  NotInstalled: 6,
  ParamLength: 7,
  NoInstaller: 8,
});

// Codes the control fires from inside the failing call itself, before its answer; other codes
// come from a running operation and are not the call's own.
const CALL_ERROR_CODES = new Set([ErrorCode.InitFailed, ErrorCode.NotInstalled, ErrorCode.ParamLength]);

// Members without an out-value; assigning productid is one too.
const NO_OUT_VALUE = new Set(["LogDebug", "LogError", "LogInfo", "LogWarn", "SetTokenEnabled", "ResetTokenValues"]);

// Members that answer E_NOTIMPL on every page: the control does not implement them.
const UNIMPLEMENTED = new Set(["DeleteGame", "IsGameDownloaded"]);

const HRESULT_NAMES = new Map([
  [0x80004001, "E_NOTIMPL"],
  [0x80004003, "E_POINTER"],
  [0x80004005, "E_FAIL"],
  [0x8000ffff, "E_UNEXPECTED"],
  [0x80070005, "E_ACCESSDENIED"],
  [0x8007000e, "E_OUTOFMEMORY"],
  [0x80070057, "E_INVALIDARG"],
  [0x80020003, "DISP_E_MEMBERNOTFOUND"],
  [0x80020005, "DISP_E_TYPEMISMATCH"],
  [0x8002000e, "DISP_E_BADPARAMCOUNT"],
]);

// "E_NOTIMPL (0x80004001)" for a signed HRESULT as the wire carries it.
export function describeHResult(hr) {
  const unsigned = hr >>> 0;
  const hex = "0x" + unsigned.toString(16).padStart(8, "0");
  const name = HRESULT_NAMES.get(unsigned);
  return name ? `${name} (${hex})` : hex;
}

// A game list of the control ("a;b;c") as an array; the empty list is [].
export function splitGameList(text) {
  return text ? text.split(";") : [];
}

// A failure of the game manager. `hr` is the member's HRESULT (a signed number) when the member
// ran and failed, `errorCode` the OnError code the call raised, if any; `member` names the call.
export class GameManagerError extends Error {
  constructor(message, { member = null, hr = null, errorCode = null, code = null } = {}) {
    super(message);
    this.name = "GameManagerError";
    this.member = member;
    this.hr = hr;
    this.errorCode = errorCode;
    // The close code of the WebSocket when the bridge went away.
    this.code = code;
  }
}

// Why connect() found no game manager to drive; each reason comes with a sentence for the player.
export const ConnectReason = Object.freeze({
  // Nothing answers on this computer, or the game manager runs for another user only.
  AgentMissing: "agent-missing",
  // The game manager answered but does not let this page drive it (close code 4003).
  OriginRefused: "origin-refused",
  // The browser's local network access permission is denied for this site.
  BrowserBlocked: "browser-blocked",
  // A plain http page of a public site: browsers let only secure pages reach this computer.
  InsecurePage: "insecure-page",
});

const REASON_TEXT = Object.freeze({
  [ConnectReason.AgentMissing]:
    "The game manager is not running on this computer. Install it, or start it, then reload this page.",
  [ConnectReason.OriginRefused]:
    "The game manager on this computer does not accept this page: only the games site's own pages may use it.",
  [ConnectReason.BrowserBlocked]:
    "Your browser blocks this site from reaching apps on this device. Allow local network access " +
    "for this site in the browser's site settings, then reload this page.",
  [ConnectReason.InsecurePage]:
    "This page was opened over plain http, and browsers let only secure pages reach apps on this " +
    "device. Open the site's https address.",
});

// No game manager to drive: `reason` says why (a ConnectReason value), `message` is a sentence a
// page can show the player, `detail` what happened on the wire, for the developer.
export class BridgeUnavailableError extends Error {
  constructor(reason, detail, url, code = null) {
    super(REASON_TEXT[reason]);
    this.name = "BridgeUnavailableError";
    this.reason = reason;
    this.detail = detail;
    this.url = url;
    // The WebSocket close code, when the socket closed.
    this.code = code;
  }
}

function bridgeUrl(host, port, productId) {
  const authority = host.includes(":") ? `[${host}]:${port}` : `${host}:${port}`;
  const query = productId == null ? "" : `?productid=${encodeURIComponent(productId)}`;
  return `ws://${authority}/${query}`;
}

function checkParam(member, value, index) {
  const ok =
    value === null ||
    typeof value === "string" ||
    typeof value === "boolean" ||
    (Number.isInteger(value) && value >= -0x80000000 && value <= 0x7fffffff);
  if (!ok) {
    throw new TypeError(
      `${member}: parameter ${index + 1} must be a string, a boolean, a 32-bit integer or null, ` +
        `not ${value === undefined ? "undefined" : JSON.stringify(value) ?? typeof value}`,
    );
  }
}

function closeText(code, reason) {
  return reason ? `code ${code}: ${reason}` : `code ${code}`;
}

export class GameManager extends EventTarget {
  #socket;
  #hello;
  #nextId = 1;
  // id -> { member, resolve, reject, errorCodes }; a Map keeps the order requests were sent in.
  #pending = new Map();
  #closed = null;

  constructor(socket, hello) {
    super();
    this.#socket = socket;
    this.#hello = hello;
    socket.addEventListener("message", (e) => this.#onMessage(e.data));
    socket.addEventListener("close", (e) => this.#onClose(e.code, e.reason));
  }

  static {
    for (const member of Object.keys(MEMBERS)) {
      this.prototype[member] = function (...params) {
        return this.call(member, ...params);
      };
    }
  }

  // What the bridge said about itself: { protocol, version, control }.
  get hello() {
    return this.#hello;
  }

  get connected() {
    return this.#closed === null;
  }

  // The property productid: reading gives a promise of its value; assigning sends the new
  // value (a failure is dispatched as an "error" event; await setProductid to see it).
  get productid() {
    return this.call("productid");
  }

  set productid(value) {
    this.setProductid(value).catch((error) => {
      this.dispatchEvent(new CustomEvent("error", { detail: error }));
    });
  }

  async setProductid(value) {
    await this.call("productid", value);
  }

  // Calls any member of the control by name, for members newer than this client.
  call(member, ...params) {
    return new Promise((resolve, reject) => {
      params.forEach((value, i) => checkParam(member, value, i));
      if (this.#closed) {
        reject(this.#closedError(member));
        return;
      }
      const id = this.#nextId++;
      const request = params.length ? { id, method: member, params } : { id, method: member };
      this.#pending.set(id, { member, resolve, reject, errorCodes: [] });
      this.#socket.send(JSON.stringify(request));
    });
  }

  close() {
    if (this.#socket.readyState <= 1) this.#socket.close(1000, "page closed");
  }

  #closedError(member) {
    const { code, reason } = this.#closed;
    return new GameManagerError(
      `${member}: the game manager closed the connection (${closeText(code, reason)})`,
      { member, code },
    );
  }

  #onMessage(data) {
    if (typeof data !== "string") return;
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (typeof message !== "object" || message === null) return;
    if (typeof message.event === "string") {
      this.#onEvent(message.event, Array.isArray(message.args) ? message.args : [],
                    typeof message.detail === "string" ? message.detail : undefined);
      return;
    }
    const call = this.#pending.get(message.id);
    if (!call) {
      if (typeof message.error === "string") {
        this.dispatchEvent(new CustomEvent("error", { detail: new GameManagerError(message.error) }));
      }
      return;
    }
    this.#pending.delete(message.id);
    if (typeof message.error === "string") {
      call.reject(new GameManagerError(`${call.member}: ${message.error}`, { member: call.member }));
    } else if (typeof message.hr === "number" && message.hr < 0) {
      this.#rejectFailure(call, message.hr);
    } else {
      call.resolve(NO_OUT_VALUE.has(call.member) ? undefined : message.out);
    }
  }

  #onEvent(name, args, cause) {
    const names = EVENTS[name];
    const detail = names ? Object.fromEntries(names.map((n, i) => [n, args[i]])) : { args };
    // Why it failed, in the game manager's own words (OnError only).
    if (cause !== undefined) detail.cause = cause;
    // The answer to a call comes after the events the call fired, so an OnError that arrives
    // while a call is the oldest one waiting may be that call's own.
    if (name === "OnError" && this.#pending.size) {
      this.#pending.values().next().value.errorCodes.push(detail.errorCode);
    }
    this.dispatchEvent(new CustomEvent(name, { detail }));
  }

  async #rejectFailure(call, hr) {
    const { member } = call;
    const errorCode = call.errorCodes.find((c) => CALL_ERROR_CODES.has(c)) ?? null;
    let text;
    if (errorCode !== null) {
      text = await this.call("GetErrorMessage", errorCode).catch(() => "");
      text ||= `OnError ${errorCode}`;
    } else if ((hr >>> 0) === 0x80004001) {
      text = UNIMPLEMENTED.has(member)
        ? "the game manager does not implement this member"
        : "the game manager does not serve this page (its address is not on the games site)";
    } else {
      text = "the game manager reported a failure";
    }
    call.reject(
      new GameManagerError(`${member}: ${text} [${describeHResult(hr)}]`, { member, hr, errorCode }),
    );
  }

  #onClose(code, reason) {
    if (this.#closed) return;
    this.#closed = { code, reason };
    for (const call of this.#pending.values()) call.reject(this.#closedError(call.member));
    this.#pending.clear();
    this.dispatchEvent(new CustomEvent("close", { detail: { code, reason } }));
  }
}

// A page served from this computer itself: browsers let such pages reach loopback as they are.
function isLoopbackPage() {
  const host = location.hostname;
  return (
    host === "localhost" ||
    host.endsWith(".localhost") ||
    /^127(\.\d{1,3}){3}$/.test(host) ||
    host === "[::1]"
  );
}

// The state of the browser's local network permission ("granted", "denied", "prompt"), or null
// where the browser has none. Chromium names it loopback-network (for loopback addresses) in
// newer releases and local-network-access before; an unknown name makes query() throw.
async function localNetworkPermission() {
  for (const name of ["loopback-network", "local-network-access"]) {
    try {
      return (await navigator.permissions.query({ name })).state;
    } catch {
      // Not a permission of this browser: try the next name.
    }
  }
  return null;
}

// True when the browser will ask the player before this page may reach the game manager (a page
// of a public site whose local network permission is still to be asked for): call connect()
// from a click then, so the question comes when the player expects it.
export async function promptsBeforeConnect() {
  return !isLoopbackPage() && (await localNetworkPermission()) === "prompt";
}

// Why a socket to the bridge failed without a close code of the game manager's own. A page of
// another site is asked about before its socket is opened, so a permission still to be asked
// for there means the player dismissed the question.
async function failureReason() {
  const loopbackPage = isLoopbackPage();
  if (location.protocol === "http:" && !loopbackPage) return ConnectReason.InsecurePage;
  const permission = await localNetworkPermission();
  if (permission === "denied" || (permission === "prompt" && !loopbackPage)) {
    return ConnectReason.BrowserBlocked;
  }
  return ConnectReason.AgentMissing;
}

// Connects to the bridge on this machine and resolves with a GameManager once the bridge has
// said hello. Rejects with a BridgeUnavailableError whose `reason` tells why not: nothing
// answers (or nothing within `timeout` ms), the game manager refuses the page, the browser
// blocks the page, or the page is a plain http page of a public site.
export function connect({
  productId = null,
  port = DEFAULT_PORT,
  host = "127.0.0.1",
  timeout = 5000,
} = {}) {
  const url = bridgeUrl(host, port, productId);
  return new Promise((resolve, reject) => {
    const fail = (reason, detail, code = null) =>
      reject(new BridgeUnavailableError(reason, `${url}: ${detail}`, url, code));
    // A failure the browser reports without the game manager's word: the page, the browser's
    // permission or an absent game manager.
    const failQuietly = (detail, code = null) =>
      failureReason().then((reason) => fail(reason, detail, code));
    let socket;
    try {
      socket = new WebSocket(url);
    } catch (error) {
      failQuietly(`the browser refused to open it (${error.message})`);
      return;
    }
    let settled = false;
    const settle = () => {
      if (settled) return false;
      settled = true;
      clearTimeout(timer);
      socket.removeEventListener("message", onHello);
      socket.removeEventListener("close", onClose);
      return true;
    };
    const timer = setTimeout(() => {
      if (!settle()) return;
      socket.close();
      failQuietly(`no hello within ${timeout} ms`);
    }, timeout);
    const onClose = (e) => {
      if (!settle()) return;
      const detail = `closed with ${closeText(e.code, e.reason)}`;
      if (e.code === REFUSED_PAGE) fail(ConnectReason.OriginRefused, detail, e.code);
      else if (e.code === NO_AGENT_FOR_USER) fail(ConnectReason.AgentMissing, detail, e.code);
      else if (e.code === 1006) failQuietly("no connection (it is not running, or the browser stopped it)", e.code);
      else fail(ConnectReason.AgentMissing, detail, e.code);
    };
    const onHello = (e) => {
      let hello;
      try {
        hello = JSON.parse(e.data).hello;
      } catch {
        hello = undefined;
      }
      if (!settle()) return;
      if (!hello || typeof hello !== "object") {
        socket.close();
        fail(ConnectReason.AgentMissing, "its first message is not a hello");
      } else if (hello.protocol !== PROTOCOL) {
        socket.close();
        fail(ConnectReason.AgentMissing, `it speaks protocol ${hello.protocol}, this page ${PROTOCOL}`);
      } else {
        resolve(new GameManager(socket, hello));
      }
    };
    socket.addEventListener("message", onHello);
    socket.addEventListener("close", onClose);
  });
}
