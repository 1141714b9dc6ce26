// The browser test of pellorinApp(): starts the application from R on a
// free loopback port, drives it in the system's headless Chromium through
// puppeteer-core, and works a case through it as a case worker would:
// uploads the example files (evidence, references, kit), sets up Hp
// (victim + suspect) and Hd (victim + 1 unknown) at fst 0.01, chooses a
// second kit for the second replicate and sees its thresholds and the
// hypotheses take it (then the first kit again), fits them (once cancelled, once to the end),
// and checks that the likelihood ratio on the page is likelihoodRatio()'s
// on the same files to the digits shown; opens the deconvolution and the
// validation; runs the non-contributor test and downloads the case report,
// checking its LR; searches a small database and sorts its table; uploads a
// malformed evidence file and checks the reader's error and that the app
// keeps working; checks that a second tab does not see the first one's
// case; downloads the per-marker LR as CSV and checks its rows; saves the
// case (fits at fst 0.02, a non-contributor test, a search) as a case
// record, and in a new browser context sees a changed record refused in
// words and the record opened: the files on the Data page, the
// Hypotheses page's controls, the LR, the test and the search as saved,
// and a fit again giving the same LR. Fails on any error in the page's
// console and on any R error in the application's log. Screenshots of every page go to the output directory.
// The application and the browser are stopped on every way out.
//
// Usage: node app-test.mjs <output directory>
// Environment: R_LIBS (where pellorin is installed), CHROMIUM (the browser,
// else the first of chromium, chromium-browser on PATH).

import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const here = path.dirname(new URL(import.meta.url).pathname);
const out = path.resolve(process.argv[2] || "build/app-test");
fs.mkdirSync(out, { recursive: true });
const appLog = path.join(out, "app.log");
const timeout = 120000;

let app = null;
let browser = null;
let profile = null;
let stopping = false;

// Stops the browser (closed, then killed if it lingers), the app with
// its process group (its background R processes too) and removes the
// browser's profile. stopNow() is the synchronous part, for the exit
// event; stopAll() closes the browser properly first.
function stopNow() {
  const proc = browser && browser.process();
  if (proc && proc.exitCode === null) proc.kill("SIGKILL");
  if (app && app.exitCode === null) {
    try { process.kill(-app.pid, "SIGTERM"); } catch { /* already gone */ }
  }
  if (profile) {
    try { fs.rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }); } catch { /* left */ }
  }
}

async function stopAll() {
  if (stopping) return;
  stopping = true;
  const proc = browser && browser.process();
  if (browser) {
    const exited = proc && proc.exitCode === null ? new Promise((r) => proc.once("exit", r)) : Promise.resolve();
    const limit = new Promise((r) => setTimeout(r, 5000));
    await Promise.race([browser.close().catch(() => {}), limit]);
    if (proc && proc.exitCode === null) proc.kill("SIGKILL");
    await Promise.race([exited, limit]);
  }
  stopNow();
}
process.on("exit", stopNow);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => { stopAll().finally(() => process.exit(1)); });
}

function fail(message) {
  throw new Error(message);
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    for (const dir of (process.env.PATH || "").split(path.delimiter)) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  fail("no Chromium found: install Debian's chromium or set CHROMIUM");
}

// The application, started from R; resolves with its address once Shiny
// says it listens.
function startApp() {
  const log = fs.openSync(appLog, "w");
  app = spawn("Rscript", [path.join(here, "start-app.R")], {
    stdio: ["ignore", "pipe", "pipe"], detached: true, env: process.env,
  });
  return new Promise((resolve, reject) => {
    let seen = "";
    const timer = setTimeout(() => reject(new Error(`the app did not start within ${timeout} ms; see ${appLog}`)),
      timeout);
    const take = (chunk) => {
      fs.writeSync(log, chunk);
      seen += chunk.toString();
      const m = seen.match(/Listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    };
    app.stdout.on("data", take);
    app.stderr.on("data", take);
    app.on("exit", (code) => { clearTimeout(timer); reject(new Error(`the app exited (${code}); see ${appLog}`)); });
  });
}

// R errors in the application's log: Shiny's "Warning: Error in" of a
// failed output or observer, and any error R itself printed.
function appLogErrors() {
  const text = fs.readFileSync(appLog, "utf8");
  return text.split("\n").filter((line) => /(^|\s)Error\b|^Execution halted/.test(line));
}

const consoleErrors = [];
// Any alert, confirm or prompt is script that a name or a file ran.
const dialogs = [];
let current = null;

async function openPage(url, context = browser) {
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  page.setDefaultTimeout(timeout);
  page.on("console", (msg) => { if (msg.type() === "error") consoleErrors.push(msg.text()); });
  page.on("pageerror", (err) => consoleErrors.push(String(err)));
  page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await page.goto(url, { waitUntil: "load" });
  await page.waitForFunction(() => window.Shiny && window.Shiny.shinyapp && window.Shiny.shinyapp.isConnected());
  return page;
}

// Waits until the element's text contains `text` (or matches it).
async function waitForText(page, selector, text) {
  const source = text instanceof RegExp ? text.source : null;
  await page.waitForFunction((sel, plain, re) => {
    const el = document.querySelector(sel);
    if (!el) return false;
    const t = el.textContent;
    return re ? new RegExp(re).test(t) : t.includes(plain);
  }, {}, selector, source ? null : text, source);
  return page.$eval(selector, (el) => el.textContent);
}

// Waits until a background job just started has ended: its progress line
// says "running" (set in the same update as the click's) and then that
// it ended; fails with the line (the job's error) unless it finished.
async function waitForJob(page, id) {
  await waitForText(page, `#${id}`, /^running/);
  const line = await waitForText(page, `#${id}`, /^(finished|failed|cancelled)/);
  if (!line.startsWith("finished")) fail(`the job of #${id} did not finish: ${line}`);
  return line;
}

async function showPage(page, value) {
  await page.click(`.navbar a[data-value="${value}"]`);
  await page.waitForSelector(`.tab-pane.active[data-value="${value}"]`, { visible: true });
}

async function showView(page, value) {
  await page.click(`a[data-value="${value}"]`);
  await page.waitForSelector(`.tab-pane.active[data-value="${value}"]`, { visible: true });
}

// Clicks the checkbox of a group whose value is `value` (any text).
async function clickChoice(page, name, value) {
  await page.waitForFunction((n, v) => [...document.querySelectorAll(`input[name="${n}"]`)].some((i) => i.value === v),
    {}, name, value);
  await page.evaluate((n, v) => {
    [...document.querySelectorAll(`input[name="${n}"]`)].find((i) => i.value === v).click();
  }, name, value);
}

// Downloads the case report of the Report page into a directory of its
// own and returns its text.
async function downloadReport(page, dir) {
  await allowDownloads(page, dir);
  await page.click("#report-write");
  await waitForJob(page, "report-writeProgress");
  // The link is live once Shiny has given it the session's address.
  await page.waitForSelector('#report-report[href*="download"]', { visible: true });
  await page.click("#report-report");
  return waitForFile(path.join(dir, "pellorin-case-report.html"));
}

async function screenshot(page, name) {
  await page.screenshot({ path: path.join(out, `${name}.png`) });
}

async function setNumber(page, selector, value) {
  await page.click(selector, { clickCount: 3 });
  await page.keyboard.press("Backspace");
  await page.type(selector, value);
  await page.keyboard.press("Tab");
}

// A plot output has drawn once its image is there and loaded.
async function waitForPlot(page, id) {
  await page.waitForFunction((sel) => {
    const img = document.querySelector(sel);
    return img && img.complete && img.naturalWidth > 0;
  }, {}, `#${id} img`);
}

async function uploadFile(page, id, file) {
  const input = await page.$(`#${id}`);
  await input.uploadFile(file);
}

// Waits until a download is complete (the file there, Chromium's partial
// file gone) and returns its text.
async function waitForFile(file) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (fs.existsSync(file) && !fs.existsSync(`${file}.crdownload`)) return fs.readFileSync(file, "utf8");
    await new Promise((r) => setTimeout(r, 100));
  }
  fail(`no download ${file} within ${timeout} ms`);
}

// Sets fst to 0.02 on the Hypotheses page, fits both hypotheses and waits
// for the LR that R computes for them; returns the LR's text.
async function fitAtFst002(page, expected) {
  await showPage(page, "hypotheses");
  await setNumber(page, "#hypotheses-fst", "0.02");
  await waitForText(page, "#hypotheses-settingsTable", /fst \(sub-population correction\)\s*0\.02\s*0\.02/);
  await showPage(page, "results");
  await page.click("#results-fit");
  await waitForJob(page, "results-fitProgress");
  return waitForText(page, "#results-lrValue", `log10 LR = ${expected.log10LR2.toFixed(3)}`);
}

// Lets the page download into `dir`.
async function allowDownloads(page, dir) {
  fs.mkdirSync(dir, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir });
}

// Waits until a download whose name matches `pattern` is complete in
// `dir` and returns its path.
async function waitForDownload(dir, pattern) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const done = fs.readdirSync(dir).find((f) => pattern.test(f));
    if (done && !fs.existsSync(path.join(dir, `${done}.crdownload`))) return path.join(dir, done);
    await new Promise((r) => setTimeout(r, 100));
  }
  fail(`no download matching ${pattern} in ${dir} within ${timeout} ms`);
}

function check(condition, message) {
  if (!condition) fail(message);
  console.log(`ok: ${message}`);
}

async function main() {
  const expected = JSON.parse(execFileSync("Rscript", [path.join(here, "expected.R"), out], {
    encoding: "utf8", stdio: ["ignore", "pipe", "inherit"],
  }));
  const url = await startApp();
  console.log(`app at ${url}`);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "pellorin-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--no-default-browser-check", "--disable-dev-shm-usage", `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({
    executablePath: findChromium(), ignoreDefaultArgs: true, args, pipe: true, timeout,
  });
  const page = await openPage(url);
  current = page;

  // Data: the example evidence and references, the shipped frequencies.
  await uploadFile(page, "data-evidence", expected.evidence);
  await waitForText(page, "#data-evidenceStatus", "peaks in 2 replicate(s) over 20 markers");
  await uploadFile(page, "data-references", expected.references);
  await waitForText(page, "#data-referencesStatus", "2 profile(s): victim, suspect");
  await waitForText(page, "#data-frequenciesStatus", "norSTR_NorskDB_v2023.txt:");
  await uploadFile(page, "data-kit", expected.kit);
  await waitForText(page, "#data-kitStatus", `kit '${expected.kitName}': 20 markers`);
  await waitForPlot(page, "data-epg");
  await screenshot(page, "data");
  check(true, "the example files (evidence, references, kit) were read and the evidence drawn");

  // Hypotheses: Hp victim + suspect, Hd victim + 1 unknown, fst 0.01.
  await showPage(page, "hypotheses");
  await page.waitForSelector('input[name="hypotheses-hpKnown"][value="suspect"]');
  await page.click('input[name="hypotheses-hpKnown"][value="victim"]');
  await page.click('input[name="hypotheses-hpKnown"][value="suspect"]');
  await page.click('input[name="hypotheses-hdKnown"][value="victim"]');
  await setNumber(page, "#hypotheses-fst", "0.01");
  await waitForText(page, "#hypotheses-settingsTable", /contributors\s*victim \+ suspect\s*victim \+ 1 unknown/);
  await waitForText(page, "#hypotheses-settingsTable", /fst \(sub-population correction\)\s*0\.01\s*0\.01/);
  check(true, "the settings table shows Hp, Hd and fst as set");
  await screenshot(page, "hypotheses");

  // A second kit chosen for the second replicate: the Kits tab shows its
  // thresholds and the hypotheses take it; then the first kit again.
  await showPage(page, "data");
  await uploadFile(page, "data-kit2", expected.labKit);
  await waitForText(page, "#data-kit2Status", "kit 'lab kit': 20 markers");
  await page.waitForSelector("#data-kitOf2");
  await page.select("#data-kitOf2", "kit2");
  await showView(page, "kits");
  await waitForText(page, "#data-kitsTable", /lab kit\s*TH01\s*10\s*[0-9. to]+\s*120\.000/);
  await screenshot(page, "data-kits");
  await showPage(page, "hypotheses");
  await waitForText(page, "#hypotheses-settingsTable",
    `mixture_rep1: ${expected.kitName}, mixture_rep2: lab kit`);
  check(true, "a second kit chosen for a replicate shows its thresholds and reaches the hypotheses");
  await showPage(page, "data");
  await page.select("#data-kitOf2", "kit");
  await showView(page, "epg");
  await showPage(page, "hypotheses");
  await page.waitForFunction(() => !document.querySelector("#hypotheses-settingsTable").textContent.includes("lab kit"));
  await waitForText(page, "#hypotheses-settingsTable", /fst \(sub-population correction\)\s*0\.01\s*0\.01/);

  // Results: a fit cancelled, then one to the end.
  await showPage(page, "results");
  await page.click("#results-fit");
  await waitForText(page, "#results-fitProgress", "running");
  await page.click("#results-fitCancel");
  await waitForText(page, "#results-fitProgress", "cancelled");
  check(await page.$("#results-lrValue") === null, "a cancelled fit shows no likelihood ratio");
  await page.click("#results-fit");
  await waitForJob(page, "results-fitProgress");
  const shown = await waitForText(page, "#results-lrValue", /log10 LR = -?\d/);
  const m = shown.match(/log10 LR = (-?\d+)\.(\d+)/);
  const digits = m[2].length;
  const want = expected.log10LR.toFixed(digits);
  check(`${m[1]}.${m[2]}` === want, `the page's ${m[0]} is likelihoodRatio()'s ${want}`);
  await waitForPlot(page, "results-lrPlot");
  await waitForText(page, "#results-markerTable", "D3S1358");
  await screenshot(page, "results");
  await showView(page, "estimates");
  await waitForText(page, "#results-estimates", "mixture");
  await screenshot(page, "results-estimates");
  await showView(page, "heights");
  await waitForPlot(page, "results-heights");
  await screenshot(page, "results-heights");
  await showView(page, "deconvolution");
  const deconvolution = await waitForText(page, "#results-deconvolution", "U1");
  check(deconvolution.includes("D3S1358"), "the deconvolution table shows U1's genotypes");
  await screenshot(page, "results-deconvolution");
  await showView(page, "validation");
  await waitForPlot(page, "results-ppHp");
  await waitForPlot(page, "results-ppHd");
  await waitForText(page, "#results-verdictHd", "Hd: ");
  check(/envelope/.test(await page.$eval("#results-verdictHp", (el) => el.textContent)),
    "the validation shows both PP-plots and their verdicts");
  await screenshot(page, "results-validation");

  // The non-contributor test, an optional analysis, on 100 profiles.
  await showView(page, "more");
  await setNumber(page, "#results-nonContributorsN", "1000000000");
  await page.click("#results-nonContributors");
  await waitForText(page, "#results-nonContributorsProblem", "Random profiles must be a whole number from 10 to 100,000");
  check(await page.$eval("#results-nonContributorsProgress", (el) => el.textContent) === "",
    "a billion random profiles are refused in words before anything starts");
  await setNumber(page, "#results-nonContributorsN", "100");
  await page.click("#results-nonContributors");
  await waitForJob(page, "results-nonContributorsProgress");
  const summary = await waitForText(page, "#results-nonContributorsSummary", "random profiles in the place of suspect");
  check(summary.startsWith("100 random profiles"), "the non-contributor test ran on 100 profiles");
  await waitForPlot(page, "results-tippett");
  await screenshot(page, "results-more");

  // The report, written in the background and downloaded.
  await showPage(page, "report");
  const downloads = path.join(out, "downloads");
  await allowDownloads(page, downloads);
  await page.click("#report-write");
  await waitForJob(page, "report-writeProgress");
  await page.waitForSelector("#report-report", { visible: true });
  await screenshot(page, "report");
  await page.click("#report-report");
  const report = await waitForFile(path.join(downloads, "pellorin-case-report.html"));
  check(/^<!DOCTYPE html>/i.test(report) && report.includes("</html>"), "the downloaded report is an HTML page");
  const reported = report.match(/<span id="log10LR">([^<]*)<\/span>/);
  check(reported && reported[1] === expected.log10LR.toFixed(4),
    `the report's log10 LR ${reported && reported[1]} is likelihoodRatio()'s ${expected.log10LR.toFixed(4)}`);
  check(/Non-contributor test/.test(report) && report.includes("100"), "the report has the non-contributor test");

  // The conservative LR; then other hypotheses (fst 0.02) fitted anew:
  // the results of the earlier fits go, from the page and the report.
  await showPage(page, "results");
  await showView(page, "more");
  await page.click("#results-bayes");
  await waitForJob(page, "results-bayesProgress");
  await waitForText(page, "#results-bayesTable", "conservative log10 LR");
  await fitAtFst002(page, expected);
  await showView(page, "more");
  const left = await page.evaluate(() => ["#results-bayesTable", "#results-nonContributorsSummary", "#results-tippett"]
    .map((s) => document.querySelector(s).textContent.trim() + (document.querySelector(`${s} img`) ? "img" : "")));
  check(left.every((t) => t === ""), `after the new fit the earlier conservative LR and non-contributor test are gone (${left})`);
  await screenshot(page, "results-more-refit");
  await showPage(page, "report");
  await page.waitForFunction(() => !document.querySelector("#report-report"));
  check(true, "after the new fit the earlier report cannot be downloaded");
  const report2 = await downloadReport(page, path.join(out, "downloads-refit"));
  const reported2 = report2.match(/<span id="log10LR">([^<]*)<\/span>/);
  check(reported2 && reported2[1] === expected.log10LR2.toFixed(4), `the new report's log10 LR is ${expected.log10LR2.toFixed(4)}`);
  // Not computed: the number of contributors, the conservative LR, the
  // non-contributor test, and the database search, which the application's
  // report never takes.
  check(!report2.includes("conservativeLog10LR") && (report2.match(/Not computed for this report/g) || []).length === 4,
    "the new report has none of the earlier fits' results");
  await showPage(page, "hypotheses");
  await setNumber(page, "#hypotheses-fst", "0.01");
  await waitForText(page, "#hypotheses-settingsTable", /fst \(sub-population correction\)\s*0\.01\s*0\.01/);

  // Database: a search of 41 candidates, its table sorted by a click.
  await showPage(page, "database");
  await uploadFile(page, "database-database", expected.database);
  await waitForText(page, "#database-databaseStatus", `${expected.candidates} candidate profile(s)`);
  await page.click("#database-search");
  await waitForJob(page, "database-searchProgress");
  await page.waitForSelector("#database-candidates table tbody tr");
  const first = await page.$$eval("#database-candidates tbody tr:first-child td", (tds) => tds.map((t) => t.textContent.trim()));
  check(first[1] === expected.topCandidate && first[2] === expected.topLog10LR.toFixed(3),
    `the search's top candidate is ${first[1]} at log10 LR ${first[2]}, as searchDatabase() finds`);
  await waitForText(page, "#database-topMarkers", "D3S1358");
  await page.click("#database-candidates th:nth-child(3)");
  await page.waitForSelector('#database-candidates th[data-sort="ascending"]');
  const lowest = await page.$eval("#database-candidates tbody tr:first-child td:nth-child(2)", (td) => td.textContent.trim());
  check(lowest === expected.lastCandidate, `sorted by log10 LR, the lowest candidate ${lowest} comes first`);
  await screenshot(page, "database");

  // A second tab is a case of its own.
  const other = await openPage(url);
  await showPage(other, "results");
  await waitForText(other, "#results-lrSummary", "No likelihood ratio yet.");
  check((await other.$eval("#data-evidenceStatus", (el) => el.textContent)).includes("no file yet"),
    "a second tab sees none of the first tab's case");
  await showPage(other, "hypotheses");
  await waitForText(other, "#hypotheses-messages .app-notice", "Read the evidence");
  check(await other.$("#hypotheses-messages .app-error") === null, "the Hypotheses page opens with a notice, not an error");

  // People whose names are markup, a link and a URL: text on the pages and
  // in the report, and no script runs.
  current = other;
  await showPage(other, "data");
  await uploadFile(other, "data-evidence", expected.evidence);
  await waitForText(other, "#data-evidenceStatus", "over 20 markers");
  await uploadFile(other, "data-references", expected.hostileReferences);
  await waitForText(other, "#data-referencesStatus", expected.hostileSuspect);
  await showPage(other, "hypotheses");
  await clickChoice(other, "hypotheses-hpKnown", expected.hostileVictim);
  await clickChoice(other, "hypotheses-hpKnown", expected.hostileSuspect);
  await clickChoice(other, "hypotheses-hdKnown", expected.hostileVictim);
  await waitForText(other, "#hypotheses-settingsTable", `${expected.hostileVictim} + ${expected.hostileSuspect}`);
  await screenshot(other, "hostile-hypotheses");
  await showPage(other, "results");
  await other.click("#results-fit");
  await waitForJob(other, "results-fitProgress");
  await showPage(other, "report");
  const hostileReport = await downloadReport(other, path.join(out, "downloads-hostile"));
  const reader = await browser.newPage();
  reader.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  await reader.goto(`file://${path.join(out, "downloads-hostile", "pellorin-case-report.html")}`, { waitUntil: "load" });
  const seen = await reader.evaluate(() => ({
    text: document.body.innerText, toc: (document.getElementById("TOC") || document.body).innerText,
    markup: document.querySelectorAll("svg, a[href^='javascript'], a[href^='http'], img:not([src^='data:'])").length +
      [...document.querySelectorAll("*")].filter((e) => [...e.attributes].some((a) => a.name.startsWith("on"))).length,
  }));
  await screenshot(reader, "hostile-report");
  await reader.close();
  check(hostileReport.length > 0 && seen.markup === 0, "the report holds no markup or link made from a name");
  check([expected.hostileVictim, expected.hostileSuspect].every((n) => seen.text.includes(n) && seen.toc.includes(n)),
    "the hostile names show as text in the report and its contents");
  check(dialogs.length === 0, `no script ran from a name${dialogs.length ? ": " + dialogs.join("; ") : ""}`);
  current = page;
  await other.close();

  // A malformed evidence file: the reader's error next to the upload, and
  // the app still works with the good file again.
  await showPage(page, "data");
  await uploadFile(page, "data-evidence", expected.malformed);
  const error = await waitForText(page, "#data-evidenceStatus .reader-error", "is not a number");
  check(error.includes(expected.malformedError), `the reader's error is shown: ${error}`);
  await screenshot(page, "data-error");
  await showPage(page, "hypotheses");
  await waitForText(page, "#hypotheses-messages", "Read the evidence");
  await showPage(page, "data");
  await uploadFile(page, "data-evidence", expected.evidence);
  await waitForText(page, "#data-evidenceStatus .reader-ok", "over 20 markers");
  await showPage(page, "hypotheses");
  await waitForText(page, "#hypotheses-settingsTable", "victim + suspect");
  check(true, "after the error the good evidence is read again and the hypotheses are back");

  // The per-marker LR as CSV, every digit.
  await showPage(page, "results");
  await showView(page, "lr");
  const csvDir = path.join(out, "downloads-csv");
  await allowDownloads(page, csvDir);
  await page.waitForSelector('#results-markerCsv[href*="download"]', { visible: true });
  await page.click("#results-markerCsv");
  const csv = (await waitForFile(path.join(csvDir, "pellorin-log10LR-per-marker.csv"))).trim().split("\n");
  const csvRow = (csv.find((r) => r.startsWith(`"${expected.firstMarker}",`)) || "").split(",");
  check(csv[0] === '"marker","log10LR","logLikHp","logLikHd"' && csv.length === expected.markers + 1 &&
    Math.abs(Number(csvRow[1]) - expected.log10LR2First) < 1e-9,
    `the per-marker LR downloads as CSV: ${expected.markers} rows, ${expected.firstMarker} at ${csvRow[1]}`);

  // A case record: Hp and Hd at fst 0.02 fitted, the non-contributor test
  // and the search under that Hd, saved as one file.
  const lrSaved = await fitAtFst002(page, expected);
  await showView(page, "more");
  await setNumber(page, "#results-nonContributorsN", "100");
  await page.click("#results-nonContributors");
  await waitForJob(page, "results-nonContributorsProgress");
  const summarySaved = await waitForText(page, "#results-nonContributorsSummary", "random profiles in the place of suspect");
  await showPage(page, "database");
  await page.click("#database-search");
  await waitForJob(page, "database-searchProgress");
  await page.waitForSelector("#database-candidates table tbody tr");
  const firstSaved = await page.$eval("#database-candidates tbody tr:first-child", (tr) => tr.textContent.trim());
  await showPage(page, "report");
  await waitForText(page, "#case-saveHolds", "the likelihood ratio, the non-contributor test and the database search");
  const recordDir = path.join(out, "downloads-record");
  await allowDownloads(page, recordDir);
  await page.waitForSelector('#case-save[href*="download"]', { visible: true });
  await screenshot(page, "report-save");
  await page.click("#case-save");
  const record = await waitForDownload(recordDir, /^pellorin-case-\d{4}-\d{2}-\d{2}\.zip$/);
  check(fs.readFileSync(record).subarray(0, 2).toString() === "PK", `the case record ${path.basename(record)} was saved`);

  // A new session opens the record: first one with an input changed,
  // refused in words; then the record itself, every page restored.
  const tampered = path.join(out, "tampered-case.zip");
  execFileSync("Rscript", ["-e", [
    "a <- commandArgs(TRUE); d <- tempfile(); zip::unzip(a[1], exdir = d)",
    "f <- file.path(d, 'inputs', 'mixture-peaks.csv'); x <- readBin(f, 'raw', file.size(f))",
    "x[length(x)] <- as.raw(bitwXor(as.integer(x[length(x)]), 1L)); writeBin(x, f)",
    "zip::zip(a[2], files = list.files(d, recursive = TRUE), root = d)"].join("; "), record, tampered],
  { stdio: ["ignore", "ignore", "inherit"] });
  const context = await browser.createBrowserContext();
  const fresh = await openPage(url, context);
  current = fresh;
  await uploadFile(fresh, "case-open", tampered);
  const refused = await waitForText(fresh, "#case-openStatus .reader-error", "does not match its checksum");
  check(refused.startsWith("The case record was not opened: 'tampered-case.zip': input 'inputs/mixture-peaks.csv'") &&
    refused.endsWith("the record was changed") && !refused.includes("pellorin-session-"),
  `a changed record is refused in words: ${refused.slice(0, 110)}...`);
  await waitForText(fresh, "#data-evidenceStatus", "no file yet");
  await uploadFile(fresh, "case-open", record);
  await waitForText(fresh, "#case-openStatus .reader-ok", "every checksum verified");
  const from = `(from the case record '${path.basename(record)}')`;
  await waitForText(fresh, "#data-evidenceStatus", `mixture-peaks.csv: 154 peaks in 2 replicate(s) over 20 markers ${from}`);
  await waitForText(fresh, "#data-referencesStatus", `references.csv: 2 profile(s): victim, suspect ${from}`);
  await waitForText(fresh, "#data-kitStatus", `kit '${expected.kitName}': 20 markers`);
  await waitForText(fresh, "#data-frequenciesStatus", "norSTR_NorskDB_v2023.txt:");
  await waitForPlot(fresh, "data-epg");
  await screenshot(fresh, "opened-data");
  check(true, "the opened record's files show on the Data page as read");
  await showPage(fresh, "hypotheses");
  await waitForText(fresh, "#hypotheses-settingsTable", /contributors\s*victim \+ suspect\s*victim \+ 1 unknown/);
  await waitForText(fresh, "#hypotheses-settingsTable", /fst \(sub-population correction\)\s*0\.02\s*0\.02/);
  const controls = await fresh.evaluate(() => {
    const checked = (n) => [...document.querySelectorAll(`input[name="${n}"]:checked`)].map((i) => i.value).join("+");
    const value = (id) => document.getElementById(id).value;
    return [checked("hypotheses-hpKnown"), value("hypotheses-hpUnknowns"), checked("hypotheses-hdKnown"),
      value("hypotheses-hdUnknowns"), value("hypotheses-fst"), value("hypotheses-threshold"),
      value("hypotheses-dropin"), value("hypotheses-dropinRate"), value("hypotheses-relativeOf")].join(" ");
  });
  check(controls === "victim+suspect 0 victim 1 0.02 50 0.05 0.01 ",
    `the Hypotheses page's controls are the record's (${controls})`);
  await screenshot(fresh, "opened-hypotheses");
  await showPage(fresh, "results");
  const lrOpened = await waitForText(fresh, "#results-lrValue", "log10 LR");
  check(lrOpened === lrSaved, `the opened record's ${lrOpened} is the one saved`);
  await showView(fresh, "more");
  const summaryOpened = await waitForText(fresh, "#results-nonContributorsSummary", "random profiles");
  check(summaryOpened === summarySaved, "the opened record's non-contributor test is the one saved");
  await showView(fresh, "deconvolution");
  await waitForText(fresh, "#results-deconvolution", "U1");
  await showView(fresh, "validation");
  await waitForPlot(fresh, "results-ppHp");
  await waitForPlot(fresh, "results-ppHd");
  await waitForText(fresh, "#results-verdictHd", "Hd: ");
  await screenshot(fresh, "opened-validation");
  await showPage(fresh, "database");
  await waitForText(fresh, "#database-databaseStatus", `${expected.candidates} candidate profile(s)`);
  await fresh.waitForSelector("#database-candidates table tbody tr");
  const firstOpened = await fresh.$eval("#database-candidates tbody tr:first-child", (tr) => tr.textContent.trim());
  check(firstOpened === firstSaved, "the opened record's search is the one saved");
  // Going on with the case: fitted again from the restored pages, the
  // same likelihood ratio.
  await showPage(fresh, "results");
  await fresh.click("#results-fit");
  await waitForJob(fresh, "results-fitProgress");
  const lrRefit = await waitForText(fresh, "#results-lrValue", "log10 LR");
  check(lrRefit === lrSaved, `fitted again from the opened case, ${lrRefit}`);
  await context.close();
  current = page;

  await showPage(page, "help");
  await waitForText(page, '.tab-pane[data-value="help"]', "Exposing the application");
  await screenshot(page, "help");

  check(consoleErrors.length === 0, `no errors in the browser's console${consoleErrors.length ? ": " + consoleErrors.join("; ") : ""}`);
  const errors = appLogErrors();
  check(errors.length === 0, `no R errors in the app's log${errors.length ? ": " + errors.join("; ") : ""}`);
}

main().then(async () => {
  await stopAll();
  console.log(`browser test passed; screenshots in ${out}`);
  process.exit(0);
}, async (err) => {
  console.error(`browser test FAILED: ${err.message}`);
  if (current) {
    await current.screenshot({ path: path.join(out, "failure.png") }).catch(() => {});
    const inputs = await current.evaluate(() => JSON.stringify(window.Shiny.shinyapp.$inputValues)).catch(() => "");
    console.error(`the page's inputs as the server last got them: ${inputs}`);
  }
  if (consoleErrors.length) console.error(`console errors: ${consoleErrors.join("; ")}`);
  await stopAll();
  process.exit(1);
});
