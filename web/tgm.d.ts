// Type declarations of tgm.js: the game manager for a games site's pages.

export declare const DEFAULT_PORT: 47617;
export declare const PROTOCOL: 1;

/** In-parameter names of every member of the control, in type-library order. */
export declare const MEMBERS: Readonly<Record<MemberName, readonly string[]>>;
/** Argument names of every event of the control. */
export declare const EVENTS: Readonly<Record<keyof GameManagerEventMap, readonly string[]>>;

export declare const GameStatus: Readonly<{
  NotInstalled: 0;
  Downloaded: 1;
  Installed: 2;
  StreamRegistered: 3;
}>;
export type GameStatusValue = 0 | 1 | 2 | 3;

export declare const ErrorCode: Readonly<{
  Undefined: 0;
  Download: 1;
  Launch: 2;
  InitFailed: 3;
  SecurityCheck: 4;
  CtrlBusy: 5;
  NotInstalled: 6;
  ParamLength: 7;
  NoInstaller: 8;
}>;

/** A value the control takes or gives: text, a 32-bit integer, a boolean, or null (a null text). */
export type WireValue = string | number | boolean | null;

/** "E_NOTIMPL (0x80004001)" for a signed HRESULT. */
export declare function describeHResult(hr: number): string;
/** "a;b;c" as ["a", "b", "c"]; the empty list as []. */
export declare function splitGameList(text: string): string[];

export interface ConnectOptions {
  /** The product whose catalog the control loads; omit it to assign productid later. */
  productId?: string | null;
  /** The bridge's port on this machine (default 47617). */
  port?: number;
  /** The bridge's loopback address (default "127.0.0.1"; "localhost" and "::1" also work). */
  host?: string;
  /** How long to wait for the bridge's hello, in milliseconds (default 5000). */
  timeout?: number;
}

export interface Hello {
  protocol: 1;
  /** The bridge's version. */
  version: string;
  /** The control's version (GetControlVersion). */
  control: string;
}

/**
 * Why connect() found no game manager to drive:
 * - "agent-missing": nothing answers on this computer (the game manager is not installed or
 *   not running, or runs for another user only: close code 4004), or nothing said hello in time;
 * - "origin-refused": the game manager answered but refuses this page (close code 4003): only
 *   pages of the games site's domain may drive it;
 * - "browser-blocked": the browser's local network access permission is denied for this site
 *   (the permission "loopback-network", else "local-network-access");
 * - "insecure-page": the page is a plain http page of a public site; browsers let only secure
 *   pages (https, or pages of this computer itself) reach apps on this device.
 */
export type ConnectReasonValue = "agent-missing" | "origin-refused" | "browser-blocked" | "insecure-page";

export declare const ConnectReason: Readonly<{
  AgentMissing: "agent-missing";
  OriginRefused: "origin-refused";
  BrowserBlocked: "browser-blocked";
  InsecurePage: "insecure-page";
}>;

/**
 * True when the browser will ask the player before this page may reach the game manager (a
 * page of a public site whose local network permission is still to be asked for): call
 * connect() from a click then.
 */
export declare function promptsBeforeConnect(): Promise<boolean>;

/**
 * Connects to the bridge; resolves once it said hello, rejects with a BridgeUnavailableError
 * whose `reason` says why not. On a public site, call it from a click: browsers may ask the
 * player for local network access first.
 */
export declare function connect(options?: ConnectOptions): Promise<GameManager>;

export declare class GameManagerError extends Error {
  name: "GameManagerError";
  /** The member that failed, when a call failed. */
  member: string | null;
  /** The member's HRESULT (signed), when the member ran and failed. */
  hr: number | null;
  /** The OnError code that the call itself raised, if any. */
  errorCode: number | null;
  /** The WebSocket close code, when the bridge went away. */
  code: number | null;
}

export declare class BridgeUnavailableError extends Error {
  name: "BridgeUnavailableError";
  /** Why there is no game manager to drive. */
  reason: ConnectReasonValue;
  /** A sentence for the player, which the page can show as it is. */
  message: string;
  /** What happened on the wire ("ws://...: closed with code 4003: ..."), for the developer. */
  detail: string;
  /** The bridge's address. */
  url: string;
  /** The WebSocket close code, when the socket closed. */
  code: number | null;
}

export interface GameEvent {
  gameID: string;
}

export interface GameManagerEventMap {
  /**
   * `cause` says why, in the game manager's own words ("Not enough disk space in ...",
   * "The server answered 404 Not Found for ...", "cancelled"); show it beside the message
   * that `GetErrorMessage(errorCode)` gives.
   */
  OnError: CustomEvent<{ errorCode: number; cause?: string }>;
  OnDownloadUpdate: CustomEvent<{ gameID: string; bytesDownloaded: number; bytesTotal: number }>;
  OnGameStart: CustomEvent<GameEvent>;
  OnGameEnd: CustomEvent<GameEvent>;
  OnDownloadComplete: CustomEvent<GameEvent>;
  OnInstallStart: CustomEvent<GameEvent>;
  OnInstallEnd: CustomEvent<GameEvent>;
  OnUninstallStart: CustomEvent<GameEvent>;
  OnUninstallEnd: CustomEvent<GameEvent>;
  /** The bridge went away; every waiting call was rejected. */
  close: CustomEvent<{ code: number; reason: string }>;
  /** A failed productid assignment, or an error the bridge sent for no call. */
  error: CustomEvent<GameManagerError>;
}

export type MemberName =
  | "InstallGame"
  | "UninstallGame"
  | "LaunchGame"
  | "GetInstalledGames"
  | "GetGameStatus"
  | "DeleteGame"
  | "IsGameDownloaded"
  | "IsGameInstalled"
  | "GetControlVersion"
  | "GetAvailableGames"
  | "GetErrorMessage"
  | "GetDownloadProgress"
  | "LogDebug"
  | "LogError"
  | "LogInfo"
  | "LogWarn"
  | "IsTokenEnabled"
  | "SetTokenEnabled"
  | "ResetTokenValues"
  | "GetTokenValue"
  | "GetTokenScoreValue"
  | "LaunchGameParams"
  | "SetData"
  | "GetData"
  | "SetUserData"
  | "GetUserData"
  | "CancelOperation"
  | "IsGameRunning"
  | "StopGame"
  | "GetPlayTime"
  | "GetLastPlayed";

export declare class GameManager extends EventTarget {
  private constructor();

  readonly hello: Hello;
  readonly connected: boolean;

  /** Reading gives the product ID (null when none); assigning loads that product's catalog. */
  get productid(): Promise<string | null>;
  set productid(value: string | null);
  /** Assigns productid and resolves once the control has loaded the product. */
  setProductid(value: string | null): Promise<void>;

  /** Calls a member by name (for members newer than this client). */
  call(member: string, ...params: WireValue[]): Promise<WireValue | undefined>;
  close(): void;

  InstallGame(gameID: string, bAsync: boolean): Promise<boolean>;
  UninstallGame(gameID: string, bAsync: boolean): Promise<boolean>;
  LaunchGame(gameID: string, bAsync: boolean): Promise<boolean>;
  /** The installed games, "a;c" (see splitGameList). */
  GetInstalledGames(): Promise<string>;
  GetGameStatus(gameID: string): Promise<GameStatusValue>;
  DeleteGame(gameID: string): Promise<boolean>;
  IsGameDownloaded(gameID: string): Promise<boolean>;
  IsGameInstalled(gameID: string): Promise<boolean>;
  GetControlVersion(): Promise<string>;
  /** Every game of the catalog, "a;b;c" (see splitGameList). */
  GetAvailableGames(): Promise<string>;
  GetErrorMessage(errorCode: number): Promise<string>;
  /** Percent of the current game's download, or -1 for another game. */
  GetDownloadProgress(gameID: string): Promise<number>;
  LogDebug(msg: string): Promise<void>;
  LogError(msg: string): Promise<void>;
  LogInfo(msg: string): Promise<void>;
  LogWarn(msg: string): Promise<void>;
  IsTokenEnabled(gameID: string): Promise<boolean>;
  SetTokenEnabled(gameID: string, bVal: boolean): Promise<void>;
  ResetTokenValues(gameID: string): Promise<void>;
  GetTokenValue(gameID: string): Promise<string>;
  GetTokenScoreValue(gameID: string): Promise<string>;
  LaunchGameParams(gameID: string, params: string, bAsync: boolean): Promise<boolean>;
  SetData(pKey: string, pVal: string): Promise<boolean>;
  GetData(pKey: string): Promise<string | null>;
  SetUserData(strKey: string, strValue: string): Promise<boolean>;
  GetUserData(strKey: string): Promise<string | null>;
  /** Stops a running download; false when a game or installer runs, or nothing does. */
  CancelOperation(): Promise<boolean>;
  /** Whether the game runs for this user, started by any page or by `tgm`. */
  IsGameRunning(gameID: string): Promise<boolean>;
  /** Ends the running game, its children with it (SIGTERM, then SIGKILL after 5 s); false when it does not run. */
  StopGame(gameID: string): Promise<boolean>;
  /** Seconds this user has played the game in all. */
  GetPlayTime(gameID: string): Promise<number>;
  /** The end of the game's last session as ISO 8601 in UTC ("2026-12-13T14:05:00Z"), or "" when never played. */
  GetLastPlayed(gameID: string): Promise<string>;

  addEventListener<K extends keyof GameManagerEventMap>(
    type: K,
    listener: (this: GameManager, ev: GameManagerEventMap[K]) => unknown,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions,
  ): void;
  removeEventListener<K extends keyof GameManagerEventMap>(
    type: K,
    listener: (this: GameManager, ev: GameManagerEventMap[K]) => unknown,
    options?: boolean | EventListenerOptions,
  ): void;
  removeEventListener(
    type: string,
    listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions,
  ): void;
}
