// A plain relay on gorilla/websocket, for comparison with oskel-server in bench_relay. It does
// the work of bench/node-relay/relay.js: ?token= authentication from a file, the greeting,
// presence, "ping"/"pong", and user-addressed frames parsed whole and written again with "from".
// One goroutine reads each connection and one writes it (gorilla allows one writer at a time).
//
// Built offline from Debian's sources (golang-github-gorilla-websocket-dev):
//   GO111MODULE=off GOPATH=/usr/share/gocode go build -o go-relay relay.go
// Usage: PORT=0 TOKENS_FILE=tokens.json ./go-relay   (prints "listening <port>")
package main

import (
	"bytes"
	"encoding/json"
	"fmt"
	"net"
	"net/http"
	"os"
	"os/signal"
	"strings"
	"sync"
	"syscall"

	"github.com/gorilla/websocket"
)

const maxFrame = 1 << 20

type user struct {
	ID       string `json:"id"`
	Username string `json:"username"`
}

type client struct {
	conn *websocket.Conn
	send chan []byte
}

type relay struct {
	tokens   map[string]user
	mu       sync.RWMutex
	online   map[string]map[*client]struct{} // user id -> connections
	profiles map[string]string               // user id -> username
}

type entry struct {
	UserID    string `json:"user_id"`
	Username  string `json:"username"`
	AvatarURL string `json:"avatar_url"`
}

// The frame written out: keys in the order relay.js writes them.
type outFrame struct {
	Type    interface{} `json:"type"`
	From    string      `json:"from"`
	To      interface{} `json:"to"`
	GroupID interface{} `json:"group_id,omitempty"`
	Payload interface{} `json:"payload,omitempty"`
}

// marshal is JSON.stringify: no HTML escaping, no trailing newline.
func marshal(v interface{}) []byte {
	var b bytes.Buffer
	enc := json.NewEncoder(&b)
	enc.SetEscapeHTML(false)
	if err := enc.Encode(v); err != nil {
		return nil
	}
	return bytes.TrimRight(b.Bytes(), "\n")
}

func (c *client) queue(text []byte) {
	defer func() { recover() }() // closed meanwhile
	c.send <- text
}

func (c *client) writeLoop() {
	for text := range c.send {
		if err := c.conn.WriteMessage(websocket.TextMessage, text); err != nil {
			break
		}
	}
	c.conn.Close()
	for range c.send {
	}
}

// Sockets of a user, copied so that no lock is held while sending.
func (r *relay) socketsOf(id string) []*client {
	r.mu.RLock()
	defer r.mu.RUnlock()
	out := make([]*client, 0, len(r.online[id]))
	for c := range r.online[id] {
		out = append(out, c)
	}
	return out
}

func (r *relay) broadcastPresence(userID string, isOnline bool) {
	r.mu.RLock()
	payload := map[string]interface{}{"user_id": userID, "username": r.profiles[userID], "online": isOnline, "avatar_url": ""}
	var targets []*client
	for id, sockets := range r.online {
		if id == userID {
			continue
		}
		for c := range sockets {
			targets = append(targets, c)
		}
	}
	r.mu.RUnlock()
	text := marshal(struct {
		Type    string                 `json:"type"`
		Payload map[string]interface{} `json:"payload"`
	}{"presence", payload})
	for _, c := range targets {
		c.queue(text)
	}
}

var upgrader = websocket.Upgrader{CheckOrigin: func(*http.Request) bool { return true }}

func (r *relay) serveWs(w http.ResponseWriter, req *http.Request) {
	u, ok := r.tokens[req.URL.Query().Get("token")]
	if !ok {
		http.Error(w, "Unauthorized", http.StatusUnauthorized)
		return
	}
	conn, err := upgrader.Upgrade(w, req, nil)
	if err != nil {
		return
	}
	conn.SetReadLimit(4 << 20)
	c := &client{conn: conn, send: make(chan []byte, 1024)}
	go c.writeLoop()

	r.mu.Lock()
	first := r.online[u.ID] == nil
	if first {
		r.online[u.ID] = map[*client]struct{}{}
	}
	r.online[u.ID][c] = struct{}{}
	r.profiles[u.ID] = u.Username
	users := make([]entry, 0, len(r.online))
	for id := range r.online {
		users = append(users, entry{id, r.profiles[id], ""})
	}
	r.mu.Unlock()
	c.queue(marshal(map[string]interface{}{"type": "online-users", "payload": users}))
	c.queue([]byte(`{"type":"groups-list","payload":[]}`))
	c.queue([]byte(`{"type":"offline-count","payload":{"count":0}}`))
	if first {
		r.broadcastPresence(u.ID, true)
	}

	for {
		kind, data, err := conn.ReadMessage()
		if err != nil {
			break
		}
		if kind != websocket.TextMessage {
			continue
		}
		for _, piece := range strings.Split(string(data), "\n") {
			line := strings.TrimSpace(piece)
			if line == "" {
				continue
			}
			if len(line) > maxFrame {
				c.queue([]byte(`{"type":"error","payload":{"reason":"frame-too-large"}}`))
				continue
			}
			var frame map[string]interface{}
			if json.Unmarshal([]byte(line), &frame) != nil || frame == nil {
				c.queue([]byte(`{"type":"error","payload":{"reason":"not-a-json-object"}}`))
				continue
			}
			r.handle(c, u, frame)
		}
	}

	r.mu.Lock()
	delete(r.online[u.ID], c)
	last := len(r.online[u.ID]) == 0
	r.mu.Unlock()
	if last {
		r.broadcastPresence(u.ID, false)
		r.mu.Lock()
		if len(r.online[u.ID]) == 0 {
			delete(r.online, u.ID)
		}
		r.mu.Unlock()
	}
	close(c.send)
}

func (r *relay) handle(c *client, u user, frame map[string]interface{}) {
	kind, ok := frame["type"].(string)
	if !ok {
		return
	}
	if kind == "ping" {
		c.queue([]byte(`{"type":"pong"}`))
		return
	}
	to, ok := frame["to"].(string)
	if !ok || to == "" {
		return
	}
	out := outFrame{Type: kind, From: u.ID, To: to, GroupID: frame["group_id"], Payload: frame["payload"]}
	sockets := r.socketsOf(to)
	if len(sockets) == 0 {
		return
	}
	text := marshal(out)
	for _, s := range sockets {
		if s != c {
			s.queue(text)
		}
	}
}

func main() {
	raw, err := os.ReadFile(os.Getenv("TOKENS_FILE"))
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	r := &relay{online: map[string]map[*client]struct{}{}, profiles: map[string]string{}}
	if err := json.Unmarshal(raw, &r.tokens); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	mux := http.NewServeMux()
	mux.HandleFunc("/health", func(w http.ResponseWriter, _ *http.Request) {
		w.Header().Set("Content-Type", "application/json")
		w.Write([]byte(`{"status":"ok"}`))
	})
	mux.HandleFunc("/ws", r.serveWs)
	port := os.Getenv("PORT")
	if port == "" {
		port = "0"
	}
	ln, err := net.Listen("tcp", "127.0.0.1:"+port)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Printf("listening %d\n", ln.Addr().(*net.TCPAddr).Port)
	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGTERM, syscall.SIGINT)
	go func() { <-stop; os.Exit(0) }()
	http.Serve(ln, mux)
}
