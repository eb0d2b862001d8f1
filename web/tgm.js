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
// The close code of a page the bridge does not let drive the game manager.
const REFUSED_PAGE = 4003;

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

// No bridge answered: the game manager is not installed or not running on this machine, or it
// refused this page.
export class BridgeUnavailableError extends Error {
  constructor(message, url) {
    super(message);
    this.name = "BridgeUnavailableError";
    this.url = url;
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

// Connects to the bridge on this machine and resolves with a GameManager once the bridge has
// said hello. Rejects with a BridgeUnavailableError when nothing answers within `timeout` ms,
// when the bridge refuses the page, or when it speaks another protocol.
export function connect({
  productId = null,
  port = DEFAULT_PORT,
  host = "127.0.0.1",
  timeout = 5000,
} = {}) {
  const url = bridgeUrl(host, port, productId);
  return new Promise((resolve, reject) => {
    const unavailable = (why) =>
      new BridgeUnavailableError(
        `The game manager does not answer at ${url}: ${why}. ` +
          "Install the game manager and start it (tgm bridge), then reload this page.",
        url,
      );
    let socket;
    try {
      socket = new WebSocket(url);
    } catch (error) {
      reject(unavailable(error.message));
      return;
    }
    let settled = false;
    const settle = (fn, value) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.removeEventListener("message", onHello);
      socket.removeEventListener("close", onClose);
      fn(value);
    };
    const timer = setTimeout(() => {
      settle(reject, unavailable(`no hello within ${timeout} ms`));
      socket.close();
    }, timeout);
    const onClose = (e) =>
      settle(
        reject,
        unavailable(
          e.code === 1006
            ? "it is not running, or it refused this page"
            : e.code === REFUSED_PAGE
              ? `it refused this page (${closeText(e.code, e.reason)})`
              : `it closed the connection (${closeText(e.code, e.reason)})`,
        ),
      );
    const onHello = (e) => {
      let hello;
      try {
        hello = JSON.parse(e.data).hello;
      } catch {
        hello = undefined;
      }
      if (!hello || typeof hello !== "object") {
        settle(reject, unavailable("its first message is not a hello"));
        socket.close();
      } else if (hello.protocol !== PROTOCOL) {
        settle(reject, unavailable(`it speaks protocol ${hello.protocol}, this page ${PROTOCOL}`));
        socket.close();
      } else {
        settle(resolve, new GameManager(socket, hello));
      }
    };
    socket.addEventListener("message", onHello);
    socket.addEventListener("close", onClose);
  });
}
