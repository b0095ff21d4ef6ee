// A plain relay on the "ws" package, for comparison with oskel-server in bench_relay.
// It speaks just enough of the protocol: ?token= authentication from a file, the greeting,
// presence, "ping"/"pong", and user-addressed frames stamped with "from".
// Usage: PORT=0 TOKENS_FILE=tokens.json node relay.js   (prints "listening <port>")
'use strict';
const fs = require('fs');
const http = require('http');
const { WebSocketServer } = require('ws');

const tokens = JSON.parse(fs.readFileSync(process.env.TOKENS_FILE, 'utf8')); // token -> {id, username}
const maxFrame = 1 << 20;
const online = new Map(); // user id -> Set of sockets
const profiles = new Map(); // user id -> username

const server = http.createServer((req, res) => {
  res.setHeader('Content-Type', 'application/json');
  if (req.url === '/health') return res.end('{"status":"ok"}');
  res.statusCode = 404;
  res.end('{"error":"not found"}');
});
const wss = new WebSocketServer({ noServer: true, maxPayload: 4 << 20 });

server.on('upgrade', (req, socket, head) => {
  const url = new URL(req.url, 'http://localhost');
  const user = url.pathname === '/ws' ? tokens[url.searchParams.get('token')] : undefined;
  if (!user) {
    socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => onConnect(ws, user));
});

function broadcastPresence(userId, isOnline) {
  const text = JSON.stringify({
    type: 'presence',
    payload: { user_id: userId, username: profiles.get(userId) || '', online: isOnline, avatar_url: '' },
  });
  for (const [id, sockets] of online) {
    if (id === userId) continue;
    for (const s of sockets) s.send(text);
  }
}

function onConnect(ws, user) {
  const first = !online.has(user.id);
  if (first) online.set(user.id, new Set());
  online.get(user.id).add(ws);
  profiles.set(user.id, user.username);
  const users = [];
  for (const id of online.keys()) users.push({ user_id: id, username: profiles.get(id), avatar_url: '' });
  ws.send(JSON.stringify({ type: 'online-users', payload: users }));
  ws.send(JSON.stringify({ type: 'groups-list', payload: [] }));
  ws.send(JSON.stringify({ type: 'offline-count', payload: { count: 0 } }));
  if (first) broadcastPresence(user.id, true);

  ws.on('message', (data, isBinary) => {
    if (isBinary) return;
    for (const piece of data.toString('utf8').split('\n')) {
      const line = piece.trim();
      if (!line) continue;
      if (Buffer.byteLength(line) > maxFrame) {
        ws.send('{"type":"error","payload":{"reason":"frame-too-large"}}');
        continue;
      }
      let frame;
      try {
        frame = JSON.parse(line);
      } catch (e) {
        frame = null;
      }
      if (!frame || typeof frame !== 'object' || Array.isArray(frame)) {
        ws.send('{"type":"error","payload":{"reason":"not-a-json-object"}}');
        continue;
      }
      handle(ws, user, frame);
    }
  });
  ws.on('close', () => {
    const sockets = online.get(user.id);
    sockets.delete(ws);
    if (sockets.size === 0) {
      broadcastPresence(user.id, false);
      online.delete(user.id);
    }
  });
}

function handle(ws, user, frame) {
  if (typeof frame.type !== 'string') return;
  if (frame.type === 'ping') return ws.send('{"type":"pong"}');
  if (typeof frame.to !== 'string' || !frame.to) return;
  const out = { type: frame.type, from: user.id, to: frame.to };
  if (frame.group_id !== undefined) out.group_id = frame.group_id;
  if (frame.payload !== undefined) out.payload = frame.payload;
  const sockets = online.get(frame.to);
  if (!sockets) return;
  const text = JSON.stringify(out);
  for (const s of sockets) if (s !== ws) s.send(text);
}

server.listen(Number(process.env.PORT || 0), '127.0.0.1', () => {
  console.log(`listening ${server.address().port}`);
});
process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
