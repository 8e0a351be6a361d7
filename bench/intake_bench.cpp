// The request intake: in-process (an asset, a routed API request) and through
// browser mode, where a second process (this one) sends GET requests over one
// kept-alive connection to a real `kesta --serve` on 127.0.0.1.

#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/router.h"
#include "db/connection.h"
#include "db/stmt.h"
#include "main/intake.h"

using namespace kesta;

namespace {

// Stands in for the accounts handler, so the routed benchmark measures intake and routing rather
// than an account query.
void trivial(const ApiRequest&, ApiResponse& resp) {
    api_reset(resp, 200);
    api_append_ok(resp);
}

// Runs the intake on an in-memory database that has just a settings table; the accounts handler is
// swapped for the whole run and restored afterwards.
void intake_get(benchmark::State& state, const char* uri) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    db_attach(db, ":memory:");
    db_exec(db, "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    ApiHandler old = api_replace_family_handler("/api/accounts", trivial);
    for (auto _ : state) {
        IntakeInput in;
        in.method = "GET";
        in.uri = uri;
        IntakeReply reply;
        intake_receive(in, reply);
        benchmark::DoNotOptimize(reply.status);
    }
    state.SetItemsProcessed(state.iterations());
    api_replace_family_handler("/api/accounts", old);
    db_close();
}

void BM_IntakeAsset(benchmark::State& state) { intake_get(state, "kesta://app/app.js?v=1"); }
void BM_IntakeRoutedGet(benchmark::State& state) { intake_get(state, "kesta://app/api/accounts?limit=50"); }
BENCHMARK(BM_IntakeAsset);
BENCHMARK(BM_IntakeRoutedGet);

// --- browser mode ---------------------------------------------------------------

struct Server {
    // -1 until a child is forked, and stop_server only signals when it is positive.
    pid_t pid = -1;
    int port = 0;
    std::string token;
    std::string dir;
};

// Starts the kesta beside this benchmark in browser mode on a fresh company.
bool start_server(Server& s) {
    // readlink does not add a terminator, so one byte is kept free for it; the server binary is
    // taken to be the kesta in the same directory as this executable.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    std::string bin = std::string(self).substr(0, std::string(self).rfind('/')) + "/kesta";
    char tmpl[] = "/tmp/kesta-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    s.dir = tmpl;
    int out[2];
    if (pipe(out) != 0) return false;
    s.pid = fork();
    // In the child, standard output goes into the pipe, and the XDG directories point into the
    // temporary directory so that everything the server keeps there is removed with it.
    if (s.pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        setenv("XDG_DATA_HOME", (s.dir + "/data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", s.dir.c_str(), 1);
        unsetenv("KESTA_SERVE_TOKEN");
        execl(bin.c_str(), "kesta", "--serve", (s.dir + "/Bench.kesta").c_str(), (char*)nullptr);
        // Runs only if execl fails; the parent then reads end of file and start_server returns
        // false.
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // Kesta is serving at http://127.0.0.1:PORT/?token=TOKEN
    size_t colon = line.rfind(':'), slash = line.find('/', colon), eq = line.rfind('=');
    if (colon == std::string::npos || slash == std::string::npos || eq == std::string::npos) return false;
    s.port = atoi(line.c_str() + colon + 1);
    s.token = line.substr(eq + 1);
    return s.port > 0;
}

void stop_server(Server& s) {
    if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        waitpid(s.pid, nullptr, 0);
    }
    std::error_code ec;
    if (!s.dir.empty()) std::filesystem::remove_all(s.dir, ec);
}

// Returns a connected loopback socket, or -1; TCP_NODELAY stops Nagle's algorithm from holding
// back the small requests.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Sends one request and reads its whole response; the status, or -1.
int round_trip(int fd, const std::string& request, std::string& buf) {
    if (write(fd, request.data(), request.size()) != ssize_t(request.size())) return -1;
    buf.clear();
    char chunk[65536];
    size_t head_end = std::string::npos, need = 0;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) return -1;
        buf.append(chunk, size_t(n));
        if (head_end == std::string::npos) {
            head_end = buf.find("\r\n\r\n");
            if (head_end == std::string::npos) continue;
            const char* cl = strcasestr(buf.c_str(), "\r\nContent-Length:");
            need = head_end + 4 + (cl ? strtoul(cl + 17, nullptr, 10) : 0);
        }
        if (buf.size() >= need) return atoi(buf.c_str() + 9);
    }
}

// Every iteration reuses one kept-alive connection; if connecting fails, fd is -1, so the first
// write fails and the run is marked as an error.
void serve_get(benchmark::State& state, const char* path) {
    Server s;
    if (!start_server(s)) {
        stop_server(s);
        state.SkipWithError("could not start kesta --serve");
        return;
    }
    int fd = connect_to(s.port);
    std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                          "\r\nAuthorization: Bearer " + s.token + "\r\n\r\n";
    std::string buf;
    for (auto _ : state) {
        // Any status counts, 404 included; only a failed write or read ends the run.
        if (round_trip(fd, request, buf) <= 0) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
    stop_server(s);
}

// A routed API request (the router's 404 until the system route exists).
void BM_ServeApiGet(benchmark::State& state) { serve_get(state, "/api/system"); }
void BM_ServeAssetGet(benchmark::State& state) { serve_get(state, "/style.css"); }
// Real time is used because the work happens in the server process, which this process's CPU time
// would not show.
BENCHMARK(BM_ServeApiGet)->UseRealTime();
BENCHMARK(BM_ServeAssetGet)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
