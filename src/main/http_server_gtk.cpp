// The connection layer of browser mode's server. Each connection is one
// non-blocking socket and one main-loop source whose conditions follow what
// the connection waits for, so a client that stalls anywhere (mid-head,
// mid-body, or never reading its answers) holds up only itself.
//
// A connection serves one request at a time: it reads and parses until a
// head is complete, asks the host, reads the body into the sink the host
// chose, hands the request over, and reads the next request (pipelined bytes
// included) only once the answer is written. An answer given while body
// bytes are still due ends the connection with a lingering close: our side is
// shut, and what the client still sends is read and dropped for a while, so
// that it reads the answer instead of a reset.

#include "main/http_server_gtk.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "api/records.h"

namespace kesta {

namespace {

constexpr size_t kReadChunk = 65536;
constexpr gint64 kLingerTime = 2 * G_USEC_PER_SEC;
constexpr size_t kStreamBacklogMax = size_t(4) << 20;  // unread stream bytes before the stream is dropped
constexpr size_t kBodyFirstCapacity = size_t(1) << 20;
constexpr int kListenBacklog = 64;
constexpr guint kAcceptPauseMs = 100;  // after accept fails for want of descriptors

enum Phase {
    kRead,    // reading a request
    kHeld,    // the host answers later; nothing is read
    kWrite,   // the answer is queued; the next request waits for it
    kStream,  // an open-ended answer; reads only notice the client leaving
    kLinger,  // our side shut; reading and dropping until the client closes
};

}  // namespace

struct HttpConn {
    uint64_t id = 0;
    int fd = -1;
    GSource* source = nullptr;
    gpointer tag = nullptr;
    Phase phase = kRead;
    std::string in;  // received, parsed up to in_off
    size_t in_off = 0;
    HttpParser parser;
    HttpExchange x;
    HttpBodyPlan plan;
    uint64_t body_cap = 0;
    int file_fd = -1;
    bool head_only = false;      // a HEAD request
    bool close_after = false;    // close once the answer is written
    bool chunked_out = false;    // the stream's bytes go out as chunks
    bool body_lost = false;      // no memory for the body
    std::deque<GBytes*> out;     // queued answer bytes
    size_t out_off = 0;          // bytes of out.front() already sent
    size_t out_bytes = 0;        // unsent bytes in out
    gint64 linger_until = 0;
};

namespace {

struct ConnSource {
    GSource base;
    HttpConn* conn;
};

struct Server {
    int fd = -1;
    guint accept_watch = 0;
    HttpServerHooks hooks{};
    uint64_t next_id = 1;
    std::map<uint64_t, HttpConn*> conns;
};

Server g_server;

// --- output ------------------------------------------------------------------------

void queue(HttpConn* c, GBytes* bytes) {
    gsize n = g_bytes_get_size(bytes);
    if (!n) return g_bytes_unref(bytes);
    c->out.push_back(bytes);
    c->out_bytes += n;
}

void queue_text(HttpConn* c, const std::string& text) { queue(c, g_bytes_new(text.data(), text.size())); }

// Writes what the socket takes now. False when the connection failed.
bool flush(HttpConn* c) {
    while (!c->out.empty()) {
        struct iovec iov[16];
        int count = 0;
        for (auto it = c->out.begin(); it != c->out.end() && count < 16; ++it, ++count) {
            gsize n = 0;
            const char* data = static_cast<const char*>(g_bytes_get_data(*it, &n));
            size_t skip = count == 0 ? c->out_off : 0;
            iov[count].iov_base = const_cast<char*>(data + skip);
            iov[count].iov_len = n - skip;
        }
        struct msghdr msg {};
        msg.msg_iov = iov;
        msg.msg_iovlen = size_t(count);
        ssize_t sent = sendmsg(c->fd, &msg, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        size_t left = size_t(sent);
        c->out_bytes -= left;
        while (left > 0) {
            size_t rest = g_bytes_get_size(c->out.front()) - c->out_off;
            if (left < rest) {
                c->out_off += left;
                break;
            }
            left -= rest;
            g_bytes_unref(c->out.front());
            c->out.pop_front();
            c->out_off = 0;
        }
    }
    return true;
}

// Whether the connection reads from its socket now: for a request once what
// arrived is parsed, or to notice a streamed or lingering client leave.
bool reads_now(const HttpConn* c) {
    return (c->phase == kRead && c->in_off == c->in.size()) || c->phase == kStream || c->phase == kLinger;
}

// The conditions the connection's source waits for, from its phase.
void watch(HttpConn* c) {
    int want = G_IO_HUP | G_IO_ERR;
    if (reads_now(c)) want |= G_IO_IN;
    if (!c->out.empty()) want |= G_IO_OUT;
    g_source_modify_unix_fd(c->source, c->tag, GIOCondition(want));
}

// --- the body of the current request ---------------------------------------------------------

void wipe_free(char* p, uint64_t n) {
    if (!p) return;
    volatile char* v = p;
    for (uint64_t i = 0; i < n; i++) v[i] = 0;
    free(p);
}

// Closes and removes the body's file, if it has one still (a moved file is gone already).
void drop_file(HttpConn* c) {
    if (c->file_fd >= 0) close(c->file_fd);
    c->file_fd = -1;
    if (!c->x.file.empty()) unlink(c->x.file.c_str());
    c->x.file.clear();
}

// Drops whatever of the body the host has not taken.
void drop_body(HttpConn* c) {
    // Bodies may carry passwords: wiped, like the intake does.
    wipe_free(c->x.body, c->body_cap);
    c->x.body = nullptr;
    c->body_cap = 0;
    drop_file(c);
}

void open_file(HttpConn* c) {
    std::string name = c->plan.file_dir + "/.upload-XXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return;
    c->file_fd = fd;
    c->x.file = tmpl.data();
}

void take_body(HttpConn* c, const HttpPiece& piece) {
    HttpExchange& x = c->x;
    if (c->plan.sink == kHttpSinkMemory) {
        if (x.body_len + piece.len + 1 > c->body_cap) {
            // Grown by hand, not realloc, so that no unwiped copy is left behind.
            uint64_t cap = c->body_cap ? c->body_cap : kBodyFirstCapacity;
            while (cap < x.body_len + piece.len + 1) cap *= 2;
            char* grown = static_cast<char*>(malloc(size_t(cap)));
            if (!grown) {
                // The rest is read and dropped; the request is answered 500.
                c->plan.sink = kHttpSinkDiscard;
                c->body_lost = true;
                return;
            }
            if (x.body) memcpy(grown, x.body, size_t(x.body_len));
            wipe_free(x.body, c->body_cap);
            x.body = grown;
            c->body_cap = cap;
        }
        memcpy(x.body + x.body_len, piece.data, piece.len);
        x.body[x.body_len + piece.len] = '\0';
    } else if (c->plan.sink == kHttpSinkFile && c->file_fd >= 0) {
        for (size_t done = 0; done < piece.len;) {
            ssize_t w = write(c->file_fd, piece.data + done, piece.len - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return drop_file(c);
            done += size_t(w);
        }
    }
    x.body_len += piece.len;
}

// --- requests ------------------------------------------------------------------------

void close_conn(HttpConn* c) {
    drop_body(c);
    for (GBytes* b : c->out) g_bytes_unref(b);
    c->out.clear();
    g_source_destroy(c->source);
    g_source_unref(c->source);
    close(c->fd);
    g_server.conns.erase(c->id);
    delete c;
}

const char* failure_text(uint32_t status) {
    switch (status) {
        case 413: return "request body too large";
        case 431: return "request header fields too large";
        case 501: return "transfer coding not implemented";
        case 505: return "HTTP version not supported";
        default: return "bad request";
    }
}

void request_done(HttpConn* c) {
    if (c->file_fd >= 0) {
        close(c->file_fd);
        c->file_fd = -1;
    }
    if (c->body_lost)
        http_answer_error(c, 500, "out of memory");
    else
        g_server.hooks.request(c, c->x);
    drop_body(c);  // what the host did not take
    if (c->phase == kRead) http_answer_error(c, 500, "no answer");
}

void head_done(HttpConn* c) {
    HttpParser& p = c->parser;
    c->head_only = strcmp(p.req.method, "HEAD") == 0;
    c->x = HttpExchange();
    c->x.req = &p.req;
    size_t q = p.req.target.find('?');
    c->x.path = p.req.target.substr(0, q);
    if (q != std::string::npos) c->x.query = p.req.target.substr(q + 1);
    c->plan = HttpBodyPlan();
    if (g_server.hooks.head(c, c->x, c->plan)) return;
    http_parser_begin_body(p, c->plan.limit);
    if (p.state == kHttpFailed) return http_answer_error(c, p.status, failure_text(p.status));
    if (c->plan.sink == kHttpSinkFile) open_file(c);
    if (p.req.expect_continue && http_body_pending(p)) queue_text(c, "HTTP/1.1 100 Continue\r\n\r\n");
    if (p.state == kHttpDone) request_done(c);
}

// Parses what has arrived, up to the next step of the request.
void parse_step(HttpConn* c) {
    HttpParser& p = c->parser;
    HttpPiece piece;
    size_t used = http_parse(p, c->in.data() + c->in_off, c->in.size() - c->in_off, &piece);
    c->in_off += used;
    if (piece.len) take_body(c, piece);
    if (c->in_off == c->in.size()) {
        c->in.clear();
        c->in_off = 0;
    }
    if (p.state == kHttpHeadDone)
        head_done(c);
    else if (p.state == kHttpDone)
        request_done(c);
    else if (p.state == kHttpFailed)
        http_answer_error(c, p.status, failure_text(p.status));
}

void next_request(HttpConn* c) {
    drop_body(c);
    http_parser_reset(c->parser);
    c->x = HttpExchange();
    c->plan = HttpBodyPlan();
    c->head_only = false;
    c->body_lost = false;
    c->phase = kRead;
}

void start_linger(HttpConn* c) {
    if (shutdown(c->fd, SHUT_WR) != 0) return close_conn(c);
    c->phase = kLinger;
    c->linger_until = g_get_monotonic_time() + kLingerTime;
    g_source_set_ready_time(c->source, c->linger_until);
    watch(c);
}

// Moves the connection on as far as it can go now. The connection may be
// closed when it returns.
void run(HttpConn* c) {
    for (;;) {
        if (!flush(c)) return close_conn(c);
        if (c->phase == kRead && c->in_off < c->in.size()) {
            parse_step(c);
        } else if (c->phase == kWrite && c->out.empty()) {
            if (c->close_after) return start_linger(c);
            next_request(c);
        } else {
            break;
        }
    }
    watch(c);
}

// One read. False when the connection was closed.
bool read_some(HttpConn* c) {
    char buf[kReadChunk];
    ssize_t n = recv(c->fd, buf, sizeof buf, 0);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        close_conn(c);
        return false;
    }
    if (n == 0) {  // the client is done; a request it left unfinished is dropped
        close_conn(c);
        return false;
    }
    if (c->phase == kRead) c->in.append(buf, size_t(n));
    return true;
}

gboolean conn_dispatch(GSource* source, GSourceFunc, gpointer) {
    HttpConn* c = reinterpret_cast<ConnSource*>(source)->conn;
    int ready = g_source_query_unix_fd(source, c->tag);
    if (ready & (G_IO_ERR | G_IO_NVAL)) {
        close_conn(c);
        return G_SOURCE_CONTINUE;
    }
    if (ready & (G_IO_IN | G_IO_HUP)) {
        if (reads_now(c)) {
            if (!read_some(c)) return G_SOURCE_CONTINUE;
        } else if (ready & G_IO_HUP) {  // gone while its answer was on the way
            close_conn(c);
            return G_SOURCE_CONTINUE;
        }
    }
    if (c->phase == kLinger && g_get_monotonic_time() >= c->linger_until) {
        close_conn(c);
        return G_SOURCE_CONTINUE;
    }
    run(c);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_conn_funcs = {nullptr, nullptr, conn_dispatch, nullptr, nullptr, nullptr};

void add_conn(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    HttpConn* c = new HttpConn;
    c->id = g_server.next_id++;
    c->fd = fd;
    c->source = g_source_new(&g_conn_funcs, sizeof(ConnSource));
    reinterpret_cast<ConnSource*>(c->source)->conn = c;
    c->tag = g_source_add_unix_fd(c->source, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_attach(c->source, nullptr);
    g_server.conns[c->id] = c;
}

gboolean on_accept(gint fd, GIOCondition, gpointer);

gboolean resume_accept(gpointer) {
    if (g_server.fd >= 0) g_server.accept_watch = g_unix_fd_add(g_server.fd, G_IO_IN, on_accept, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean on_accept(gint fd, GIOCondition, gpointer) {
    for (;;) {
        int s = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (s >= 0) {
            add_conn(s);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
        // Out of descriptors or memory: the listener stays readable, so wait a little.
        g_server.accept_watch = 0;
        g_timeout_add(kAcceptPauseMs, resume_accept, nullptr);
        return G_SOURCE_REMOVE;
    }
}

std::string status_line(uint32_t status) {
    char line[96];
    snprintf(line, sizeof line, "HTTP/1.1 %u %s\r\n", unsigned(status), http_reason_phrase(status));
    return line;
}

}  // namespace

const char* http_reason_phrase(uint32_t status) {
    const char* api = api_reason_phrase(status);
    if (status == 200 || strcmp(api, "OK") != 0) return api;
    switch (status) {
        case 100: return "Continue";
        case 303: return "See Other";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 413: return "Content Too Large";
        case 422: return "Unprocessable Content";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

int http_server_start(int port, const HttpServerHooks& hooks, char** error) {
    g_server.hooks = hooks;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = g_strdup(strerror(errno));
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never another interface
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, kListenBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *error = g_strdup(strerror(errno));
        close(fd);
        return -1;
    }
    g_server.fd = fd;
    g_server.accept_watch = g_unix_fd_add(fd, G_IO_IN, on_accept, nullptr);
    return ntohs(addr.sin_port);
}

void http_server_stop() {
    if (g_server.accept_watch) g_source_remove(g_server.accept_watch);
    g_server.accept_watch = 0;
    if (g_server.fd >= 0) close(g_server.fd);
    g_server.fd = -1;
    while (!g_server.conns.empty()) close_conn(g_server.conns.begin()->second);
}

void http_answer(HttpConn* c, uint32_t status, const char* content_type, const std::string& headers, GBytes* body) {
    if (c->phase != kRead && c->phase != kHeld) {  // answered already
        if (body) g_bytes_unref(body);
        return;
    }
    const HttpParser& p = c->parser;
    // Body bytes still due, or a request we could not read: no next request.
    if (p.state == kHttpFailed || http_body_pending(p) || !p.req.keep_alive) c->close_after = true;
    if (http_body_pending(p)) drop_body(c);
    bool has_body = status >= 200 && status != 204 && status != 304;
    std::string head = status_line(status);
    if (content_type) head += std::string("Content-Type: ") + content_type + "\r\n";
    if (has_body) head += "Content-Length: " + std::to_string(body ? g_bytes_get_size(body) : 0) + "\r\n";
    head += headers;
    if (c->close_after)
        head += "Connection: close\r\n";
    else if (p.req.minor == 0)
        head += "Connection: keep-alive\r\n";
    head += "\r\n";
    queue_text(c, head);
    if (body && has_body && !c->head_only)
        queue(c, body);
    else if (body)
        g_bytes_unref(body);
    c->phase = kWrite;
    watch(c);
}

void http_answer_error(HttpConn* c, uint32_t status, const char* message) {
    ApiResponse resp;
    api_set_error(resp, status, message);
    const char* text = api_response_text(resp);
    http_answer(c, status, "application/json", "X-Content-Type-Options: nosniff\r\nCache-Control: no-store\r\n",
                g_bytes_new(text, strlen(text)));
}

uint64_t http_conn_id(const HttpConn* c) { return c->id; }

uint64_t http_conn_hold(HttpConn* c) {
    c->phase = kHeld;
    watch(c);
    return c->id;
}

HttpConn* http_conn_find(uint64_t id) {
    auto it = g_server.conns.find(id);
    return it != g_server.conns.end() && it->second->phase == kHeld ? it->second : nullptr;
}

void http_stream_open(HttpConn* c, const char* content_type, const std::string& headers) {
    if (c->phase != kRead && c->phase != kHeld) return;
    // HTTP/1.0 has no chunks: the stream's end is the connection's end.
    c->chunked_out = c->parser.req.minor == 1;
    std::string head = status_line(200) + "Content-Type: " + content_type + "\r\n" + headers +
                       (c->chunked_out ? "Transfer-Encoding: chunked\r\n" : "Connection: close\r\n") + "\r\n";
    queue_text(c, head);
    c->phase = kStream;
    watch(c);
}

void http_stream_send(HttpConn* c, const std::string& bytes) {
    if (c->phase != kStream || bytes.empty()) return;
    if (c->out_bytes + bytes.size() > kStreamBacklogMax) {
        // Not reading: the poll reports the shut socket and the connection is closed there.
        shutdown(c->fd, SHUT_RDWR);
        return;
    }
    if (c->chunked_out) {
        char size[32];
        snprintf(size, sizeof size, "%zx\r\n", bytes.size());
        queue_text(c, size + bytes + "\r\n");
    } else {
        queue_text(c, bytes);
    }
    watch(c);
}

void http_stream_broadcast(const std::string& bytes) {
    for (auto& [id, c] : g_server.conns) http_stream_send(c, bytes);
}

}  // namespace kesta
