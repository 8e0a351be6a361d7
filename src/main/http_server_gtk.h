// Browser mode's HTTP/1.1 server on the default GLib main loop: one listening
// socket on 127.0.0.1, non-blocking connections each served by one main-loop
// source, requests parsed by http_request.h. The host (serve_gtk.cpp) sees a
// request twice: at the end of its head, where it may refuse it or say how
// much body it takes and where that goes, and once the body has arrived,
// where it answers, holds the connection for a later answer, or turns it
// into an event stream. One server per process.
#pragma once

#include <glib.h>

#include <cstdint>
#include <string>

#include "main/http_request.h"

namespace kesta {

struct HttpConn;

enum HttpBodySink {
    kHttpSinkDiscard,  // read and dropped
    kHttpSinkMemory,   // handed over in HttpExchange::body
    kHttpSinkFile,     // written to a new file (mode 0600) as it arrives
};

// What the host decides at the end of a head.
struct HttpBodyPlan {
    uint64_t limit = 0;
    HttpBodySink sink = kHttpSinkDiscard;
    std::string file_dir;  // kHttpSinkFile: the folder of the temporary file
};

// One request as the host sees it.
struct HttpExchange {
    const HttpRequest* req = nullptr;
    std::string path;   // the target up to '?'
    std::string query;  // after '?', "" when none
    // After the body, kHttpSinkMemory: malloc'd with a NUL after body_len (null
    // when empty); the host takes it.
    char* body = nullptr;
    uint64_t body_len = 0;
    // After the body, kHttpSinkFile: the file holding it; the host moves or
    // removes it. "" when it could not be made or written.
    std::string file;
};

struct HttpServerHooks {
    // End of a head, before any body byte is read: either answer now (a
    // refusal; returns true) or fill plan and return false.
    bool (*head)(HttpConn* c, const HttpExchange& x, HttpBodyPlan& plan);
    // The whole request: answer it, hold the connection (http_conn_hold) or
    // open an event stream.
    void (*request)(HttpConn* c, HttpExchange& x);
};

// Listens on 127.0.0.1:port (0 picks a free port) and serves on the default
// main context. Returns the port, or -1 with *error set (free it with g_free).
int http_server_start(int port, const HttpServerHooks& hooks, char** error);

// Closes the listening socket and every connection.
void http_server_stop();

// Queues the answer to the connection's current request. headers holds
// extra "Name: value\r\n" lines; content_type is null for an answer without a
// body; body may be null, and is taken. A HEAD request gets the head only.
// Once the answer is written the connection reads the next request, or
// closes when the request asked for it or body bytes were still due.
void http_answer(HttpConn* c, uint32_t status, const char* content_type, const std::string& headers, GBytes* body);

// Answers with a JSON error body {"error": message}.
void http_answer_error(HttpConn* c, uint32_t status, const char* message);

// The connection's id: unique for the life of the process.
uint64_t http_conn_id(const HttpConn* c);

// The request will be answered later: the connection reads nothing more until
// then. Returns the id to find it again with.
uint64_t http_conn_hold(HttpConn* c);

// The held connection, or null when it went away meanwhile.
HttpConn* http_conn_find(uint64_t id);

// Answers 200 with an open-ended body: every later http_stream_broadcast
// reaches it until the client goes.
void http_stream_open(HttpConn* c, const char* content_type, const std::string& headers);

// Sends bytes to one open stream, or to every open stream. A stream whose
// client leaves too much unread is dropped.
void http_stream_send(HttpConn* c, const std::string& bytes);
void http_stream_broadcast(const std::string& bytes);

// The reason phrase of a status.
const char* http_reason_phrase(uint32_t status);

}  // namespace kesta
