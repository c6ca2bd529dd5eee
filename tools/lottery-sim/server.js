'use strict';
// Stand-in for a lottery-result site: the three draw-history request forms
// and the spec request that ZELK助手 sends, answered from a deterministic
// draw sequence on a clock of its own, plus a control interface under /_sim/
// for tests and demos. Node.js standard library only. See README.md.

const crypto = require('node:crypto');
const http = require('node:http');
const net = require('node:net');
// The chat client stand-in's body reader, shared so the two cannot drift.
const jsonBody = require('../../resources/kesp/src/json_body.js');

// ---- options ----

function parseArgs(argv) {
  const opts = { host: '127.0.0.1', port: 8790, interval: 180, token: '' };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i];
    const value = argv[i + 1];
    if (key === '--port') opts.port = Number(value);
    else if (key === '--interval') opts.interval = Number(value);
    else if (key === '--token') opts.token = String(value ?? '');
    else if (key === '--host') opts.host = String(value ?? '');
    else {
      console.error(`lottery-sim: unknown option ${key}`);
      process.exit(2);
    }
    i++;
  }
  if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) fail('--port must be 0..65535');
  if (!Number.isInteger(opts.interval) || opts.interval < 1) fail('--interval must be a whole number of seconds >= 1');
  return opts;
}

function fail(message) {
  console.error(`lottery-sim: ${message}`);
  process.exit(2);
}

const OPTS = parseArgs(process.argv.slice(2));
const INTERVAL_MS = OPTS.interval * 1000;
const BODY_LIMIT = 1024 * 1024;
const GET28_COUNT = 100; // draws in a get28HistoryList answer (that form ignores the date)
const RESULT_PAGE_DRAWS = 20; // draws on a result page

// ---- state ----

let fixedNow = null; // unix ms while the clock is set, else null (real time)
let schedules = new Map(); // lottery code -> [{issue, at}] anchors, oldest first
let overrides = new Map(); // `${code}:${issue}` -> numbers text given by /_sim/draw
let faults = []; // [{path, status, hang, empty, garbage, body, delayMs, left}]
let spec = defaultSpec();
let dateOffsetMs = null; // the Date header: the clock plus this, or (null) the real time as Node writes it
let timeOffsetMs = 0; // draw times and dates are written this far ahead (a site in another zone)
let inventions = []; // [{code, ahead, issue, numbers, left}]: made-up newest draws of the next answers
let retimes = []; // [{code, shiftMs, time, left}]: the newest draw of the next answers shown at another time
let stales = []; // [{code, ageMs, left}]: the next answers show the history as it was ageMs earlier
let renumbered = new Map(); // lottery code -> added to every issue the answers show
let skipped = new Map(); // lottery code -> [issue] never drawn: from each on, the answers show every issue one higher
let twice = new Map(); // lottery code -> {count, shown: Map issue -> answers}: a new draw given two codes
const hung = new Set(); // responses held without an answer
let held = []; // [{res, answer}]: answers made when asked, sent at /_sim/release
let requests = []; // every request outside /_sim/, in order: {method, path, query, authorization (sent or not)}

function defaultSpec() {
  return { category: 2, code: 1060, intervalSec: OPTS.interval, name: '澳门幸运5' };
}

function now() {
  return fixedNow === null ? Date.now() : fixedNow;
}

// ---- the draw sequence ----
//
// Draw k of a code happens at k * interval after the epoch and has issue k,
// until /_sim/draw moves the next draw to "now" or /_sim/cadence changes the
// interval; each such change is kept as an anchor {issue, at, every, jitter}
// from which later draws follow every `every` ms (each one up to `jitter` ms
// late, the same for the same issue), so earlier draws keep their issues and
// times. A draw brought forward is shown from the moment it was asked for
// (`shown`) and timed at that moment rounded up to the second (`at`): sites
// write a draw's time to the second, and the time it carries is never
// earlier than the moment it came out.

function anchorsOf(code) {
  if (!schedules.has(code)) schedules.set(code, [{ issue: 0, at: 0, every: INTERVAL_MS, jitter: 0 }]);
  return schedules.get(code);
}

// How late draw `issue` of `code` comes after its place in the cadence (ms).
function lateness(code, issue, jitter) {
  if (jitter <= 0) return 0;
  const h = crypto.createHash('sha256').update(`late:${code}:${issue}`).digest();
  return (h.readUInt32BE(0) % (Math.floor(jitter / 1000) + 1)) * 1000;
}

function timeFrom(code, a, issue) {
  if (issue <= a.issue) return a.at;
  return a.at + (issue - a.issue) * a.every + lateness(code, issue, a.jitter);
}

// The newest issue drawn at or before `t` (ms), and its draw time.
function issueAt(code, t) {
  const anchors = anchorsOf(code);
  let a = anchors[0];
  for (const x of anchors) if ((x.shown ?? x.at) <= t) a = x;
  let issue = a.issue + Math.floor(Math.max(t - a.at, 0) / a.every);
  if (issue > a.issue && timeFrom(code, a, issue) > t) issue--;
  return issue;
}

function timeOf(code, issue) {
  const anchors = anchorsOf(code);
  let a = anchors[0];
  for (const x of anchors) if (x.issue <= issue) a = x;
  return timeFrom(code, a, issue);
}

// Five digits 0-9 from the code and issue; the 28-kinds use the first three.
function digits(code, issue) {
  const h = crypto.createHash('sha256').update(`${code}:${issue}`).digest();
  return [0, 1, 2, 3, 4].map((i) => h[i] % 10);
}

function pad(n) {
  return String(n).padStart(2, '0');
}

// Local time, as the sites write it.
function localTime(ms) {
  const d = new Date(ms + timeOffsetMs);
  return `${localDate(ms)} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

function localDate(ms) {
  const d = new Date(ms + timeOffsetMs);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

function drawOf(code, issue, count) {
  const given = overrides.get(`${code}:${issue}`);
  const numbers = given !== undefined ? given : digits(code, issue).slice(0, count).join(',');
  const parts = numbers.split(',').map((p) => Number(p.trim()));
  const first = Number.isFinite(parts[0]) ? parts[0] : 0;
  const sum = parts.reduce((acc, n) => (Number.isFinite(n) ? acc + n : acc), 0);
  const at = timeOf(code, issue);
  return { code, issue, numbers, first, sum, at, time: localTime(at) };
}

// 3 numbers for the 28-kinds (the get28HistoryList and GetHistoryList forms,
// and codes 1058 and 10091 in any form), 5 otherwise.
function countFor(form, code) {
  if (form !== 'query' || code === 1058 || code === 10091) return 3;
  return 5;
}

// The newest `limit` draws up to now, newest first; with `date`, only those
// drawn on that local date.
function history(form, code, date, limit) {
  let t = now();
  if (date === null || localDate(now()) === date) {
    const stale = takeArmed(stales, code);
    if (stale) t -= stale.ageMs;
  }
  if (date !== null) {
    // Start at the end of that day (or now, when it is today): no need to
    // walk down through the days after it.
    const [y, m, d] = date.split('-').map(Number);
    t = Math.min(t, new Date(y, m - 1, d + 1).getTime() - 1 - timeOffsetMs);
  }
  const out = [];
  for (let issue = issueAt(code, t); issue > 0 && out.length < limit; issue--) {
    const d = drawOf(code, issue, countFor(form, code));
    if (date !== null) {
      const day = localDate(d.at);
      if (day > date) continue;
      if (day < date) break;
    }
    out.push(d);
  }
  // Only an answer that would hold a draw made now holds the made-up one.
  const holdsToday = date === null || localDate(now()) === date;
  const made = holdsToday ? takeInvention(code) : null;
  if (made) out.unshift(invented(code, made, out));
  const retime = holdsToday ? takeArmed(retimes, code) : null;
  if (retime && out.length > 0) {
    out[0] = { ...out[0], time: retime.time !== undefined ? retime.time : localTime(out[0].at + retime.shiftMs) };
  }
  const by = renumbered.get(code) || 0;
  const shown = out.map((d) => (typeof d.issue === 'number' ? { ...d, issue: shownIssue(code, d.issue) + by } : d));
  const copy = holdsToday ? twiceCopy(code, shown) : null;
  if (copy) shown.unshift(copy);
  return shown;
}

// The issue the answers show for the sequence's `issue`: one higher for each
// issue never drawn at or before it.
function shownIssue(code, issue) {
  return issue + (skipped.get(code) || []).filter((from) => from <= issue).length;
}

// The copy of the newest draw of `draws` with its first number one higher,
// while that draw is in the first answers /_sim/twice armed for it; else null.
function twiceCopy(code, draws) {
  const armed = twice.get(code);
  if (!armed || draws.length === 0) return null;
  const newest = draws[0];
  const answers = armed.shown.get(newest.issue) || 0;
  if (answers >= armed.count) return null;
  armed.shown.set(newest.issue, answers + 1);
  const parts = newest.numbers.split(',').map((p) => Number(p.trim()));
  if (!parts.every(Number.isFinite)) return null;
  parts[0] = (parts[0] + 1) % 10;
  return { ...newest, numbers: parts.join(','), first: parts[0], sum: parts.reduce((acc, n) => acc + n, 0) };
}

// The first armed entry of `list` for `code`, used up by one answer.
function takeArmed(list, code) {
  const i = list.findIndex((x) => x.code === code);
  if (i < 0) return null;
  const x = list[i];
  if (--x.left <= 0) list.splice(i, 1);
  return x;
}

// The made-up draw armed for `code`, used up by one answer.
function takeInvention(code) {
  return takeArmed(inventions, code);
}

// A draw that never happened, drawn now: `ahead` issues past the newest real
// one, or the given issue (a decimal text for issues beyond a double's reach).
function invented(code, x, real) {
  const newest = real.length > 0 ? real[0].issue : issueAt(code, now());
  const issue = x.issue !== undefined ? x.issue : newest + x.ahead;
  const numbers = x.numbers !== undefined ? x.numbers : '7,1,3';
  const parts = numbers.split(',').map((p) => Number(p.trim()));
  const first = Number.isFinite(parts[0]) ? parts[0] : 0;
  const sum = parts.reduce((acc, n) => (Number.isFinite(n) ? acc + n : acc), 0);
  return { code, issue, numbers, first, sum, at: now(), time: localTime(now()) };
}

// ---- answers of each form ----

function queryItem(d) {
  return { preDrawCode: d.numbers, firstNum: d.first, preDrawIssue: d.issue, sumNum: d.sum, preDrawTime: d.time };
}

function queryAnswer(draws) {
  return { success: true, code: 200, message: '操作成功', result: { list: draws.map(queryItem) } };
}

function get28Answer(draws) {
  return { success: true, code: 200, message: '操作成功', result: draws.map(queryItem) };
}

function getHistoryAnswer(draws) {
  return {
    Code: 10000,
    Message: '成功',
    Result: draws.map((d) => ({ IsCancel: false, Balls: d.numbers, QiShu: d.issue, TimeDraw: d.time })),
  };
}

// ---- the result page ----

// The draw-history form a result-page URL's category stands for.
function formOfCategory(category) {
  if (category === 5) return 'get28';
  if (category === 28) return 'token';
  return 'query';
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// The result page a person opens, e.g. from the site link the bot posts in
// a group: the newest draws, read from the sequence without using up any
// armed change of the history answers.
function resultPage(category, code) {
  const by = renumbered.get(code) || 0;
  const rows = [];
  for (let issue = issueAt(code, now()); issue > 0 && rows.length < RESULT_PAGE_DRAWS; issue--) {
    const d = drawOf(code, issue, countFor(formOfCategory(category), code));
    rows.push(`<tr><td>${shownIssue(code, d.issue) + by}</td><td>${escapeHtml(d.time)}</td><td>${escapeHtml(d.numbers)}</td></tr>`);
  }
  const name = spec && spec.code === code && typeof spec.name === 'string' ? spec.name : `彩种 ${code}`;
  return `<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>${escapeHtml(name)} 开奖结果</title></head>
<body><h1>${escapeHtml(name)} 开奖结果</h1>
<p>lottery-sim：每 ${OPTS.interval} 秒开奖一次</p>
<table><thead><tr><th>期号</th><th>开奖时间</th><th>号码</th></tr></thead>
<tbody>${rows.join('')}</tbody></table>
</body></html>
`;
}

// ---- helpers ----

// The Date header of every answer, when the clock is to show in it.
function dateHeader() {
  return dateOffsetMs === null ? {} : { Date: new Date(now() + dateOffsetMs).toUTCString() };
}

// A JSON answer as it would be sent now (its Date header of this moment).
function answerOf(status, value) {
  const body = JSON.stringify(value);
  const headers = { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body), ...dateHeader() };
  return { status, headers, body };
}

function send(res, answer) {
  res.writeHead(answer.status, answer.headers);
  res.end(answer.body);
}

function reply(res, status, value) {
  send(res, answerOf(status, value));
}

function replyText(res, status, text) {
  res.writeHead(status, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

const readBody = (req) => jsonBody.readBody(req, BODY_LIMIT);
const readJson = (req) => jsonBody.readJsonObject(req, BODY_LIMIT, (why) => `bad JSON: ${why.message}`);

function codeParam(text) {
  const n = Number(text);
  if (!/^\d+$/.test(text) || !Number.isSafeInteger(n)) throw Object.assign(new Error('bad lottery code'), { status: 400 });
  return n;
}

// The fault armed for this path (the path itself or anything below it), used
// up by one request.
function takeFault(path) {
  const i = faults.findIndex((f) => path === f.path || path.startsWith(f.path.endsWith('/') ? f.path : `${f.path}/`));
  if (i < 0) return null;
  const f = faults[i];
  if (--f.left <= 0) faults.splice(i, 1);
  return f;
}

function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Answers a form's request, unless a fault says otherwise. `answer(draws)`
// builds the body; `draws()` reads the history.
async function serveForm(res, path, answer, draws) {
  const f = takeFault(path);
  if (f && f.delayMs > 0) await delay(f.delayMs);
  if (f && f.hang) {
    hung.add(res);
    res.on('close', () => hung.delete(res));
    return;
  }
  if (f && f.status !== undefined) return reply(res, f.status, { error: `injected status ${f.status}` });
  if (f && f.garbage) return replyText(res, 200, '<html><body>502 Bad Gateway</body></html>');
  if (f && f.body !== undefined) return reply(res, 200, f.body);
  if (f && f.hold) {
    const entry = { res, answer: answerOf(200, answer(f.empty ? [] : draws())) };
    held.push(entry);
    res.on('close', () => {
      held = held.filter((x) => x !== entry);
    });
    return;
  }
  return reply(res, 200, answer(f && f.empty ? [] : draws()));
}

// ---- control ----

async function simDraw(req, res) {
  const body = await readJson(req);
  const code = body.code === undefined ? 1060 : Number(body.code);
  if (!Number.isSafeInteger(code) || code < 0) return reply(res, 400, { error: 'bad code' });
  if (body.numbers !== undefined && typeof body.numbers !== 'string') return reply(res, 400, { error: 'numbers must be text' });
  const t = now();
  const issue = issueAt(code, t) + 1;
  const all = anchorsOf(code);
  const cadence = all[all.length - 1];
  const anchors = all.filter((a) => a.issue < issue);
  anchors.push({ issue, at: Math.ceil(t / 1000) * 1000, shown: t, every: cadence.every, jitter: cadence.jitter });
  schedules.set(code, anchors);
  if (body.numbers !== undefined) overrides.set(`${code}:${issue}`, body.numbers);
  const d = drawOf(code, issue, 5);
  return reply(res, 200, { code, issue, numbers: d.numbers, drawTime: d.time, at: d.at });
}

async function simClock(req, res) {
  const body = await readJson(req);
  if (body.now === undefined) {
    fixedNow = null;
  } else {
    const n = Number(body.now);
    if (!Number.isFinite(n)) return reply(res, 400, { error: 'now must be unix milliseconds' });
    fixedNow = Math.floor(n);
  }
  return reply(res, 200, { now: now(), fixed: fixedNow !== null });
}

async function simFault(req, res) {
  const body = await readJson(req);
  if (typeof body.path !== 'string' || !body.path.startsWith('/')) return reply(res, 400, { error: 'path required' });
  const count = body.count === undefined ? 1 : Number(body.count);
  if (!Number.isInteger(count) || count < 1) return reply(res, 400, { error: 'bad count' });
  faults.push({
    path: body.path,
    status: body.status === undefined ? undefined : Number(body.status),
    hang: body.hang === true,
    hold: body.hold === true,
    empty: body.empty === true,
    garbage: body.garbage === true,
    body: body.body,
    delayMs: Number(body.delayMs) || 0,
    left: count,
  });
  return reply(res, 200, { ok: true });
}

async function simSiteClock(req, res) {
  const body = await readJson(req);
  if (body.dateOffsetMs !== undefined) {
    if (body.dateOffsetMs !== null && !Number.isFinite(Number(body.dateOffsetMs))) {
      return reply(res, 400, { error: 'dateOffsetMs must be milliseconds or null' });
    }
    dateOffsetMs = body.dateOffsetMs === null ? null : Math.floor(Number(body.dateOffsetMs));
  }
  if (body.timeOffsetMs !== undefined) {
    if (!Number.isFinite(Number(body.timeOffsetMs))) return reply(res, 400, { error: 'timeOffsetMs must be milliseconds' });
    timeOffsetMs = Math.floor(Number(body.timeOffsetMs));
  }
  return reply(res, 200, { dateOffsetMs, timeOffsetMs });
}

async function simInvent(req, res) {
  const body = await readJson(req);
  const code = body.code === undefined ? 1060 : Number(body.code);
  if (!Number.isSafeInteger(code) || code < 0) return reply(res, 400, { error: 'bad code' });
  const count = body.count === undefined ? 1 : Number(body.count);
  if (!Number.isInteger(count) || count < 1) return reply(res, 400, { error: 'bad count' });
  if (body.issue !== undefined && !(typeof body.issue === 'string' && /^\d+$/.test(body.issue))) {
    return reply(res, 400, { error: 'issue must be decimal text' });
  }
  const ahead = body.ahead === undefined ? 1000 : Number(body.ahead);
  if (!Number.isSafeInteger(ahead)) return reply(res, 400, { error: 'bad ahead' });
  if (body.numbers !== undefined && typeof body.numbers !== 'string') return reply(res, 400, { error: 'numbers must be text' });
  inventions.push({ code, ahead, issue: body.issue, numbers: body.numbers, left: count });
  return reply(res, 200, { ok: true });
}

function simInvented(res) {
  return reply(res, 200, { left: inventions.reduce((acc, x) => acc + x.left, 0) });
}

function armCount(body) {
  const count = body.count === undefined ? 1 : Number(body.count);
  return Number.isInteger(count) && count >= 1 ? count : null;
}

function codeOf(body) {
  const code = body.code === undefined ? 1060 : Number(body.code);
  return Number.isSafeInteger(code) && code >= 0 ? code : null;
}

async function simCadence(req, res) {
  const body = await readJson(req);
  const code = codeOf(body);
  if (code === null) return reply(res, 400, { error: 'bad code' });
  const interval = Number(body.interval);
  if (!Number.isInteger(interval) || interval < 1) return reply(res, 400, { error: 'interval must be whole seconds >= 1' });
  const jitter = body.jitter === undefined ? 0 : Number(body.jitter);
  if (!Number.isInteger(jitter) || jitter < 0 || jitter >= interval) return reply(res, 400, { error: 'bad jitter' });
  const issue = issueAt(code, now());
  const at = timeOf(code, issue);
  const anchors = anchorsOf(code).filter((a) => a.issue < issue);
  anchors.push({ issue, at, every: interval * 1000, jitter: jitter * 1000 });
  schedules.set(code, anchors);
  return reply(res, 200, { code, issue, at });
}

async function simRetime(req, res) {
  const body = await readJson(req);
  const code = codeOf(body);
  const count = armCount(body);
  if (code === null || count === null) return reply(res, 400, { error: 'bad code or count' });
  if (body.time !== undefined && typeof body.time !== 'string') return reply(res, 400, { error: 'time must be text' });
  const shiftMs = body.shiftMs === undefined ? 0 : Number(body.shiftMs);
  if (!Number.isFinite(shiftMs)) return reply(res, 400, { error: 'shiftMs must be milliseconds' });
  retimes.push({ code, shiftMs: Math.floor(shiftMs), time: body.time, left: count });
  return reply(res, 200, { ok: true });
}

async function simStale(req, res) {
  const body = await readJson(req);
  const code = codeOf(body);
  const count = armCount(body);
  const ageMs = Number(body.ageMs);
  if (code === null || count === null || !Number.isFinite(ageMs) || ageMs < 0) {
    return reply(res, 400, { error: 'bad code, count or ageMs' });
  }
  stales.push({ code, ageMs: Math.floor(ageMs), left: count });
  return reply(res, 200, { ok: true });
}

async function simRenumber(req, res) {
  const body = await readJson(req);
  const code = codeOf(body);
  const by = Number(body.by);
  if (code === null || !Number.isSafeInteger(by)) return reply(res, 400, { error: 'bad code or by' });
  renumbered.set(code, by);
  return reply(res, 200, { code, by });
}

async function simSkip(req, res) {
  const body = await readJson(req);
  const code = codeOf(body);
  if (code === null) return reply(res, 400, { error: 'bad code' });
  const issue = issueAt(code, now()) + 1;
  skipped.set(code, [...(skipped.get(code) || []), issue]);
  return reply(res, 200, { code, issue: shownIssue(code, issue) - 1 + (renumbered.get(code) || 0) });
}

async function simTwice(req, res) {
  const body = await readJson(req);
  const code = codeOf(body);
  const count = armCount(body);
  if (code === null || count === null) return reply(res, 400, { error: 'bad code or count' });
  twice.set(code, { count, shown: new Map() });
  return reply(res, 200, { ok: true });
}

function simRelease(res) {
  const now = held;
  held = [];
  for (const x of now) send(x.res, x.answer);
  return reply(res, 200, { released: now.length });
}

async function simSpec(req, res) {
  const body = await readJson(req);
  spec = body.data !== undefined ? body.data : body;
  return reply(res, 200, { data: spec });
}

function simReset(res) {
  fixedNow = null;
  schedules = new Map();
  overrides = new Map();
  faults = [];
  requests = [];
  spec = defaultSpec();
  dateOffsetMs = null;
  timeOffsetMs = 0;
  inventions = [];
  retimes = [];
  stales = [];
  renumbered = new Map();
  skipped = new Map();
  twice = new Map();
  for (const r of hung) r.destroy();
  hung.clear();
  for (const x of held) x.res.destroy();
  held = [];
  return reply(res, 200, { ok: true });
}

// ---- routing ----

function authorized(req) {
  return OPTS.token === '' || req.headers.authorization === `Bearer ${OPTS.token}`;
}

async function route(req, res) {
  const url = new URL(req.url, 'http://sim');
  const path = url.pathname;
  const method = req.method;

  if (!path.startsWith('/_sim/')) {
    requests.push({ method, path, query: url.search, authorization: req.headers.authorization !== undefined });
  }
  if (method === 'GET' && path === '/_sim/requests') return reply(res, 200, { requests });
  if (method === 'POST' && path === '/_sim/draw') return simDraw(req, res);
  if (method === 'POST' && path === '/_sim/clock') return simClock(req, res);
  if (method === 'GET' && path === '/_sim/clock') return reply(res, 200, { now: now(), fixed: fixedNow !== null });
  if (method === 'POST' && path === '/_sim/fault') return simFault(req, res);
  if (method === 'POST' && path === '/_sim/spec') return simSpec(req, res);
  if (method === 'POST' && path === '/_sim/site-clock') return simSiteClock(req, res);
  if (method === 'POST' && path === '/_sim/invent') return simInvent(req, res);
  if (method === 'GET' && path === '/_sim/invent') return simInvented(res);
  if (method === 'POST' && path === '/_sim/cadence') return simCadence(req, res);
  if (method === 'POST' && path === '/_sim/retime') return simRetime(req, res);
  if (method === 'POST' && path === '/_sim/stale') return simStale(req, res);
  if (method === 'POST' && path === '/_sim/renumber') return simRenumber(req, res);
  if (method === 'POST' && path === '/_sim/skip') return simSkip(req, res);
  if (method === 'POST' && path === '/_sim/twice') return simTwice(req, res);
  if (method === 'GET' && path === '/_sim/held') return reply(res, 200, { held: held.length });
  if (method === 'POST' && path === '/_sim/release') return simRelease(res);
  if (method === 'POST' && path === '/_sim/reset') return simReset(res);
  if (method === 'POST' && path === '/_sim/shutdown') {
    reply(res, 200, { ok: true });
    return setImmediate(() => process.exit(0));
  }
  if (method !== 'GET') return reply(res, 405, { error: 'method not allowed' });

  const query = /^\/api\/ssc\/queryHistoryList\/([^/]+)\/([^/]+)$/.exec(path);
  if (query) {
    const code = codeParam(query[1]);
    const date = decodeURIComponent(query[2]);
    if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) return reply(res, 200, { success: false, code: 400, message: '日期格式错误' });
    return serveForm(res, path, queryAnswer, () => history('query', code, date, Infinity));
  }
  const get28 = /^\/api\/hash\/get28HistoryList\/([^/]+)$/.exec(path);
  if (get28) {
    const code = codeParam(get28[1]);
    return serveForm(res, path, get28Answer, () => history('get28', code, null, GET28_COUNT));
  }
  if (path === '/zh-cn/Period/Other/GetHistoryList') {
    if (!authorized(req)) return reply(res, 401, { Code: 401, Message: '未授权' });
    const code = codeParam(url.searchParams.get('lid') || '');
    const count = Math.max(1, Math.min(500, Number(url.searchParams.get('count')) || 150));
    return serveForm(res, path, getHistoryAnswer, () => history('token', code, null, count));
  }
  if (path === '/api/lottery/spec') return serveForm(res, path, () => ({ data: spec }), () => []);
  const page = /^\/lottery\/(\d+)\/(\d+)$/.exec(path);
  if (page) return replyText(res, 200, resultPage(codeParam(page[1]), codeParam(page[2])));
  return reply(res, 404, { error: 'not found' });
}

const server = http.createServer((req, res) => {
  route(req, res).catch((err) => {
    if (!res.headersSent) reply(res, err.status || 500, { error: err.message });
  });
});

server.listen(OPTS.port, OPTS.host, () => {
  const port = server.address().port;
  console.log(`lottery-sim listening on http://${OPTS.host}:${port} (a draw every ${OPTS.interval} s)`);
  // Tests learn that (and where) it listens without polling: it reports its
  // port to a listener they opened.
  const readyPort = Number(process.env.LOTTERY_SIM_READY_PORT || 0);
  if (readyPort > 0) {
    const c = net.connect(readyPort, '127.0.0.1', () => c.end(`${port}\n`));
    c.on('error', () => {});
  }
});

server.on('error', (err) => {
  console.error(`lottery-sim: ${err.message}`);
  const readyPort = Number(process.env.LOTTERY_SIM_READY_PORT || 0);
  if (readyPort > 0) {
    // Tell a waiting test at once that it will not come up (port 0).
    const c = net.connect(readyPort, '127.0.0.1', () => c.end('0\n'));
    c.on('close', () => process.exit(1));
    c.on('error', () => process.exit(1));
    return;
  }
  process.exit(1);
});

// Tests start it so that it goes away with them.
if (process.env.LOTTERY_SIM_EXIT_WITH_PARENT === '1') {
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) process.exit(0);
  }, 500).unref();
}
