// What opening a large model costs the 3D editor's page, in headless Chromium
// against the real server (the browser tests' harness). A box whose faces are
// fine grids (--triangles in all, 32-bit indices) is written to the project as
// a .glb (plain, or its buffers meshopt-compressed with --kind meshopt),
// opened from the editor's model list --runs times (closed in between), and
// for each opening it prints:
//
//   open     from the click until the editor shows the model's counts and
//            its first frame is drawn
//   long     the page thread's long tasks (over 50 ms) in that time: how
//            many, their sum and the longest (the page answers no input
//            while one runs)
//   script   the page thread's time in the page's own script (reading the
//            model, building the scene), from a CPU profile
//   webgl    its time inside WebGL calls (uploads, and the waits for the
//            graphics process to compile the shaders: with the software
//            renderer of headless Chromium that is most of the long tasks)
//
// and the load average before and after.
//
//   node main.mjs [--triangles N] [--runs N] [--kind plain|meshopt]
// needs QV_SERVER_BIN, QV_WEB_DIST, QV_WEB_BUILD and a private network (the
// CMake target qv_bench_model_open sets them up).
import { mkdtemp, rm } from "node:fs/promises";
import { cpus, loadavg, tmpdir } from "node:os";
import { join } from "node:path";
import { parseArgs } from "node:util";
import {
  boxMesh,
  glb,
  meshoptGlb,
  plainGltf,
} from "../../web/tests/browser/glb.mjs";
import {
  buildLocalRemoteBundle,
  startFakeService,
  startStudio,
} from "../../web/tests/browser/harness.mjs";

const { values: opts } = parseArgs({
  options: {
    triangles: { type: "string", default: "3000000" },
    runs: { type: "string", default: "3" },
    kind: { type: "string", default: "plain" },
    help: { type: "boolean", default: false },
  },
});
if (opts.help) {
  console.log(
    "node main.mjs [--triangles N] [--runs N] [--kind plain|meshopt]",
  );
  process.exit(0);
}
const divisions = Math.max(
  1,
  Math.round(Math.sqrt(Number(opts.triangles) / 12)),
);
const RUNS = Number(opts.runs);
const load = () =>
  loadavg()
    .map((v) => v.toFixed(2))
    .join(" ");
const ms = (v) => `${v.toFixed(0)} ms`;

/** The profile's sampled time split into the page's script and WebGL's calls (native functions of a WebGL context). */
function threadTime(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const webgl =
    /^(get\w*(InfoLog|Parameter)|bufferData|bufferSubData|texImage2D|texSubImage2D|compileShader|linkProgram|drawElements|drawArrays|readPixels|finish|flush)$/;
  let script = 0;
  let gl = 0;
  profile.samples.forEach((id, i) => {
    const { callFrame } = byId.get(id);
    const t = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    if (webgl.test(callFrame.functionName) && !callFrame.url) gl += t;
    else if (
      callFrame.url &&
      !["(idle)", "(program)", "(garbage collector)"].includes(
        callFrame.functionName,
      )
    )
      script += t;
  });
  return { script, gl };
}

const mesh = boxMesh(divisions);
const triangles = mesh.index.length / 3;
const plainModel = () => {
  const { json, bin } = plainGltf(mesh, "Fine box");
  return glb(json, bin);
};
const model =
  opts.kind === "meshopt"
    ? await meshoptGlb(mesh, "EXT_meshopt_compression", "Fine box")
    : plainModel();
console.log(
  `model open bench: ${opts.kind} .glb, ${triangles} triangles, ${mesh.positions.length / 3} points, ${(model.length / 1048576).toFixed(1)} MiB; ${cpus().length} cores`,
);
console.log(`load before: ${load()}`);

const remote = await startFakeService(8002, (req) => {
  if (req.url === "/api/v1/auth/me")
    return {
      body: { id: "u1", email: "ada@example.com", is_quorvane_dev: true },
    };
  return { status: 404, body: { detail: "not here" } };
});
const scratch = await mkdtemp(join(tmpdir(), "qv-bench-model-"));
let s;
try {
  const dist = await buildLocalRemoteBundle(scratch);
  s = await startStudio({
    project: true,
    dist,
    accountToken: "account-token-1",
    projectFiles: { "fine.glb": model },
  });
  const { page } = s;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 1000 });
  await page.goto(s.site.origin + "/");
  await page.waitForSelector("#boot-splash", {
    state: "detached",
    timeout: 120_000,
  });
  await page
    .getByRole("menubar")
    .getByRole("menuitem", { name: "Studio", exact: true })
    .click();
  await page
    .getByRole("menu", { name: "Studio" })
    .getByRole("menuitemcheckbox", { name: "3D Editor" })
    .click();
  const editor = page.locator('section.workspace[aria-label="3D Editor"]');
  await editor.waitFor();
  await page.evaluate(() => {
    window.__long = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__long.push(e.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  for (let run = 1; run <= RUNS; run++) {
    await page.evaluate(() => (window.__long = []));
    await cdp.send("Profiler.start");
    const began = Date.now();
    await editor
      .getByRole("list", { name: "Project models" })
      .getByRole("button", { name: "fine.glb" })
      .click();
    const region = editor.getByRole("region", { name: "Model fine.glb" });
    const facts = region.getByText(`1 shape · ${triangles} triangles`);
    const refusal = region
      .getByRole("alert")
      .filter({ hasText: /^Could not open/ });
    await facts.or(refusal).first().waitFor({ timeout: 600_000 });
    if (await refusal.count())
      throw new Error(await refusal.first().textContent());
    await region.getByRole("img", { name: "Model view" }).waitFor();
    // the first frame drawn and the page's thread free again
    await page.evaluate(
      () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))),
    );
    const open = Date.now() - began;
    const { profile } = await cdp.send("Profiler.stop");
    const { script, gl } = threadTime(profile);
    const long = await page.evaluate(() => window.__long);
    const sum = long.reduce((a, b) => a + b, 0);
    console.log(
      `run ${run}: open ${ms(open)}  long tasks ${long.length}, ${ms(sum)} in all, longest ${ms(long.length ? Math.max(...long) : 0)}  script ${ms(script)}  webgl ${ms(gl)}`,
    );
    await region.getByRole("button", { name: "Close model" }).click();
    await region.waitFor({ state: "detached" });
  }
} finally {
  await s?.close();
  await remote.close();
  await rm(scratch, { recursive: true, force: true });
}
console.log(`load after: ${load()}`);
