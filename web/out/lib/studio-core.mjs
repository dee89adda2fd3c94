// src/net/routes.ts
function routeLabel(method, url) {
  let port = "";
  let path = url;
  try {
    const parsed = new URL(url, "http://page.invalid");
    if (/^[a-z][a-z0-9+.-]*:\/\//i.test(url) && parsed.port) port = `:${parsed.port}`;
    path = parsed.pathname;
  } catch {
    path = url.split(/[?#]/)[0] ?? url;
  }
  const segments = path.split("/").filter((s) => s.length > 0);
  let label = segments.length ? "/" + segments.slice(0, 2).join("/") : "/";
  if (segments.length > 2) label += "/\u2026";
  return `${method.toUpperCase()} ${port}${label}`;
}
var QUEUE_THRESHOLD = 5;
var BUSY_LATE_MS = 1e3;
function seconds(ms) {
  return (Math.max(0, ms) / 1e3).toFixed(1).replace(/\.0$/, "");
}
function diagnoseTimeout({ ms, others, lateMs }) {
  let why;
  if (others.length >= QUEUE_THRESHOLD) {
    const oldest = others.reduce((a, b) => b.ageMs > a.ageMs ? b : a);
    why = `queued behind ${others.length} open requests (oldest ${oldest.label}, ${seconds(oldest.ageMs)}s)`;
  } else if (lateMs >= BUSY_LATE_MS) {
    why = `the page was busy (timer fired ${seconds(lateMs)}s late)`;
  } else {
    why = `no answer (${others.length} other requests open)`;
  }
  return `Request timeout after ${ms}ms \u2014 ${why}`;
}

// src/diagnostics/report.ts
var REPORT_LIMIT_CHARS = 3e3;
var REPORT_WINDOW_MS = 6e4;
var REPORTS_PER_WINDOW = 20;
function stackLines(stack) {
  return stack.split("\n").map((line) => line.trim()).filter((line) => line.startsWith("at ") || line.includes("@")).slice(0, 4);
}
function errorText(value) {
  if (value instanceof Error || value !== null && typeof value === "object" && "message" in value && "name" in value) {
    const error = value;
    let text2 = `${String(error.name)}: ${String(error.message)}`;
    if (typeof error.route === "string" && error.route) text2 += ` (${error.route})`;
    if (typeof error.stack === "string") {
      const lines = stackLines(error.stack);
      if (lines.length) text2 += ` [${lines.join(" | ")}]`;
    }
    return text2;
  }
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    return json === void 0 ? String(value) : json;
  } catch {
    return String(value);
  }
}
function errorReportText(source, value) {
  return `${source}: ${errorText(value)}`.slice(0, REPORT_LIMIT_CHARS);
}
function isIgnoredError(value) {
  const message2 = typeof value === "string" ? value : value && typeof value === "object" ? String(value.message ?? "") : "";
  return message2.startsWith("ResizeObserver loop completed with undelivered notifications") || message2.startsWith("ResizeObserver loop limit exceeded");
}
var ReportGate = class {
  windowStart = -Infinity;
  count = 0;
  seen = /* @__PURE__ */ new Set();
  admit(text2, nowMs) {
    if (nowMs - this.windowStart >= REPORT_WINDOW_MS) {
      this.windowStart = nowMs;
      this.count = 0;
      this.seen.clear();
    }
    if (this.seen.has(text2) || this.count >= REPORTS_PER_WINDOW) return false;
    this.seen.add(text2);
    this.count += 1;
    return true;
  }
};

// src/net/remoteBase.ts
var REMOTE_FALLBACK_BASE = "http://localhost:8002";
function trimBase(base) {
  let out = base.trim();
  while (out.endsWith("/")) out = out.slice(0, -1);
  return out;
}
function resolveRemoteBase(configured) {
  return trimBase(configured) || REMOTE_FALLBACK_BASE;
}
var remoteBase = resolveRemoteBase(
  true ? "" : ""
);
function comparable(base) {
  return trimBase(base).replace("//localhost", "//127.0.0.1").toLowerCase();
}
function sameRemote(a, b) {
  return comparable(a) === comparable(b);
}

// src/services/cron.ts
var FIELDS = [
  { min: 0, max: 59 },
  // minute
  { min: 0, max: 23 },
  // hour
  { min: 1, max: 31 },
  // day of month
  { min: 1, max: 12 },
  // month
  { min: 0, max: 7 }
  // day of week, 7 is Sunday as well as 0
];
function parseField(text2, field) {
  const values = /* @__PURE__ */ new Set();
  for (const part of text2.split(",")) {
    const [range, stepText] = part.split("/");
    if (range === void 0 || range === "") return null;
    const step = stepText === void 0 ? 1 : Number(stepText);
    if (!Number.isInteger(step) || step < 1) return null;
    let lo;
    let hi;
    if (range === "*") {
      lo = field.min;
      hi = field.max;
    } else if (range.includes("-")) {
      const [a, b] = range.split("-");
      lo = Number(a);
      hi = Number(b);
    } else {
      lo = Number(range);
      hi = stepText === void 0 ? lo : field.max;
    }
    if (!Number.isInteger(lo) || !Number.isInteger(hi) || lo < field.min || hi > field.max || lo > hi) return null;
    for (let v = lo; v <= hi; v += step) values.add(v);
  }
  return { values, restricted: text2 !== "*" };
}
function parseCron(expr) {
  const parts = expr.trim().split(/\s+/);
  if (parts.length !== 5) return null;
  const parsed = parts.map((part, i) => parseField(part, FIELDS[i]));
  if (parsed.some((p) => p === null)) return null;
  const [minute, hour, dayOfMonth, month, dayOfWeek] = parsed;
  if (dayOfWeek.values.has(7)) dayOfWeek.values.add(0);
  return { minute, hour, dayOfMonth, month, dayOfWeek };
}
function matches(s, date, utc) {
  const minute = utc ? date.getUTCMinutes() : date.getMinutes();
  const hour = utc ? date.getUTCHours() : date.getHours();
  const dom = utc ? date.getUTCDate() : date.getDate();
  const month = (utc ? date.getUTCMonth() : date.getMonth()) + 1;
  const dow = utc ? date.getUTCDay() : date.getDay();
  if (!s.minute.values.has(minute) || !s.hour.values.has(hour) || !s.month.values.has(month)) return false;
  const domOk = s.dayOfMonth.values.has(dom);
  const dowOk = s.dayOfWeek.values.has(dow);
  if (s.dayOfMonth.restricted && s.dayOfWeek.restricted) return domOk || dowOk;
  return domOk && dowOk;
}
var MINUTE_MS = 6e4;
function cronDue(expr, tz, fromMs, withinMinutes) {
  const schedule = parseCron(expr);
  if (!schedule) return [];
  const utc = (tz ?? "").toLowerCase() === "utc";
  const due = [];
  const first = Math.floor(fromMs / MINUTE_MS) * MINUTE_MS + MINUTE_MS;
  for (let i = 0; i < withinMinutes; i++) {
    const at = first + i * MINUTE_MS;
    if (matches(schedule, new Date(at), utc)) due.push(at);
  }
  return due;
}

// src/services/pixelFilters.ts
var c = (key, min, max, step, initial, unit, log = false) => ({
  key,
  min,
  max,
  step,
  initial,
  unit,
  ...log ? { log } : {}
});
var PIXEL_FILTERS = [
  { id: "gaussian_blur", label: "Gaussian Blur", group: "Blur", margin: 750, controls: [c("blur_radius", 0.1, 250, 0.1, 5, "px", true)] },
  {
    id: "lens_blur",
    label: "Lens Blur",
    group: "Blur",
    margin: 101,
    controls: [c("lens_radius", 1, 100, 0.5, 10, "px", true), c("lens_brightness", 0, 100, 1, 0, "%"), c("lens_threshold", 0, 255, 1, 255, "levels")]
  },
  {
    id: "motion_blur",
    label: "Motion Blur",
    group: "Blur",
    margin: 501,
    controls: [c("motion_angle", -90, 90, 1, 0, "\xB0"), c("motion_distance", 1, 1e3, 1, 20, "px", true)]
  },
  { id: "twirl", label: "Twirl", group: "Distort", margin: 0, controls: [c("twirl_angle", -999, 999, 1, 50, "\xB0")] },
  {
    id: "add_noise",
    label: "Add Noise",
    group: "Noise",
    margin: 0,
    controls: [c("noise_amount", 0.1, 100, 0.1, 10, "%", true), c("noise_colour", 0, 100, 1, 0, "%")]
  },
  { id: "mosaic", label: "Mosaic", group: "Pixelate", margin: 0, controls: [c("mosaic_cell", 2, 200, 1, 10, "px", true)] },
  {
    id: "unsharp_mask",
    label: "Unsharp Mask",
    group: "Sharpen",
    margin: 750,
    controls: [c("sharpen_amount", 1, 500, 1, 100, "%"), c("sharpen_radius", 0.1, 250, 0.1, 1, "px", true), c("sharpen_threshold", 0, 255, 1, 0, "levels")]
  },
  {
    id: "emboss",
    label: "Emboss",
    group: "Stylize",
    margin: 101,
    controls: [c("emboss_angle", -180, 180, 1, 135, "\xB0"), c("emboss_height", 1, 100, 1, 3, "px", true), c("emboss_amount", 1, 500, 1, 100, "%")]
  }
];
function pixelFilter(id) {
  const filter = PIXEL_FILTERS.find((f) => f.id === id);
  if (!filter) throw new Error(`There is no filter called ${id}.`);
  return filter;
}
function clampFilterParams(id, params) {
  const out = {};
  for (const control of pixelFilter(id).controls) {
    const raw = params[control.key];
    const ok = typeof raw === "number" && Number.isFinite(raw) && raw >= control.min && raw <= control.max;
    out[control.key] = ok ? Math.min(control.max, Math.max(control.min, raw)) : control.initial;
  }
  return out;
}
var PROXY_EDGE_MIN = 256;
var PROXY_EDGE_MAX = 1024;
function nextProxyEdge(edge, ms) {
  if (ms > 120 && edge > PROXY_EDGE_MIN) return Math.max(PROXY_EDGE_MIN, edge / 2);
  if (ms < 35 && edge < PROXY_EDGE_MAX) return Math.min(PROXY_EDGE_MAX, edge * 2);
  return edge;
}
function checkRgbaSize(width, height, bytes) {
  const want = width * height * 4;
  return bytes === want ? null : `${width}\xD7${height} RGBA is ${bytes} bytes, not ${want}.`;
}
function readFilterAnswer(bytes) {
  if (bytes.length < 8) throw new Error(`The pixel engine answered ${bytes.length} bytes, not a picture.`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const want = width * height * 4;
  const got = bytes.length - 8;
  if (got !== want) throw new Error(`The pixel engine answered a ${width}\xD7${height} picture in ${got} bytes, not ${want}.`);
  return { width, height, rgba: bytes.subarray(8) };
}
function checkHealSizes(width, height, dest, source, mask) {
  const n = width * height;
  if (dest === n * 4 && source === n * 4 && mask === n) return null;
  return `${width}\xD7${height} heal takes ${n * 4} + ${n * 4} + ${n} bytes, not ${dest} + ${source} + ${mask}.`;
}
function checkHealAnswer(width, height, bytes) {
  const want = width * height * 4;
  return bytes === want ? null : `the engine healed ${bytes} bytes, not the ${want} of ${width}\xD7${height} RGBA.`;
}

// src/services/recordingName.ts
var two = (n) => String(n).padStart(2, "0");
function recordingName(date) {
  const day = `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  const time = `${two(date.getHours())}-${two(date.getMinutes())}-${two(date.getSeconds())}`;
  return `Recording ${day} ${time}`;
}

// src/net/serverEvents.ts
var INDEX = /* @__PURE__ */ new Set(["IndexScanStarted", "IndexStarted", "IndexFileProcessed", "IndexRelationsResolved", "IndexCompleted", "IndexFailed"]);
var PROJECT = /* @__PURE__ */ new Set(["ProjectOpened", "ProjectAdded", "ProjectRemoved"]);
var OTHER = /* @__PURE__ */ new Set([
  "ClaudeImportProgress",
  "ClaudeImportCompleted",
  "MemoryIngestProgress",
  "MemoryIngestCompleted",
  "BrowserSignInFinished",
  "StudioToolRequested",
  "AgentTurnStarted",
  "ScriptRunChanged",
  "SavedScriptsChanged",
  "ProjectApiChanged"
]);
var STORE = {
  StoreFileUpserted: { type: "created", kind: "file" },
  StoreDirectoryCreated: { type: "created", kind: "directory" },
  StoreFileRemoved: { type: "deleted", kind: "file" },
  StoreDirectoryRemoved: { type: "deleted", kind: "directory" }
};
function mapServerEvent(text2, ownOrigin) {
  let message2;
  try {
    message2 = JSON.parse(text2);
  } catch {
    return null;
  }
  if (!message2 || typeof message2 !== "object") return null;
  const { type, payload: raw } = message2;
  if (typeof type !== "string") return null;
  const payload = raw && typeof raw === "object" && !Array.isArray(raw) ? raw : {};
  if (type === "PreferenceChanged") {
    if (payload.origin === ownOrigin) return null;
    if (typeof payload.key !== "string") return null;
    return { kind: "preference", key: payload.key, value: payload.value === void 0 ? null : payload.value };
  }
  const store = STORE[type];
  if (store) return { kind: "store", type: store.type, payload: { ...payload, kind: store.kind, origin: "watcher" } };
  if (INDEX.has(type)) return { kind: "index", type, payload };
  if (PROJECT.has(type)) return { kind: "project", type, payload };
  if (OTHER.has(type)) return { kind: "other", type, payload };
  return null;
}
function nextBackoff(ms) {
  return Math.min(3e4, Math.max(1e3, ms * 2));
}

// src/panels/logLines.ts
var LOG_KEEP = 500;
function logTone(line) {
  if (line.includes("ERROR")) return "error";
  if (line.includes("WARN")) return "warn";
  if (line.includes("INFO")) return "info";
  return "plain";
}
function filterLogLines(lines, filter) {
  const needle = filter.trim().toLowerCase();
  if (!needle) return lines.slice();
  return lines.filter((l) => l.line.toLowerCase().includes(needle));
}
function appendLogLine(lines, line) {
  const next = lines.length >= LOG_KEEP ? lines.slice(lines.length - LOG_KEEP + 1) : lines.slice();
  next.push(line);
  return next;
}

// src/boot/themeCache.ts
var ROOT_BACKGROUND = "color-mix(in srgb, var(--theme-surface, #131313) var(--window-opacity-pct, 100%), transparent)";
function readThemeCache(text2) {
  const out = {};
  if (!text2) return out;
  let parsed;
  try {
    parsed = JSON.parse(text2);
  } catch {
    return out;
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return out;
  for (const [key, value] of Object.entries(parsed)) {
    if (key.startsWith("--") && typeof value === "string") out[key] = value;
  }
  return out;
}

// src/boot/gate.ts
var CORE_SIGNALS = ["fonts", "store", "graph"];
var GATE_CAP_MS = 8e3;
var CLEAN_FRAMES = 3;
var BootGate = class {
  constructor(clock, log = () => {
  }) {
    this.clock = clock;
    this.log = log;
  }
  clock;
  log;
  earned = /* @__PURE__ */ new Set();
  holds = /* @__PURE__ */ new Map();
  phase = "waking";
  opened = null;
  cleanFrames = 0;
  checking = false;
  changeCount = 0;
  capHandle = null;
  progressListeners = /* @__PURE__ */ new Set();
  openListeners = /* @__PURE__ */ new Set();
  /** Starts the cap timer; the gate opens at the latest after it. */
  start(capMs = GATE_CAP_MS) {
    if (this.capHandle !== null || this.opened) return;
    this.capHandle = this.clock.timeout(() => this.open(`cap ${capMs} ms`), capMs);
  }
  get isOpen() {
    return this.opened !== null;
  }
  get reason() {
    return this.opened;
  }
  get progress() {
    return { phase: this.phase, progress: this.earned.size / CORE_SIGNALS.length };
  }
  onProgress(listener) {
    this.progressListeners.add(listener);
    listener(this.progress);
    return () => this.progressListeners.delete(listener);
  }
  onOpen(listener) {
    if (this.opened) {
      listener(this.opened);
      return () => {
      };
    }
    this.openListeners.add(listener);
    return () => this.openListeners.delete(listener);
  }
  earn(signal, phase) {
    if (this.opened) return;
    this.earned.add(signal);
    if (phase) this.phase = phase;
    this.changed();
  }
  setPhase(phase) {
    if (this.opened) return;
    this.phase = phase;
    this.changed();
  }
  /** Takes a named hold; the returned function releases it once. */
  hold(name) {
    if (this.opened) return () => {
    };
    this.holds.set(name, (this.holds.get(name) ?? 0) + 1);
    this.changed();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      if (this.opened) return;
      const left = (this.holds.get(name) ?? 1) - 1;
      if (left > 0) this.holds.set(name, left);
      else this.holds.delete(name);
      this.changed();
    };
  }
  fail() {
    this.open("failure");
  }
  ready() {
    return CORE_SIGNALS.every((s) => this.earned.has(s)) && this.holds.size === 0;
  }
  changed() {
    for (const listener of this.progressListeners) listener(this.progress);
    this.changeCount += 1;
    this.cleanFrames = 0;
    if (!this.checking) {
      this.checking = true;
      this.clock.frame(() => this.check());
    }
  }
  check() {
    if (this.opened) return;
    if (!this.ready()) {
      this.checking = false;
      this.cleanFrames = 0;
      return;
    }
    const before = this.changeCount;
    this.cleanFrames += 1;
    if (this.cleanFrames >= CLEAN_FRAMES) {
      this.checking = false;
      this.open("ready");
      return;
    }
    this.clock.frame(() => {
      if (this.changeCount !== before) this.cleanFrames = 0;
      this.check();
    });
  }
  open(reason2) {
    if (this.opened) return;
    this.opened = reason2;
    if (this.capHandle !== null) this.clock.clearTimeout(this.capHandle);
    if (reason2 !== "ready") {
      const missing = CORE_SIGNALS.filter((s) => !this.earned.has(s));
      const holds = [...this.holds].map(([name, count]) => `hold:${name}\xD7${count}`);
      if (missing.length || holds.length) this.log(`boot gate opened (${reason2}) without ${[...missing, ...holds].join(", ")}`);
    }
    for (const listener of this.openListeners) listener(reason2);
    this.openListeners.clear();
  }
};

// src/services/chunkWriter.ts
var message = (error) => error instanceof Error ? error.message : String(error);
var ChunkWriter = class {
  constructor(append) {
    this.append = append;
  }
  append;
  chain = Promise.resolve();
  firstFailure = null;
  get failure() {
    return this.firstFailure;
  }
  /** Queues a chunk (its bytes may still be read); appends strictly after the previous one. */
  push(bytes) {
    this.chain = this.chain.then(async () => {
      if (this.firstFailure !== null) return;
      try {
        await this.append(typeof bytes === "function" ? await bytes() : bytes);
      } catch (error) {
        this.firstFailure = message(error);
      }
    });
  }
  /** Waits for the queued appends, then closes: kept only when every append went through. */
  async finish(close) {
    await this.chain;
    const keep = this.firstFailure === null;
    try {
      const closed = await close(keep);
      return keep ? { ok: true, closed } : { ok: false, error: this.firstFailure, file: closed.file };
    } catch (error) {
      return { ok: false, error: this.firstFailure ?? message(error) };
    }
  }
};

// src/services/recorderContainers.ts
var CONTAINERS = [
  { mime: "video/mp4;codecs=avc1.640028,mp4a.40.2", kind: "mp4", words: "H.264, AAC" },
  { mime: "video/mp4;codecs=avc1,mp4a.40.2", kind: "mp4", words: "H.264, AAC" },
  { mime: "video/mp4", kind: "mp4", words: "MP4" },
  { mime: "video/webm;codecs=vp9,opus", kind: "webm", words: "VP9, Opus" },
  { mime: "video/webm", kind: "webm", words: "WebM" }
];
function chooseContainer(isSupported) {
  return CONTAINERS.find((c2) => isSupported(c2.mime)) ?? null;
}

// src/theme/themeFile.ts
var THEME_FORMAT = "quorvane-theme";
var THEME_VERSION = 2;
var NOT_A_THEME = "That file isn't a valid theme";
var THEME_FILE_MAX_BYTES = 32 * 1024 * 1024;
function themeFileName(label) {
  const stem = label.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return `${stem || "theme"}.quorvane-theme.json`;
}
function themeCardName(label) {
  return themeFileName(label).replace(/\.quorvane-theme\.json$/, ".quorvane-card.png");
}
var nonEmpty = (o) => o !== void 0 && Object.keys(o).length > 0;
function exportTheme(state) {
  const file = {
    format: THEME_FORMAT,
    version: THEME_VERSION,
    label: state.label,
    vars: { ...state.presetVars, ...state.overrides },
    editorFont: state.editorFont,
    syntaxTheme: state.syntaxTheme,
    presence: state.presence || "sphere"
  };
  if (nonEmpty(state.uiEdits)) file.uiEdits = state.uiEdits;
  if (nonEmpty(state.partEdits)) file.partEdits = state.partEdits;
  if (nonEmpty(state.sections)) file.sections = state.sections;
  if (nonEmpty(state.sectionCss)) file.sectionCss = state.sectionCss;
  if (nonEmpty(state.backgrounds)) file.backgrounds = state.backgrounds;
  if (typeof state.windowOpacity === "number" && state.windowOpacity !== 1) file.windowOpacity = state.windowOpacity;
  return JSON.stringify(file, null, 2);
}
var isObj = (v) => !!v && typeof v === "object" && !Array.isArray(v);
var blank = (v) => typeof v !== "string" || v.trim() === "";
function stringGroups(v) {
  const out = {};
  if (!isObj(v)) return out;
  for (const [region, props] of Object.entries(v)) {
    if (!isObj(props)) continue;
    const kept = {};
    for (const [k, value] of Object.entries(props)) if (typeof value === "string") kept[k] = value;
    if (Object.keys(kept).length) out[region] = kept;
  }
  return out;
}
var finite = (v) => typeof v === "number" && Number.isFinite(v);
function layers(v) {
  const out = {};
  if (!isObj(v)) return out;
  for (const [region, section] of Object.entries(v)) {
    const list = isObj(section) && Array.isArray(section.layers) ? section.layers : [];
    const kept = list.filter(
      (l) => isObj(l) && typeof l.id === "string" && l.kind === "image" && typeof l.src === "string" && l.src !== "" && finite(l.x) && finite(l.y) && finite(l.scale) && finite(l.rotation) && finite(l.opacity) && finite(l.z)
    );
    if (kept.length) out[region] = { layers: kept.map((l) => ({ id: l.id, kind: "image", src: l.src, x: l.x, y: l.y, scale: l.scale, rotation: l.rotation, opacity: l.opacity, z: l.z })) };
  }
  return out;
}
var BACKGROUND_REF = /^plugin:([^/]+)\/(.+)$/;
function importTheme(text2) {
  if (new TextEncoder().encode(text2).length > THEME_FILE_MAX_BYTES) return { error: NOT_A_THEME };
  let parsed;
  try {
    parsed = JSON.parse(text2);
  } catch {
    return { error: NOT_A_THEME };
  }
  if (!isObj(parsed) || !isObj(parsed.vars)) return { error: NOT_A_THEME };
  const vars = {};
  for (const [k, v] of Object.entries(parsed.vars)) if (k.startsWith("--") && typeof v === "string") vars[k] = v;
  if (!("--theme-bg" in vars)) return { error: NOT_A_THEME };
  const label = typeof parsed.label === "string" && parsed.label.trim() ? parsed.label.trim() : "Imported theme";
  const version = typeof parsed.version === "number" && parsed.version >= 1 ? parsed.version : 1;
  const theme = { label, vars };
  if (version < 2) return { theme };
  if (!blank(parsed.editorFont)) theme.editorFont = parsed.editorFont;
  if (!blank(parsed.syntaxTheme)) theme.syntaxTheme = parsed.syntaxTheme;
  if (!blank(parsed.presence)) theme.presence = parsed.presence;
  const uiEdits = stringGroups(parsed.uiEdits);
  if (nonEmpty(uiEdits)) theme.uiEdits = uiEdits;
  const partEdits = stringGroups(parsed.partEdits);
  if (nonEmpty(partEdits)) theme.partEdits = partEdits;
  const sections = layers(parsed.sections);
  if (nonEmpty(sections)) theme.sections = sections;
  if (isObj(parsed.sectionCss)) {
    const css = {};
    for (const [region, sheet] of Object.entries(parsed.sectionCss)) if (!blank(sheet)) css[region] = sheet;
    if (nonEmpty(css)) theme.sectionCss = css;
  }
  if (isObj(parsed.backgrounds)) {
    const bg = {};
    for (const [region, ref] of Object.entries(parsed.backgrounds)) if (typeof ref === "string" && BACKGROUND_REF.test(ref)) bg[region] = ref;
    if (nonEmpty(bg)) theme.backgrounds = bg;
  }
  if (finite(parsed.windowOpacity)) theme.windowOpacity = Math.min(1, Math.max(0.3, parsed.windowOpacity));
  return { theme };
}

// src/theme/themeEdits.ts
var SYNTAX_COLOURS = ["keyword", "string", "number", "comment", "function", "type", "property", "punctuation", "variable"];
var FONT_VARS = {
  ui: "--font-ui",
  interface: "--font-ui",
  code: "--font-mono",
  editor: "--font-mono",
  mono: "--font-mono"
};
var UNSAFE = /[;{}<>\\]|url\s*\(|expression\s*\(/i;
var obj = (v) => v && typeof v === "object" && !Array.isArray(v) ? v : {};
function syntaxVar(key) {
  const name = key.startsWith("--code-") ? key.slice("--code-".length) : key;
  return SYNTAX_COLOURS.includes(name) ? `--code-${name}` : null;
}
function themeEdits(input) {
  const vars = {};
  const fix = [];
  const value = (where, v, max) => {
    if (typeof v !== "string" || !v.trim() || v.length > max || UNSAFE.test(v)) {
      fix.push(`${where}: a plain CSS value of at most ${max} characters, not ${JSON.stringify(v)}`);
      return null;
    }
    return v.trim();
  };
  for (const [k, v] of Object.entries(obj(input.colors))) {
    if (!k.startsWith("--")) {
      fix.push(`colors keys are CSS variables (--name); got "${k}"`);
      continue;
    }
    const c2 = value(k, v, 100);
    if (c2 !== null) vars[k] = c2;
  }
  for (const [k, v] of Object.entries(obj(input.syntax))) {
    const name = syntaxVar(k);
    if (!name) {
      fix.push(`syntax keys are the code colours ${SYNTAX_COLOURS.join(", ")}; got "${k}"`);
      continue;
    }
    const c2 = value(`syntax.${k}`, v, 100);
    if (c2 !== null) vars[name] = c2;
  }
  for (const [k, v] of Object.entries(obj(input.fonts))) {
    const name = FONT_VARS[k];
    if (!name) {
      fix.push(`fonts keys are ui and code; got "${k}"`);
      continue;
    }
    const f = value(`fonts.${k}`, v, 200);
    if (f !== null) vars[name] = f;
  }
  return { vars, fix };
}

// src/tasks/schedule.ts
var DAY_SHORT = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
function parseTime(text2) {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text2.trim());
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h <= 23 && min <= 59 ? [h, min] : null;
}
var two2 = (n) => String(n).padStart(2, "0");
var formatTime = (h, m) => `${two2(h)}:${two2(m)}`;
function scheduleToCron(choice) {
  switch (choice.kind) {
    case "on-demand":
      return { expr: null };
    case "interval": {
      const n = Math.trunc(Number(choice.every));
      if (choice.unit === "hours") {
        if (!(n >= 1 && n <= 23)) return { error: "Hours must be 1\u201323." };
        return { expr: n === 1 ? "0 * * * *" : `0 */${n} * * *` };
      }
      if (!(n >= 1 && n <= 59)) return { error: "Minutes must be 1\u201359." };
      return { expr: n === 1 ? "* * * * *" : `*/${n} * * * *` };
    }
    case "daily": {
      const t = parseTime(choice.time ?? "");
      if (!t) return { error: "Pick a time." };
      return { expr: `${t[1]} ${t[0]} * * *` };
    }
    case "weekly": {
      const t = parseTime(choice.time ?? "");
      if (!t) return { error: "Pick a time." };
      const days = [...new Set((choice.days ?? []).map((d) => d === 7 ? 0 : d).filter((d) => Number.isInteger(d) && d >= 0 && d <= 6))].sort((a, b) => a - b);
      if (!days.length) return { error: "Pick at least one day." };
      if (days.length === 7) return { expr: `${t[1]} ${t[0]} * * *` };
      return { expr: `${t[1]} ${t[0]} * * ${days.join(",")}` };
    }
    case "custom": {
      const text2 = (choice.cron ?? "").trim();
      if (!text2) return { error: "Enter a cron expression (or pick On-demand)." };
      if (text2.split(/\s+/).length !== 5) return { error: "Cron needs 5 fields (minute hour day month weekday)." };
      return { expr: text2 };
    }
  }
}
var plain = (field, max) => {
  if (!/^\d{1,2}$/.test(field)) return null;
  const n = Number(field);
  return n <= max ? n : null;
};
var everyN = (field) => {
  const m = /^\*\/(\d+)$/.exec(field);
  return m ? Number(m[1]) : null;
};
function weekdays(field) {
  const days = /* @__PURE__ */ new Set();
  for (const part of field.split(",")) {
    const range = /^(\d)(?:-(\d))?$/.exec(part);
    if (!range) return null;
    const a = Number(range[1]);
    const b = range[2] === void 0 ? a : Number(range[2]);
    if (a > 7 || b > 7 || b < a) return null;
    for (let d = a; d <= b; d++) days.add(d === 7 ? 0 : d);
  }
  return [...days].sort((x, y) => x - y);
}
function cronToSchedule(expr) {
  const text2 = (expr ?? "").trim();
  if (!text2) return { kind: "on-demand" };
  const f = text2.split(/\s+/);
  const custom = { kind: "custom", cron: text2 };
  if (f.length !== 5) return custom;
  const [min, hour, dom, month, dow] = f;
  if (dom !== "*" || month !== "*") return custom;
  const m = plain(min, 59);
  const h = plain(hour, 23);
  if (dow === "*") {
    if (min === "*" && hour === "*") return { kind: "interval", every: 1, unit: "minutes" };
    const n = everyN(min);
    if (n !== null && hour === "*" && n >= 1 && n <= 59) return { kind: "interval", every: n, unit: "minutes" };
    if (m === 0 && hour === "*") return { kind: "interval", every: 1, unit: "hours" };
    const hn = everyN(hour);
    if (m === 0 && hn !== null && hn >= 1 && hn <= 23) return { kind: "interval", every: hn, unit: "hours" };
    if (m !== null && h !== null) return { kind: "daily", time: formatTime(h, m) };
    return custom;
  }
  const days = weekdays(dow);
  if (days && m !== null && h !== null) {
    if (days.length === 7) return { kind: "daily", time: formatTime(h, m) };
    return { kind: "weekly", time: formatTime(h, m), days };
  }
  return custom;
}
function joinDays(days) {
  const names = days.map((d) => DAY_SHORT[d]);
  return names.length > 1 ? `${names.slice(0, -1).join(", ")} & ${names[names.length - 1]}` : names[0] ?? "";
}
function cronToWords(expr) {
  const f = (expr ?? "").trim().split(/\s+/);
  if (f.length !== 5) return null;
  const [min, hour, dom, month, dow] = f;
  if (month !== "*") return null;
  const m = plain(min, 59);
  const h = plain(hour, 23);
  if (dow !== "*") {
    if (dom !== "*" || m === null || h === null) return null;
    const days = weekdays(dow);
    if (!days) return null;
    const time = formatTime(h, m);
    if (days.length === 7) return `Daily at ${time}`;
    if (days.join(",") === "1,2,3,4,5") return `Every weekday at ${time}`;
    if (days.join(",") === "0,6") return `Weekends at ${time}`;
    return `Every ${joinDays(days)} at ${time}`;
  }
  if (dom !== "*") {
    const d = plain(dom, 31);
    if (d === null || d < 1 || m === null || h === null) return null;
    return `Monthly on day ${d} at ${formatTime(h, m)}`;
  }
  if (min === "*" && hour === "*") return "Every minute";
  const n = everyN(min);
  if (n !== null && hour === "*") return n === 1 ? "Every minute" : `Every ${n} minutes`;
  if (m !== null && hour === "*") return m === 0 ? "Every hour" : `Every hour at :${two2(m)}`;
  const hn = everyN(hour);
  if (m === 0 && hn !== null) return hn === 1 ? "Every hour" : `Every ${hn} hours`;
  if (m !== null && h !== null) return `Daily at ${formatTime(h, m)}`;
  return null;
}

// src/tasks/form.ts
var PERMISSIONS = [
  { id: "default", label: "Safe", description: "Gated tools are denied; nobody approves a headless run." },
  { id: "acceptEdits", label: "Accept edits", description: "File edits and web reads approved; shell commands still gated." },
  { id: "bypassPermissions", label: "Full autonomy", description: "Everything approved." }
];
var CHANNEL_NAME_MAX = 64;
var obj2 = (v) => v && typeof v === "object" && !Array.isArray(v) ? v : {};
var str = (v) => typeof v === "string" ? v : "";
function emptyForm(project) {
  return {
    name: "",
    kind: "shell",
    command: "",
    prompt: "",
    model: null,
    flowId: null,
    flowInput: "",
    permission: "acceptEdits",
    trigger: "time",
    events: [],
    followTask: null,
    followOn: "end",
    schedule: { kind: "on-demand" },
    zone: "local",
    workdir: "",
    dataDir: "",
    timeout: "600",
    overlap: "skip",
    env: "",
    memory: "none",
    memoryAgent: null,
    resultMode: "text",
    shape: "",
    project,
    requiresProjectLoaded: false,
    channel: "own",
    channelName: "",
    sharedChannel: null
  };
}
function formFromDocument(doc) {
  const payload = obj2(doc.payload);
  const execution = obj2(doc.execution);
  const scope = obj2(doc.scope);
  const result = obj2(doc.result);
  const channel2 = obj2(doc.channel);
  const triggers = Array.isArray(doc.triggers) ? doc.triggers.map(obj2) : [];
  const taskTrigger = triggers.find((t) => t.type === "task" && typeof t.task === "string" && t.task);
  const events = triggers.filter((t) => t.type === "event" && typeof t.topic === "string" && t.topic).map((t) => t.topic);
  const cron = triggers.find((t) => t.type === "cron");
  const kind = doc.kind === "agent" || doc.kind === "agent_flow" ? doc.kind : "shell";
  const env = Object.entries(obj2(execution.env)).map(([k, v]) => `${k}=${String(v)}`).join("\n");
  const permission = payload.permission === "default" || payload.permission === "bypassPermissions" ? payload.permission : "acceptEdits";
  return {
    ...emptyForm(typeof scope.project === "string" ? scope.project : null),
    name: str(doc.name),
    kind,
    command: kind === "shell" ? str(payload.cmd) : "",
    prompt: kind === "agent" ? str(payload.prompt) : "",
    model: kind === "agent" && typeof payload.model === "string" ? payload.model : null,
    flowId: kind === "agent_flow" && typeof payload.flowId === "string" ? payload.flowId : null,
    flowInput: kind === "agent_flow" ? typeof payload.input === "string" ? payload.input : payload.input !== void 0 ? JSON.stringify(payload.input) : "" : "",
    permission,
    trigger: taskTrigger ? "task" : events.length ? "events" : "time",
    events,
    followTask: taskTrigger ? taskTrigger.task : null,
    followOn: taskTrigger?.on === "start" ? "start" : "end",
    schedule: cronToSchedule(cron ? str(cron.expr) : null),
    zone: cron && str(cron.tz).toLowerCase() === "utc" ? "utc" : "local",
    workdir: str(execution.workdir),
    dataDir: str(execution.data_dir),
    timeout: typeof execution.timeout_secs === "number" ? String(execution.timeout_secs) : "",
    overlap: typeof execution.overlap === "string" ? execution.overlap : "skip",
    env,
    memory: typeof payload.memory_agent === "string" && payload.memory_agent ? "existing" : "none",
    memoryAgent: typeof payload.memory_agent === "string" && payload.memory_agent ? payload.memory_agent : null,
    resultMode: result.mode === "data" ? "data" : "text",
    shape: result.shape !== void 0 && result.shape !== null ? JSON.stringify(result.shape, null, 2) : "",
    requiresProjectLoaded: scope.requires_project_loaded === true,
    channel: typeof channel2.shared === "string" && channel2.shared ? "shared" : "own",
    sharedChannel: typeof channel2.shared === "string" && channel2.shared ? channel2.shared : null
  };
}
var NEEDS_FULL = /* @__PURE__ */ new Set(["run_command", "delete"]);
var NEEDS_EDITS = /* @__PURE__ */ new Set(["create_file", "create_files", "edit_file", "create_dirs", "move_path", "copy_path"]);
var RANK = { default: 0, acceptEdits: 1, bypassPermissions: 2 };
var labelOf = (p) => PERMISSIONS.find((x) => x.id === p).label;
function flowPermission(tools) {
  if (tools.some((t) => NEEDS_FULL.has(t))) return "bypassPermissions";
  if (tools.some((t) => NEEDS_EDITS.has(t))) return "acceptEdits";
  return "default";
}
function check(form, ctx) {
  const name = form.name.trim();
  if (!name) return { error: "Give the task a name." };
  if (ctx.isNew && !/^[A-Za-z0-9._-]+$/.test(name)) return { error: "Name can use letters, digits, dots, dashes and underscores." };
  if (form.kind === "shell" && !form.command.trim()) return { error: "The task needs a command to run." };
  if (form.kind === "agent") {
    if (!form.prompt.trim()) return { error: "The task needs a prompt." };
    if (!form.model) return { error: "Pick a model for the agent." };
  }
  if (form.kind === "agent_flow" && !form.flowId) return { error: "Pick a flow to run." };
  if (form.kind === "agent" && form.memory === "existing" && !form.memoryAgent) return { error: "Pick the agent whose memory this task wears." };
  if (form.kind !== "shell") {
    if (form.channel === "new") {
      const channelName = form.channelName.trim();
      if (!channelName) return { error: "Name the new shared channel." };
      if (channelName.length > CHANNEL_NAME_MAX) return { error: `A channel name is at most ${CHANNEL_NAME_MAX} characters.` };
    }
    if (form.channel === "shared" && !form.sharedChannel) return { error: "Pick the shared channel this task writes in." };
  }
  const tools = form.kind === "agent_flow" ? [...new Set(ctx.flowTools ?? [])] : [];
  if (tools.length) {
    if (!form.workdir.trim()) return { error: `This flow's agents use tools (${tools.join(", ")}) \u2014 set a working directory for them to run in.` };
    const needed = flowPermission(tools);
    if (RANK[form.permission] < RANK[needed]) {
      const gated = tools.filter((t) => needed === "bypassPermissions" ? NEEDS_FULL.has(t) : NEEDS_EDITS.has(t));
      return { error: `This flow uses ${gated.join(", ")}, which "${labelOf(form.permission)}" doesn't allow \u2014 raise permissions to "${labelOf(needed)}".` };
    }
  }
  let triggers = [];
  if (form.trigger === "task") {
    if (!form.followTask) return { error: "Pick the task this one follows." };
    const self = ctx.id ?? (ctx.isNew ? name : null);
    if (form.followTask === self) return { error: "A task cannot follow its own runs." };
    triggers = [{ type: "task", task: form.followTask, on: form.followOn }];
  } else if (form.trigger === "events") {
    if (!form.events.length) return { error: "Pick at least one event to fire on." };
    triggers = form.events.map((topic) => ({ type: "event", topic }));
  } else {
    const cron = scheduleToCron(form.schedule);
    if ("error" in cron) return { error: cron.error };
    if (cron.expr !== null) triggers = [{ type: "cron", expr: cron.expr, ...form.zone === "utc" ? { tz: "utc" } : {} }];
  }
  const env = {};
  for (const line of form.env.split("\n")) {
    if (!line.trim()) continue;
    const at = line.indexOf("=");
    if (at < 1) return { error: `env line "${line}" is not KEY=VALUE` };
    env[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  let shape = void 0;
  if (form.kind !== "shell" && form.resultMode === "data" && form.shape.trim()) {
    try {
      shape = JSON.parse(form.shape);
    } catch (error) {
      return { error: `The result shape is not valid JSON: ${error instanceof Error ? error.message : String(error)}` };
    }
    if (!shape || typeof shape !== "object" || Array.isArray(shape)) return { error: 'The result shape must be a JSON object, like { "total": 0 }.' };
    if (Object.keys(shape).length === 0) return { error: "The result shape is empty \u2014 give it the keys a run should return, or leave it blank." };
  }
  const typed = Math.trunc(Number(form.timeout));
  return { triggers, env, shape, timeout: Number.isFinite(typed) && typed > 0 ? typed : null };
}
function checkTaskForm(form, ctx) {
  const r = check(form, ctx);
  return "error" in r ? r.error : null;
}
var OWNED = ["schema_version", "id", "name", "kind", "payload", "execution", "scope", "triggers", "enabled", "origin", "result", "channel"];
function taskDocument(form, stored, ctx = { isNew: stored === null }) {
  const r = check(form, { ...ctx, id: ctx.id ?? (stored ? str(stored.id) : null) });
  if ("error" in r) throw new Error(r.error);
  const old = stored ?? {};
  const doc = {};
  for (const [k, v] of Object.entries(old)) if (!OWNED.includes(k)) doc[k] = v;
  const name = form.name.trim();
  const oldPayload = obj2(old.payload);
  let payload;
  if (form.kind === "agent") {
    payload = { prompt: form.prompt.trim(), model: form.model, permission: form.permission, ...form.memory === "existing" && form.memoryAgent ? { memory_agent: form.memoryAgent } : {} };
  } else if (form.kind === "agent_flow") {
    const usesTools = (ctx.flowTools ?? []).length > 0;
    payload = { flowId: form.flowId, ...form.flowInput.trim() ? { input: form.flowInput } : {}, ...usesTools || oldPayload.permission !== void 0 ? { permission: form.permission } : {} };
  } else {
    payload = { cmd: form.command.trim() };
  }
  const oldExecution = obj2(old.execution);
  const device = oldExecution.device;
  const execution = {
    ...device !== void 0 && device !== null ? { device } : {},
    ...form.workdir.trim() ? { workdir: form.workdir } : {},
    ...form.dataDir.trim() ? { data_dir: form.dataDir } : {},
    env: r.env,
    ...r.timeout !== null ? { timeout_secs: r.timeout } : {},
    overlap: form.overlap
  };
  Object.assign(doc, {
    schema_version: typeof old.schema_version === "number" ? old.schema_version : 1,
    id: typeof old.id === "string" && old.id ? old.id : name,
    name: typeof old.name === "string" && old.name && stored ? form.name.trim() || old.name : name,
    kind: form.kind,
    payload,
    execution,
    scope: form.project ? { project: form.project, requires_project_loaded: form.requiresProjectLoaded } : {},
    triggers: r.triggers,
    enabled: typeof old.enabled === "boolean" ? old.enabled : true,
    origin: old.origin !== void 0 ? old.origin : { created_by: "studio", created_at: ctx.now ?? (/* @__PURE__ */ new Date()).toISOString() }
  });
  if (form.kind !== "shell" && form.resultMode === "data") doc.result = { mode: "data", ...r.shape !== void 0 ? { shape: r.shape } : {} };
  if (form.kind !== "shell" && form.channel === "shared" && form.sharedChannel) doc.channel = { shared: form.sharedChannel };
  return doc;
}

// src/agent/stream.ts
var KNOWN_KEYS = /* @__PURE__ */ new Set([
  "reasoning:stream_start",
  "reasoning:delta",
  "reasoning:stream_end",
  "message:stream_start",
  "message:delta",
  "message:stream_end",
  "done",
  "token_tick",
  "agents_tick",
  "agent_step",
  "usage",
  "run_start",
  "run_end",
  "run_complete",
  "run_notice",
  "rate_limit",
  "permission_request",
  "client_tool_call",
  "tool:tool_open",
  "tool:tool_delta",
  "tool:tool_abort",
  "tool:tool_start",
  "tool:tool_result",
  "generation_heartbeat",
  "tool_progress",
  "prompt_suggestion",
  "steer_taken",
  "error"
]);
var isString = (v) => typeof v === "string";
var isNumber = (v) => typeof v === "number" && Number.isFinite(v);
var present = (v) => v !== void 0 && v !== null;
var REQUIRED = {
  "reasoning:delta": [["content", isString]],
  "message:delta": [["content", isString]],
  done: [["model", present]],
  token_tick: [["output_tokens", isNumber]],
  agents_tick: [["agents_active", isNumber]],
  agent_step: [
    ["agent_id", present],
    ["step", present]
  ],
  run_start: [["run_id", present]],
  run_notice: [
    ["title", present],
    ["text", present]
  ],
  permission_request: [
    ["channel", present],
    ["request_id", present],
    ["name", present],
    ["permission_class", present]
  ],
  client_tool_call: [
    ["name", isString],
    ["call_id", present]
  ],
  "tool:tool_open": [["tool_id", present]],
  "tool:tool_delta": [
    ["tool_id", present],
    ["content", isString]
  ],
  "tool:tool_abort": [["tool_id", present]],
  "tool:tool_start": [
    ["tool_id", present],
    ["name", present]
  ],
  "tool:tool_result": [["tool_id", present]],
  generation_heartbeat: [["elapsed_ms", isNumber]],
  tool_progress: [
    ["tool_id", present],
    ["elapsed_ms", isNumber]
  ],
  prompt_suggestion: [["suggestion", (v) => isString(v) && v.trim() !== ""]],
  steer_taken: [["steer_id", present]]
};
function routeKey(event) {
  if (!event || typeof event !== "object" || Array.isArray(event)) return null;
  const e = event;
  let key;
  if (e.type === "run_start") key = "run_start";
  else if (e.type === "run_end") key = "run_end";
  else if (e.event === "error" || e.type === "Error") key = "error";
  else if (isString(e.event) && KNOWN_KEYS.has(e.event)) key = e.event;
  else key = `${String(e.stream_type)}:${String(e.event)}`;
  if (!KNOWN_KEYS.has(key)) return null;
  for (const [field, ok] of REQUIRED[key] ?? []) if (!ok(e[field])) return null;
  return key;
}
var TurnStreamReader = class {
  constructor(onEvent, onBadLine = () => {
  }) {
    this.onEvent = onEvent;
    this.onBadLine = onBadLine;
  }
  onEvent;
  onBadLine;
  rest = "";
  push(text2) {
    this.rest += text2;
    let at;
    while ((at = this.rest.indexOf("\n")) >= 0) {
      const line = this.rest.slice(0, at);
      this.rest = this.rest.slice(at + 1);
      this.line(line);
    }
  }
  end() {
    const last = this.rest;
    this.rest = "";
    if (last) this.line(last);
  }
  line(raw) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    if (!line.startsWith("data: ")) return;
    const payload = line.slice(6).trim();
    let event;
    try {
      event = JSON.parse(payload);
    } catch {
      this.onBadLine(payload);
      return;
    }
    if (event && typeof event === "object" && !Array.isArray(event)) this.onEvent(event);
    else this.onBadLine(payload);
  }
};
function parseTurnStream(text2) {
  const events = [];
  const reader = new TurnStreamReader((e) => events.push(e));
  reader.push(text2);
  reader.end();
  return events;
}

// src/agent/subAgents.ts
var FLUSH_MS = 400;
var QUEUED_STEPS = /* @__PURE__ */ new Set(["tool", "tool_end", "text", "permission"]);
var enc = encodeURIComponent;
var SubAgentRecorder = class {
  constructor(conversationId, provider, post, log, newId = () => crypto.randomUUID()) {
    this.conversationId = conversationId;
    this.provider = provider;
    this.post = post;
    this.log = log;
    this.newId = newId;
  }
  conversationId;
  provider;
  post;
  log;
  newId;
  task = null;
  handle(key, event) {
    if (key === "run_start") {
      this.closeTask();
      this.task = { id: this.newId(), agents: /* @__PURE__ */ new Map() };
    } else if (key === "run_end" || key === "run_complete") {
      this.closeTask();
    } else if (key === "agent_step") {
      this.step(event);
    }
  }
  /** Closes the open task once its agents' writes are done; a task without agents is not written. */
  closeTask() {
    const task = this.task;
    this.task = null;
    if (!task || task.agents.size === 0) return Promise.resolve();
    const agents = [...task.agents.values()];
    for (const a of agents) this.flush(a);
    return Promise.all(agents.map((a) => a.chain)).then(async () => {
      const tokens = agents.reduce((n, a) => n + a.tokens, 0);
      try {
        await this.post(`/api/agents/tasks/${enc(task.id)}/close`, { status: "done", tokens, ended_at_ms: Date.now() });
      } catch (error) {
        this.log(`closing the task failed for ${task.id}: ${reason(error)}`);
      }
    });
  }
  step(event) {
    if (!this.task) this.task = { id: this.newId(), agents: /* @__PURE__ */ new Map() };
    const task = this.task;
    const id = String(event.agent_id);
    const step = String(event.step);
    let agent = task.agents.get(id);
    if (!agent) {
      agent = { id, chain: Promise.resolve(), dead: false, queue: [], timer: null, tokens: 0 };
      task.agents.set(id, agent);
      const body = {
        spawn_id: id,
        task: { task_id: task.id, origin: this.provider },
        conversation_id: this.conversationId,
        agent_type: typeof event.agent_type === "string" ? event.agent_type : "agent",
        label: typeof event.task === "string" ? event.task : "",
        brief: typeof event.brief === "string" ? event.brief : "",
        source: this.provider,
        started_at_ms: Date.now()
      };
      this.write(agent, "opening the record", () => this.post("/api/agents/spawns", body), true);
    }
    if (typeof event.tokens === "number" && Number.isFinite(event.tokens)) agent.tokens = Math.max(agent.tokens, event.tokens);
    if (QUEUED_STEPS.has(step)) {
      agent.queue.push({ event_type: step, tool_id: event.tool_id ?? null, timestamp_ms: Date.now(), payload: event });
      const a = agent;
      if (!agent.timer) agent.timer = setTimeout(() => this.flush(a), FLUSH_MS);
    } else if (step === "end") {
      this.flush(agent);
      const body = {
        status: event.is_error === true ? "failed" : "done",
        report: typeof event.text === "string" ? event.text : "",
        tokens: agent.tokens,
        ended_at_ms: Date.now()
      };
      this.write(agent, "closing the record", () => this.post(`/api/agents/spawns/${enc(id)}/close`, body), false);
    }
  }
  flush(agent) {
    if (agent.timer) clearTimeout(agent.timer);
    agent.timer = null;
    if (!agent.queue.length) return;
    const events = agent.queue.splice(0);
    this.write(agent, "appending steps", () => this.post(`/api/agents/spawns/${enc(agent.id)}/events`, { events }), false);
  }
  write(agent, what, run, opening) {
    agent.chain = agent.chain.then(async () => {
      if (agent.dead) return;
      try {
        await run();
      } catch {
        agent.dead = true;
        agent.queue = [];
        this.log(opening ? `${what} failed for ${agent.id}; nothing of it is recorded` : `${what} failed for ${agent.id}; its trail stops here`);
      }
    });
  }
};
function reason(error) {
  return error instanceof Error ? error.message : String(error);
}

// src/agent/choice.ts
var isRunner = (provider) => provider === "claude_code" || provider.startsWith("acp:");
function modelRefusal(choice, state) {
  if (!choice) return "Select Model \u2014 no model is picked, so this turn was not sent.";
  if (state.list.some((m) => m.provider === choice.provider && m.id === choice.id)) return null;
  if (state.status === "loading" || state.status === "idle") return `"${choice.id}" is still loading \u2014 try again in a moment. This turn was not sent.`;
  return `Select Model \u2014 "${choice.id}" is not in the model list right now, so this turn was not sent.`;
}

// src/terminal/commandText.ts
function execCommand(request) {
  const args = Array.isArray(request.args) ? request.args.map(String) : [];
  if (args.length === 0 && request.command.trim() !== "") return { command: "bash", args: ["-lc", request.command] };
  return { command: request.command, args };
}
var ESCAPES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?|\x1b[PX^_][^\x1b]*(?:\x1b\\)?|\x1b[@-Z\\-_]|\x1b[ -/][@-~]|\x9b[0-?]*[ -/]*[@-~]|\x07/g;
function stripTerminal(text2) {
  return text2.replace(ESCAPES, "");
}
var KEEP_BYTES = 64 * 1024;
var OutputKeeper = class {
  chunks = [];
  size = 0;
  truncated = false;
  add(bytes) {
    const room = KEEP_BYTES - this.size;
    if (room <= 0) {
      if (bytes.length) this.truncated = true;
      return;
    }
    const part = bytes.length > room ? bytes.subarray(0, room) : bytes;
    if (part.length < bytes.length) this.truncated = true;
    this.chunks.push(part.slice());
    this.size += part.length;
  }
  text() {
    const all = new Uint8Array(this.size);
    let at = 0;
    for (const c2 of this.chunks) {
      all.set(c2, at);
      at += c2.length;
    }
    return stripTerminal(new TextDecoder().decode(all));
  }
};
var MESSAGE_TAIL = 8e3;
function outputBlock(output, truncated) {
  let text2 = (output ?? "").trim();
  let cut4 = truncated === true;
  if (text2.length > MESSAGE_TAIL) {
    text2 = text2.slice(-MESSAGE_TAIL);
    cut4 = true;
  }
  if (!text2) text2 = "(no output)";
  return cut4 ? `${text2}
\u2026(output truncated)` : text2;
}
function backgroundMessage(job) {
  const line = [job.command, ...job.args ?? []].join(" ");
  const head = `[Background job ${job.id}] \`${line}\``;
  if (job.state === "failed") return `${head} failed to run: ${job.reason ?? "unknown error"}`;
  const ms = Math.round(job.ms ?? 0);
  if (job.state === "running") return `${head} is up and still running (no exit yet, ${ms}ms in). Output so far:

${outputBlock(job.output, job.truncated)}`;
  const how = job.timedOut ? "timed out" : job.killed ? "was stopped" : `exited with code ${job.code ?? "unknown"}`;
  return `${head} finished \u2014 ${how} (${ms}ms):

${outputBlock(job.output, job.truncated)}`;
}
var PAUSE_AT = 512 * 1024;
var RESUME_AT = 128 * 1024;
var DrawBacklog = class {
  constructor(send) {
    this.send = send;
  }
  send;
  pending = 0;
  paused = false;
  handed(bytes) {
    this.pending += bytes;
    if (!this.paused && this.pending >= PAUSE_AT) {
      this.paused = true;
      this.send("pause");
    }
  }
  drawn(bytes) {
    this.pending = Math.max(0, this.pending - bytes);
    if (this.paused && this.pending <= RESUME_AT) {
      this.paused = false;
      this.send("resume");
    }
  }
  get backlog() {
    return this.pending;
  }
};
var ACTIVITY_WINDOW_MS = 16e3;
var ACTIVITY_WARMUP_MS = 700;
var ACTIVITY_FLOOR = Math.log(2048);
var ActivityMeter = class {
  constructor(openedAt) {
    this.openedAt = openedAt;
  }
  openedAt;
  samples = [];
  add(at, bytes) {
    if (at - this.openedAt < ACTIVITY_WARMUP_MS) return;
    this.samples.push({ at, bytes });
  }
  /** Bytes per second over the last 16 seconds. */
  rate(now) {
    this.samples = this.samples.filter((s) => now - s.at <= ACTIVITY_WINDOW_MS);
    const total = this.samples.reduce((n, s) => n + s.bytes, 0);
    return total / (ACTIVITY_WINDOW_MS / 1e3);
  }
};
function activityLevel(rate, peak) {
  if (rate <= 0) return 0;
  const top = Math.max(ACTIVITY_FLOOR, Math.log1p(peak));
  return Math.min(1, Math.log1p(rate) / top);
}

// src/composer/document.ts
var DRAWN_KINDS = ["text_output", "events_output", "chat_output", "image_input", "message_trigger", "parallel_pipeline", "group", "flow"];
var DEFAULT_SIZES = {
  group: { width: 420, height: 280 },
  flow: { width: 420, height: 280 },
  text_output: { width: 256, height: 240 },
  chat_output: { width: 384, height: 340 }
};
var AGENT_CONFIG_KEYS = [
  "systemPrompt",
  "provider",
  "modelId",
  "maxSteps",
  "temperature",
  "canStopFeedback",
  "reasoningFormat",
  "deltaType",
  "tools",
  "memoryAgent",
  "conversationMemory"
];
function flowId(name) {
  const id = String(name ?? "").toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-+|-+$/g, "");
  return id || "untitled-flow";
}
function kindOf(node) {
  return node.data?.kind ?? node.type ?? "agent";
}
function isObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
function componentFor(palette, node) {
  const all = palette.flatMap((g) => g.components);
  const kind = kindOf(node);
  if (node.data?.toolId) {
    const tool = all.find((c2) => c2.toolId === node.data.toolId);
    if (tool) return tool;
  }
  return all.find((c2) => c2.nodeType === kind && c2.name === node.data?.label) ?? all.find((c2) => c2.nodeType === kind);
}
function present2(value) {
  return value !== void 0 && value !== null;
}
function canvasToDocument({ name, nodes, edges, palette }) {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const flowNodes = nodes.map((node) => {
    const kind = kindOf(node);
    const props = node.data?.props ?? {};
    const data = {
      name: typeof props.name === "string" && props.name ? props.name : node.data?.label ?? node.id,
      description: typeof props.description === "string" ? props.description : ""
    };
    if (kind === "agent") {
      const config = {};
      for (const key of AGENT_CONFIG_KEYS) {
        if (!present2(props[key])) continue;
        if (key === "memoryAgent" && props[key] === "new") continue;
        config[key] = props[key];
      }
      data.agentConfig = config;
    }
    if (kind === "feedback_loop" && present2(props.maxIterations)) data.maxIterations = props.maxIterations;
    const reads = edges.filter((e) => e.target === node.id && byId.get(e.source) && kindOf(byId.get(e.source)) === "image_input").map((e) => e.source);
    if (reads.length) data.reads = [...new Set(reads)];
    if (node.data?.parentPipeline) data.parentPipeline = node.data.parentPipeline;
    if (node.data?.toolId) data.toolId = node.data.toolId;
    const component = componentFor(palette, node);
    const payload = {};
    if (component) {
      for (const p of component.properties) if (present2(props[p.key])) payload[p.key] = props[p.key];
    } else {
      Object.assign(payload, props);
    }
    if (Object.keys(payload).length) data.payload = payload;
    const out = { id: node.id, type: kind, position: { x: node.position.x, y: node.position.y }, data };
    if (node.parentId) out.parentId = node.parentId;
    const { width, height } = node;
    if (present2(width) || present2(height)) {
      const style = {};
      if (present2(width)) style.width = width;
      if (present2(height)) style.height = height;
      out.style = style;
    }
    return out;
  });
  const flowEdges = edges.map((edge) => {
    const out = { id: edge.id, source: edge.source, target: edge.target, type: "default" };
    if (edge.sourceHandle) out.sourceHandle = edge.sourceHandle;
    if (edge.targetHandle) out.targetHandle = edge.targetHandle;
    return out;
  });
  return { id: flowId(name), name, description: "", version: "1.0", nodes: flowNodes, edges: flowEdges };
}
function parentsFirst(nodes) {
  const seen = /* @__PURE__ */ new Set();
  let ordered = true;
  for (const n of nodes) {
    if (n.parentId && !seen.has(n.parentId) && nodes.some((m) => m.id === n.parentId)) ordered = false;
    seen.add(n.id);
  }
  if (ordered) return nodes;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const depth = (n) => {
    let d = 0;
    const visited = /* @__PURE__ */ new Set([n.id]);
    let parent = n.parentId ? byId.get(n.parentId) : void 0;
    while (parent && !visited.has(parent.id)) {
      visited.add(parent.id);
      d += 1;
      parent = parent.parentId ? byId.get(parent.parentId) : void 0;
    }
    return d;
  };
  return nodes.map((n, i) => ({ n, i, d: depth(n) })).sort((a, b) => a.d - b.d || a.i - b.i).map((x) => x.n);
}
function finite2(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : void 0;
}
function documentToCanvas(doc) {
  const d = isObject(doc) ? doc : {};
  const rawNodes = Array.isArray(d.nodes) ? d.nodes.filter(isObject) : [];
  const nodes = rawNodes.map((raw) => {
    const data = isObject(raw.data) ? raw.data : {};
    const kind = typeof raw.type === "string" ? raw.type : "agent";
    const props = {
      ...isObject(data.agentConfig) ? data.agentConfig : {},
      ...present2(data.maxIterations) ? { maxIterations: data.maxIterations } : {},
      ...present2(data.description) ? { description: data.description } : {},
      ...isObject(data.payload) ? data.payload : {}
    };
    const id = String(raw.id ?? "");
    const storedName = typeof data.name === "string" ? data.name : typeof data.label === "string" ? data.label : void 0;
    const label = typeof props.name === "string" && props.name || storedName || id;
    const parentPipeline = data.parentPipeline ?? data.parent_pipeline;
    const position = isObject(raw.position) ? raw.position : {};
    const node = {
      id,
      position: { x: finite2(position.x) ?? 0, y: finite2(position.y) ?? 0 },
      data: {
        label,
        kind,
        props,
        ...typeof data.toolId === "string" ? { toolId: data.toolId } : {},
        ...typeof parentPipeline === "string" ? { parentPipeline } : {}
      }
    };
    if (DRAWN_KINDS.includes(kind)) node.type = kind;
    if (typeof raw.parentId === "string") node.parentId = raw.parentId;
    const style = isObject(raw.style) ? raw.style : {};
    const width = finite2(style.width) ?? DEFAULT_SIZES[kind]?.width;
    const height = finite2(style.height) ?? DEFAULT_SIZES[kind]?.height;
    if (width !== void 0) node.width = width;
    if (height !== void 0) node.height = height;
    return node;
  });
  const kinds = new Map(nodes.map((n) => [n.id, n.data.kind]));
  const rawEdges = Array.isArray(d.edges) ? d.edges.filter(isObject) : [];
  const edges = rawEdges.map((raw, index) => {
    const source = String(raw.source ?? "");
    const target = String(raw.target ?? "");
    const edge = { id: typeof raw.id === "string" && raw.id ? raw.id : `${source}-${target}-${index}`, source, target };
    if (typeof raw.sourceHandle === "string") edge.sourceHandle = raw.sourceHandle;
    if (typeof raw.targetHandle === "string") edge.targetHandle = raw.targetHandle;
    else if (kinds.get(source) === "image_input" && kinds.get(target) === "agent") edge.targetHandle = "images";
    return edge;
  });
  return {
    id: typeof d.id === "string" && d.id ? d.id : "untitled-flow",
    name: typeof d.name === "string" && d.name ? d.name : "Untitled Flow",
    description: typeof d.description === "string" ? d.description : "",
    nodes: parentsFirst(nodes),
    edges
  };
}

// src/composer/checks.ts
function agentName(node) {
  const name = node.data?.props?.name;
  return typeof name === "string" && name ? name : node.data?.label || node.id;
}
function hasMemory(node) {
  const value = node.data?.props?.memoryAgent;
  return typeof value === "string" && value !== "" && value !== "none";
}
function preRunCheck({ nodes, edges, models, memoryOn, signedIn }) {
  const trigger = nodes.find((n) => kindOf(n) === "message_trigger");
  if (!trigger) return { text: "Add a Message Trigger to start the flow." };
  const message2 = trigger.data?.props?.message;
  if (typeof message2 !== "string" || !message2.trim()) return { text: "Message Trigger has no message \u2014 type one on the trigger.", nodeId: trigger.id };
  if (!edges.some((e) => e.source === trigger.id)) return { text: "Message Trigger is not wired to anything \u2014 connect it to an agent.", nodeId: trigger.id };
  const byId = new Map(nodes.map((n) => [n.id, n]));
  for (const agent of nodes.filter((n) => kindOf(n) === "agent")) {
    const fedPictures = edges.some((e) => {
      const source = byId.get(e.source);
      if (e.target !== agent.id || !source || kindOf(source) !== "image_input") return false;
      const images = source.data?.props?.images;
      return Array.isArray(images) && images.length > 0;
    });
    if (!fedPictures) continue;
    const modelId = String(agent.data?.props?.modelId ?? "");
    const model = models[modelId];
    if (model && !model.vision) return { text: `${model.name || modelId} can't see images \u2014 pick a vision model for this agent.`, nodeId: agent.id };
  }
  for (const agent of nodes.filter((n) => kindOf(n) === "agent" && hasMemory(n))) {
    const name = agentName(agent);
    if (!memoryOn) return { text: `${name} has long-term memory, but Quorvane Memory is off under Settings \u2192 Privacy. Turn it on, or turn its long-term memory off.`, nodeId: agent.id };
    if (!signedIn) return { text: `${name} has long-term memory \u2014 sign in to Quorvane to reach it.`, nodeId: agent.id };
  }
  return null;
}
function memoryAgentDescription(agent, flow) {
  return `Long-term memory of ${agent} in the flow ${flow} \u2014 grown by its runs`;
}
async function makeMemoryAgents(nodes, flow, create, now = Date.now) {
  const out = [];
  for (const node of nodes) {
    if (kindOf(node) !== "agent" || node.data?.props?.memoryAgent !== "new") {
      out.push(node);
      continue;
    }
    const agent = agentName(node);
    const description = memoryAgentDescription(agent, flow);
    let made = await create(`${agent} \xB7 ${flow}`, description);
    if ("taken" in made) made = await create(`${agent} \xB7 ${flow}-${now().toString(36).slice(-4)}`, description);
    if ("taken" in made) throw new Error(`A memory agent named "${agent} \xB7 ${flow}" exists already.`);
    out.push({ ...node, data: { ...node.data, props: { ...node.data.props, memoryAgent: made.id } } });
  }
  return out;
}

// src/composer/runDisplay.ts
var FAMILY_SWITCH = {
  stream: "showStream",
  legs: "showLegs",
  tools: "showTools",
  lifecycle: "showLifecycle",
  pipeline: "showPipeline",
  memory: "showMemory"
};
var EVENTS_KEEP = 150;
var STREAM_TAIL = 600;
var ERROR_CUT = 80;
var str2 = (v) => typeof v === "string" ? v : v === void 0 || v === null ? "" : String(v);
var num = (v) => typeof v === "number" && Number.isFinite(v) ? v : 0;
function cut(text2, max) {
  return text2.length > max ? text2.slice(0, max - 1) + "\u2026" : text2;
}
function describeEvent(event, state) {
  const node = str2(event.node_id);
  switch (event.type) {
    case "RunLane":
      state.lane = str2(event.lane);
      return null;
    case "LlmDelta": {
      const reasoning = event.delta_type === "reasoning";
      const key = `${node}:${reasoning ? "reasoning" : "stream"}`;
      state.streams ??= {};
      const s = state.streams[key] ??= { chars: 0, tail: "" };
      const piece = str2(event.content);
      s.chars += piece.length;
      s.tail = (s.tail + piece).slice(-STREAM_TAIL);
      return { family: "stream", text: `${reasoning ? "reasoning\u2026" : "streaming\u2026"} \xB7 ${s.chars} chars`, detail: s.tail, streamKey: key };
    }
    case "AgentInit": {
      const lane = state.lane ? ` \xB7 ${state.lane}` : "";
      const model = [str2(event.provider), str2(event.model_id)].filter(Boolean).join(" / ");
      return { family: "lifecycle", text: `${str2(event.name) || node}${lane}${model ? ` \xB7 ${model}` : ""}`, detail: `input: ${str2(event.input)}

system prompt: ${str2(event.system_prompt)}` };
    }
    case "AgentCompleted":
      return { family: "lifecycle", text: `completed \xB7 ${str2(event.reason)} \xB7 ${num(event.duration_ms)}ms`, detail: str2(event.payload?.text) };
    case "AgentError":
      return { family: "lifecycle", text: cut(str2(event.error), ERROR_CUT), detail: str2(event.error) };
    case "NodeOutput":
      return { family: "lifecycle", text: "node output", detail: str2(event.payload?.text) };
    case "WaitingForInput":
      return { family: "lifecycle", text: `waiting for input \xB7 iteration ${num(event.iteration) + 1}` };
    case "BeforeLlmCall":
      return { family: "legs", text: `leg ${num(event.step) + 1} \u2192 calling model\u2026` };
    case "AfterLlmCall": {
      const usage = event.usage;
      const tokens = usage ? ` \xB7 ${num(usage.input_tokens)} in / ${num(usage.output_tokens)} out` : "";
      const reasoning = str2(event.reasoning);
      return {
        family: "legs",
        text: `leg ${num(event.step) + 1} \xB7 ${num(event.duration_ms)}ms${event.is_final ? " \xB7 final" : ""}${tokens}`,
        detail: str2(event.content) + (reasoning ? `

reasoning: ${reasoning}` : "")
      };
    }
    case "BeforeToolCall":
      return { family: "tools", text: `${str2(event.tool_name)} \u2190 ${cut(str2(event.tool_args), 120)}`, detail: str2(event.tool_args) };
    case "AfterToolCall":
      return { family: "tools", text: `${str2(event.tool_name)} \xB7 ${num(event.duration_ms)}ms \xB7 ${event.success ? "ok" : "failed"}`, detail: str2(event.result) };
    case "PipelineStart":
      return { family: "pipeline", text: `start \xB7 ${str2(event.name)}` };
    case "PipelineStepStart":
      return { family: "pipeline", text: `step ${num(event.step) + 1} \xB7 ${str2(event.node_name)}` };
    case "PipelineStepDone":
      return { family: "pipeline", text: `step ${num(event.step) + 1} done \xB7 ${num(event.duration_ms)}ms` };
    case "PipelineStepError":
      return { family: "pipeline", text: `step ${num(event.step) + 1} failed`, detail: str2(event.error) };
    case "PipelineCompleted":
      return { family: "pipeline", text: `completed \xB7 ${num(event.duration_ms)}ms` };
    case "PipelineError":
      return { family: "pipeline", text: "pipeline failed", detail: str2(event.error) };
    case "FeedbackLoopIteration":
      return { family: "pipeline", text: `iteration ${num(event.iteration) + 1}/${num(event.max_iterations)}` };
    case "MemoryUpdated":
      return { family: "memory", text: `memory \xB7 ${num(event.message_count)} messages`, detail: str2(event.summary) };
    default:
      return null;
  }
}
function eventEntry(event, state = {}) {
  return describeEvent(event, state)?.text ?? null;
}
function emptyRunView() {
  return { texts: {}, events: {}, chats: {}, badges: {}, phase: "idle", error: null, entryState: {}, counter: 0 };
}
function sourcesOf(output, nodes, edges) {
  const direct = edges.filter((e) => e.target === output).map((e) => e.source);
  const heard = new Set(direct);
  let grew = true;
  while (grew) {
    grew = false;
    for (const n of nodes) {
      if (heard.has(n.id)) continue;
      const parent = n.parentId ?? n.data?.parentPipeline;
      if (parent && heard.has(parent)) {
        heard.add(n.id);
        grew = true;
      }
    }
  }
  return heard;
}
function closingError(message2) {
  if (message2.type === "RunError") return str2(message2.error) || "Flow run failed";
  if (message2.type === "RunResult") return message2.status === "Failed" ? str2(message2.error) || "Flow run failed" : null;
  return void 0;
}
function seconds2(ms) {
  return `\u2713 ${(ms / 1e3).toFixed(1)}s`;
}
function feedRun(view, message2, nodes, edges) {
  const next = { ...view, texts: { ...view.texts }, events: { ...view.events }, chats: { ...view.chats }, badges: { ...view.badges } };
  const closing = closingError(message2);
  if (closing !== void 0) {
    next.phase = closing === null ? "done" : "failed";
    next.error = closing;
    for (const [id, badge] of Object.entries(next.badges)) {
      if (badge.status === "running" || badge.status === "streaming" || badge.status === "waiting") next.badges[id] = closing === null ? { status: "done", text: "\u2713" } : { status: "stopped", text: "stopped" };
    }
    return next;
  }
  if (next.phase === "starting") next.phase = "running";
  const node = str2(message2.node_id);
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const entry = describeEvent(message2, next.entryState);
  const badges = next.badges;
  switch (message2.type) {
    case "AgentInit":
    case "PipelineStart":
      badges[node] = { status: "running", text: "" };
      break;
    case "BeforeLlmCall":
      badges[node] = { status: "running", text: `leg ${num(message2.step) + 1}` };
      break;
    case "LlmDelta": {
      const chars = next.entryState.streams?.[`${node}:${message2.delta_type === "reasoning" ? "reasoning" : "stream"}`]?.chars ?? 0;
      badges[node] = { status: "streaming", text: `${chars} chars` };
      break;
    }
    case "WaitingForInput":
      badges[node] = { status: "waiting", text: "waiting\u2026" };
      break;
    case "FeedbackLoopIteration":
      badges[node] = { status: "running", text: `loop ${num(message2.iteration) + 1}/${num(message2.max_iterations)}` };
      break;
    case "PipelineStepStart": {
      const step = byId.get(node);
      const pipeline = step?.parentId ?? step?.data?.parentPipeline;
      if (pipeline) badges[pipeline] = { status: "running", text: `step ${num(message2.step) + 1} \xB7 ${str2(message2.node_name)}` };
      break;
    }
    case "AgentCompleted":
    case "PipelineCompleted":
      badges[node] = { status: "done", text: seconds2(num(message2.duration_ms)) };
      break;
    case "AgentError":
    case "PipelineError":
    case "PipelineStepError":
      badges[node] = { status: "failed", text: "error" };
      break;
  }
  for (const output of nodes) {
    const kind = kindOf(output);
    if (kind !== "text_output" && kind !== "events_output" && kind !== "chat_output") continue;
    const sources = sourcesOf(output.id, nodes, edges);
    if (!sources.has(node)) continue;
    if (kind === "text_output") {
      if (message2.type === "LlmDelta" && message2.delta_type === "message") next.texts[output.id] = (next.texts[output.id] ?? "") + str2(message2.content);
      if (message2.type === "AgentCompleted" || message2.type === "PipelineCompleted") {
        const text2 = message2.payload?.text;
        if (typeof text2 === "string" && text2) next.texts[output.id] = text2;
      }
    } else if (kind === "events_output" && entry) {
      if (output.data?.props?.[FAMILY_SWITCH[entry.family]] === false) continue;
      const list = [...next.events[output.id] ?? []];
      const at = entry.streamKey ? list.findIndex((e) => e.streamKey === entry.streamKey && e === list[list.length - 1]) : -1;
      if (at >= 0) list[at] = { ...list[at], text: entry.text, detail: entry.detail };
      else {
        next.counter += 1;
        list.push({ ...entry, n: next.counter, node });
      }
      next.events[output.id] = list.slice(-EVENTS_KEEP);
    } else if (kind === "chat_output") {
      const chat = [...next.chats[output.id] ?? []];
      const agent = str2(message2.name) || byId.get(node)?.data?.label || node;
      const last = chat[chat.length - 1];
      if (message2.type === "AgentInit") {
        chat.push({ role: "user", agent, text: str2(message2.input) });
      } else if (message2.type === "LlmDelta" && message2.delta_type === "message") {
        if (last && last.role === "assistant" && last.agent === (byId.get(node)?.data?.label ?? node)) chat[chat.length - 1] = { ...last, text: last.text + str2(message2.content) };
        else chat.push({ role: "assistant", agent: byId.get(node)?.data?.label ?? node, text: str2(message2.content) });
      } else if (message2.type === "AgentCompleted") {
        const text2 = str2(message2.payload?.text);
        const label = byId.get(node)?.data?.label ?? node;
        if (last && last.role === "assistant" && last.agent === label) chat[chat.length - 1] = { ...last, text: text2 || last.text };
        else if (text2) chat.push({ role: "assistant", agent: label, text: text2 });
      }
      next.chats[output.id] = chat;
    }
  }
  return next;
}

// src/frames/shelf.ts
var SHELF = [
  { specifier: "three", label: "three.js", file: "three.js", needs: [] },
  { specifier: "three/addons/controls/OrbitControls.js", label: "three \xB7 OrbitControls", file: "three-orbit-controls.js", needs: ["three"] },
  { specifier: "gsap", label: "GSAP", file: "gsap.js", needs: [] }
];

// src/frames/prepare.ts
var FRAME_CSP = [
  "default-src 'none'",
  "style-src 'unsafe-inline'",
  "script-src 'unsafe-inline' blob: data:",
  "img-src data: blob:",
  "font-src data:",
  "worker-src blob:",
  "connect-src 'none'"
].join("; ");
var FRAME_STYLE = "html,body{margin:0;height:100%;overflow:hidden;background:transparent}";
var CHUNK = 32768;
function isRemote(src) {
  return /^(?:[a-z][a-z0-9+.-]*:)?\/\//i.test(src.trim());
}
function isBare(specifier) {
  return !/^[a-z][a-z0-9+.-]*:/i.test(specifier) && !specifier.startsWith("/") && !specifier.startsWith("./") && !specifier.startsWith("../");
}
function bareImports(code) {
  const found = [];
  const patterns = [
    // a minified document needs no space: import{a}from"three"
    /\b(?:import|export)\b[^'"`;]*?\bfrom\s*(['"])([^'"]+)\1/g,
    /\bimport\s*(['"])([^'"]+)\1/g,
    /\bimport\s*\(\s*(['"])([^'"]+)\1\s*\)/g
  ];
  for (const pattern of patterns) {
    for (const m of code.matchAll(pattern)) if (isBare(m[2]) && !found.includes(m[2])) found.push(m[2]);
  }
  return found;
}
function base64Utf8(text2) {
  const bytes = new TextEncoder().encode(text2);
  let binary = "";
  for (let at = 0; at < bytes.length; at += CHUNK) binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK));
  return btoa(binary);
}
function attributes(tag) {
  const found = /* @__PURE__ */ new Map();
  for (const m of tag.matchAll(/([^\s"'>/=]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'=<>`]+)))?/g)) {
    const name = m[1].toLowerCase();
    if (!found.has(name)) found.set(name, m[2] ?? m[3] ?? m[4] ?? "");
  }
  return found;
}
var SCRIPT = /<script\b([^>]*?)(?:\/>|>([\s\S]*?)<\/script\s*>)/gi;
function runsAsScript(type) {
  const t = (type ?? "").trim().toLowerCase();
  return t === "" || t === "module" || /^(?:text|application)\/(?:x-)?(?:javascript|ecmascript)$/.test(t) || t === "text/jscript";
}
async function prepareFramedDocument(html, fetchLibrary) {
  const notes = [];
  const code = [];
  let body = html.replace(SCRIPT, (whole2, attrs, content) => {
    const attr = attributes(attrs);
    const src = attr.get("src");
    if (src !== void 0 && isRemote(src)) {
      notes.push(`remote script ${src}`);
      return "";
    }
    if (attr.get("type")?.trim().toLowerCase() === "importmap") {
      notes.push("import map (replaced by the local shelf)");
      return "";
    }
    if (content && src === void 0 && runsAsScript(attr.get("type"))) code.push(content);
    return whole2;
  });
  const wanted = bareImports(code.join(";\n"));
  const served = [];
  const missing = [];
  const add = (specifier) => {
    const entry = SHELF.find((e) => e.specifier === specifier);
    if (!entry) {
      if (!missing.includes(specifier)) missing.push(specifier);
      return;
    }
    if (served.includes(specifier)) return;
    for (const need of entry.needs) add(need);
    served.push(specifier);
  };
  for (const specifier of wanted) add(specifier);
  const imports = {};
  for (const specifier of served) {
    const entry = SHELF.find((e) => e.specifier === specifier);
    imports[specifier] = `data:text/javascript;base64,${base64Utf8(await fetchLibrary(entry.file, specifier))}`;
  }
  const head = `<script type="importmap">${JSON.stringify({ imports }).replace(/</g, "\\u003c")}</script>`;
  body = `<!doctype html><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${FRAME_CSP}"><style>${FRAME_STYLE}</style>${head}${body}`;
  return { html: body, served, missing, notes };
}

// src/plugins/voice.ts
function chooseVoice(providers, preferences) {
  const wanted = preferences?.["speech.provider"];
  const preferred = providers.find((p) => p.id === wanted);
  const chosen = (preferred?.configured ? preferred : void 0) ?? providers.find((p) => p.configured) ?? preferred ?? providers[0];
  if (!chosen) return null;
  const voice = preferences?.["speech.voice"];
  return typeof voice === "string" && chosen.voices?.some((v) => v.id === voice) ? { provider: chosen.id, voice } : { provider: chosen.id };
}
function pcmToChannels(bytes, channels) {
  const frames = Math.floor(bytes.length / (2 * channels));
  const view = new DataView(bytes.buffer, bytes.byteOffset, frames * 2 * channels);
  const out = Array.from({ length: channels }, () => new Float32Array(frames));
  for (let f = 0; f < frames; f++) for (let c2 = 0; c2 < channels; c2++) out[c2][f] = view.getInt16((f * channels + c2) * 2, true) / 32768;
  return out;
}

// src/theme/regions.ts
var THEME_REGIONS = [
  { id: "window", label: "Whole window", selector: ".app" },
  { id: "titlebar", label: "Title bar", selector: ".titlebar" },
  { id: "explorer", label: "Explorer", selector: ".explorer" },
  { id: "editor", label: "Editor", selector: ".channel-view" },
  { id: "scripts", label: "Bottom panel", selector: ".scripts-panel" },
  { id: "navigation", label: "Navigation", selector: ".navigation" },
  { id: "agent", label: "Agent panel", selector: ".agent-panel" }
];
function themeRegion(id) {
  return THEME_REGIONS.find((r) => r.id === id);
}
function backgroundRef(ref) {
  const m = typeof ref === "string" ? BACKGROUND_REF.exec(ref) : null;
  return m ? { pluginId: m[1], backgroundId: m[2] } : null;
}
function regionTexts(value) {
  const out = {};
  if (!value || typeof value !== "object" || Array.isArray(value)) return out;
  for (const [region, text2] of Object.entries(value)) if (themeRegion(region) && typeof text2 === "string" && text2.trim()) out[region] = text2;
  return out;
}
function regionSheet(sheets) {
  const blocks = [];
  for (const [id, css] of Object.entries(sheets)) {
    const region = themeRegion(id);
    if (!region || !balanced(css)) continue;
    blocks.push(`${region.selector} {
${css}
}`);
  }
  return blocks.join("\n");
}
function balanced(css) {
  let depth = 0;
  const bare = css.replace(/\/\*[\s\S]*?\*\//g, "").replace(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'/g, '""');
  for (const c2 of bare) {
    if (c2 === "{") depth++;
    else if (c2 === "}" && --depth < 0) return false;
  }
  return depth === 0;
}

// src/code/graph/style/nodeStyle.ts
var DEFAULT_NODE_STYLE = {
  color: "#1e1e1e",
  metalness: 1,
  roughness: 0.35,
  clearcoat: 0,
  clearcoatRoughness: 0.2,
  envMapIntensity: 1.2,
  depth: 0.18,
  bevelThickness: 0.03,
  bevelSize: 0.025,
  bevelSegments: 4
};
var CURVE_SEGMENTS = 24;
var STRINGS = ["color", "emissive", "gradientColor"];
var NUMBERS = ["metalness", "roughness", "clearcoat", "clearcoatRoughness", "envMapIntensity", "emissiveIntensity", "opacity", "depth", "bevelThickness", "bevelSize", "bevelSegments", "gradientAngle"];
function isObject2(v) {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}
function flatStyle(value) {
  if (!isObject2(value)) return {};
  const out = {};
  for (const key of STRINGS) if (typeof value[key] === "string") out[key] = value[key];
  for (const key of NUMBERS) if (typeof value[key] === "number" && Number.isFinite(value[key])) out[key] = value[key];
  if (typeof value.gradientEnabled === "boolean") out.gradientEnabled = value.gradientEnabled;
  if (value.gradientMode === "linear" || value.gradientMode === "radial") out.gradientMode = value.gradientMode;
  if (typeof value.shapeSvg === "string" || value.shapeSvg === null) out.shapeSvg = value.shapeSvg;
  return out;
}
function documentPart(part) {
  const gradient = isObject2(part.gradient) ? part.gradient : {};
  const shape = isObject2(part.shape) ? part.shape : {};
  return {
    ...flatStyle(part.material),
    ...flatStyle(part.geometry),
    ...flatStyle(part.node),
    ...flatStyle({ gradientEnabled: gradient.enabled, gradientMode: gradient.mode, gradientColor: gradient.color, gradientAngle: gradient.angle, ..."svg" in shape ? { shapeSvg: shape.svg } : {} })
  };
}
function preferenceStyle(value, kind) {
  if (!isObject2(value)) return {};
  if (value.version !== 1 || !isObject2(value.base)) return flatStyle(value);
  const override = isObject2(value.overrides) && isObject2(value.overrides[kind]) ? documentPart(value.overrides[kind]) : {};
  return { ...documentPart(value.base), ...override };
}
function layerNodeStyle(override, preset, preference, kind = "file") {
  return { ...DEFAULT_NODE_STYLE, ...flatStyle(preset), ...flatStyle(override), ...preferenceStyle(preference, kind) };
}
function extrusion(style, width, height) {
  const side = Math.max(width, height);
  return { depth: style.depth * side, bevelThickness: style.bevelThickness * side, bevelSize: style.bevelSize * side, bevelSegments: style.bevelSegments, curveSegments: CURVE_SEGMENTS, steps: 1, bevelEnabled: style.bevelThickness > 0 || style.bevelSize > 0 };
}
function gradientShare(mode, angleDeg, x, y, box) {
  const cx = (box.minX + box.maxX) / 2;
  const cy = (box.minY + box.maxY) / 2;
  const hw = (box.maxX - box.minX) / 2;
  const hh = (box.maxY - box.minY) / 2;
  const clamp = (t) => Number.isFinite(t) ? Math.min(1, Math.max(0, t)) : 0;
  if (mode === "radial") return clamp(Math.hypot(x - cx, y - cy) / Math.hypot(hw, hh));
  const a = angleDeg * Math.PI / 180;
  const dx = Math.sin(a);
  const dy = Math.cos(a);
  const half = Math.abs(hw * dx) + Math.abs(hh * dy);
  return clamp(((x - cx) * dx + (y - cy) * dy) / (2 * half) + 0.5);
}

// src/plugins/protocol.ts
var PERMISSIONS2 = {
  "workspace:read": "See which project is open",
  "workspace:write": "Write files into the open project",
  "images:generate": "Generate images with your image providers (spends your credits)",
  "images:gallery": "See and delete the images you generated",
  "media:projects": "Keep your media projects on this machine",
  "clipboard:read": "Read a picture you paste into it",
  "plugin:storage": "Keep its own data on this machine",
  "plugin:chat": "Talk with its own agent and assistant chat, and lend it tools",
  "plugin:knowledge": "Teach its own assistant notes it keeps",
  "speech:say": "Speak out loud in the Studio's voice"
};
var CALL_PERMISSIONS = {
  getContext: "workspace:read",
  saveToWorkspace: "workspace:write",
  getImageCatalog: "images:generate",
  confirmAdult: "images:generate",
  generateImage: "images:generate",
  listLoras: "images:generate",
  searchImageModels: "images:generate",
  addImageModel: "images:generate",
  removeImageModel: "images:generate",
  getImageJob: "images:generate",
  readImage: "images:generate",
  listImages: "images:gallery",
  deleteImage: "images:gallery",
  saveImage: "images:gallery",
  listMediaProjects: "media:projects",
  createMediaProject: "media:projects",
  renameMediaProject: "media:projects",
  deleteMediaProject: "media:projects",
  readMediaSession: "media:projects",
  writeMediaSession: "media:projects",
  listMediaFiles: "media:projects",
  readMediaFile: "media:projects",
  renameMediaFile: "media:projects",
  deleteMediaFile: "media:projects",
  putMediaAsset: "media:projects",
  readMediaAsset: "media:projects",
  readClipboardImage: "clipboard:read",
  readData: "plugin:storage",
  writeData: "plugin:storage",
  deleteData: "plugin:storage",
  openAgent: "plugin:chat",
  sendAgent: "plugin:chat",
  stopAgent: "plugin:chat",
  agentWait: "plugin:chat",
  agentWake: "plugin:chat",
  openChat: "plugin:chat",
  addKnowledge: "plugin:knowledge",
  removeKnowledge: "plugin:knowledge",
  setChatTools: "plugin:chat",
  answerChatTool: "plugin:chat",
  speak: "speech:say"
};
var STUDIO_EVENTS = {
  "workspace:file-changed": "workspace:read",
  "workspace:project-changed": "workspace:read"
};
function permissionGrant(name) {
  if (Object.hasOwn(PERMISSIONS2, name)) return PERMISSIONS2[name];
  const whole2 = Object.hasOwn(CALL_PERMISSIONS, name) ? CALL_PERMISSIONS[name] : Object.hasOwn(STUDIO_EVENTS, name) ? STUDIO_EVENTS[name] : void 0;
  return whole2 ? `Only ${name}, of \u201C${PERMISSIONS2[whole2]}\u201D` : null;
}
function channel(hex) {
  const h = hex.replace("#", "");
  if (/^[0-9a-f]{3}$/i.test(h)) return [...h].map((c2) => parseInt(c2 + c2, 16));
  if (/^[0-9a-f]{6}$/i.test(h)) return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
  return null;
}
function themeIsLight(surface) {
  const text2 = String(surface ?? "").trim();
  let rgb = null;
  if (text2.startsWith("#")) rgb = channel(text2);
  else {
    const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/i.exec(text2);
    if (m) rgb = [Number(m[1]), Number(m[2]), Number(m[3])];
  }
  if (!rgb) return false;
  return (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) / 255 > 0.5;
}
var LENT_TOOLS_MAX = 31;
var TOOL_NAME = /^[a-z][a-z0-9_]{0,63}$/;
function checkLentTools(tools) {
  if (!Array.isArray(tools)) return "setChatTools needs tools: a list";
  if (tools.length > LENT_TOOLS_MAX) return `setChatTools takes at most ${LENT_TOOLS_MAX} tools`;
  const names = /* @__PURE__ */ new Set();
  for (const [i, raw] of tools.entries()) {
    const n = i + 1;
    const tool = raw ?? {};
    const name = tool.name;
    if (typeof name !== "string" || !TOOL_NAME.test(name)) return `tool ${n}: name must be lower_snake_case, a letter first, 64 at most`;
    if (names.has(name)) return `tool ${n}: the name ${name} is used twice`;
    names.add(name);
    if (typeof tool.description !== "string" || tool.description.length < 1 || tool.description.length > 8e3) return `tool ${n}: description must be 1 to 8000 characters`;
    if (tool.parameters !== void 0 && (typeof tool.parameters !== "object" || tool.parameters === null || tool.parameters.type !== "object")) return `tool ${n}: parameters must be a JSON Schema object of type "object"`;
    if (tool.sight !== void 0 && typeof tool.sight !== "boolean") return `tool ${n}: sight must be true or false`;
    if (tool.prelude !== void 0 && (typeof tool.prelude !== "object" || tool.prelude === null || Array.isArray(tool.prelude))) return `tool ${n}: prelude must be an object`;
  }
  return null;
}

// src/studio-agent/shape.ts
var KEEP_ENTRIES = 16;
var TEXT_LIMIT = 12e3;
var IMAGES_PER_LINE = 4;
var IMAGES_IN_ALL = 8;
var PICTURE_EARLIER = "(I attached a picture here earlier.)";
var PICTURE_ONLY = "(the user sent a picture)";
var CONTEXT_HEAD = "(With the line, from the page, not the user's words:)";
function withoutIntent(input) {
  if (!input || typeof input !== "object" || Array.isArray(input)) return input;
  const { intent: _drop, ...rest } = input;
  return rest;
}
function firstPass(entries) {
  let lastUser = -1;
  entries.forEach((e, i) => {
    if (e.role === "user" && !e.error && !e.action) lastUser = i;
  });
  const out = [];
  entries.forEach((e, i) => {
    if (e.error) return;
    if (e.action) {
      if (e.action.tool === "propose_theme" && e.action.input !== void 0) {
        out.push({ role: "assistant", text: `(The concept card I showed: ${JSON.stringify(withoutIntent(e.action.input))})`, images: [] });
      }
      return;
    }
    const context = i === lastUser ? e.context : void 0;
    if (e.event) {
      out.push({ role: "user", text: `(Studio, not the user: ${e.text})`, images: [], context });
      return;
    }
    if (e.role === "user" && e.from) {
      out.push({ role: "user", text: `[from ${e.from}, not the user] ${e.text}`, images: [...e.images ?? []], context });
      return;
    }
    out.push({ role: e.role, text: e.text, images: [...e.images ?? []], context });
  });
  return out.slice(-KEEP_ENTRIES);
}
function shapeMessages(entries) {
  const lines = [];
  for (const s of firstPass(entries)) {
    let text2 = (s.text ?? "").trim();
    let images = s.images;
    const ctxText = s.context?.text?.trim();
    if (s.role === "user" && s.context && (ctxText || s.context.images?.length)) {
      if (ctxText) text2 = text2 ? `${text2}

${CONTEXT_HEAD}
${ctxText}` : `${CONTEXT_HEAD}
${ctxText}`;
      images = [...s.context.images ?? [], ...images];
    }
    if (!text2 && images.length === 0) continue;
    const prev = lines[lines.length - 1];
    if (prev && prev.role === s.role) {
      prev.text = prev.text && text2 ? `${prev.text}

${text2}` : prev.text || text2;
      prev.images.push(...images);
    } else {
      lines.push({ role: s.role, text: text2, images: [...images] });
    }
  }
  while (lines.length && lines[0].role !== "user") lines.shift();
  let budget = IMAGES_IN_ALL;
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i];
    const keep = Math.max(0, Math.min(IMAGES_PER_LINE, budget, line.images.length));
    if (keep < line.images.length) {
      line.images = line.images.slice(line.images.length - keep);
      line.text = line.text ? `${line.text}

${PICTURE_EARLIER}` : PICTURE_EARLIER;
    }
    budget -= keep;
  }
  for (const line of lines) if (line.text.length > TEXT_LIMIT) line.text = line.text.slice(0, TEXT_LIMIT);
  return lines;
}
function doorPrompt(lines) {
  if (lines.length === 0) return "";
  const last = lines[lines.length - 1];
  const lastText = last.text || PICTURE_ONLY;
  if (lines.length === 1) return lastText;
  const earlier = lines.slice(0, -1).map((l) => `${l.role === "user" ? "USER" : "YOU"}: ${l.text}`).join("\n\n");
  return `<conversation_so_far>
${earlier}
</conversation_so_far>

${lastText}`;
}
var two3 = (n) => String(n).padStart(2, "0");
function localTimeText(date) {
  const offset = -date.getTimezoneOffset();
  const sign = offset >= 0 ? "+" : "-";
  const abs = Math.abs(offset);
  return `${String(date.getFullYear()).padStart(4, "0")}-${two3(date.getMonth() + 1)}-${two3(date.getDate())}T${two3(date.getHours())}:${two3(date.getMinutes())}:${two3(date.getSeconds())}${sign}${two3(Math.floor(abs / 60))}:${two3(abs % 60)}`;
}
var PICTURE_TYPES = ["image/png", "image/jpeg", "image/webp", "image/gif"];
var PICTURE_MAX_BYTES = 8 * 1024 * 1024;
function checkPictures(images) {
  if (images.length > 4) return "at most 4 pictures";
  for (const img of images) {
    const m = /^data:([^;,]+);base64,(.*)$/s.exec(img);
    if (!m || !PICTURE_TYPES.includes(m[1].toLowerCase())) return "pictures must be PNG, JPEG, WebP or GIF data addresses";
    const bytes = Math.floor(m[2].length * 3 / 4);
    if (bytes > PICTURE_MAX_BYTES) return "a picture is larger than 8 MB";
  }
  return null;
}
function pictureData(image) {
  const m = /^data:([^;,]+);base64,(.*)$/s.exec(image);
  return m ? { mime_type: m[1], data: m[2] } : null;
}
var MEMORY_LOOKUPS = /* @__PURE__ */ new Set(["recall_memory", "recent_memories"]);
var MEMORY_CONTEXT = 4;
function memoryText(e) {
  if (e.action) {
    if (MEMORY_LOOKUPS.has(e.action.tool)) return null;
    const text2 = e.action.tool === "propose_theme" && e.action.input !== void 0 ? JSON.stringify(e.action.input) : e.action.text;
    return `\u2192 ${e.action.tool}: ${text2}${e.action.detail ? ` \u2014 ${e.action.detail}` : ""}`;
  }
  if (e.event) return `(Studio, not the user: ${e.text})`;
  const n = e.images?.length ?? 0;
  const pics = n ? `(sent ${n === 1 ? "a picture" : `${n} pictures`})` : "";
  return [e.text, pics].filter(Boolean).join(" ");
}
function memoryTurns(entries, passed) {
  const start = Math.max(0, passed - MEMORY_CONTEXT);
  const turns = [];
  for (let i = start; i < entries.length; i++) {
    const e = entries[i];
    if (e.error) continue;
    const text2 = memoryText(e);
    if (text2 === null || !text2.trim()) continue;
    const context = i < passed;
    const prev = turns[turns.length - 1];
    if (prev && prev.role === e.role && !!prev.context === context) {
      prev.text = `${prev.text}

${text2}`;
    } else {
      turns.push(context ? { role: e.role, text: text2, context: true } : { role: e.role, text: text2 });
    }
  }
  for (const t of turns) if (t.text.length > TEXT_LIMIT) t.text = t.text.slice(0, TEXT_LIMIT);
  return { turns, fresh: turns.filter((t) => !t.context).length };
}

// src/studio-agent/memory.ts
var MAY_HOLD_BELOW = 12;
var FAILURE_PAUSE_MS = 10 * 6e4;
var MemoryLedgers = class {
  constructor(deps) {
    this.deps = deps;
  }
  deps;
  ledgers = /* @__PURE__ */ new Map();
  pausedUntil = 0;
  chain = Promise.resolve();
  ledger(key) {
    let l = this.ledgers.get(key);
    if (!l) {
      l = { id: this.newId(), passed: 0 };
      this.ledgers.set(key, l);
    }
    return l;
  }
  newId() {
    return this.deps.newId?.() ?? (globalThis.crypto?.randomUUID?.() ?? `m-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`);
  }
  /** Queues a pass of the conversation's new entries. */
  pass(key, entries, forced = false) {
    const ledger = this.ledger(key);
    const run = this.chain.then(() => this.runPass(ledger, entries.slice(), forced));
    this.chain = run.catch(() => void 0);
    return run;
  }
  /** A new conversation: the old one is passed in full, then the key gets a fresh ledger. */
  restart(key, entries) {
    const old = this.ledger(key);
    const run = this.chain.then(() => this.runPass(old, entries.slice(), true));
    this.ledgers.set(key, { id: this.newId(), passed: 0 });
    this.chain = run.catch(() => void 0);
    return run;
  }
  async runPass(ledger, entries, forced) {
    if (!this.deps.memoryOn()) {
      ledger.passed = entries.length;
      return "skipped";
    }
    const now = this.deps.now?.() ?? Date.now();
    if (!forced && now < this.pausedUntil) return "paused";
    const { turns, fresh } = memoryTurns(entries, ledger.passed);
    if (fresh === 0) {
      ledger.passed = entries.length;
      return "advanced";
    }
    const seat = await this.deps.seat();
    if (typeof seat === "string") {
      this.deps.warn?.(`memory pass skipped: ${seat}`);
      return "skipped";
    }
    try {
      const answer = await this.deps.sleep({
        turns,
        custom_model: seat.custom_model,
        may_hold: !forced && fresh < MAY_HOLD_BELOW,
        conversation_id: ledger.id
      });
      if (answer?.held === true) return "held";
      ledger.passed = entries.length;
      return "sent";
    } catch (e) {
      if (!forced) this.pausedUntil = now + FAILURE_PAUSE_MS;
      this.deps.warn?.(`memory pass failed: ${e instanceof Error ? e.message : String(e)}`);
      return "failed";
    }
  }
};

// src/studio-agent/tools/view.ts
var VIEW_FORMATS = ["number", "compact", "currency", "percent", "duration", "date", "datetime", "text"];
var BLOCK_TYPES = ["stats", "timeseries", "bars", "share", "table", "heatmap", "meter"];
var MAX_BLOCKS = 8;
var MAX_NOTES = 4;
var isObj2 = (v) => !!v && typeof v === "object" && !Array.isArray(v);
var isNum = (v) => typeof v === "number" && Number.isFinite(v);
var isText = (v) => typeof v === "string" && v.trim() !== "";
function checkFormat(v, where, fix) {
  if (v !== void 0 && !VIEW_FORMATS.includes(v)) fix.push(`${where}: format must be one of ${VIEW_FORMATS.join(", ")}`);
}
function checkItems(b, where, fix, max) {
  const items = b.items;
  if (!Array.isArray(items) || items.length === 0) {
    fix.push(`${where}: items must be a non-empty list`);
    return;
  }
  if (max && items.length > max) fix.push(`${where}: at most ${max} items`);
  items.forEach((it, i) => {
    if (!isObj2(it) || !isText(it.label)) fix.push(`${where}.items[${i}]: needs a label`);
    else if (!isNum(it.value) && !(b.type === "stats" && isText(it.text))) fix.push(`${where}.items[${i}]: value must be a number`);
    else {
      checkFormat(it.format, `${where}.items[${i}]`, fix);
      if (it.trend !== void 0 && !(Array.isArray(it.trend) && it.trend.every(isNum))) fix.push(`${where}.items[${i}]: trend must be a list of numbers`);
      if (it.badge !== void 0) {
        if (!isObj2(it.badge) || !isText(it.badge.label)) fix.push(`${where}.items[${i}]: badge needs a label`);
        else checkFormat(it.badge.format, `${where}.items[${i}].badge`, fix);
      }
    }
  });
}
function checkBlock(b, where, fix) {
  if (!isObj2(b)) return void fix.push(`${where}: must be an object`);
  if (!BLOCK_TYPES.includes(b.type)) return void fix.push(`${where}: type must be one of ${BLOCK_TYPES.join(", ")}`);
  checkFormat(b.format, where, fix);
  switch (b.type) {
    case "stats":
      return checkItems(b, where, fix, 6);
    case "bars":
    case "share":
      checkItems(b, where, fix);
      if (b.limit !== void 0 && !(isNum(b.limit) && b.limit >= 1)) fix.push(`${where}: limit must be a number of at least 1`);
      return;
    case "timeseries": {
      if (!isObj2(b.x) || !isText(b.x.key)) fix.push(`${where}: x needs a key`);
      const series = b.series;
      if (!Array.isArray(series) || series.length < 1 || series.length > 4) fix.push(`${where}: series must hold 1 to 4 entries`);
      else series.forEach((s, i) => {
        if (!isObj2(s) || !isText(s.key) || !isText(s.label)) fix.push(`${where}.series[${i}]: needs key and label`);
      });
      if (!Array.isArray(b.rows) || !b.rows.every(isObj2)) fix.push(`${where}: rows must be a list of objects`);
      if (b.mark !== void 0 && !["line", "area", "column"].includes(b.mark)) fix.push(`${where}: mark must be line, area or column`);
      if (b.mark === "area" && Array.isArray(series) && series.length > 1) fix.push(`${where}: area takes one series`);
      if (b.stacked !== void 0 && typeof b.stacked !== "boolean") fix.push(`${where}: stacked must be true or false`);
      if (b.stacked === true && b.mark !== "column") fix.push(`${where}: stacked goes with mark "column"`);
      return;
    }
    case "table": {
      const cols = b.columns;
      if (!Array.isArray(cols) || cols.length === 0) fix.push(`${where}: columns must be a non-empty list`);
      else cols.forEach((c2, i) => {
        if (!isObj2(c2) || !isText(c2.key) || !isText(c2.label)) fix.push(`${where}.columns[${i}]: needs key and label`);
        else checkFormat(c2.format, `${where}.columns[${i}]`, fix);
      });
      if (!Array.isArray(b.rows) || !b.rows.every(isObj2)) fix.push(`${where}: rows must be a list of objects`);
      if (b.sort !== void 0 && (!isObj2(b.sort) || !isText(b.sort.key) || !["asc", "desc"].includes(b.sort.dir))) fix.push(`${where}: sort needs key and dir (asc or desc)`);
      return;
    }
    case "heatmap": {
      const xs = b.xLabels, ys = b.yLabels, vals = b.values;
      if (!Array.isArray(xs) || !Array.isArray(ys) || !Array.isArray(vals)) return void fix.push(`${where}: needs xLabels, yLabels and values`);
      if (vals.length !== ys.length) fix.push(`${where}: values needs one row per y label`);
      vals.forEach((row, i) => {
        if (!Array.isArray(row) || row.length !== xs.length || !row.every(isNum)) fix.push(`${where}.values[${i}]: one number per x label`);
      });
      return;
    }
    case "meter":
      if (!isText(b.label)) fix.push(`${where}: needs a label`);
      if (!isNum(b.value) || !isNum(b.max) || b.max <= 0) fix.push(`${where}: value and a positive max must be numbers`);
      return;
  }
}
function checkView(args) {
  const fix = [];
  if (!isObj2(args)) return ["the call needs an object with blocks"];
  if (args.title !== void 0 && typeof args.title !== "string") fix.push("title must be text");
  if (args.subtitle !== void 0 && typeof args.subtitle !== "string") fix.push("subtitle must be text");
  if (args.notes !== void 0) {
    if (!Array.isArray(args.notes) || !args.notes.every((n) => typeof n === "string")) fix.push("notes must be a list of texts");
    else if (args.notes.length > MAX_NOTES) fix.push(`at most ${MAX_NOTES} notes`);
  }
  const blocks = args.blocks;
  if (!Array.isArray(blocks) || blocks.length === 0) fix.push("blocks must hold 1 to 8 blocks");
  else {
    if (blocks.length > MAX_BLOCKS) fix.push(`blocks must hold 1 to 8 blocks (got ${blocks.length})`);
    blocks.forEach((b, i) => checkBlock(b, `blocks[${i}]`, fix));
  }
  return fix;
}
function foldBars(items, limit) {
  const keep = Math.max(1, Math.floor(limit ?? 8));
  const sorted = [...items].sort((a, b) => b.value - a.value);
  if (sorted.length <= keep) return sorted;
  const rest = sorted.slice(keep);
  return [...sorted.slice(0, keep), { label: "Other", value: rest.reduce((s, it) => s + it.value, 0) }];
}
function foldShare(items) {
  return foldBars(items, 6);
}
var PALETTE = ["var(--theme-accent)", "#3fb68b", "#e0a030", "#d2649a", "#44a8c8", "#9a7ae0", "#c8703c", "#7f8c99"];
var LabelColours = class {
  map = /* @__PURE__ */ new Map();
  of(label) {
    let c2 = this.map.get(label);
    if (!c2) {
      c2 = PALETTE[this.map.size % PALETTE.length];
      this.map.set(label, c2);
    }
    return c2;
  }
};
var labelled = (items) => (Array.isArray(items) ? items : []).filter(isObj2).map((i) => ({ label: String(i.label ?? ""), value: isNum(i.value) ? i.value : 0, ...isObj2(i.badge) ? { badge: i.badge } : {} }));
function drawnItems(b) {
  const items = labelled(b.items);
  return b.type === "share" ? foldShare(items) : foldBars(items, isNum(b.limit) ? b.limit : void 0);
}
function viewLayout(args) {
  const colours = new LabelColours();
  const cut4 = [];
  const blocks = Array.isArray(args.blocks) ? args.blocks.filter(isObj2) : [];
  blocks.forEach((b, i) => {
    if (b.type === "bars" || b.type === "share") {
      const all = labelled(b.items).length;
      const drawn = drawnItems(b);
      for (const it of drawn) if (it.label !== "Other") colours.of(it.label);
      if (drawn.length < all) cut4.push(`blocks[${i}]: ${all - drawn.length + 1} smallest items folded into "Other"`);
    } else if (b.type === "timeseries") {
      for (const s of Array.isArray(b.series) ? b.series.filter(isObj2) : []) colours.of(String(s.label ?? ""));
    } else if (b.type === "table") {
      const rows = Array.isArray(b.rows) ? b.rows.length : 0;
      const limit = isNum(b.limit) ? b.limit : 10;
      if (rows > limit) cut4.push(`blocks[${i}]: ${rows - limit} rows beyond the limit of ${limit} not shown`);
    }
  });
  return { colours, cut: cut4 };
}
function formatValue(v, format) {
  if (typeof v !== "number" || !Number.isFinite(v)) return v === void 0 || v === null ? "" : String(v);
  switch (format) {
    case "text":
      return String(v);
    case "compact":
      return new Intl.NumberFormat("en-US", { notation: "compact", maximumFractionDigits: 1 }).format(v);
    case "currency":
      return new Intl.NumberFormat("en-US", { style: "currency", currency: "USD" }).format(v);
    case "percent":
      return `${Math.round(v * 10) / 10}%`;
    case "duration": {
      if (v < 60) return `${Math.round(v)}s`;
      if (v < 3600) return `${Math.floor(v / 60)}m ${Math.round(v % 60)}s`;
      return `${Math.floor(v / 3600)}h ${Math.round(v % 3600 / 60)}m`;
    }
    case "date":
      return new Date(v).toISOString().slice(0, 10);
    case "datetime":
      return new Date(v).toISOString().slice(0, 16).replace("T", " ");
    default:
      return new Intl.NumberFormat("en-US").format(v);
  }
}

// src/hub/hub.ts
var HUB_KINDS = ["request", "response", "event", "cancel"];
function isHubMessage(msg) {
  if (!msg || typeof msg !== "object" || Array.isArray(msg)) return false;
  const m = msg;
  return m.v === 1 && HUB_KINDS.includes(m.kind);
}
var counter = 0;
function messageId(prefix) {
  counter = (counter + 1) % 2147483647;
  let rand = "";
  for (let i = 0; i < 4; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return [prefix, Date.now().toString(36), counter.toString(36), rand].join("-");
}
function peerAddress(pluginId) {
  const name = pluginId.toLowerCase().replace(/[^a-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "");
  return `agent:${name || "plugin"}`;
}
var HubBackoff = class _HubBackoff {
  static FIRST = 500;
  static MAX = 15e3;
  wait = _HubBackoff.FIRST;
  next() {
    const w = this.wait;
    this.wait = Math.min(this.wait * 2, _HubBackoff.MAX);
    return w;
  }
  reset() {
    this.wait = _HubBackoff.FIRST;
  }
};
var HubFailure = class extends Error {
  constructor(code, message2) {
    super(message2);
    this.code = code;
  }
  code;
};
var OPEN = 1;
var HubPeer = class {
  constructor(opts) {
    this.opts = opts;
    this.address = opts.address;
  }
  opts;
  state = "connecting";
  address;
  /** why the last join failed; null once joined */
  lastFailure = null;
  socket = null;
  backoff = new HubBackoff();
  pending = /* @__PURE__ */ new Map();
  running = /* @__PURE__ */ new Map();
  retryTimer = null;
  released = false;
  subscribers = /* @__PURE__ */ new Set();
  timer(fn, ms) {
    return (this.opts.setTimer ?? ((f, m) => setTimeout(f, m)))(fn, ms);
  }
  clear(t) {
    (this.opts.clearTimer ?? ((x) => clearTimeout(x)))(t);
  }
  setState(s) {
    this.state = s;
    this.opts.onState?.(s);
  }
  /** Joins and keeps joined until released. */
  start() {
    this.released = false;
    void this.join().catch((e) => {
      this.lastFailure = e instanceof HubFailure ? e : new HubFailure("failed", e instanceof Error ? e.message : String(e));
      this.scheduleRetry();
    });
  }
  /** Cuts a wait short. */
  retryNow() {
    if (this.state !== "waiting") return;
    if (this.retryTimer !== null) this.clear(this.retryTimer);
    this.retryTimer = null;
    this.start();
  }
  release() {
    this.released = true;
    if (this.retryTimer !== null) this.clear(this.retryTimer);
    this.retryTimer = null;
    const s = this.socket;
    this.socket = null;
    this.failAll("the connection to the hub closed");
    if (s) {
      s.onclose = null;
      try {
        s.close(1e3, "done");
      } catch {
      }
    }
    this.setState("released");
  }
  subscribe(fn) {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }
  scheduleRetry() {
    if (this.released) return;
    this.setState("waiting");
    this.retryTimer = this.timer(() => {
      this.retryTimer = null;
      this.start();
    }, this.backoff.next());
  }
  async join() {
    this.setState("connecting");
    const url = this.opts.url;
    let socket;
    try {
      socket = await this.opts.open();
    } catch {
      throw new HubFailure("disconnected", `could not reach the hub at ${url}`);
    }
    if (this.released) {
      socket.close(1e3, "done");
      return;
    }
    this.socket = socket;
    await new Promise((resolve, reject) => {
      let settled = false;
      const fail = (e) => {
        if (settled) return;
        settled = true;
        reject(e);
      };
      socket.onmessage = (ev) => this.receive(ev.data);
      socket.onerror = () => void 0;
      socket.onclose = () => {
        this.socket = null;
        this.failAll("the connection to the hub closed");
        if (!settled) fail(new HubFailure("disconnected", `could not reach the hub at ${url}`));
        else this.scheduleRetry();
      };
      const hello = async () => {
        const ms = this.opts.helloTimeoutMs ?? 1e4;
        const limit = this.timer(() => fail(new HubFailure("disconnected", `the hub at ${url} did not answer in ${ms} ms`)), ms);
        try {
          const answer = await this.request("hub", "hello", {
            address: this.opts.address,
            about: this.opts.about,
            offers: this.opts.offers.map((o) => ({ method: o.method, about: o.about ?? "", ...o.timeout_ms ? { timeout_ms: o.timeout_ms } : {} }))
          });
          if (settled) return;
          if (answer?.address) this.address = answer.address;
          settled = true;
          this.lastFailure = null;
          this.backoff.reset();
          this.setState("online");
          resolve();
        } catch (e) {
          fail(e instanceof HubFailure ? e : new HubFailure("failed", String(e)));
        } finally {
          this.clear(limit);
        }
      };
      if (socket.readyState === OPEN) void hello();
      else socket.onopen = () => void hello();
    }).catch((e) => {
      if (this.socket === socket) this.socket = null;
      this.failAll("the connection to the hub closed");
      socket.onclose = null;
      try {
        socket.close();
      } catch {
      }
      throw e;
    });
  }
  send(m) {
    if (this.socket && this.socket.readyState === OPEN) this.socket.send(JSON.stringify(m));
  }
  failAll(message2) {
    for (const [, p] of this.pending) p.reject(new HubFailure("disconnected", message2));
    this.pending.clear();
    for (const [, c2] of this.running) c2.abort();
    this.running.clear();
  }
  /** A request to another peer; abort sends a cancel. */
  request(to, method, payload, opts = {}) {
    if (opts.signal?.aborted) return Promise.reject(new HubFailure("cancelled", "cancelled before it was sent"));
    if (!this.socket || this.socket.readyState !== OPEN) return Promise.reject(new HubFailure("offline", "not connected to the hub"));
    const id = messageId("r");
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, progress: opts.progress });
      opts.signal?.addEventListener("abort", () => {
        if (this.pending.has(id)) this.send({ v: 1, kind: "cancel", to, re: id });
      }, { once: true });
      const m = { v: 1, id, kind: "request", to, method };
      if (payload !== void 0) m.payload = payload;
      if (opts.timeoutMs) m.timeout_ms = Math.max(1, Math.floor(opts.timeoutMs));
      this.send(m);
    });
  }
  /** Handles one frame from the hub. */
  receive(data) {
    let m;
    try {
      m = typeof data === "string" ? JSON.parse(data) : null;
    } catch {
      return;
    }
    if (!isHubMessage(m)) return;
    switch (m.kind) {
      case "response": {
        const p = m.re ? this.pending.get(m.re) : void 0;
        if (!p) return;
        this.pending.delete(m.re);
        if (m.ok) p.resolve(m.payload);
        else p.reject(new HubFailure(m.error?.code ?? "failed", m.error?.message ?? "refused without a reason"));
        return;
      }
      case "event": {
        const p = m.re ? this.pending.get(m.re) : void 0;
        if (p) p.progress?.(m.method ?? "", m.payload);
        else for (const fn of this.subscribers) fn(m);
        return;
      }
      case "cancel": {
        if (m.re) this.running.get(m.re)?.abort();
        return;
      }
      case "request":
        void this.answer(m);
        return;
    }
  }
  async answer(m) {
    if (!m.id) return;
    const reply = (body) => this.send({ v: 1, kind: "response", id: messageId("a"), to: m.from, re: m.id, ...body });
    const offer = this.opts.offers.find((o) => o.method === m.method);
    if (!offer) {
      reply({ ok: false, error: { code: "no_method", message: `${this.address} does not offer ${m.method}` } });
      return;
    }
    const ctrl = new AbortController();
    this.running.set(m.id, ctrl);
    try {
      const result = await offer.handler(m.payload, {
        from: m.from,
        signal: ctrl.signal,
        progress: (method, payload) => this.send({ v: 1, kind: "event", id: messageId("e"), method, to: m.from, re: m.id, ...payload !== void 0 ? { payload } : {} })
      });
      reply(result === void 0 ? { ok: true } : { ok: true, payload: result });
    } catch (e) {
      const code = e instanceof HubFailure ? e.code : "failed";
      reply({ ok: false, error: { code, message: e instanceof Error ? e.message : String(e) } });
    } finally {
      this.running.delete(m.id);
    }
  }
};

// src/hub/agentPeer.ts
var NAME_LIMIT = 60;
var TOOL_TEXT_LIMIT = 4e3;
var DETAIL_LIMIT = 2e3;
var ASK_TIMEOUT_MS = 3e5;
var cut2 = (s, n) => s.length > n ? s.slice(0, n) : s;
var obj3 = (p) => p && typeof p === "object" && !Array.isArray(p) ? p : {};
function agentOffers(agent) {
  return [
    {
      method: "ask",
      about: "ask the agent; payload { text, images?, sender? }",
      timeout_ms: ASK_TIMEOUT_MS,
      handler: async (payload, ctx) => {
        const p = obj3(payload);
        const text2 = typeof p.text === "string" ? p.text.trim() : "";
        const images = Array.isArray(p.images) ? p.images.filter((i) => typeof i === "string") : [];
        if (!text2 && images.length === 0) throw new HubFailure("bad_request", "ask needs { text } or { images }");
        if (agent.busy()) throw new HubFailure("busy", "the agent is in the middle of a turn");
        const senderName = typeof obj3(p.sender).name === "string" ? obj3(p.sender).name.trim() : "";
        const from = cut2(senderName || ctx.from || "a peer", NAME_LIMIT);
        const tools = [];
        const pictures = [];
        ctx.progress("turn.started");
        try {
          const reply = await agent.runTurn({ text: text2, images, from }, ctx.signal, {
            toolStarted: (name, input) => ctx.progress("tool.started", { name: cut2(name, NAME_LIMIT), input }),
            toolEnded: (name, o) => {
              tools.push({ name: cut2(name, NAME_LIMIT), ok: o.ok });
              pictures.push(...o.pictures ?? []);
              ctx.progress("tool.ended", { name: cut2(name, NAME_LIMIT), ok: o.ok, text: cut2(o.text, TOOL_TEXT_LIMIT), pictureCount: o.pictures?.length ?? 0 });
            }
          });
          ctx.progress("turn.ended", { ok: true });
          return { text: reply, tools, pictures: pictures.slice(-6) };
        } catch (e) {
          ctx.progress("turn.ended", { ok: false });
          if (ctx.signal.aborted) throw new HubFailure("cancelled", "stopped, as asked");
          throw new HubFailure("failed", e instanceof Error ? e.message : String(e));
        }
      }
    },
    {
      method: "tools",
      about: "the agent's lent tools",
      handler: async () => agent.lentTools().map((t) => ({ name: t.name, description: t.description, parameters: t.parameters }))
    },
    {
      method: "call",
      about: "run one lent tool; payload { name, input }",
      handler: async (payload) => {
        const p = obj3(payload);
        if (typeof p.name !== "string" || !p.name) throw new HubFailure("bad_request", "call needs { name, input }");
        if (!agent.lentTools().some((t) => t.name === p.name)) throw new HubFailure("bad_request", `${cut2(p.name, NAME_LIMIT)} is not a lent tool`);
        const o = await agent.callTool(p.name, p.input ?? {});
        return { ok: o.ok, text: o.text, pictures: o.pictures ?? [] };
      }
    },
    {
      method: "history",
      about: "the agent's conversation; payload { last?, pictures? }",
      handler: async (payload) => {
        const p = obj3(payload);
        const withPictures = p.pictures === true;
        let lines = agent.history().filter((l) => !l.event).map((l) => {
          const out = { role: l.role, text: l.text };
          if (l.role === "user" && l.from) out.from = cut2(l.from, NAME_LIMIT);
          if (l.role === "tool") Object.assign(out, { tool: cut2(l.tool ?? "", NAME_LIMIT), ok: l.ok ?? true, detail: cut2(l.detail ?? "", DETAIL_LIMIT) });
          if (withPictures && l.images?.length) out.images = l.images;
          return out;
        });
        if (typeof p.last === "number" && p.last >= 0) lines = p.last === 0 ? [] : lines.slice(-Math.floor(p.last));
        return { lines };
      }
    }
  ];
}

// src/studio-agent/turn.ts
var STUDIO_AGENT = { name: "The Studio agent", within: "the Studio agent" };
var TurnFailure = class extends Error {
};
var Hands = class {
  constructor(tools, signal) {
    this.tools = tools;
    this.signal = signal;
  }
  tools;
  signal;
  asked = null;
  async run(name, input) {
    if (this.asked) {
      const output = `${name} was not run: ${this.asked} put a card in front of the user, and their answer comes next. End the turn now and wait for it.`;
      return { output, summary: `${name}: waits for the user's answer`, isError: true };
    }
    const r = await runPageTool(this.tools.get(name), name, input, this.signal);
    if (r.waitForUser && !r.isError) this.asked = name;
    return r;
  }
};
function unreachable(agent, e) {
  const reason2 = e instanceof Error ? e.message : typeof e === "string" ? e : "";
  return `Couldn't reach ${agent.within ?? agent.name}${reason2 ? `: ${reason2}` : "."}`;
}
async function reaching(agent, signal, run) {
  try {
    await run();
  } catch (e) {
    if (e instanceof TurnFailure || signal.aborted) throw e;
    throw new TurnFailure(unreachable(agent, e));
  }
}
async function bodyDetail(res) {
  try {
    const body = await res.json();
    return typeof body?.detail === "string" ? body.detail : null;
  } catch {
    return null;
  }
}
async function readStream(res, signal, onEvent) {
  if (!res.body) return;
  const queue = [];
  const reader = new TurnStreamReader((e) => queue.push(e));
  const decoder = new TextDecoder();
  const stream = res.body.getReader();
  const drain = async () => {
    while (queue.length) await onEvent(queue.shift());
  };
  for (; ; ) {
    const { value, done } = await stream.read();
    if (done || signal.aborted) break;
    reader.push(decoder.decode(value, { stream: true }));
    await drain();
  }
  reader.push(decoder.decode());
  reader.end();
  if (!signal.aborted) await drain();
}
function textDelta(e) {
  if (e.event === "delta" && (e.stream_type === "message" || e.stream_type === void 0) && typeof e.content === "string") return e.content;
  return null;
}
async function runPageTool(tool, name, input, signal) {
  if (!tool) return { output: `${name} failed: this tool was not declared for the turn`, summary: `${name}: not available`, isError: true };
  try {
    const r = await tool.run(input ?? {}, signal);
    return {
      output: typeof r.output === "string" ? r.output : JSON.stringify(r.output),
      summary: r.summary,
      isError: r.isError === true,
      ...r.images?.length ? { images: r.images } : {},
      ...r.waitForUser ? { waitForUser: true } : {}
    };
  } catch (e) {
    const reason2 = e instanceof Error ? e.message : String(e);
    return { output: `${name} failed: ${reason2}`, summary: `${name} failed: ${reason2}`, isError: true };
  }
}
async function runDoorTurn(opts) {
  const { door, seat, lines, pageTools: pageTools2, io, view, signal } = opts;
  const label = seat.label || "Claude Code";
  const last = lines[lines.length - 1];
  await reaching(opts.agent ?? STUDIO_AGENT, signal, async () => {
    const kitRes = await io.remote(`${door.path}/kit`, {
      kit: door.kit,
      ...door.instructions !== void 0 ? { instructions: door.instructions } : {},
      query: last?.text || PICTURE_ONLY,
      first_turn: lines.length === 1,
      local_time: localTimeText(opts.now ?? /* @__PURE__ */ new Date()),
      hands: pageTools2.map((t) => t.name)
    }, signal);
    if (!kitRes.ok) throw new TurnFailure(door.refusal ? await door.refusal(kitRes) : await bodyDetail(kitRes) ?? `${label} couldn't start the turn (${kitRes.status}).`);
    const kit = await kitRes.json().catch(() => ({})) ?? {};
    const doorTools = Array.isArray(kit.tools) ? kit.tools.filter((t) => t && typeof t.name === "string") : [];
    const doorNames = new Set(doorTools.map((t) => t.name));
    const hands = pageTools2.filter((t) => !doorNames.has(t.name));
    const steps = kit.steps && typeof kit.steps.name === "string" ? kit.steps : null;
    const declare = (t) => ({ name: t.name, description: t.description, input_schema: t.input_schema });
    const clientTools = [...doorTools.map(declare), ...hands.map(declare), ...steps ? [declare(steps)] : []];
    const images = (last?.images ?? []).map(pictureData).filter((x) => x !== null);
    const res = await io.server("/api/claude/query", {
      mode: "door",
      ...seat.provider !== "claude_code" ? { provider: seat.provider } : {},
      ...seat.model ? { model: seat.model } : {},
      system_prompt: kit.instruction ?? "",
      prompt: doorPrompt(lines),
      images,
      client_tools: clientTools
    }, signal);
    if (!res.ok) throw new TurnFailure(`${label} couldn't start the turn (${res.status}).`);
    let failed = null;
    const page = new Hands(new Map(hands.map((t) => [t.name, t])), signal);
    await readStream(res, signal, async (e) => {
      if (failed) return;
      const delta = textDelta(e);
      if (delta !== null) return view.text(delta);
      if (e.event === "error" || e.type === "error") {
        failed = typeof e.message === "string" && e.message ? e.message : `${label} failed.`;
        return;
      }
      if (e.event !== "client_tool_call" || typeof e.name !== "string") return;
      const name = e.name;
      const input = e.input ?? e.arguments ?? {};
      let result;
      if (doorNames.has(name)) {
        result = await callDoor(io, door, name, input, signal);
      } else if (steps && name === steps.name) {
        result = await runSteps(input, page, view);
      } else {
        result = await page.run(name, input);
      }
      if (!(steps && name === steps.name)) view.tool(name, result.summary, result.isError, result.output);
      const pictures = (result.images ?? []).map(pictureData).filter((x) => x !== null);
      await io.server("/api/claude/tool-result", {
        channel: e.channel,
        call_id: e.call_id,
        output: result.output,
        is_error: result.isError,
        ...pictures.length ? { images: pictures } : {}
      }, signal).catch(() => void 0);
    });
    if (failed) throw new TurnFailure(failed);
  });
}
async function callDoor(io, door, name, input, signal) {
  try {
    const res = await io.remote(`${door.path}/call`, { name, input }, signal);
    if (!res.ok) {
      const text2 = await bodyDetail(res) ?? `${name} failed on the server (${res.status}).`;
      return { output: text2, summary: text2, isError: true };
    }
    const body = await res.json();
    const output = typeof body.output === "string" ? body.output : JSON.stringify(body.output ?? null);
    return { output, summary: typeof body.summary === "string" ? body.summary : name, isError: body.is_error === true };
  } catch (e) {
    const reason2 = e instanceof Error ? e.message : String(e);
    return { output: `${name} failed: ${reason2}`, summary: `${name} failed: ${reason2}`, isError: true };
  }
}
async function runSteps(input, page, view) {
  const list = input?.steps;
  if (!Array.isArray(list)) return { output: "steps failed: steps must be a list of { tool, input }", summary: "steps failed", isError: true };
  const outputs = [];
  const images = [];
  for (const step of list) {
    const name = String(step?.tool ?? step?.name ?? "");
    const r = await page.run(name, step?.input);
    view.tool(name, r.summary, r.isError, r.output);
    outputs.push({ tool: name, output: r.output, is_error: r.isError });
    images.push(...r.images ?? []);
    if (r.isError) return { output: JSON.stringify(outputs), summary: r.summary, isError: true, images };
  }
  return { output: JSON.stringify(outputs), summary: `${outputs.length} steps`, isError: false, images };
}
async function agentRefusal(agent, res) {
  if (res.status === 401) return "Signed out. Sign in and ask again.";
  if (res.status === 404) return `This Quorvane server doesn't have ${agent.within ?? agent.name} yet.`;
  return await bodyDetail(res) ?? `${agent.name}'s server answered ${res.status}.`;
}
var studioRefusal = (res) => agentRefusal(STUDIO_AGENT, res);
async function runCustomTurn(opts) {
  const { path, lines, pageTools: pageTools2, io, view, signal } = opts;
  const agent = opts.agent ?? STUDIO_AGENT;
  await reaching(agent, signal, async () => {
    const res = await io.remote(`${path}/turn`, {
      messages: lines,
      custom_model: opts.customModel,
      local_time: localTimeText(opts.now ?? /* @__PURE__ */ new Date()),
      client_tools: pageTools2.map((t) => ({ name: t.name, description: t.description, input_schema: t.input_schema }))
    }, signal);
    if (!res.ok) throw new TurnFailure(await agentRefusal(agent, res));
    const page = new Hands(new Map(pageTools2.map((t) => [t.name, t])), signal);
    let failed = null;
    await readStream(res, signal, async (e) => {
      if (failed) return;
      const delta = textDelta(e);
      if (delta !== null) return view.text(delta);
      if (e.event === "error" || e.type === "error") {
        failed = typeof e.message === "string" && e.message ? e.message : typeof e.content === "string" ? e.content : `${agent.name} failed.`;
        return;
      }
      if (e.event === "tool_start" && e.ran_on !== "server" && typeof e.name === "string") {
        const r = await page.run(e.name, e.input ?? {});
        view.tool(e.name, r.summary, r.isError, r.output);
        await io.remote(`${path}/tool_result`, { tool_id: e.tool_id, output: r.output, is_error: r.isError }, signal).catch(() => void 0);
      }
    });
    if (failed) throw new TurnFailure(failed);
  });
}

// src/studio-agent/pluginAgents.ts
function pluginDoorPath(pluginId) {
  return `/api/v1/plugs/${encodeURIComponent(pluginId)}`;
}
var PluginAgentTurns = class {
  constructor(setup) {
    this.setup = setup;
    this.ledgers = new MemoryLedgers({
      memoryOn: setup.memoryOn,
      seat: async () => {
        const seat = setup.seat();
        if (typeof seat === "string") return seat;
        return { custom_model: "custom_model" in seat ? seat.custom_model : null };
      },
      sleep: async (body) => {
        const res = await setup.io.remote(`${pluginDoorPath(setup.pluginId)}/sleep`, body, AbortSignal.timeout(6e4));
        if (!res.ok) throw new Error(`the memory pass answered ${res.status}`);
        return await res.json().catch(() => ({}));
      },
      warn: setup.warn
    });
  }
  setup;
  entries = [];
  running = null;
  ledgers;
  busy() {
    return this.running !== null;
  }
  stop() {
    this.running?.abort();
    this.running = null;
  }
  /** Runs one turn with the line; answers the agent's reply. The tools it used stay in `entries`. */
  async turn(line, view, outer) {
    if (this.running) throw new TurnFailure(`${this.setup.label} is in the middle of a turn.`);
    if (!line.text.trim() && !line.images?.length) throw new TurnFailure("An empty message is not sent.");
    const seat = this.setup.seat();
    if (typeof seat === "string") throw new TurnFailure(seat);
    const controller = new AbortController();
    if (outer?.aborted) controller.abort();
    outer?.addEventListener("abort", () => controller.abort(), { once: true });
    this.running = controller;
    const lines = shapeMessages([...this.entries, line]);
    this.entries.push(line);
    let reply = "";
    const watch = {
      text: (d) => {
        reply += d;
        view.text(d);
      },
      tool: (name, summary, isError, output) => {
        this.entries.push({ role: "assistant", text: "", action: { tool: name, text: summary, ok: !isError, ...output !== void 0 ? { output } : {} } });
        view.tool(name, summary, isError, output);
      }
    };
    try {
      const tools = this.setup.tools();
      const door = { path: pluginDoorPath(this.setup.pluginId), kit: this.setup.kit, instructions: this.setup.instructions };
      const agent = { name: this.setup.label };
      if ("runner" in seat) await runDoorTurn({ door, seat: seat.runner, lines, pageTools: tools, io: this.setup.io, view: watch, signal: controller.signal, agent });
      else await runCustomTurn({ path: door.path, customModel: seat.custom_model, lines, pageTools: tools, io: this.setup.io, view: watch, signal: controller.signal, agent });
      if (controller.signal.aborted) throw new DOMException("stopped", "AbortError");
      this.entries.push({ role: "assistant", text: reply });
      void this.ledgers.pass(`${this.setup.pluginId}\0${this.setup.role}`, this.entries).catch(() => void 0);
      return reply;
    } catch (e) {
      if (!controller.signal.aborted) this.entries.push({ role: "assistant", text: e instanceof Error ? e.message : String(e), error: true });
      throw e;
    } finally {
      if (this.running === controller) this.running = null;
    }
  }
};

// src/plugins/agentCalls.ts
var AGENT_CALLS = /* @__PURE__ */ new Set(["openAgent", "sendAgent", "stopAgent", "agentWait", "agentWake", "openChat"]);
var AGENT_TEXT_LIMIT = 8e3;
var AGENT_LABEL_LIMIT = 200;
var WAKE_DETAIL_LIMIT = 2e3;
var STILL_ANSWERING = "The agent is still answering \u2014 stopAgent first, or wait.";
var str3 = (v) => typeof v === "string" ? v : "";
var cut3 = (s, n) => s.length > n ? s.slice(0, n) : s;
var pictureStrings = (images) => (images ?? []).filter((i) => typeof i === "string");
function requiredText(method, params, name) {
  const value = params[name];
  if (typeof value !== "string" || value.trim() === "") throw new Error(`${method} needs ${name}`);
  return value;
}
function boundedText(method, params) {
  const text2 = requiredText(method, params, "text");
  if (text2.length > AGENT_TEXT_LIMIT) throw new Error(`${method} takes at most ${AGENT_TEXT_LIMIT} characters of text`);
  return text2;
}
function firstLine(text2) {
  const line = text2.trim().split("\n", 1)[0] ?? "";
  return line.length > 120 ? `${line.slice(0, 119)}\u2026` : line;
}
var PluginAgentHost = class {
  constructor(deps) {
    this.deps = deps;
  }
  deps;
  pages = /* @__PURE__ */ new Map();
  agents = /* @__PURE__ */ new Map();
  waitSerial = 0;
  /** A frame of a plugin is attached: it may drive its plugin's agent. */
  pageOpened(page) {
    this.pages.set(page.pageId, page);
  }
  /** A frame went away: an agent no page holds any more is stopped and leaves the hub. */
  pageClosed(pageId) {
    this.pages.delete(pageId);
    let changed = false;
    for (const agent of this.agents.values()) {
      if (!agent.pages.delete(pageId) || agent.pages.size) continue;
      agent.turns.stop();
      agent.wakes = [];
      changed = true;
    }
    if (changed) this.deps.agentsChanged(this.openAgents());
  }
  openAgents() {
    return [...this.agents.values()].filter((a) => a.pages.size > 0).map((a) => ({ pluginId: a.pluginId, title: a.title, name: a.name, agent: a.hub }));
  }
  /** Runs one of the six calls for a page; throws the message the page gets. */
  async call(method, params, pageId, pluginId) {
    switch (method) {
      case "openAgent":
        return this.open(pageId, pluginId);
      case "sendAgent": {
        const text2 = boundedText(method, params);
        const page = this.pages.get(pageId);
        if (!page || page.pluginId !== pluginId) throw new Error("sendAgent works only from a plugin page open in the studio");
        const agent = this.held(method, pageId, pluginId);
        if (this.busy(agent)) throw new Error(STILL_ANSWERING);
        agent.starting = true;
        let line;
        try {
          const context = await this.deps.prelude(pluginId).catch(() => ({ text: "", images: [] }));
          const images = pictureStrings(context.images);
          line = { role: "user", text: text2.trim(), ...context.text || images.length ? { context: { text: context.text, images } } : {} };
        } finally {
          agent.starting = false;
        }
        if (agent.turns.busy()) throw new Error(STILL_ANSWERING);
        void this.runTurn(agent, line).catch(() => void 0);
        return { sent: true };
      }
      case "stopAgent": {
        const agent = this.agents.get(pluginId);
        if (agent) {
          agent.wakes = [];
          agent.turns.stop();
        }
        return { stopped: true };
      }
      case "agentWait": {
        const label = cut3(requiredText(method, params, "label").trim(), AGENT_LABEL_LIMIT);
        const agent = this.held(method, pageId, pluginId);
        const id = `wait-${++this.waitSerial}`;
        agent.waits.set(id, label);
        this.emit(agent, { type: "wait", id, label });
        return { id };
      }
      case "agentWake": {
        const id = requiredText(method, params, "id");
        const label = cut3(requiredText(method, params, "label").trim(), AGENT_LABEL_LIMIT);
        const text2 = boundedText(method, params);
        const agent = this.held(method, pageId, pluginId);
        if (!agent.waits.delete(id)) throw new Error(`agentWake: nothing waits under the id ${id}`);
        const failed = params.failed === true;
        const detail = cut3(str3(params.detail).trim(), WAKE_DETAIL_LIMIT);
        this.emit(agent, { type: "woke", id, label, failed });
        this.wake(agent, `${label} ${failed ? "failed" : "is done"}${detail ? ` (${detail})` : ""}:
${text2.trim()}`);
        return { woke: true };
      }
      case "openChat": {
        const text2 = str3(params.text);
        const images = params.images === void 0 ? [] : params.images;
        if (!Array.isArray(images) || images.some((i) => typeof i !== "string")) throw new Error("openChat: images must be a list of data addresses");
        const refusal = checkPictures(images);
        if (refusal) throw new Error(`openChat: ${refusal}`);
        await this.deps.openChat(pluginId, text2, images.map((image, i) => ({ name: `Picture ${i + 1}`, image })));
        return { opened: true };
      }
      default:
        throw new Error(`${method} is not an agent call`);
    }
  }
  async open(pageId, pluginId) {
    if (!this.pages.has(pageId)) throw new Error("openAgent works only from a plugin page open in the studio");
    const declaration = await this.deps.declaration(pluginId);
    if (!declaration) throw new Error(`${pluginId} declares no agent (contributes.agent)`);
    let answer = { name: declaration.name, agentId: null, fresh: false, keeps: false };
    if (this.deps.memoryOn()) {
      const mind = await this.deps.mind(pluginId);
      answer = {
        name: str3(mind.name) || declaration.name,
        agentId: str3(mind.agentId) || null,
        fresh: mind.fresh === true,
        keeps: mind.keeps === true
      };
    }
    if (!this.pages.has(pageId)) throw new Error("openAgent works only from a plugin page open in the studio");
    const agent = this.agents.get(pluginId) ?? this.create(pluginId, declaration);
    agent.name = answer.name;
    const wasOpen = agent.pages.size > 0;
    agent.pages.add(pageId);
    if (!wasOpen) this.deps.agentsChanged(this.openAgents());
    return answer;
  }
  /** The plugin's agent, when this page opened it. */
  held(method, pageId, pluginId) {
    const agent = this.agents.get(pluginId);
    if (!agent || !agent.pages.has(pageId)) throw new Error(`${method} needs the agent open: call openAgent first`);
    return agent;
  }
  busy(agent) {
    return agent.starting || agent.turns.busy();
  }
  emit(agent, payload) {
    for (const pageId of agent.pages) this.pages.get(pageId)?.send("host:agent", payload);
  }
  create(pluginId, declaration) {
    const agent = {
      pluginId,
      title: declaration.title,
      name: declaration.name,
      pages: /* @__PURE__ */ new Set(),
      waits: /* @__PURE__ */ new Map(),
      wakes: [],
      starting: false,
      hooks: null,
      started: /* @__PURE__ */ new Set(),
      pictures: /* @__PURE__ */ new Map(),
      turns: null,
      hub: null
    };
    agent.turns = new PluginAgentTurns({
      pluginId,
      role: "agent",
      label: declaration.name,
      kit: { plugin: pluginId, name: declaration.name, ...declaration.identity ? { identity: declaration.identity } : {} },
      ...declaration.instructions ? { instructions: declaration.instructions } : {},
      tools: () => this.lentAsPageTools(agent),
      io: this.deps.io,
      seat: this.deps.seat,
      memoryOn: this.deps.memoryOn,
      warn: this.deps.warn
    });
    agent.hub = {
      busy: () => this.busy(agent),
      lentTools: () => this.deps.lent(pluginId).map((t) => ({ name: t.name, description: t.description, parameters: t.parameters })),
      callTool: async (name, input) => {
        const answer = await this.deps.callLent(pluginId, name, input);
        return { ok: !answer.isError, text: answer.output, pictures: pictureStrings(answer.images) };
      },
      runTurn: (line, signal, hooks) => this.runWithPreludes(agent, { role: "user", text: line.text, ...line.images.length ? { images: line.images } : {}, from: line.from }, signal, hooks),
      history: () => history(agent.turns.entries)
    };
    this.agents.set(pluginId, agent);
    return agent;
  }
  /** The lent tools as the turn's page tools; each run is reported to a hub asker as it starts. */
  lentAsPageTools(agent) {
    return this.deps.lent(agent.pluginId).map((tool) => ({
      name: tool.name,
      description: tool.description,
      input_schema: tool.parameters,
      run: async (input) => {
        agent.started.add(tool.name);
        agent.hooks?.toolStarted(tool.name, input);
        const answer = await this.deps.callLent(agent.pluginId, tool.name, input);
        const images = pictureStrings(answer.images);
        agent.pictures.set(tool.name, images);
        return { output: answer.output, summary: `${tool.name}: ${firstLine(answer.output) || (answer.isError ? "failed" : "done")}`, isError: answer.isError, images };
      }
    }));
  }
  async runTurn(agent, line, signal, hooks) {
    agent.hooks = hooks ?? null;
    agent.started.clear();
    agent.pictures.clear();
    const view = {
      text: (delta) => this.emit(agent, { type: "text", text: delta }),
      tool: (name, summary, isError, output) => {
        if (!agent.started.delete(name)) agent.hooks?.toolStarted(name, {});
        const pictures = agent.pictures.get(name) ?? [];
        agent.pictures.delete(name);
        agent.hooks?.toolEnded(name, { ok: !isError, text: output ?? summary, pictures });
        this.emit(agent, { type: "tool", name, summary, ok: !isError });
      }
    };
    const shown = { type: "line", role: "user", text: line.text };
    if (line.from) shown.from = line.from;
    if (line.event) shown.event = true;
    this.emit(agent, shown);
    this.emit(agent, { type: "turn.started" });
    try {
      const reply = await agent.turns.turn(line, view, signal);
      this.emit(agent, { type: "turn.ended", ok: true, text: reply });
      return reply;
    } catch (e) {
      const stopped = e instanceof DOMException && e.name === "AbortError";
      this.emit(agent, stopped || signal?.aborted ? { type: "turn.ended", ok: false, stopped: true } : { type: "turn.ended", ok: false, error: e instanceof Error ? e.message : String(e) });
      throw e;
    } finally {
      agent.hooks = null;
      if (agent.wakes.length && agent.pages.size) queueMicrotask(() => this.wake(agent));
    }
  }
  /** A wake line starts a turn now, or the next one when the agent is busy. */
  wake(agent, text2) {
    if (text2) agent.wakes.push(text2);
    if (this.busy(agent) || !agent.wakes.length) return;
    const line = { role: "user", text: agent.wakes.splice(0).join("\n\n"), event: true };
    void this.runWithPreludes(agent, line).catch(() => void 0);
  }
  /** Runs a turn on the line with what the preludes attach; the agent counts as busy while they run. */
  async runWithPreludes(agent, line, signal, hooks) {
    agent.starting = true;
    let context = { text: "", images: [] };
    try {
      context = await this.deps.prelude(agent.pluginId);
    } catch {
    }
    agent.starting = false;
    if (signal?.aborted || !agent.pages.size) throw new DOMException("stopped", "AbortError");
    const images = pictureStrings(context.images);
    return this.runTurn(agent, context.text || images.length ? { ...line, context: { text: context.text, images } } : line, signal, hooks);
  }
};
function history(entries) {
  return entries.filter((e) => !e.error).map((e) => {
    if (e.action) return { role: "tool", text: e.action.text, tool: e.action.tool, ok: e.action.ok ?? true, detail: e.action.output ?? e.action.detail ?? "" };
    if (e.role === "assistant") return { role: "assistant", text: e.text };
    return { role: "user", text: e.text, ...e.from ? { from: e.from } : {}, ...e.images?.length ? { images: e.images } : {}, ...e.event ? { event: true } : {} };
  });
}

// src/studio-agent/seat.ts
function seatOf(model) {
  if (isRunner(model.provider)) {
    return { runner: { provider: model.provider, label: model.provider === "claude_code" ? "Claude Code" : model.label ?? model.provider, model: model.id } };
  }
  return { custom_model: { provider: model.provider, id: model.id } };
}
function seatFor(label, choice, models, needs = {}) {
  if (!choice) return `${label} needs a model: pick one in the model picker.`;
  const listed = models.list.find((m) => m.provider === choice.provider && m.id === choice.id);
  if (!listed) {
    if (models.status === "loading" || models.status === "idle") return `${label} is waiting for the model list: "${choice.id}" is still loading. Try again in a moment.`;
    return `${label} can't run on "${choice.id}": it is not in the model list right now. Pick another model.`;
  }
  if (needs.tools && listed.tools === false) return `${label} needs a model that can use tools, and "${listed.label ?? listed.id}" can't. Pick another model.`;
  return seatOf(listed);
}

// src/studio-agent/tools/pageTools.ts
var PLACES = {
  "settings.studio": "Settings \u2192 Studio \u2192 General",
  "settings.speech": "Settings \u2192 Studio \u2192 Speech",
  "settings.graph": "Settings \u2192 Graph & Explorer",
  "settings.keybindings": "Settings \u2192 Keybindings",
  "settings.privacy": "Settings \u2192 Privacy",
  "settings.project": "Settings \u2192 Project",
  "settings.plugins": "Settings \u2192 Plugins",
  "settings.models": "Settings \u2192 Models \u2192 Providers",
  "settings.models.custom": "Settings \u2192 Models \u2192 Custom Models",
  "settings.tools": "Settings \u2192 Tools \u2192 Native Tools",
  "settings.tools.custom": "Settings \u2192 Tools \u2192 Custom Tools",
  "settings.mcp": "Settings \u2192 MCP Servers",
  "settings.instructions": "Settings \u2192 Instructions",
  "theme.presets": "Theme \u2192 Presets",
  "theme.colours": "Theme \u2192 Colours",
  "theme.code": "Theme \u2192 Code",
  "theme.typography": "Theme \u2192 Typography",
  "theme.glass": "Theme \u2192 Glass",
  "theme.wallpaper": "Theme \u2192 Wallpaper",
  "theme.background": "Theme \u2192 Background",
  "theme.css": "Theme \u2192 Section CSS",
  tasks: "the Task Manager",
  projects: "Project Manager \u2192 Projects",
  agents: "Project Manager \u2192 Your Agents",
  memory: "Memory",
  composer: "the Agent Composer",
  monitor: "the User Monitor",
  "image-studio": "the image studio"
};
var obj4 = (v) => v && typeof v === "object" && !Array.isArray(v) ? v : {};
var str4 = (v) => typeof v === "string" ? v.trim() : "";
var schema = (properties, required = []) => ({ type: "object", properties, required });
var S = { type: "string" };
function matches2(query, ...texts) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const hay = texts.join(" ").toLowerCase();
  return words.every((w) => hay.includes(w));
}
function settingValue(s, raw) {
  if (s.locked) return { refused: `${s.key} is a privacy setting: the user changes it on the Privacy page` };
  const text2 = raw.trim();
  switch (s.takes) {
    case "boolean":
      if (text2 === "true" || text2 === "false") return { value: text2 === "true" };
      return { refused: `${s.key} takes "true" or "false"` };
    case "number": {
      if (!/^-?\d+$/.test(text2)) return { refused: `${s.key} takes a whole number` };
      const n = Number(text2);
      if (s.min !== void 0 && n < s.min || s.max !== void 0 && n > s.max) return { refused: `${s.key} takes a number from ${s.min ?? "\u2026"} to ${s.max ?? "\u2026"}` };
      return { value: n };
    }
    case "color":
      if (/^#[0-9a-fA-F]{6}$/.test(text2)) return { value: text2.toLowerCase() };
      return { refused: `${s.key} takes a #rrggbb colour` };
    case "choice":
      if (s.choices?.some((c2) => c2.id === text2)) return { value: text2 };
      return { refused: `${s.key} does not take "${text2}"; list_setting_choices names what it takes` };
    default:
      return { value: text2 };
  }
}
function findTask(tasks, ref) {
  const byId = tasks.find((t) => t.id === ref);
  if (byId) return byId;
  const named2 = tasks.filter((t) => t.name.trim().toLowerCase() === ref.toLowerCase());
  if (named2.length === 1) return named2[0];
  if (named2.length > 1) return `${named2.length} tasks are named "${ref}"; ask again by id: ${named2.map((t) => t.id).join(", ")}`;
  return `no task has the id or name "${ref}" \u2014 list_tasks shows them (all: true for every project)`;
}
function taskLine(t, lastRun) {
  const d = t.doc;
  const triggers = Array.isArray(d.triggers) ? d.triggers : [];
  const cron = triggers.map(obj4).find((x) => typeof x.cron === "string" || typeof x.expr === "string");
  return {
    id: t.id,
    name: t.name,
    kind: d.kind,
    schedule: cron ? cron.cron ?? cron.expr : "by hand",
    on: d.enabled !== false,
    last_run: lastRun ?? null,
    ...t.awaitingDecision ? { awaiting_decision: true } : {}
  };
}
var TASK_FIELDS = {
  name: S,
  schedule: { type: "string", description: 'five-field cron; "none" on an edit runs it by hand' },
  timezone: { type: "string", enum: ["local", "utc"] },
  timeout_minutes: { type: "number" },
  prompt: S,
  model: S,
  command: S,
  url: S,
  method: { type: "string", enum: ["GET", "POST", "PUT", "PATCH", "DELETE"] },
  body: { type: "string", description: "JSON text" },
  reason: S
};
function pageTools(host) {
  const ok = (output, summary) => ({ output, summary });
  const fail = (output, summary = output) => ({ output, summary, isError: true });
  return [
    {
      name: "open_place",
      description: "Open a place of the studio as a tab (or select it when open).",
      input_schema: schema({ place: { type: "string", enum: Object.keys(PLACES) } }, ["place"]),
      run: async (input) => {
        const place = str4(obj4(input).place);
        if (!PLACES[place]) return fail(`unknown place "${place}"; one of: ${Object.keys(PLACES).join(", ")}`);
        host.openPlace(place);
        return ok({ opened: place, where: PLACES[place] }, `Opened ${PLACES[place]}`);
      }
    },
    {
      name: "read_settings",
      description: "List the settings: key, name and place, what it does, value, what it takes, and whether it is locked.",
      input_schema: schema({ query: S }),
      run: async (input) => {
        const q = str4(obj4(input).query);
        const list = (await host.settings()).filter((s) => !q || matches2(q, s.key, s.name, s.about, s.place));
        return ok(list.map(({ choices: _c, ...s }) => s), `Read ${list.length} setting${list.length === 1 ? "" : "s"}`);
      }
    },
    {
      name: "list_setting_choices",
      description: "List what a choice setting may hold (id, name and origin).",
      input_schema: schema({ key: S, query: S }, ["key"]),
      run: async (input) => {
        const { key, query } = obj4(input);
        const s = (await host.settings()).find((x) => x.key === str4(key));
        if (!s) return fail(`no setting "${str4(key)}"`);
        if (s.takes !== "choice") return fail(`${s.key} is not a choice setting; it takes ${s.takes}`);
        const q = str4(query);
        const choices = (s.choices ?? []).filter((c2) => !q || matches2(q, c2.id, c2.name, c2.origin));
        return ok(choices, `Listed ${choices.length} choices of ${s.name}`);
      }
    },
    {
      name: "change_setting",
      description: 'Change one setting now. value is text: "true"/"false", a whole number, a #rrggbb colour, or a choice id.',
      input_schema: schema({ key: S, value: S }, ["key", "value"]),
      run: async (input) => {
        const { key, value } = obj4(input);
        const s = (await host.settings()).find((x) => x.key === str4(key));
        if (!s) return fail(`no setting "${str4(key)}"`);
        const checked = settingValue(s, typeof value === "string" ? value : JSON.stringify(value ?? ""));
        if ("refused" in checked) return fail(checked.refused, `${s.name}: refused`);
        await host.writeSetting(s.key, checked.value);
        return ok({ key: s.key, old: s.value, new: checked.value }, `${s.name}: ${String(s.value)} \u2192 ${String(checked.value)}`);
      }
    },
    {
      name: "list_tasks",
      description: "List tasks with id, kind, schedule, on or off and the last run's outcome.",
      input_schema: schema({ all: { type: "boolean" } }),
      run: async (input) => {
        const tasks = await host.tasks(obj4(input).all === true);
        const last = await Promise.all(tasks.map((t) => host.taskRuns(t.id, 1).then((r) => r[0] ?? null, () => null)));
        return ok(tasks.map((t, i) => taskLine(t, last[i])), `Listed ${tasks.length} task${tasks.length === 1 ? "" : "s"}`);
      }
    },
    {
      name: "get_task",
      description: "One task in full with its latest runs.",
      input_schema: schema({ task: S }, ["task"]),
      run: async (input) => {
        const t = findTask(await host.tasks(true), str4(obj4(input).task));
        if (typeof t === "string") return fail(t);
        const runs = await host.taskRuns(t.id, 5).catch(() => []);
        return ok({ ...t.doc, awaiting_decision: t.awaitingDecision, runs: runs.slice(0, 5) }, `Read ${t.name}`);
      }
    },
    {
      name: "read_task_run",
      description: "A run step by step: prompt, the agent words, each tool call and result, the end.",
      input_schema: schema({ task: S, run: S, after_seq: { type: "number" } }),
      run: async (input) => {
        const a = obj4(input);
        let runId = str4(a.run);
        if (!runId) {
          if (!str4(a.task)) return fail("read_task_run needs a run id or a task");
          const t = findTask(await host.tasks(true), str4(a.task));
          if (typeof t === "string") return fail(t);
          const runs = (await host.taskRuns(t.id, 1)).map(obj4);
          runId = str4(runs[0]?.id ?? runs[0]?.run_id);
          if (!runId) return fail(`${t.name} has not run yet`);
        }
        const after = typeof a.after_seq === "number" ? a.after_seq : void 0;
        return ok(await host.taskRun(runId, after), `Read run ${runId}`);
      }
    },
    {
      name: "create_task",
      description: "Create and switch on a task after checking it; nothing is saved when it could not run.",
      input_schema: schema({ ...TASK_FIELDS, kind: { type: "string", enum: ["agent", "shell", "api"] }, scope: { type: "string", enum: ["project", "global"] } }, ["name", "kind"]),
      run: async (input) => {
        const fields = obj4(input);
        const name = str4(fields.name);
        if ((await host.tasks(true)).some((t) => t.id === name || t.name.toLowerCase() === name.toLowerCase())) return fail(`a task named "${name}" exists; change_task edits it`);
        const made = host.taskDocument(fields, null);
        if ("reasons" in made) return fail(JSON.stringify({ saved: false, reasons: made.reasons }), `${name}: not saved`);
        const doc = made.doc;
        await host.saveTask(doc, true);
        return ok({ created: doc.id, document: doc }, `Created ${name}`);
      }
    },
    {
      name: "change_task",
      description: "Edit, enable, disable, delete or run a task now. Delete and run now wait for the user on a card.",
      input_schema: schema({ task: S, change: { type: "string", enum: ["edit", "enable", "disable", "delete", "run_now"] }, ...TASK_FIELDS }, ["task", "change"]),
      run: async (input) => {
        const a = obj4(input);
        const t = findTask(await host.tasks(true), str4(a.task));
        if (typeof t === "string") return fail(t);
        if (t.awaitingDecision) return fail(`${t.name} is awaiting a decision in the Task Manager and cannot change until the user decides`);
        const change = str4(a.change);
        const reason2 = str4(a.reason);
        switch (change) {
          case "enable":
          case "disable":
            await host.saveTask({ ...t.doc, enabled: change === "enable" }, false);
            return ok({ task: t.id, enabled: change === "enable" }, `${change === "enable" ? "Switched on" : "Switched off"} ${t.name}`);
          case "edit": {
            const made = host.taskDocument(a, t.doc);
            if ("reasons" in made) return fail(JSON.stringify({ saved: false, reasons: made.reasons }), `${t.name}: not saved`);
            const doc = made.doc;
            await host.saveTask(doc, false);
            return ok({ task: t.id, document: doc }, `Changed ${t.name}`);
          }
          case "delete":
          case "run_now":
            host.askUser({
              title: change === "delete" ? `Delete the task \u201C${t.name}\u201D?` : `Run \u201C${t.name}\u201D now?`,
              text: reason2 || (change === "delete" ? "The agent asks to delete this task." : "The agent asks to run this task now."),
              confirm: change === "delete" ? "Delete" : "Run now",
              act: () => change === "delete" ? host.deleteTask(t.id) : host.runTask(t.id)
            });
            return ok({ task: t.id, waiting: "the user decides on the card; nothing happened yet" }, `Asked to ${change === "delete" ? "delete" : "run"} ${t.name}`);
          default:
            return fail("change must be edit, enable, disable, delete or run_now");
        }
      }
    },
    {
      name: "read_theme",
      description: "The theme as it stands: name, light or dark, unsaved edits, colours, code colours, fonts, presence look, region CSS.",
      input_schema: schema({}),
      run: async () => ok(host.readTheme(), "Read the theme")
    },
    {
      name: "propose_theme",
      description: "Show a concept card of a theme (name, mood, 4 to 8 swatches) and stop for the user.",
      input_schema: schema({
        name: S,
        mood: S,
        palette: { type: "array", items: schema({ role: S, hex: S }, ["role", "hex"]), minItems: 4, maxItems: 8 },
        fonts: { type: "object" },
        details: { type: "array", items: S }
      }, ["name", "mood", "palette"]),
      run: async (input) => {
        const a = obj4(input);
        const palette = Array.isArray(a.palette) ? a.palette.map(obj4) : [];
        if (!str4(a.name) || !str4(a.mood)) return fail("propose_theme needs name and mood");
        if (palette.length < 4 || palette.length > 8) return fail("palette needs four to eight swatches");
        const bad = palette.find((p) => !str4(p.role) || !/^#[0-9a-fA-F]{6}$/.test(str4(p.hex)));
        if (bad) return fail("every swatch needs a role and a #rrggbb hex");
        host.proposeTheme(a);
        return { ...ok({ shown: true, waiting: "stop here: the user answers the card, and their answer is the next line" }, `Showed the concept \u201C${str4(a.name)}\u201D`), waitForUser: true };
      }
    },
    {
      name: "apply_theme",
      description: "Paint the theme as an unsaved draft the user can save or discard; answers what changed and a contrast check.",
      input_schema: schema({
        fresh: { type: "boolean" },
        colors: { type: "object", description: "CSS variable (--name) to colour" },
        syntax: { type: "object", description: `code colours: ${SYNTAX_COLOURS.join(", ")}` },
        fonts: { type: "object", description: "ui and code: CSS font families" },
        presence: S,
        region_css: { type: "object" }
      }),
      run: async (input) => {
        const a = obj4(input);
        const { fix } = themeEdits(a);
        if (fix.length) return fail(JSON.stringify({ painted: false, fix }), `Nothing was painted (${fix.length} to fix)`);
        const r = host.applyTheme(a);
        return ok(r, r.changed.length ? `Painted a draft: ${r.changed.length} change${r.changed.length === 1 ? "" : "s"}` : "Nothing to change");
      }
    },
    {
      name: "show_view",
      description: "Draw a card of 1 to 8 blocks (stats, timeseries, bars, share, table, heatmap, meter); a wrong call draws nothing and answers what to fix.",
      input_schema: schema({ title: S, subtitle: S, blocks: { type: "array", items: { type: "object" }, description: "1 to 8 blocks" }, notes: { type: "array", items: S, description: "up to 4" } }, ["blocks"]),
      run: async (input) => {
        const fix = checkView(input);
        if (fix.length) return fail(JSON.stringify({ drawn: false, fix }), `The card was not drawn (${fix.length} to fix)`);
        const report = host.showView(obj4(input));
        return ok({ drawn: true, ...report }, str4(obj4(input).title) ? `Showed \u201C${str4(obj4(input).title)}\u201D` : "Showed a card");
      }
    }
  ];
}

// src/studio-agent/tools/taskFields.ts
var obj5 = (v) => v && typeof v === "object" && !Array.isArray(v) ? v : {};
var text = (v) => typeof v === "string" ? v.trim() : "";
var given = (fields, key) => typeof fields[key] === "string";
var API_METHODS = ["GET", "POST", "PUT", "PATCH", "DELETE"];
var WITH_BODY = ["POST", "PUT", "PATCH"];
function taskFromFields(fields, stored, project, now) {
  const reasons = [];
  const kinds = stored ? ["agent", "shell", "api", "agent_flow"] : ["agent", "shell", "api"];
  const kind = text(fields.kind) || (stored ? text(stored.kind) : "");
  if (!kinds.includes(kind)) reasons.push("kind must be agent, shell or api");
  const form = stored ? formFromDocument(stored) : emptyForm(project);
  if (fields.scope === "global") form.project = null;
  else if (fields.scope === "project") form.project = project;
  else if (fields.scope !== void 0) reasons.push("scope must be project or global");
  if (given(fields, "name")) form.name = text(fields.name);
  if (given(fields, "prompt")) form.prompt = text(fields.prompt);
  if (given(fields, "model")) form.model = text(fields.model) || null;
  if (given(fields, "command")) form.command = text(fields.command);
  const name = form.name.trim();
  if (!name) reasons.push("Give the task a name.");
  else if (!stored && !/^[A-Za-z0-9._-]+$/.test(name)) reasons.push("Name can use letters, digits, dots, dashes and underscores.");
  if (kind === "shell" && !form.command.trim()) reasons.push("The task needs a command to run.");
  if (kind === "agent" && !form.prompt.trim()) reasons.push("The task needs a prompt.");
  if (kind === "agent" && !form.model) reasons.push("Pick a model for the agent.");
  const schedule = text(fields.schedule);
  if (schedule && schedule !== "none") {
    const cron = scheduleToCron({ kind: "custom", cron: schedule });
    if ("error" in cron) reasons.push(cron.error);
  }
  if (fields.timezone !== void 0 && fields.timezone !== "local" && fields.timezone !== "utc") reasons.push("timezone must be local or utc");
  if (fields.timeout_minutes !== void 0 && !(typeof fields.timeout_minutes === "number" && fields.timeout_minutes > 0)) {
    reasons.push("timeout_minutes must be a number above 0");
  }
  let api = null;
  if (kind === "api") {
    const old = obj5(stored?.payload);
    const url = text(fields.url) || text(old.url);
    if (!/^https?:\/\//i.test(url)) reasons.push("an API task needs an http:// or https:// url");
    const method = (text(fields.method) || text(old.method) || "GET").toUpperCase();
    if (!API_METHODS.includes(method)) reasons.push("method must be GET, POST, PUT, PATCH or DELETE");
    const body = given(fields, "body") ? text(fields.body) : text(old.value);
    if (body) {
      if (!WITH_BODY.includes(method)) reasons.push("a body goes only with POST, PUT or PATCH");
      try {
        JSON.parse(body);
      } catch {
        reasons.push("body must be JSON text");
      }
    }
    api = { url, method, ...body && WITH_BODY.includes(method) ? { value: body } : {} };
  }
  if (reasons.length) return { reasons };
  form.kind = kind === "agent" || kind === "agent_flow" ? kind : "shell";
  if (api) form.command = "api";
  if (schedule && schedule !== "none") {
    form.trigger = "time";
    form.schedule = { kind: "custom", cron: schedule };
  }
  if (fields.timezone === "local" || fields.timezone === "utc") form.zone = fields.timezone;
  if (typeof fields.timeout_minutes === "number") form.timeout = String(Math.round(fields.timeout_minutes * 60));
  let doc;
  try {
    doc = taskDocument(form, stored, { isNew: stored === null, ...now ? { now } : {} });
  } catch (e) {
    return { reasons: [e instanceof Error ? e.message : String(e)] };
  }
  if (api) {
    doc.kind = "api";
    doc.payload = api;
  }
  if (stored) doc.triggers = editedTriggers(stored, schedule, fields.timezone);
  return { doc };
}
function editedTriggers(stored, schedule, zone) {
  const old = Array.isArray(stored.triggers) ? stored.triggers.map(obj5) : [];
  const others = old.filter((t) => t.type !== "cron");
  const oldCron = old.find((t) => t.type === "cron");
  if (schedule === "none") return others;
  if (!schedule && !oldCron) return others;
  const base = schedule ? { type: "cron", expr: schedule } : { ...oldCron };
  const utc = zone === "utc" || zone === void 0 && text(oldCron?.tz).toLowerCase() === "utc";
  delete base.tz;
  return [{ ...base, ...utc ? { tz: "utc" } : {} }, ...others];
}

// src/media/hearing.ts
var HEARING_RATE = 16e3;
var HEARING_FRAME = 1600;
function toInt16(x) {
  if (x <= -1) return -32768;
  if (x >= 1) return 32767;
  return Math.round(x * 32767);
}
var LinearResampler = class {
  step;
  /** Where the next output lies, counted from the start of the next block (-1 is the previous block's last sample). */
  pos = 0;
  prev = 0;
  constructor(inRate, outRate) {
    if (!(inRate > 0) || !(outRate > 0)) throw new RangeError(`Cannot resample from ${inRate} Hz to ${outRate} Hz.`);
    this.step = inRate / outRate;
  }
  push(block, out) {
    const n = block.length;
    if (n === 0) return;
    while (this.pos <= n - 1) {
      const i = Math.floor(this.pos);
      const frac = this.pos - i;
      const a = i < 0 ? this.prev : block[i];
      out(frac === 0 ? a : a + (block[i + 1] - a) * frac);
      this.pos += this.step;
    }
    this.pos -= n;
    this.prev = block[n - 1];
  }
};
var HearingFramer = class {
  constructor(inRate, outRate = HEARING_RATE, frame = HEARING_FRAME) {
    this.frame = frame;
    this.resampler = new LinearResampler(inRate, outRate);
    this.pcm = new Int16Array(frame);
  }
  frame;
  resampler;
  pcm;
  fill = 0;
  squares = 0;
  push(block) {
    const done = [];
    this.resampler.push(block, (x) => {
      this.pcm[this.fill++] = toInt16(x);
      this.squares += x * x;
      if (this.fill === this.frame) done.push(this.take());
    });
    return done;
  }
  flush() {
    return this.take();
  }
  take() {
    const pcm = this.pcm.slice(0, this.fill);
    const rms = this.fill ? Math.min(1, Math.sqrt(this.squares / this.fill)) : 0;
    this.fill = 0;
    this.squares = 0;
    return { pcm, rms };
  }
};
function resample16k(samples, inRate) {
  const out = [];
  new LinearResampler(inRate, HEARING_RATE).push(samples, (x) => out.push(toInt16(x)));
  return Int16Array.from(out);
}

// src/workers/png.ts
var CRC_TABLE = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c2 = n;
    for (let k = 0; k < 8; k++) c2 = c2 & 1 ? 3988292384 ^ c2 >>> 1 : c2 >>> 1;
    t[n] = c2 >>> 0;
  }
  return t;
})();
function adler32(bytes) {
  let a = 1;
  let b = 0;
  for (let i = 0; i < bytes.length; ) {
    const end = Math.min(bytes.length, i + 5552);
    for (; i < end; i++) {
      a += bytes[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16 | a) >>> 0;
}
var BitWriter = class {
  out;
  length = 0;
  bits = 0;
  count = 0;
  constructor(size) {
    this.out = new Uint8Array(Math.max(64, size));
  }
  /** Writes the low `n` bits of `value`, least significant first. */
  write(value, n) {
    this.bits |= value << this.count;
    this.count += n;
    while (this.count >= 8) {
      this.byte(this.bits & 255);
      this.bits >>>= 8;
      this.count -= 8;
    }
  }
  /** Huffman codes go out most significant bit first. */
  code(code, n) {
    let r = 0;
    for (let i = 0; i < n; i++) r |= (code >> i & 1) << n - 1 - i;
    this.write(r, n);
  }
  byte(b) {
    if (this.length === this.out.length) {
      const grown = new Uint8Array(this.out.length * 2);
      grown.set(this.out);
      this.out = grown;
    }
    this.out[this.length++] = b;
  }
  /** Pads to the next byte, as a stored block needs. */
  align() {
    if (this.count > 0) this.byte(this.bits & 255);
    this.bits = 0;
    this.count = 0;
  }
  finish() {
    if (this.count > 0) this.byte(this.bits & 255);
    this.bits = 0;
    this.count = 0;
    return this.out.subarray(0, this.length);
  }
};
var LEN_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258];
var LEN_EXTRA = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0];
var DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577];
var DIST_EXTRA = [0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13];
var WINDOW = 32768;
var MAX_DIST = WINDOW - 262;
var HASH_BITS = 15;
var GOOD_LENGTH = 8;
var MAX_LAZY = 16;
var NICE_LENGTH = 128;
var MAX_CHAIN = 128;
var TOO_FAR = 4096;
var BLOCK_SYMBOLS = 16383;
var CODE_LENGTH_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15];
var LEN_CODE = (() => {
  const t = new Uint8Array(259);
  for (let li = 0; li < LEN_BASE.length; li++) for (let l = LEN_BASE[li]; l < 259; l++) t[l] = li;
  return t;
})();
var DIST_CODE = (() => {
  const t = new Uint8Array(WINDOW + 1);
  for (let di = 0; di < DIST_BASE.length; di++) for (let d = DIST_BASE[di]; d <= WINDOW; d++) t[d] = di;
  return t;
})();
function codeLengths(freq, limit) {
  const lengths = new Uint8Array(freq.length);
  const f = Array.from(freq);
  const used = [];
  for (let i = 0; i < f.length; i++) if (f[i] > 0) used.push(i);
  if (used.length < 2) {
    const one = used.length ? used[0] : 0;
    lengths[one] = 1;
    lengths[one === 0 ? 1 : 0] = 1;
    return lengths;
  }
  for (; ; ) {
    const leaves = used.slice().sort((a, b) => f[a] - f[b] || a - b);
    const m = leaves.length;
    const weight = new Float64Array(2 * m);
    const parent = new Int32Array(2 * m);
    for (let k = 0; k < m; k++) weight[k] = f[leaves[k]];
    let leaf = 0;
    let inner = m;
    let next = m;
    const lightest = () => leaf < m && (inner >= next || weight[leaf] <= weight[inner]) ? leaf++ : inner++;
    for (; next < 2 * m - 1; next++) {
      const a = lightest();
      const b = lightest();
      weight[next] = weight[a] + weight[b];
      parent[a] = parent[b] = next;
    }
    const depth = new Uint8Array(2 * m);
    let deepest = 0;
    for (let k = 2 * m - 3; k >= 0; k--) {
      depth[k] = depth[parent[k]] + 1;
      if (k < m && depth[k] > deepest) deepest = depth[k];
    }
    if (deepest <= limit) {
      for (let k = 0; k < m; k++) lengths[leaves[k]] = depth[k];
      return lengths;
    }
    for (const i of used) f[i] = f[i] + 1 >> 1;
  }
}
function canonicalCodes(lengths) {
  const count = new Uint16Array(16);
  for (const l of lengths) count[l]++;
  count[0] = 0;
  const next = new Uint16Array(16);
  for (let bits = 1, code = 0; bits < 16; bits++) {
    code = code + count[bits - 1] << 1;
    next[bits] = code;
  }
  const codes = new Uint16Array(lengths.length);
  for (let i = 0; i < lengths.length; i++) if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}
var tree = (lengths) => ({ lengths, codes: canonicalCodes(lengths) });
var FIXED_LIT = tree(Uint8Array.from({ length: 288 }, (_, i) => i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8));
var FIXED_DIST = tree(new Uint8Array(30).fill(5));
function runLengths(lengths, count, out) {
  for (let i = 0; i < count; ) {
    const l = lengths[i];
    let run = 1;
    while (i + run < count && lengths[i + run] === l) run++;
    i += run;
    if (l === 0) {
      for (; run >= 11; run -= Math.min(138, run)) out.push(18, Math.min(138, run) - 11);
      if (run >= 3) out.push(17, run - 3);
      else for (; run > 0; run--) out.push(0, 0);
    } else {
      out.push(l, 0);
      for (run--; run >= 3; run -= Math.min(6, run)) out.push(16, Math.min(6, run) - 3);
      for (; run > 0; run--) out.push(l, 0);
    }
  }
}
var RUN_EXTRA = [2, 3, 7];
function zlibDeflate(data) {
  const w = new BitWriter(data.length / 2 + 64);
  w.byte(120);
  w.byte(156);
  const n = data.length;
  const head = new Int32Array(1 << HASH_BITS).fill(-1);
  const prev = new Int32Array(WINDOW);
  const hash = (i2) => (data[i2] << 16 | data[i2 + 1] << 8 | data[i2 + 2]) * 2654435761 >>> 32 - HASH_BITS;
  const insert = (i2) => {
    const h = hash(i2);
    const before = head[h];
    prev[i2 & WINDOW - 1] = before;
    head[h] = i2;
    return before;
  };
  const lits = new Uint16Array(BLOCK_SYMBOLS);
  const dists = new Uint16Array(BLOCK_SYMBOLS);
  let symbols = 0;
  let blockStart = 0;
  let blockBytes = 0;
  const sendSymbols = (lit, dist) => {
    for (let s = 0; s < symbols; s++) {
      const d = dists[s];
      if (d === 0) {
        w.code(lit.codes[lits[s]], lit.lengths[lits[s]]);
        continue;
      }
      const li = LEN_CODE[lits[s]];
      w.code(lit.codes[257 + li], lit.lengths[257 + li]);
      if (LEN_EXTRA[li]) w.write(lits[s] - LEN_BASE[li], LEN_EXTRA[li]);
      const di = DIST_CODE[d];
      w.code(dist.codes[di], dist.lengths[di]);
      if (DIST_EXTRA[di]) w.write(d - DIST_BASE[di], DIST_EXTRA[di]);
    }
    w.code(lit.codes[256], lit.lengths[256]);
  };
  const flush = (last) => {
    const litFreq = new Uint32Array(286);
    const distFreq = new Uint32Array(30);
    litFreq[256] = 1;
    for (let s = 0; s < symbols; s++) {
      if (dists[s] === 0) litFreq[lits[s]]++;
      else {
        litFreq[257 + LEN_CODE[lits[s]]]++;
        distFreq[DIST_CODE[dists[s]]]++;
      }
    }
    const cost = (lit2, dist2) => {
      let bits = 0;
      for (let i2 = 0; i2 < 286; i2++) bits += litFreq[i2] * (lit2.lengths[i2] + (i2 > 256 ? LEN_EXTRA[i2 - 257] : 0));
      for (let i2 = 0; i2 < 30; i2++) bits += distFreq[i2] * (dist2.lengths[i2] + DIST_EXTRA[i2]);
      return bits;
    };
    const lit = tree(codeLengths(litFreq, 15));
    const dist = tree(codeLengths(distFreq, 15));
    let hlit = 286;
    while (hlit > 257 && lit.lengths[hlit - 1] === 0) hlit--;
    let hdist = 30;
    while (hdist > 1 && dist.lengths[hdist - 1] === 0) hdist--;
    const runs = [];
    runLengths(lit.lengths, hlit, runs);
    runLengths(dist.lengths, hdist, runs);
    const runFreq = new Uint32Array(19);
    for (let r = 0; r < runs.length; r += 2) runFreq[runs[r]]++;
    const lengthTree = tree(codeLengths(runFreq, 7));
    let hclen = 19;
    while (hclen > 4 && lengthTree.lengths[CODE_LENGTH_ORDER[hclen - 1]] === 0) hclen--;
    let dynamicBits = 14 + 3 * hclen + cost(lit, dist);
    for (let r = 0; r < runs.length; r += 2) dynamicBits += lengthTree.lengths[runs[r]] + (runs[r] >= 16 ? RUN_EXTRA[runs[r] - 16] : 0);
    const fixedBits = cost(FIXED_LIT, FIXED_DIST);
    const storedBits = blockBytes <= 65535 ? 7 + 32 + 8 * blockBytes : Infinity;
    w.write(last ? 1 : 0, 1);
    if (storedBits <= Math.min(fixedBits, dynamicBits)) {
      w.write(0, 2);
      w.align();
      w.byte(blockBytes & 255);
      w.byte(blockBytes >> 8);
      w.byte(~blockBytes & 255);
      w.byte(~blockBytes >> 8 & 255);
      for (let i2 = blockStart; i2 < blockStart + blockBytes; i2++) w.byte(data[i2]);
    } else if (fixedBits <= dynamicBits) {
      w.write(1, 2);
      sendSymbols(FIXED_LIT, FIXED_DIST);
    } else {
      w.write(2, 2);
      w.write(hlit - 257, 5);
      w.write(hdist - 1, 5);
      w.write(hclen - 4, 4);
      for (let i2 = 0; i2 < hclen; i2++) w.write(lengthTree.lengths[CODE_LENGTH_ORDER[i2]], 3);
      for (let r = 0; r < runs.length; r += 2) {
        const sym = runs[r];
        w.code(lengthTree.codes[sym], lengthTree.lengths[sym]);
        if (sym >= 16) w.write(runs[r + 1], RUN_EXTRA[sym - 16]);
      }
      sendSymbols(lit, dist);
    }
    blockStart += blockBytes;
    blockBytes = 0;
    symbols = 0;
  };
  const emit = (litOrLength, dist) => {
    lits[symbols] = litOrLength;
    dists[symbols] = dist;
    symbols++;
    blockBytes += dist ? litOrLength : 1;
    if (symbols === BLOCK_SYMBOLS) flush(false);
  };
  const longest = (i2, candidate, shorter) => {
    let chain = shorter >= GOOD_LENGTH ? MAX_CHAIN >> 2 : MAX_CHAIN;
    const most = Math.min(258, n - i2);
    let best = Math.max(2, shorter);
    let found = 2;
    let dist = 0;
    for (let at = candidate; at >= 0 && i2 - at <= MAX_DIST && chain-- > 0; ) {
      if (best < most && data[at + best] === data[i2 + best] && data[at] === data[i2]) {
        let len = 0;
        while (len < most && data[at + len] === data[i2 + len]) len++;
        if (len > best) {
          best = found = len;
          dist = i2 - at;
          if (len >= NICE_LENGTH || len === most) break;
        }
      }
      const older = prev[at & WINDOW - 1];
      if (older >= at) break;
      at = older;
    }
    return [found, dist];
  };
  let prevLength = 2;
  let prevDist = 0;
  let pending = false;
  let i = 0;
  while (i < n) {
    const candidate = i + 2 < n ? insert(i) : -1;
    let length = 2;
    let dist = 0;
    if (candidate >= 0 && prevLength < MAX_LAZY && i - candidate <= MAX_DIST) {
      [length, dist] = longest(i, candidate, prevLength);
      if (length === 3 && dist > TOO_FAR) length = 2;
    }
    if (prevLength >= 3 && length <= prevLength) {
      emit(prevLength, prevDist);
      const end = i - 1 + prevLength;
      for (let k = i + 1; k < end; k++) if (k + 2 < n) insert(k);
      i = end;
      pending = false;
      prevLength = 2;
    } else {
      if (pending) emit(data[i - 1], 0);
      pending = true;
      prevLength = length;
      prevDist = dist;
      i++;
    }
  }
  if (pending) emit(data[i - 1], 0);
  flush(true);
  const body = w.finish();
  const out = new Uint8Array(body.length + 4);
  out.set(body);
  new DataView(out.buffer).setUint32(body.length, adler32(data));
  return out;
}

// src/three-d/inflate.ts
var Damaged = class extends Error {
};
function huffman(lengths) {
  const count = new Uint16Array(16);
  for (let i = 0; i < lengths.length; i++) count[lengths[i]]++;
  const offs = new Uint16Array(16);
  for (let len = 1; len < 15; len++) offs[len + 1] = offs[len] + count[len];
  const symbol = new Uint16Array(lengths.length);
  for (let i = 0; i < lengths.length; i++) if (lengths[i]) symbol[offs[lengths[i]]++] = i;
  return { count, symbol };
}
var FIXED_LIT2 = huffman(Array.from({ length: 288 }, (_, i) => i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8));
var FIXED_DIST2 = huffman(new Array(30).fill(5));
var MAX_DEFLATE_RATIO = 1032;
function inflateRaw(data, start, end, limit) {
  let pos = start;
  let bitbuf = 0;
  let bitcnt = 0;
  let out = new Uint8Array(Math.min(limit, Math.max(1024, (end - start) * 4)));
  let length = 0;
  const bits = (n) => {
    while (bitcnt < n) {
      if (pos >= end) throw new Damaged();
      bitbuf |= data[pos++] << bitcnt;
      bitcnt += 8;
    }
    const v = bitbuf & (1 << n) - 1;
    bitbuf >>>= n;
    bitcnt -= n;
    return v;
  };
  const room = (n) => {
    if (length + n <= out.length) return;
    if (length + n > limit) throw new Damaged();
    const grown = new Uint8Array(Math.min(limit, Math.max(out.length * 2, length + n)));
    grown.set(out.subarray(0, length));
    out = grown;
  };
  const decode = (h) => {
    let code = 0;
    let first = 0;
    let index = 0;
    for (let len = 1; len <= 15; len++) {
      code |= bits(1);
      const count = h.count[len];
      if (code - count < first) return h.symbol[index + (code - first)];
      index += count;
      first = first + count << 1;
      code <<= 1;
    }
    throw new Damaged();
  };
  let last = 0;
  while (!last) {
    last = bits(1);
    const type = bits(2);
    if (type === 0) {
      bitbuf = 0;
      bitcnt = 0;
      if (pos + 4 > end) throw new Damaged();
      const len = data[pos] | data[pos + 1] << 8;
      const nlen = data[pos + 2] | data[pos + 3] << 8;
      pos += 4;
      if (len !== (~nlen & 65535) || pos + len > end) throw new Damaged();
      room(len);
      out.set(data.subarray(pos, pos + len), length);
      length += len;
      pos += len;
      continue;
    }
    let lit = FIXED_LIT2;
    let dist = FIXED_DIST2;
    if (type === 2) {
      const nlen = bits(5) + 257;
      const ndist = bits(5) + 1;
      const ncode = bits(4) + 4;
      if (nlen > 286 || ndist > 30) throw new Damaged();
      const lengths = new Uint8Array(19);
      for (let i = 0; i < ncode; i++) lengths[CODE_LENGTH_ORDER[i]] = bits(3);
      const lencode = huffman(lengths);
      const all = new Uint8Array(nlen + ndist);
      for (let i = 0; i < nlen + ndist; ) {
        const sym = decode(lencode);
        if (sym < 16) all[i++] = sym;
        else {
          let repeat;
          let value = 0;
          if (sym === 16) {
            if (i === 0) throw new Damaged();
            value = all[i - 1];
            repeat = 3 + bits(2);
          } else if (sym === 17) repeat = 3 + bits(3);
          else repeat = 11 + bits(7);
          if (i + repeat > nlen + ndist) throw new Damaged();
          all.fill(value, i, i + repeat);
          i += repeat;
        }
      }
      lit = huffman(all.subarray(0, nlen));
      dist = huffman(all.subarray(nlen));
    } else if (type !== 1) throw new Damaged();
    for (; ; ) {
      const sym = decode(lit);
      if (sym < 256) {
        room(1);
        out[length++] = sym;
      } else if (sym === 256) break;
      else {
        const li = sym - 257;
        if (li >= 29) throw new Damaged();
        const len = LEN_BASE[li] + bits(LEN_EXTRA[li]);
        const di = decode(dist);
        if (di >= 30) throw new Damaged();
        const back = DIST_BASE[di] + bits(DIST_EXTRA[di]);
        if (back > length) throw new Damaged();
        room(len);
        if (back >= len) out.copyWithin(length, length - back, length - back + len);
        else if (back === 1) out.fill(out[length - 1], length, length + len);
        else for (let k = 0; k < len; k++) out[length + k] = out[length + k - back];
        length += len;
      }
    }
  }
  return out.subarray(0, length);
}
function zlibInflate(data, maxBytes) {
  if (data.length < 6) return null;
  const cmf = data[0];
  const flg = data[1];
  if ((cmf & 15) !== 8 || (cmf << 8 | flg) % 31 !== 0 || flg & 32) return null;
  try {
    const out = inflateRaw(data, 2, data.length - 4, Math.min(maxBytes, MAX_DEFLATE_RATIO * (data.length - 6)));
    const at = data.length - 4;
    const sum = (data[at] << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3]) >>> 0;
    return sum === adler32(out) ? out : null;
  } catch {
    return null;
  }
}

// src/three-d/unwrapFile.ts
var UNWRAP_NOT_A_FILE = "The model's saved unwrap is not an unwrap file.";
var UNWRAP_NEWER = "The model's unwrap was saved by a newer Quorvane: update to open it.";
var UNWRAP_DAMAGED = "The model's saved unwrap is damaged.";
var UNWRAP_MIXED_SHAPES = "An unwrap names the shape of some of its parts and not of others.";
var MAGIC = [81, 86, 85, 86];
var UNWRAP_MAX_BODY_BYTES = 128 << 20;
var named = (l) => l.shape !== void 0 && l.shape !== null;
var whole = (v, below) => Number.isInteger(v) && v >= 0 && v < below;
function layoutRefusal(l, at) {
  const part = `Layout ${at + 1} of the unwrap`;
  const n = l.xref.length;
  if (!whole(l.source, 2 ** 32)) return `${part} is of a shape of ${l.source} points: a count is a whole number.`;
  if (l.uv.length !== 2 * n) return `${part} has ${n} vertices and ${l.uv.length} coordinates: it takes two a vertex.`;
  if (l.index.length % 3 !== 0) return `${part} has ${l.index.length} corners: triangles take three each.`;
  const point = l.xref.findIndex((v) => !whole(v, l.source));
  if (point >= 0) return `${part} has vertex ${point} on point ${l.xref[point]}, and its shape has ${l.source} points.`;
  const corner = l.index.findIndex((v) => !whole(v, n));
  if (corner >= 0) return `${part} has corner ${corner} on vertex ${l.index[corner]}, and it has ${n} vertices.`;
  return null;
}
function writeUnwrapFile(unwrap) {
  const naming = unwrap.layouts.filter(named).length;
  if (naming !== 0 && naming !== unwrap.layouts.length) throw new Error(UNWRAP_MIXED_SHAPES);
  unwrap.layouts.forEach((l, at2) => {
    const refusal = layoutRefusal(l, at2);
    if (refusal) throw new Error(refusal);
  });
  const version = naming > 0 ? 2 : 1;
  let words = 2;
  for (const l of unwrap.layouts) words += (version === 2 ? 5 : 4) + l.xref.length * 3 + l.index.length;
  if (words * 4 > UNWRAP_MAX_BODY_BYTES)
    throw new Error(`The unwrap comes to ${Math.ceil(words * 4 / 2 ** 20)} MiB; an unwrap file holds ${UNWRAP_MAX_BODY_BYTES / 2 ** 20} MiB at most.`);
  const body = new DataView(new ArrayBuffer(words * 4));
  let at = 0;
  const u32 = (v) => {
    body.setUint32(at, v >>> 0, true);
    at += 4;
  };
  u32(unwrap.layouts.length);
  u32(unwrap.islands);
  for (const l of unwrap.layouts) {
    if (version === 2) u32(l.shape);
    u32(l.source);
    u32(l.fingerprint);
    u32(l.xref.length);
    u32(l.index.length);
    let prev = 0;
    for (const v of l.xref) {
      u32(v - prev);
      prev = v;
    }
    for (const c2 of l.uv) {
      body.setFloat32(at, c2, true);
      at += 4;
    }
    prev = 0;
    for (const v of l.index) {
      u32(v - prev);
      prev = v;
    }
  }
  const packed = zlibDeflate(new Uint8Array(body.buffer));
  const out = new Uint8Array(8 + packed.length);
  out.set(MAGIC);
  new DataView(out.buffer).setUint32(4, version, true);
  out.set(packed, 8);
  return out;
}
function readUnwrapFile(bytes) {
  try {
    return readUnchecked(bytes);
  } catch {
    return { error: UNWRAP_DAMAGED };
  }
}
function readUnchecked(bytes) {
  if (bytes.length < 8 || MAGIC.some((b, i) => bytes[i] !== b)) return { error: UNWRAP_NOT_A_FILE };
  const version = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(4, true);
  if (version > 2) return { error: UNWRAP_NEWER };
  if (version < 1) return { error: UNWRAP_DAMAGED };
  const body = zlibInflate(bytes.subarray(8), UNWRAP_MAX_BODY_BYTES);
  if (!body || body.length < 8 || body.length % 4 !== 0) return { error: UNWRAP_DAMAGED };
  const view = new DataView(body.buffer, body.byteOffset, body.byteLength);
  const total = body.length / 4;
  let word = 0;
  const left = () => total - word;
  const u32 = () => view.getUint32(4 * word++, true);
  const count = u32();
  const islands = u32();
  const head = version === 2 ? 5 : 4;
  const layouts = [];
  for (let m = 0; m < count; m++) {
    if (left() < head) return { error: UNWRAP_DAMAGED };
    const shape = version === 2 ? u32() : void 0;
    const source = u32();
    const fingerprint = u32();
    const n = u32();
    const k = u32();
    if (k % 3 !== 0 || n * 3 + k > left()) return { error: UNWRAP_DAMAGED };
    const xref = new Array(n);
    let prev = 0;
    for (let i = 0; i < n; i++) {
      prev = prev + u32() >>> 0;
      if (prev >= source) return { error: UNWRAP_DAMAGED };
      xref[i] = prev;
    }
    const uv = new Array(2 * n);
    for (let i = 0; i < 2 * n; i++) uv[i] = view.getFloat32(4 * word++, true);
    const index = new Array(k);
    prev = 0;
    for (let i = 0; i < k; i++) {
      prev = prev + u32() >>> 0;
      if (prev >= n) return { error: UNWRAP_DAMAGED };
      index[i] = prev;
    }
    layouts.push(shape === void 0 ? { source, fingerprint, xref, uv, index } : { shape, source, fingerprint, xref, uv, index });
  }
  if (left() !== 0) return { error: UNWRAP_DAMAGED };
  return { unwrap: { islands, layouts } };
}
function unwrapFingerprint(positions, index) {
  const f = new Float32Array(1);
  const bits = new Uint32Array(f.buffer);
  let h = 2166136261;
  const mix = (v) => {
    for (let s = 0; s < 32; s += 8) h = Math.imul(h ^ v >>> s & 255, 16777619);
  };
  mix(positions.length);
  for (let i = 0; i < positions.length; i++) {
    f[0] = positions[i];
    mix(bits[0]);
  }
  mix(index.length);
  for (let i = 0; i < index.length; i++) mix(index[i] >>> 0);
  return h >>> 0;
}

// src/media/microphone.ts
var MIC_REFUSED = "The microphone was refused. Allow it for Quorvane Studio and try again.";
var MIC_MISSING = "No microphone was found.";
var MIC_BUSY = "The microphone is busy or could not be opened.";
function microphoneRefusal(error) {
  const name = error?.name;
  if (name === "NotAllowedError" || name === "SecurityError" || name === "PermissionDeniedError") return MIC_REFUSED;
  if (name === "NotFoundError" || name === "OverconstrainedError" || name === "DevicesNotFoundError") return MIC_MISSING;
  return MIC_BUSY;
}
export {
  AGENT_CALLS,
  ActivityMeter,
  BootGate,
  CORE_SIGNALS,
  ChunkWriter,
  DrawBacklog,
  FLUSH_MS,
  FRAME_CSP,
  GATE_CAP_MS,
  HearingFramer,
  HubBackoff,
  HubFailure,
  HubPeer,
  KEEP_BYTES,
  LOG_KEEP,
  MemoryLedgers,
  OutputKeeper,
  PICTURE_EARLIER,
  PIXEL_FILTERS,
  PluginAgentHost,
  REMOTE_FALLBACK_BASE,
  ROOT_BACKGROUND,
  ReportGate,
  STILL_ANSWERING,
  STUDIO_AGENT,
  SYNTAX_COLOURS,
  SubAgentRecorder,
  TurnStreamReader,
  activityLevel,
  agentOffers,
  agentRefusal,
  appendLogLine,
  backgroundMessage,
  backgroundRef,
  canvasToDocument,
  checkHealAnswer,
  checkHealSizes,
  checkLentTools,
  checkPictures,
  checkRgbaSize,
  checkTaskForm,
  checkView,
  chooseContainer,
  chooseVoice,
  clampFilterParams,
  cronDue,
  cronToSchedule,
  cronToWords,
  diagnoseTimeout,
  documentToCanvas,
  doorPrompt,
  emptyForm,
  emptyRunView,
  errorReportText,
  errorText,
  eventEntry,
  execCommand,
  exportTheme,
  extrusion,
  feedRun,
  filterLogLines,
  flowId,
  flowPermission,
  foldBars,
  foldShare,
  formFromDocument,
  formatValue,
  gradientShare,
  importTheme,
  isHubMessage,
  isIgnoredError,
  layerNodeStyle,
  localTimeText,
  logTone,
  makeMemoryAgents,
  mapServerEvent,
  memoryTurns,
  messageId,
  microphoneRefusal,
  modelRefusal,
  nextBackoff,
  nextProxyEdge,
  pageTools,
  parseCron,
  parseTurnStream,
  pcmToChannels,
  peerAddress,
  permissionGrant,
  pixelFilter,
  preRunCheck,
  prepareFramedDocument,
  readFilterAnswer,
  readThemeCache,
  readUnwrapFile,
  recordingName,
  regionSheet,
  regionTexts,
  resample16k,
  resolveRemoteBase,
  routeKey,
  routeLabel,
  runCustomTurn,
  runDoorTurn,
  sameRemote,
  scheduleToCron,
  seatFor,
  settingValue,
  shapeMessages,
  stripTerminal,
  studioRefusal,
  taskDocument,
  taskFromFields,
  themeCardName,
  themeEdits,
  themeFileName,
  themeIsLight,
  trimBase,
  unreachable,
  unwrapFingerprint,
  viewLayout,
  writeUnwrapFile
};
