// The demo games site and the bridge, for real, with a browser to open its pages: the demo site
// served by the demo's server on an ephemeral port, the world demo/make_world.sh makes around it
// (the games of demo/games, the control and the streaming stand-in registered, the control's
// settings) in a registry folder of its own, `tgm bridge` on a free port of loopback, and
// Debian's chromium driven headless by playwright-core. The catalog's digest of "puzzle" is
// wrong on purpose.
//
// Binaries come from TGM_BIN and TGM_DEMO_SITE_BIN, else from the build folder TGM_BUILD_DIR.

import { spawn, spawnSync } from "node:child_process";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const { chromium } = await import("playwright-core").catch((error) => {
  throw new Error(`playwright-core is missing: run scripts/setup.sh --browser (${error.message})`);
});

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const chromiumPath = process.env.TGM_CHROMIUM || "/usr/bin/chromium";
// The domain the control of this build serves; "localhost" unless the build chose another.
export const siteDomain = process.env.TGM_SITE_DOMAIN || "localhost";

function binaries(buildDir) {
  const dir = buildDir || process.env.TGM_BUILD_DIR || path.join(sourceDir, "build");
  return {
    tgm: (!buildDir && process.env.TGM_BIN) || path.join(dir, "host/tgm"),
    site: process.env.TGM_DEMO_SITE_BIN || path.join(dir, "demo/tgm-demo-site"),
  };
}

async function waitFor(what, test, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what} within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A port nobody listens on right now.
export async function freePort() {
  const server = net.createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  await once(server, "close");
  return port;
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// A child process that is ended (SIGTERM, then SIGKILL) when the world goes.
class Child {
  constructor(argv, env, logFile) {
    this.log = logFile;
    const out = fs.openSync(logFile, "a");
    this.process = spawn(argv[0], argv.slice(1), { env, stdio: ["ignore", out, out] });
    fs.closeSync(out);
    this.exited = once(this.process, "exit");
  }

  get running() {
    return this.process.exitCode === null && this.process.signalCode === null;
  }

  async stop(signal = "SIGTERM") {
    if (!this.running) return this.exited;
    this.process.kill(signal);
    const timer = setTimeout(() => this.process.kill("SIGKILL"), 10000);
    try {
      return await this.exited;
    } finally {
      clearTimeout(timer);
    }
  }

  output() {
    return fs.readFileSync(this.log, "utf8");
  }
}

export class World {
  // buildDir: a build folder whose tgm and control module to use (a build for another site
  // domain); the demo site's server is the same in every build.
  static async create({ buildDir } = {}) {
    const world = new World(binaries(buildDir));
    try {
      await world.#start();
    } catch (error) {
      await world.close();
      throw error;
    }
    return world;
  }

  constructor(bin) {
    this.bin = bin;
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "tgm-browser-"));
    for (const dir of ["registry", "tmp", "stream", "site"]) {
      fs.mkdirSync(this.path(dir));
    }
    this.env = {
      ...process.env,
      TGM_REGISTRY_DIR: this.path("registry"),
      TGM_STREAM_DIR: this.path("stream"),
      TMPDIR: this.path("tmp"),
    };
    delete this.env.TGM_PAGE;
    delete this.env.TGM_PRODUCTID;
    this.children = [];
    this.browsers = [];
  }

  path(name) {
    return path.join(this.root, name);
  }

  tgm(...args) {
    const r = spawnSync(this.bin.tgm, args, { env: this.env, encoding: "utf8" });
    if (r.status !== 0) {
      throw new Error(`tgm ${args.join(" ")} failed (${r.status}): ${r.stdout}${r.stderr}`);
    }
    return r.stdout;
  }

  spawn(argv, logName) {
    const child = new Child(argv, this.env, this.path(logName));
    this.children.push(child);
    return child;
  }

  async #start() {
    this.siteServer = this.spawn(
      [this.bin.site, "--root", this.path("site"), "--port-file", this.path("port")],
      "site.log",
    );
    const port = await waitFor("the demo site server did not start", () =>
      fs.existsSync(this.path("port")) && fs.readFileSync(this.path("port"), "utf8").trim(),
    );
    this.sitePort = Number(port);
    this.siteUrl = `http://127.0.0.1:${port}`;
    const make = spawnSync(
      "/bin/sh",
      [
        path.join(sourceDir, "demo/make_world.sh"), "--dir", this.root, "--url", this.siteUrl,
        "--tgm", this.bin.tgm, "--wrong-digest", "puzzle",
      ],
      { env: this.env, encoding: "utf8" },
    );
    if (make.status !== 0) throw new Error(`make_world.sh failed: ${make.stderr}`);
    await this.startBridge();
  }

  // Starts `tgm bridge` on a free port (again after stopBridge, on the same port).
  async startBridge() {
    this.bridgePort ??= await freePort();
    const argv = [this.bin.tgm, "bridge", "--port", String(this.bridgePort)];
    // The bridge belongs to the player's user; test machines often run everything as root.
    if (process.getuid() === 0) argv.push("--allow-root");
    this.bridge = this.spawn(argv, "bridge.log");
    await waitFor("the bridge did not listen", async () => {
      if (!this.bridge.running) throw new Error(`the bridge exited: ${this.bridge.output()}`);
      return accepts(this.bridgePort);
    });
  }

  async stopBridge() {
    return this.bridge.stop();
  }

  // The demo page's address at a host name of the site (http://play.localhost:PORT/?port=N).
  pageUrl(host = `play.${siteDomain}`, port = this.sitePort) {
    return `http://${host}:${port}/?port=${this.bridgePort}`;
  }

  // Debian's chromium, headless, with a fresh profile. loopbackNames (patterns like
  // "*.example.test") lead to 127.0.0.1, as do the names below a site domain other than
  // localhost; args are further flags for the case at hand.
  async launchBrowser({ args = [], loopbackNames = [] } = {}) {
    const names = siteDomain === "localhost" ? loopbackNames : [`*.${siteDomain}`, ...loopbackNames];
    const rules = names.map((name) => `MAP ${name} 127.0.0.1`).join(", ");
    const browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: [
        "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        ...(rules ? [`--host-resolver-rules=${rules}`] : []),
        ...args,
      ],
    });
    this.browsers.push(browser);
    return browser;
  }

  async close() {
    for (const browser of this.browsers) await browser.close().catch(() => {});
    for (const child of this.children.reverse()) await child.stop();
    if (!process.env.TGM_KEEP_WORLD) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The page's log of the control's events, in the order they arrived: [{event, detail}].
export async function pageEvents(page) {
  return page.$$eval("#events li", (items) =>
    items.map((li) => ({ event: li.dataset.event, detail: JSON.parse(li.dataset.detail) })),
  );
}
