'use strict';
// The demo (scripts/run --demo): ZELK助手 on a data folder of its own, with
// the chat client stand-in holding two sample groups of players and the
// lottery site stand-in drawing every minute, one game room switched on and
// its players funded. A newcomer then plays rounds by hand on the stand-in's
// chat page. Node.js standard library only.
//
//   node tools/demo/demo.js --zelk build/release/zelk --seed build/release/zelk_demo_seed
//     [--data DIR] [--interval SECONDS] [--port N]
//
// Everything it starts ends with it (Ctrl+C).

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const BOT = { uid: 'demo-bot', nick: '演示机器人' };
const GROUPS = [
  {
    groupId: 'demo-g1',
    name: '演示一群（游戏群）',
    game: true,
    members: [
      ['p-ann', '阿安'],
      ['p-bo', '阿博'],
      ['p-cai', '小蔡'],
      ['p-dan', '大丹'],
    ],
  },
  {
    groupId: 'demo-g2',
    name: '演示二群（只记录）',
    game: false,
    members: [
      ['p-ann', '阿安'],
      ['p-eve', '小伊'],
      ['p-fu', '老傅'],
    ],
  },
];
const FUNDS = 1000; // points each player of the game room starts with
// The game room's admin: the other players of the room are under him, so
// that his "@阿安 上100" moves points at once.
const ADMIN = ['p-dan', '大丹'];
// The game room takes 单/双 and 大/小 alike.
const GAME_PLAY_KIND = '混合';
// Betting closes this long before each draw: 15 s, less for short intervals
// so that most of every round stays open for bets.
const lockBeforeSec = (interval) => Math.min(15, Math.floor(interval / 4));

// What a room of play kind `kind` takes in chat.
function betsOfKind(kind) {
  if (kind === '大小') return '大/小 bets ("大100", "100小")';
  if (kind === '混合') return '单/双 and 大/小 bets ("单100", "大50")';
  return '单/双 bets only ("单100", "100双"); 大/小 is refused';
}

function parseArgs(argv) {
  const opts = { zelk: '', seed: '', data: path.join(ROOT, 'build', 'demo'), interval: 60, port: 18780 };
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (value === undefined) fail(`${key} needs a value`);
    if (key === '--zelk') opts.zelk = path.resolve(value);
    else if (key === '--seed') opts.seed = path.resolve(value);
    else if (key === '--data') opts.data = path.resolve(value);
    else if (key === '--interval') opts.interval = Number(value);
    else if (key === '--port') opts.port = Number(value);
    else fail(`unknown option ${key}`);
  }
  if (!opts.zelk || !opts.seed) fail('usage: demo.js --zelk PATH --seed PATH [--data DIR] [--interval S] [--port N]');
  if (!Number.isInteger(opts.interval) || opts.interval < 20) fail('--interval must be a whole number of seconds >= 20');
  return opts;
}

function fail(text) {
  console.error(`demo: ${text}`);
  stopAll();
  process.exit(1);
}

// ---- child processes ----

const children = [];

// `whenEnded(why)` runs when the child ends while the demo still runs.
function start(name, program, args, env, whenEnded = (why) => fail(`${name} ended (${why})`)) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  child.on('exit', (code, signal) => {
    if (!stopping) whenEnded(signal || code);
  });
  return child;
}

// Once the demo is up, a stand-in that ends is an outage to try, not the end
// of the demo: ZELK助手 keeps running and shows it. Before, the demo cannot
// start without it.
let running = false;
function standInEnded(name, advice) {
  return (why) => {
    if (!running) fail(`${name} ended (${why})`);
    // Ctrl+C in the terminal reaches the stand-ins too; the demo ends by it.
    if (why === 'SIGINT') return;
    console.warn(`demo: ${name} ended (${why}); ZELK助手 keeps running without it. ${advice}`);
  };
}

let stopping = false;
function stopAll() {
  stopping = true;
  for (const c of children) {
    if (c.exitCode === null && c.signalCode === null) c.kill('SIGTERM');
  }
}

// A stand-in reports its port to this listener once it listens.
function readyListener() {
  return new Promise((resolve) => {
    const server = net.createServer();
    const reported = new Promise((got) => {
      server.on('connection', (socket) => {
        let text = '';
        socket.on('data', (d) => {
          text += d;
        });
        socket.on('end', () => got(Number(text.trim())));
      });
    });
    server.listen(0, '127.0.0.1', () => resolve({ port: server.address().port, reported, close: () => server.close() }));
  });
}

// `advice`: what to tell the operator should it end later.
async function startStandIn(name, script, args, env, readyVar, advice) {
  const ready = await readyListener();
  const child = start(
    name,
    process.execPath,
    [script, ...args],
    { ...env, [readyVar]: String(ready.port) },
    standInEnded(name, advice),
  );
  child.stdout.resume();
  child.stderr.on('data', (d) => process.stderr.write(`[${name}] ${d}`));
  const port = await withDeadline(ready.reported, 15000, `${name} did not start`);
  ready.close();
  if (!port) fail(`${name} could not listen`);
  return port;
}

// A word of a command line as a shell reads it back.
function shellWord(word) {
  return /^[\w./:=-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
}

function withDeadline(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(what)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

function portIsFree(port, host) {
  return new Promise((resolve) => {
    const probe = net.createServer();
    probe.once('error', () => resolve(false));
    probe.listen(port, host, () => probe.close(() => resolve(true)));
  });
}

// ---- HTTP ----

async function json(method, url, body, headers = {}) {
  const init = { method, headers: { 'Content-Type': 'application/json', ...headers } };
  if (body !== undefined) init.body = JSON.stringify(body);
  const r = await fetch(url, init);
  const text = await r.text();
  let value = null;
  try {
    value = text === '' ? null : JSON.parse(text);
  } catch (_) {
    value = text;
  }
  if (!r.ok) throw new Error(value && value.error ? value.error : `HTTP ${r.status}`);
  return value;
}

// ---- the program and its bridge ----

function startProgram(opts) {
  const child = start('zelk', opts.zelk, ['--headless', '--port', String(opts.port)], { APPDATA: opts.data });
  child.stderr.on('data', (d) => process.stderr.write(`[zelk] ${d}`));
  return new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]{64})/.exec(out);
      if (m) resolve({ url: m[0], base: `http://127.0.0.1:${m[1]}`, secret: m[2] });
    });
  });
}

function bridge(program) {
  return (command, args = {}) =>
    json('POST', `${program.base}/ipc/${command}`, args, { Authorization: `Bearer ${program.secret}` });
}

// A step that needs a command the program may not have yet: the demo goes
// on without it and says so.
async function optional(what, step) {
  try {
    await step();
    return true;
  } catch (err) {
    console.warn(`demo: ${what} skipped: ${err.message}`);
    return false;
  }
}

async function waitFor(what, check, ms) {
  const until = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > until) throw new Error(`${what}: still not after ${ms / 1000} s`);
    await new Promise((r) => setTimeout(r, 300));
  }
}

// The game room as an operator would set it up on the workbench: every
// bet kind taken, each player funded, and the admin made the superior of the
// others, so that his score commands work from the first message.
async function prepareGameRoom(ipc, roomWxid, members) {
  await ipc('set_play_kind', { roomWxid, kind: GAME_PLAY_KIND });
  for (const [uid, nick] of members) {
    await ipc('adjust_game_score', { roomWxid, playerWxid: uid, playerName: nick, delta: FUNDS });
  }
  const [adminUid, adminNick] = ADMIN;
  await ipc('set_player_admin', { roomWxid, playerWxid: adminUid, isAdmin: true });
  for (const [uid] of members) {
    if (uid === adminUid) continue;
    await ipc('bind_player_agent', { roomWxid, playerWxid: uid, agentId: adminUid, agentName: adminNick });
  }
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  process.on('SIGINT', () => {
    stopAll();
    process.exit(0);
  });
  process.on('SIGTERM', () => {
    stopAll();
    process.exit(0);
  });

  // A fresh folder each time: every demo starts from the same state.
  fs.rmSync(opts.data, { recursive: true, force: true });
  fs.mkdirSync(opts.data, { recursive: true });

  const kespPort = await startStandIn(
    'kesp',
    path.join(ROOT, 'resources', 'kesp', 'src', 'server.js'),
    [],
    {
      PORT: '0',
      IM_ACCOUNT: path.join(opts.data, 'kesp-account.json'),
      KESP_EXIT_WITH_PARENT: '1',
      KESP_LOGIN_UID: BOT.uid,
      KESP_LOGIN_NICK: BOT.nick,
    },
    'KESP_READY_PORT',
    'The chat page and the groups are gone with it: Ctrl+C and start the demo again.',
  );
  const kesp = `http://127.0.0.1:${kespPort}`;
  await json('POST', `${kesp}/_sim/groups`, {
    groups: GROUPS.map((g) => ({
      groupId: g.groupId,
      name: g.name,
      pic: '',
      members: g.members.map(([uid, nick]) => ({ uid, groupNick: nick, nick, inviterUid: '', inviterNick: '', icon: '' })),
    })),
  });

  // The program asks a lottery site on port 9800 for the lottery's own
  // interval, so its countdowns follow the stand-in's short one. Any
  // loopback address will do when 127.0.0.1:9800 is taken.
  let lotteryHost = '';
  for (const host of ['127.0.0.1', '127.0.0.2', '127.0.0.3', '127.0.0.4']) {
    if (await portIsFree(9800, host)) {
      lotteryHost = host;
      break;
    }
  }
  if (!lotteryHost) fail('port 9800 is taken on 127.0.0.1 to 127.0.0.4');
  const lotteryScript = path.join(ROOT, 'tools', 'lottery-sim', 'server.js');
  const lotteryArgs = ['--host', lotteryHost, '--port', '9800', '--interval', String(opts.interval)];
  const lotteryRestart = [process.execPath, lotteryScript, ...lotteryArgs].map(shellWord).join(' ');
  const lotteryPort = await startStandIn(
    'lottery-sim',
    lotteryScript,
    lotteryArgs,
    { LOTTERY_SIM_EXIT_WITH_PARENT: '1' },
    'LOTTERY_SIM_READY_PORT',
    `The workbench shows the lottery outage; start the site again (the same draws) with: ${lotteryRestart}`,
  );
  const lotteryUrl = `http://${lotteryHost}:${lotteryPort}/lottery/2/1060`;

  const seeded = spawnSync(opts.seed, [kesp, lotteryUrl], { env: { ...process.env, APPDATA: opts.data }, stdio: 'inherit' });
  if (seeded.status !== 0) fail('could not prepare the data folder');

  if (!(await portIsFree(opts.port, '127.0.0.1'))) opts.port = 0;
  const program = await withDeadline(startProgram(opts), 30000, 'zelk did not print its address');
  const ipc = bridge(program);

  // The operator's first steps: connect to the chat client and log the bot
  // in (here the stand-in is told that its QR code was scanned).
  await optional('connecting to the chat client (connect_orsk)', async () => {
    await ipc('connect_orsk');
    await json('POST', `${kesp}/_sim/login`, BOT);
    await waitFor('bot logged in', async () => (await ipc('get_state')).state === 'logged_in', 15000);
  });

  for (const g of GROUPS) {
    await ipc('upsert_room', {
      room: {
        id: 0,
        room_wxid: `R:${g.groupId}`,
        room_name: g.name,
        room_avatar: '',
        enabled: true,
        remark: g.game ? '演示：游戏开启' : '演示：只记录消息',
        create_time: 0,
        update_time: 0,
      },
    });
    // Both rooms get the demo's lead, so that the second one, once switched
    // on by 开始游戏, stays open for most of each short round too.
    const config = { room_wxid: `R:${g.groupId}`, enabled: g.game, lock_before_sec: lockBeforeSec(opts.interval) };
    await ipc('save_game_config', { config });
    if (g.game) await prepareGameRoom(ipc, `R:${g.groupId}`, g.members);
  }

  const game = GROUPS.find((g) => g.game);
  const underAdmin = game.members.filter(([uid]) => uid !== ADMIN[0]).map(([, nick]) => nick);
  const bets = [];
  for (const g of GROUPS) {
    const kind = await ipc('get_play_kind', { roomWxid: `R:${g.groupId}` }).catch(() => '单双');
    bets.push(`  ${g.name}: ${g.game ? 'game on' : 'game off (开始游戏 on the workbench)'}, takes ${betsOfKind(kind)}`);
  }
  console.log(`
ZELK助手 demo is running (data folder ${opts.data}).

  Chat (play the players):  ${kesp}/
  Operator page:            ${program.url}
  Lottery stand-in:         ${lotteryUrl}  (a draw every ${opts.interval} s)

On the chat page pick "${game.name}" and a player, then bet, e.g. "单100", "双50", "大100" or "小50"
(multiples of 50). Betting closes ${lockBeforeSec(opts.interval)} s before each draw; the bot answers in the group.
Every player there starts with ${FUNDS} points.
Score command: speak as ${ADMIN[1]} (an admin; ${underAdmin.join(', ')} are under him), pick ${underAdmin[0]} under "@" and send "上100" (or "下50").

Bets each room takes (玩法设置 → 本群玩法 changes it):
${bets.join('\n')}

Ctrl+C ends the demo.
`);
  running = true;
}

main().catch((err) => fail(err.message));
