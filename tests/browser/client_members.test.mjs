// The page client offers every member and event of the control's type library, with the same
// in-parameters, and its declarations name every member it offers.

import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { EVENTS, GameManager, MEMBERS } from "../../web/tgm.js";

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const library = fs.readFileSync(path.join(sourceDir, "resources/type_library.cpp"), "utf8");
const declarations = fs.readFileSync(path.join(sourceDir, "web/tgm.d.ts"), "utf8");

// The methods of one interface of the type library: name -> in-parameter names.
function methods(text) {
  const found = {};
  for (const m of text.matchAll(/Method\(DISPID_\w+,\s*"(\w+)",\s*\{([^}]*)\}\)/g)) {
    found[m[1]] = [...m[2].matchAll(/In\w+\("(\w+)"\)/g)].map((p) => p[1]);
  }
  return found;
}

const eventsStart = library.indexOf("MakeEventsInterface()");
const controlMembers = methods(library.slice(0, eventsStart));
const controlEvents = methods(library.slice(eventsStart));

test("the type library is read", () => {
  assert.ok(Object.keys(controlMembers).length >= 26);
  assert.ok(Object.keys(controlEvents).length >= 9);
});

test("every member of the control is a method of the client with the same parameters", () => {
  for (const [name, params] of Object.entries(controlMembers)) {
    assert.deepEqual(MEMBERS[name], params, name);
    assert.equal(typeof GameManager.prototype[name], "function", name);
  }
});

test("every event of the control is described with its arguments", () => {
  assert.deepEqual({ ...EVENTS }, controlEvents);
});

test("the declarations name every member the client offers", () => {
  for (const [name, params] of Object.entries(MEMBERS)) {
    const declared = declarations.match(new RegExp(`^  ${name}\\(([^)]*)\\): Promise<`, "m"));
    assert.ok(declared, `${name} is declared`);
    const names = declared[1] ? declared[1].split(",").map((p) => p.split(":")[0].trim()) : [];
    assert.deepEqual(names, params, name);
  }
});
