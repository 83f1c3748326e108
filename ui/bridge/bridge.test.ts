import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "../fake/backend";
import { api, errorText, listenPayload, subscribe } from "./api";
import { checkUpdate, copyText, installUpdate, openUrl, revealItemInDir } from "./shell";

let fake: FakeBackend;
beforeEach(() => {
  fake = installFakeBackend();
});
afterEach(() => fake.uninstall());

const lastArgs = () => fake.calls[fake.calls.length - 1].args;

describe("api sends every argument under its JSON key, optional ones as null", () => {
  it.each([
    ["updatePlaces without note", () => api.updatePlaces(1, ["a"], "won"), "update_places",
      { projectId: 1, keys: ["a"], status: "won", note: null }],
    ["updatePlaces with empty note", () => api.updatePlaces(1, ["a"], undefined, ""), "update_places",
      { projectId: 1, keys: ["a"], status: null, note: "" }],
    ["updateFlow with no changes", () => api.updateFlow(5), "update_flow",
      { id: 5, name: null, templateId: null, changeTemplate: false, status: null }],
    ["updateFlow clearing the template", () => api.updateFlow(5, { templateId: null, changeTemplate: true }), "update_flow",
      { id: 5, name: null, templateId: null, changeTemplate: true, status: null }],
    ["listTemplates without channel", () => api.listTemplates(), "list_templates", { channel: null }],
    ["previewTemplate with subject, body, project", () => api.previewTemplate("S", "B", 3), "preview_template",
      { subject: "S", body: "B", projectId: 3, key: null, form: null, profileId: null }],
    ["checkWebsites for all", () => api.checkWebsites(2, null, false), "check_websites",
      { projectId: 2, keys: null, force: false }],
    ["startSearch", () => api.startSearch(2, { placeType: "dentist", location: "Leeds", grid: 1, max: 0 }), "start_search",
      { projectId: 2, params: { placeType: "dentist", location: "Leeds", grid: 1, max: 0 } }],
    ["getSettings", () => api.getSettings(), "get_settings", {}],
  ] as const)("%s", async (_label, call, cmd, args) => {
    fake.reply(cmd, null);
    await call();
    expect(fake.calls[fake.calls.length - 1].name).toBe(cmd);
    expect(lastArgs()).toStrictEqual(args);
  });

  it("resolves with the reply value and rejects with the back end's plain text", async () => {
    fake.reply("list_projects", [{ id: 1 }]);
    await expect(api.listProjects()).resolves.toEqual([{ id: 1 }]);
    fake.fail("delete_project", "Stop this project's searches before deleting it.");
    await expect(api.deleteProject(1)).rejects.toBe("Stop this project's searches before deleting it.");
  });
});

describe("transport envelope", () => {
  const unreadable = "The desktop shell sent a reply that could not be read.";
  it.each([
    ["a non-JSON reply", "resolve", "not json", unreadable],
    ["an envelope without ok", "resolve", JSON.stringify({ value: 1 }), unreadable],
    ["a rejected post", "reject", "boom", "boom"],
    // A failure's text reaches a toast: megabytes that are no envelope never do.
    ["a rejection of megabytes that is no envelope", "reject", "x".repeat(3_000_000), unreadable],
    // An envelope cut short (or too large for the memory left) says that it was, and why.
    ["an envelope that cannot be read", "reject", '{"ok":true,"value":{"rows":[{"key":"a"', /^The desktop shell sent a reply that could not be read\. \(.+\)$/],
  ])("%s rejects with a short, readable text", async (_label, how, reply, text) => {
    window.webkit!.messageHandlers!.corvantis = {
      postMessage: () => (how === "reject" ? Promise.reject(new Error(reply)) : Promise.resolve(reply)),
    };
    const failure = await api.listProjects().then(
      () => null,
      (e: unknown) => e,
    );
    expect(typeof failure).toBe("string");
    if (typeof text === "string") expect(failure).toBe(text);
    else expect(failure).toMatch(text);
  });

  it("hands a list over unread: whether it succeeded shows without reading it, and it is read once", async () => {
    fake.reply("query_places", { rows: [], total: 0 });
    const parse = vi.spyOn(JSON, "parse");
    const reply = await api.queryPlaces(2, {});
    const reads = () => parse.mock.calls.filter(([t]) => typeof t === "string" && t.startsWith('{"ok":')).length;
    expect(reply.ok).toBe(true);
    expect(reads()).toBe(0);
    expect(reply.read()).toEqual({ rows: [], total: 0 });
    expect(reads()).toBe(1);
    parse.mockRestore();

    fake.fail("query_places", "database error: database is locked");
    const failed = await api.queryPlaces(2, {});
    expect(failed.ok).toBe(false);
    expect(() => failed.read()).toThrow("database error: database is locked");
  });

  it.each([
    ["rejection", true],
    ["resolution", false],
  ])("reads the envelope from the post's %s", async (_label, rejects) => {
    const post = (env: unknown) => () =>
      rejects ? Promise.reject(new Error(JSON.stringify(env))) : Promise.resolve(JSON.stringify(env));
    window.webkit!.messageHandlers!.corvantis = { postMessage: post({ ok: true, value: [{ id: 7 }] }) };
    await expect(api.listProjects()).resolves.toEqual([{ id: 7 }]);
    window.webkit!.messageHandlers!.corvantis = { postMessage: post({ ok: false, error: "no such project" }) };
    await expect(api.listProjects()).rejects.toBe("no such project");
  });

  it("rejects when no shell is present", async () => {
    fake.uninstall();
    const saved = window.webkit;
    window.webkit = undefined;
    await expect(api.dataDir()).rejects.toBe("The desktop shell is not available.");
    window.webkit = saved;
  });
});

describe("errorText", () => {
  it.each([
    ["database error: disk full", "database error: disk full"],
    [new Error("timed out: 30s"), "timed out: 30s"],
    [{ code: 3 }, '{"code":3}'],
    [null, "null"],
    [undefined, "undefined"],
  ])("%j → %j", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("events", () => {
  it("hands each payload to the listeners of its name until stopped", async () => {
    const got: unknown[] = [];
    const other = vi.fn();
    const stop = await listenPayload("scrape://place", (p) => got.push(p));
    await listenPayload("scrape://done", other);
    fake.emit("scrape://place", { run_id: 1, name: "A" });
    fake.emit("scrape://place", { run_id: 1, name: "B" });
    stop();
    fake.emit("scrape://place", { run_id: 1, name: "C" });
    expect(got).toEqual([{ run_id: 1, name: "A" }, { run_id: 1, name: "B" }]);
    expect(other).not.toHaveBeenCalled();
  });

  it("ends a subscription stopped before its setup completed", async () => {
    const fn = vi.fn();
    const stop = subscribe("browser://download", fn);
    stop();
    await Promise.resolve();
    await Promise.resolve();
    fake.emit("browser://download", { downloaded: 1 });
    expect(fn).not.toHaveBeenCalled();
  });

  it("keeps delivering to other listeners when one throws or the payload is unreadable", async () => {
    const fn = vi.fn();
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const stops = [
      await listenPayload("scrape://warning", () => {
        throw new Error("bad handler");
      }),
      await listenPayload("scrape://warning", fn),
    ];
    window.__corvantis_event!("scrape://warning", "{broken");
    fake.emit("scrape://warning", { run_id: 1, message: "m" });
    expect(fn).toHaveBeenCalledTimes(1);
    stops.forEach((s) => s());
    err.mockRestore();
  });
});

describe("shell operations", () => {
  it.each([
    ["https://example.com/contact", true],
    ["http://example.com", true],
    ["mailto:ana@example.com", true],
    ["tel:+27211234567", true],
    ["https://wa.me/27211234567", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["ftp://example.com", false],
    ["example.com", false],
  ])("openUrl %s is sent: %s", async (url, sent) => {
    const result = openUrl(url);
    if (sent) {
      await result;
      expect(fake.calls.at(-1)).toEqual({ kind: "op", name: "open_url", args: { url } });
    } else {
      await expect(result).rejects.toMatch(/^Can't open this link/);
      expect(fake.calls).toHaveLength(0);
    }
  });

  it("reveals one path or each path of a list", async () => {
    await revealItemInDir("/data/leads.db");
    await revealItemInDir(["/a", "/b"]);
    expect(fake.calls.map((c) => c.args)).toEqual([{ path: "/data/leads.db" }, { path: "/a" }, { path: "/b" }]);
  });

  it("copies through the shell's clipboard operation", async () => {
    await copyText("ana@example.com");
    expect(fake.calls.at(-1)).toEqual({ kind: "op", name: "clipboard_write", args: { text: "ana@example.com" } });
  });

  it.each([
    [null, null],
    [{ version: "1.0.0", current_version: "0.9.0", notes: "Fixes" }, { version: "1.0.0", currentVersion: "0.9.0", notes: "Fixes" }],
    [{ version: "1.0.0", currentVersion: "0.9.0", body: null }, { version: "1.0.0", currentVersion: "0.9.0", notes: "" }],
  ])("update check reply %j", async (reply, info) => {
    fake.reply("op:update_check", reply);
    await expect(checkUpdate()).resolves.toEqual(info);
  });

  it("reports install progress from the updater events and stops listening afterwards", async () => {
    const d = fake.hold("op:update_install");
    const seen: unknown[] = [];
    const done = installUpdate((p) => seen.push(p));
    await d.arrived;
    fake.emit("updater://progress", { event: "Started", data: { contentLength: 1000 } });
    fake.emit("updater://progress", { event: "Progress", data: { chunkLength: 400 } });
    fake.emit("updater://progress", { event: "Finished" });
    d.resolve(null);
    await done;
    fake.emit("updater://progress", { event: "Progress", data: { chunkLength: 1 } });
    expect(seen).toEqual([
      { event: "Started", contentLength: 1000 },
      { event: "Progress", chunkLength: 400 },
      { event: "Finished" },
    ]);
  });
});
