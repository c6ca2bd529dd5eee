'use strict';
// Stand-in for the chat client program: the HTTP interface ZELK助手 calls
// (login state, QR login, sends, groups, members, the event stream), kept in
// memory, plus a control interface under /_sim/ for tests and demos.
// Node.js standard library only. See ../README.md.

const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const crypto = require('node:crypto');
const jsonBody = require('./json_body.js');

const HOST = '127.0.0.1';
const PORT = process.env.PORT === undefined || process.env.PORT === '' ? 8777 : Number(process.env.PORT);
const ACCOUNT_FILE = process.env.IM_ACCOUNT || '';
// The account the chat page's 模拟扫码登录 logs in as: the one it was
// started with, e.g. the demo's bot.
const OWN_ACCOUNT = { uid: process.env.KESP_LOGIN_UID || 'bot', nick: process.env.KESP_LOGIN_NICK || '演示机器人' };
const BODY_LIMIT = 32 * 1024 * 1024;
const DEFAULT_HEARTBEAT_MS = 15000;
const MIN_HEARTBEAT_MS = 10;
// The demo page keeps showing the images of this many recent sends, and a
// page opened later still sees this many recent messages.
const KEPT_IMAGES = 200;
const KEPT_TRANSCRIPT = 2000;
const PAGE_FILE = path.join(__dirname, 'page.html');

// ---- state ----

let account = loadAccount(); // {uid, nick} while logged in, else null
let sent = [];
let groups = [];
let faults = new Map(); // path -> [{status, hang, left}]
let msgSeq = 0;
const streams = new Set(); // open /api/events responses that are written to
const muted = new Set(); // open /api/events responses held open with nothing more written
const heartbeats = new Map(); // open stream (events or feed) -> its heartbeat timer
let heartbeatMs = DEFAULT_HEARTBEAT_MS;
const feeds = new Set(); // open /_sim/feed responses (the demo page, tests)
const images = new Map(); // index in `sent` -> image bytes, the newest KEPT_IMAGES only
let transcript = []; // the newest KEPT_TRANSCRIPT "incoming" and "sent" feed blocks, in order
const hung = new Set(); // requests held without an answer
// While `holding`, every send is read and kept unanswered in `held` (in
// arrival order), as a client that hangs does; /_sim/release carries them out.
let holding = false;
let held = []; // [{send, body, res}]

function loadAccount() {
  if (!ACCOUNT_FILE) return null;
  try {
    const saved = JSON.parse(fs.readFileSync(ACCOUNT_FILE, 'utf8'));
    if (saved && typeof saved.uid === 'string' && saved.uid !== '') {
      return { uid: saved.uid, nick: typeof saved.nick === 'string' ? saved.nick : '' };
    }
  } catch (_) {
    // no file yet, or not ours: start logged out
  }
  return null;
}

function saveAccount() {
  if (!ACCOUNT_FILE) return;
  try {
    if (account) {
      fs.writeFileSync(ACCOUNT_FILE, JSON.stringify(account), { mode: 0o600 });
    } else {
      fs.rmSync(ACCOUNT_FILE, { force: true });
    }
  } catch (err) {
    console.error(`kesp: cannot write account file ${ACCOUNT_FILE}: ${err.message}`);
  }
}

// ---- helpers ----

function reply(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

const readBody = (req) => jsonBody.readBody(req, BODY_LIMIT);
const readJson = (req) => jsonBody.readJsonObject(req, BODY_LIMIT, () => 'body must be a JSON object');

function str(v) {
  return typeof v === 'string' ? v : '';
}

function sseBlock(event, data) {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

function broadcast(event, data) {
  const block = sseBlock(event, data);
  for (const res of streams) res.write(block);
  return streams.size;
}

// What a watcher of the stand-in sees: every message delivered to the
// program ("incoming"), everything the program sent ("sent", with its index
// in the sent list) and changes of the login and the groups.
function feed(event, data) {
  const block = sseBlock(event, data);
  for (const res of feeds) res.write(block);
  if (event === 'incoming' || event === 'sent') {
    transcript.push(block);
    if (transcript.length > KEPT_TRANSCRIPT) transcript = transcript.slice(-KEPT_TRANSCRIPT);
  }
}

function recordSent(entry, bytes) {
  const index = sent.length;
  sent.push(entry);
  if (bytes) {
    images.set(index, bytes);
    if (images.size > KEPT_IMAGES) images.delete(images.keys().next().value);
  }
  feed('sent', { index, ...entry });
}

// An injected fault for this path, if one is armed: counts it down and
// answers (or hangs) in place of the real handler.
function takeFault(path, req, res) {
  const list = faults.get(path);
  if (!list || list.length === 0) return false;
  const fault = list[0];
  fault.left -= 1;
  if (fault.left <= 0) list.shift();
  if (fault.hang) {
    hung.add(req.socket);
    req.socket.on('close', () => hung.delete(req.socket));
    return true;
  }
  reply(res, fault.status, { error: 'injected fault' });
  return true;
}

function needLogin(res) {
  if (account) return false;
  reply(res, 401, { error: 'not logged in' });
  return true;
}

// ---- the interface the program calls ----

function startHeartbeat(res) {
  const timer = setInterval(() => res.write(': ping\n\n'), heartbeatMs);
  timer.unref();
  heartbeats.set(res, timer);
}

function stopHeartbeat(res) {
  clearInterval(heartbeats.get(res));
  heartbeats.delete(res);
}

function openStream(res, set) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream; charset=utf-8', 'Cache-Control': 'no-cache' });
  res.write(': connected\n\n');
  set.add(res);
  startHeartbeat(res);
  res.on('close', () => {
    stopHeartbeat(res);
    set.delete(res);
    muted.delete(res);
  });
}

function openEvents(req, res) {
  openStream(res, streams);
}

function loginState() {
  return { loggedIn: account !== null, connected: account !== null, uid: account ? account.uid : '', nick: account ? account.nick : '' };
}

// Keeps a send unanswered while the client is held; true when it was kept.
function holdSend(send, body, res) {
  if (!holding) return false;
  held.push({ send, body, res });
  return true;
}

async function apiSend(req, res) {
  const body = await readJson(req);
  if (holdSend(doSend, body, res)) return;
  doSend(body, res, false);
}

async function apiSendImage(req, res) {
  const body = await readJson(req);
  if (holdSend(doSendImage, body, res)) return;
  doSendImage(body, res, false);
}

// Only a send carried out at a release is marked.
function heldMark(wasHeld) {
  return wasHeld ? { held: true } : {};
}

// The client shows every message the bot account sent on the event stream,
// as the real one does once the message is in the chat: from the logged-in
// account, outgoing, under the send's message id.
function echoSent(msgId, scope, target, atUids, content) {
  broadcast('message', {
    msgId,
    scope,
    groupId: scope === 'group' ? target : '',
    sendUid: account.uid,
    sendNick: account.nick,
    sendTime: Date.now(),
    atUids,
    outgoing: true,
    content,
  });
}

// `wasHeld`: the send arrived while the client was held and is carried out
// at the release.
function doSend(body, res, wasHeld) {
  if (needLogin(res)) return;
  const scope = str(body.scope);
  const target = str(body.target);
  if ((scope !== 'group' && scope !== 'friend') || target === '' || typeof body.text !== 'string') {
    reply(res, 400, { error: 'scope, target and text are required' });
    return;
  }
  const mention = Array.isArray(body.atUids);
  recordSent({
    kind: mention ? 'at_text' : 'text',
    scope,
    target,
    text: body.text,
    atUid: mention && typeof body.atUids[0] === 'string' ? body.atUids[0] : '',
    imageName: '',
    imageSize: 0,
    ...heldMark(wasHeld),
  });
  const msgId = `out-${++msgSeq}`;
  const atUids = mention ? body.atUids.filter((uid) => typeof uid === 'string') : [];
  echoSent(msgId, scope, target, atUids, { kind: 'text', text: body.text });
  reply(res, 200, { ok: true, msgId });
}

function doSendImage(body, res, wasHeld) {
  if (needLogin(res)) return;
  const scope = str(body.scope);
  const target = str(body.target);
  if ((scope !== 'group' && scope !== 'friend') || target === '' || typeof body.base64 !== 'string') {
    reply(res, 400, { error: 'scope, target and base64 are required' });
    return;
  }
  const bytes = Buffer.from(body.base64, 'base64');
  recordSent(
    {
      kind: 'image',
      scope,
      target,
      text: '',
      atUid: '',
      imageName: str(body.filename),
      imageSize: bytes.length,
      ...heldMark(wasHeld),
    },
    bytes,
  );
  const msgId = `out-${++msgSeq}`;
  echoSent(msgId, scope, target, [], { kind: 'image', fileName: str(body.filename) });
  reply(res, 200, { ok: true, msgId });
}

function apiLogin(res) {
  if (account) {
    broadcast('login', { phase: 'ready' });
    reply(res, 200, { ok: true, loggedIn: true });
    return;
  }
  const token = crypto.randomBytes(8).toString('hex');
  broadcast('login', { phase: 'qr', url: `https://login.marlo.invalid/qr/${token}` });
  reply(res, 200, { ok: true });
}

function apiGroups(res) {
  if (needLogin(res)) return;
  reply(res, 200, { groups: groups.map((g) => ({ groupId: g.groupId, name: g.name, pic: g.pic })) });
}

function apiMembers(res, rawId) {
  if (needLogin(res)) return;
  let id;
  try {
    id = decodeURIComponent(rawId);
  } catch (_) {
    reply(res, 400, { error: 'bad group id' });
    return;
  }
  const group = groups.find((g) => g.groupId === id);
  if (!group) {
    reply(res, 404, { error: 'no such group' });
    return;
  }
  reply(res, 200, { members: group.members });
}

// ---- the control interface ----

// Without a uid, the stand-in's own account logs in.
function simLogin(body, res) {
  const given = str(body.uid);
  broadcast('login', { phase: 'status', label: '已扫码' });
  broadcast('login', { phase: 'success' });
  account = given === '' ? { ...OWN_ACCOUNT } : { uid: given, nick: str(body.nick) };
  saveAccount();
  broadcast('login', { phase: 'ready' });
  broadcast('ready', { uid: account.uid, nick: account.nick });
  feed('state', loginState());
  reply(res, 200, loginState());
}

function simLogout(res) {
  account = null;
  saveAccount();
  broadcast('ws-close', { reason: 'logout' });
  feed('state', loginState());
  reply(res, 200, loginState());
}

function simMessage(body, res) {
  const msgId = str(body.msgId) || `sim-${++msgSeq}`;
  const sendTime = Number.isInteger(body.sendTime) ? body.sendTime : Date.now();
  const message = {
    msgId,
    scope: str(body.scope) || 'group',
    groupId: str(body.groupId),
    sendUid: str(body.sendUid),
    sendNick: str(body.sendNick),
    sendTime,
    atUids: Array.isArray(body.atUids) ? body.atUids : [],
    outgoing: body.outgoing === true,
    content: { kind: str(body.kind) || 'text', text: str(body.text) },
  };
  const delivered = broadcast('message', message);
  feed('incoming', { ...message, delivered });
  reply(res, 200, { msgId, delivered });
}

// One event of any name with its data text as given, unchecked: tests send
// what a well-behaved client never would (broken or very deep JSON).
function simEvent(body, res) {
  const event = str(body.event);
  if (event === '' || /[\r\n]/.test(event)) {
    reply(res, 400, { error: 'event must be a name on one line' });
    return;
  }
  const lines = str(body.data).split('\n').map((line) => `data: ${line}`);
  const block = `event: ${event}\n${lines.join('\n')}\n\n`;
  for (const s of streams) s.write(block);
  reply(res, 200, { delivered: streams.size });
}

function simGroups(body, res) {
  if (!Array.isArray(body.groups)) {
    reply(res, 400, { error: 'groups must be an array' });
    return;
  }
  groups = body.groups.map((g) => ({
    groupId: str(g && g.groupId),
    name: str(g && g.name),
    pic: str(g && g.pic),
    members: (Array.isArray(g && g.members) ? g.members : []).map((m) => ({
      uid: str(m && m.uid),
      groupNick: str(m && m.groupNick),
      nick: str(m && m.nick),
      inviterUid: str(m && m.inviterUid),
      inviterNick: str(m && m.inviterNick),
      icon: str(m && m.icon),
    })),
  }));
  feed('groups', { groups: groups.length });
  reply(res, 200, { groups: groups.length });
}

// The open event streams fall silent (held open, no event and no heartbeat
// written any more: a client that hangs without closing), and the heartbeat
// interval of every stream changes.
function simStreams(body, res) {
  if (Number.isInteger(body.heartbeatMs) && body.heartbeatMs >= MIN_HEARTBEAT_MS) {
    heartbeatMs = body.heartbeatMs;
    for (const open of [...heartbeats.keys()]) {
      stopHeartbeat(open);
      startHeartbeat(open);
    }
  }
  let silenced = 0;
  if (body.mute === true) {
    for (const open of streams) {
      stopHeartbeat(open);
      muted.add(open);
      silenced += 1;
    }
    streams.clear();
  }
  reply(res, 200, { heartbeatMs, muted: silenced, open: streams.size + muted.size });
}

function simFault(body, res) {
  if (body.dropStreams === true) {
    const n = streams.size;
    for (const s of [...streams, ...muted]) s.destroy();
    streams.clear();
    muted.clear();
    reply(res, 200, { dropped: n });
    return;
  }
  const path = str(body.path);
  if (!path.startsWith('/')) {
    reply(res, 400, { error: 'path is required' });
    return;
  }
  const fault = {
    status: Number.isInteger(body.status) && body.status >= 100 && body.status <= 599 ? body.status : 500,
    hang: body.hang === true,
    left: Number.isInteger(body.count) && body.count > 0 ? body.count : 1,
  };
  if (!faults.has(path)) faults.set(path, []);
  faults.get(path).push(fault);
  reply(res, 200, { ok: true });
}

function simHold(res) {
  holding = true;
  reply(res, 200, { ok: true });
}

// An answer nobody reads: a held send whose sender gave up.
const nobody = { writeHead() {}, end() {} };

// Carries out the held sends whose sender still waits, in arrival order;
// those it gave up on are forgotten, as by a client that never got to them,
// or, with `late`, carried out too (answered to nobody), as by a client that
// was only slow.
function simRelease(body, res) {
  holding = false;
  const waiting = held;
  held = [];
  let released = 0;
  let late = 0;
  for (const h of waiting) {
    const gone = h.res.destroyed || h.res.socket === null || h.res.socket.destroyed;
    if (!gone) {
      h.send(h.body, h.res, true);
      released += 1;
    } else if (body.late === true) {
      h.send(h.body, nobody, true);
      late += 1;
    }
  }
  reply(res, 200, { released, late, gone: waiting.length - released - late });
}

function simReset(res) {
  account = null;
  saveAccount();
  sent = [];
  images.clear();
  transcript = [];
  groups = [];
  faults = new Map();
  for (const socket of hung) socket.destroy();
  hung.clear();
  holding = false;
  for (const h of held) h.res.destroy();
  held = [];
  for (const silent of muted) silent.destroy();
  muted.clear();
  feed('reset', loginState());
  reply(res, 200, { ok: true });
}

function simImage(res, rawIndex) {
  const bytes = images.get(Number(rawIndex));
  if (!bytes) {
    reply(res, 404, { error: 'no such image' });
    return;
  }
  res.writeHead(200, { 'Content-Type': imageType(bytes), 'Content-Length': bytes.length, 'Cache-Control': 'no-store' });
  res.end(bytes);
}

// The type the first bytes announce; the program sends PNG.
function imageType(bytes) {
  if (bytes.length >= 4 && bytes.readUInt32BE(0) === 0x89504e47) return 'image/png';
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'image/jpeg';
  if (bytes.length >= 12 && bytes.toString('latin1', 8, 12) === 'WEBP') return 'image/webp';
  if (bytes.length >= 3 && bytes.toString('latin1', 0, 3) === 'GIF') return 'image/gif';
  return 'application/octet-stream';
}

// The demo page: read at each request, so editing it needs no restart.
function demoPage(res) {
  fs.readFile(PAGE_FILE, (err, data) => {
    if (err) {
      reply(res, 500, { error: `cannot read ${PAGE_FILE}` });
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Content-Length': data.length, 'Cache-Control': 'no-store' });
    res.end(data);
  });
}

// ---- routing ----

async function route(req, res) {
  const url = new URL(req.url, `http://${HOST}`);
  const path = url.pathname;
  const method = req.method;

  if (path.startsWith('/_sim/')) {
    const body = method === 'POST' ? await readJson(req) : {};
    if (method === 'POST' && path === '/_sim/login') return simLogin(body, res);
    if (method === 'POST' && path === '/_sim/logout') return simLogout(res);
    if (method === 'POST' && path === '/_sim/message') return simMessage(body, res);
    if (method === 'POST' && path === '/_sim/event') return simEvent(body, res);
    if (method === 'POST' && path === '/_sim/client-error') {
      broadcast('client-error', { message: str(body.message) || 'client error' });
      return reply(res, 200, { ok: true });
    }
    if (method === 'GET' && path === '/_sim/sent') return reply(res, 200, { sent });
    if (method === 'GET' && path === '/_sim/feed') {
      openStream(res, feeds);
      // The page asks for the conversation so far, replayed before anything new.
      if (url.searchParams.get('replay') === '1') for (const block of transcript) res.write(block);
      return undefined;
    }
    if (method === 'GET' && path === '/_sim/groups') return reply(res, 200, { groups });
    const image = /^\/_sim\/image\/(\d+)$/.exec(path);
    if (method === 'GET' && image) return simImage(res, image[1]);
    if (method === 'POST' && path === '/_sim/groups') return simGroups(body, res);
    if (method === 'POST' && path === '/_sim/fault') return simFault(body, res);
    if (method === 'POST' && path === '/_sim/streams') return simStreams(body, res);
    if (method === 'POST' && path === '/_sim/reset') return simReset(res);
    if (method === 'POST' && path === '/_sim/hold') return simHold(res);
    if (method === 'POST' && path === '/_sim/release') return simRelease(body, res);
    if (method === 'GET' && path === '/_sim/held') return reply(res, 200, { held: held.length, holding });
    if (method === 'POST' && path === '/_sim/shutdown') {
      res.on('finish', () => process.exit(0));
      return reply(res, 200, { ok: true });
    }
    return reply(res, 404, { error: 'unknown control request' });
  }

  if (method === 'GET' && (path === '/' || path === '/index.html')) return demoPage(res);
  if (takeFault(path, req, res)) return undefined;

  if (method === 'GET' && path === '/api/state') return reply(res, 200, loginState());
  if (method === 'GET' && path === '/api/events') return openEvents(req, res);
  if (method === 'POST' && path === '/api/login') {
    await readBody(req);
    return apiLogin(res);
  }
  if (method === 'POST' && path === '/api/send') return apiSend(req, res);
  if (method === 'POST' && path === '/api/send-image') return apiSendImage(req, res);
  if (method === 'GET' && path === '/api/groups') return apiGroups(res);
  const members = /^\/api\/groups\/([^/]+)\/members$/.exec(path);
  if (method === 'GET' && members) return apiMembers(res, members[1]);
  return reply(res, 404, { error: 'not found' });
}

const server = http.createServer((req, res) => {
  route(req, res).catch((err) => {
    if (!res.headersSent) reply(res, err.status || 500, { error: err.message });
  });
});

server.listen(PORT, HOST, () => {
  const port = server.address().port;
  console.log(`kesp stand-in listening on http://${HOST}:${port}`);
  // Tests learn that (and where) it listens without polling: it reports its
  // port to a listener they opened.
  const readyPort = Number(process.env.KESP_READY_PORT || 0);
  if (readyPort > 0) {
    const c = net.connect(readyPort, HOST, () => c.end(`${port}\n`));
    c.on('error', () => {});
  }
});

server.on('error', (err) => {
  console.error(`kesp: ${err.message}`);
  process.exit(1);
});

// The program and the tests start it so that it goes away with them, also
// when they are killed or crash: nothing else would stop it.
if (process.env.KESP_EXIT_WITH_PARENT === '1') {
  const parent = process.ppid;
  setInterval(() => {
    if (process.ppid !== parent) process.exit(0);
  }, 500).unref();
}
