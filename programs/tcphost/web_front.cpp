#include "programs/tcphost/web_front.h"

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "programs/common/door_process.h"
#include "programs/door/terminal.h"
#include "programs/tcphost/web_pair.h"

#ifndef WEB_FOLDER_FROM_PROGRAM
#  define WEB_FOLDER_FROM_PROGRAM "../share/tcphost/web"
#endif

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;
using Local = asio::generic::stream_protocol;
using std::chrono::seconds;

// The page's files: nothing else is ever read, whatever a request asks.
struct PageFile {
    const char* path;
    const char* file;
    const char* type;
};
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/terminal.js", "terminal.js", "text/javascript; charset=utf-8"},
    {"/xterm.js", "xterm.js", "text/javascript; charset=utf-8"},
    {"/xterm.css", "xterm.css", "text/css; charset=utf-8"},
    {"/addon-fit.js", "addon-fit.js", "text/javascript; charset=utf-8"},
};
// Where the page opens the caller's line.
constexpr const char* kLinePath = "/line";
// Where index.html names the board.
constexpr const char* kBoardMarker = "@BOARD@";

// Bounds on what a caller can make the node hold: a request's header (a
// browser's is under 2 KB), the requests of one connection, a message of
// the line (a paste of a screen at most; keys come a few bytes at a time).
constexpr std::size_t kHeaderLimit = 8192;
constexpr int kRequestsPerConnection = 32;
constexpr std::size_t kMessageLimit = 65536;
// The page's own message, its size, is a few bytes.
constexpr std::size_t kTextLimit = 64;
// What one read of the line's messages takes at most.
constexpr std::size_t kPagePiece = 4096;
// Pieces of the engine's output per binary frame.
constexpr std::size_t kOutputPiece = 16384;
// The close hand-shake, and the WebSocket's opening one.
constexpr auto kHandshakeLimit = seconds(5);

std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '\'')
            out += "&#39;";
        else
            out += c;
    }
    return out;
}

bool readWhole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// "resize COLUMNS ROWS", the page's only message of its own; anything
// else is no size and changes nothing.
void takeSize(const std::string& text, door::Terminal& terminal) {
    int columns = 0, rows = 0;
    char rest = 0;
    if (std::sscanf(text.c_str(), "resize %4d %4d%c", &columns, &rows, &rest) != 2) return;
    if (columns < 2 || columns > 1000 || rows < 2 || rows > 1000) return;
    terminal.setSize(static_cast<uint16_t>(columns), static_cast<uint16_t>(rows));
}

}  // namespace

struct Front::Session {
    explicit Session(Settings s) : settings(std::move(s)), http(ioc), line(ioc), lineTimer(ioc), deadline(ioc) {}

    Settings settings;
    asio::io_context ioc;
    std::optional<beast::tcp_stream> http;
    std::optional<websocket::stream<beast::tcp_stream>> ws;
    beast::flat_buffer requestBuffer{kHeaderLimit};
    std::optional<http::request_parser<http::empty_body>> parser;
    int requests = 0;
    Pair pair;
    Local::socket line;            // the front's end of the pair
    asio::steady_timer lineTimer;  // for the page's first message
    asio::steady_timer deadline;   // for a request, a hand-shake, the close
    bool timedOut = false;
    bool callBegun = false;
    std::array<char, kPagePiece> fromPage{};
    std::size_t messageSoFar = 0;  // of the message being read
    std::string text;              // a text message so far
    std::array<char, kOutputPiece> toPage{};
    std::thread thread;
    door::Terminal* terminal = nullptr;

    // What begin() waits for, set on the relay's thread.
    std::mutex m;
    std::condition_variable decided;
    enum class Outcome { Open, Call, NoCall } outcome = Outcome::Open;
    std::string note;

    void decide(Outcome o, std::string why = {}) {
        // No call: nothing is left to wait for, and the thread ends.
        if (o == Outcome::NoCall) {
            deadline.cancel();
            lineTimer.cancel();
        }
        {
            const std::lock_guard<std::mutex> hold(m);
            if (outcome != Outcome::Open) return;
            outcome = o;
            note = std::move(why);
        }
        decided.notify_all();
    }

    Tcp::socket& callerSocket() { return ws ? beast::get_lowest_layer(*ws).socket() : http->socket(); }

    // Once `limit` has passed, the caller's socket is shut both ways, which
    // ends whatever waits on it. Beast's own time-outs cancel the wait
    // instead, which Wine does not do for a waiting receive.
    void arm(std::chrono::steady_clock::duration limit) {
        deadline.expires_after(limit);
        deadline.async_wait([this](beast::error_code e) {
            if (e) return;
            timedOut = true;
            beast::error_code ignored;
            callerSocket().shutdown(Tcp::socket::shutdown_both, ignored);
        });
    }

    // --- HTTP: the page's files, until the page asks for its line.

    void readRequest() {
        if (++requests > kRequestsPerConnection) return decide(Outcome::NoCall);
        parser.emplace();
        parser->header_limit(kHeaderLimit);
        parser->body_limit(0);
        // The request, and the answer to it, within the time allowed.
        arm(settings.requestTime);
        http::async_read(*http, requestBuffer, *parser, [this](beast::error_code e, std::size_t) { onRequest(e); });
    }

    void onRequest(beast::error_code e) {
        if (timedOut) return decide(Outcome::NoCall, "web: no whole request within the time allowed");
        if (e == http::error::end_of_stream || e == asio::error::eof || e == asio::error::connection_reset)
            return decide(Outcome::NoCall);
        if (e == http::error::header_limit)
            return refuse(http::status::request_header_fields_too_large, "web: request header too large");
        if (e == http::error::body_limit) return refuse(http::status::payload_too_large, "web: request with a body");
        if (e) return refuse(http::status::bad_request, "web: bad request (" + e.message() + ")");

        const auto& request = parser->get();
        const std::string target(request.target());
        const std::string path = target.substr(0, target.find('?'));
        if (websocket::is_upgrade(request) && path == kLinePath) return upgrade();
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return answer(http::status::method_not_allowed, "text/plain", "Only GET is served here.\n");
        if (path == kLinePath)
            return answer(http::status::upgrade_required, "text/plain", "This is the line's WebSocket.\n");
        for (const PageFile& f : kPageFiles)
            if (path == f.path) return serveFile(f);
        answer(http::status::not_found, "text/plain", "Not found.\n");
    }

    void serveFile(const PageFile& f) {
        std::string content;
        if (!readWhole(settings.folder + "/" + f.file, content))
            return answer(http::status::not_found, "text/plain", "The page's files are missing on this board.\n",
                          std::string("web: cannot read ") + settings.folder + "/" + f.file);
        if (content.find(kBoardMarker) != std::string::npos)
            content.replace(content.find(kBoardMarker), std::strlen(kBoardMarker), htmlEscaped(settings.board));
        answer(http::status::ok, f.type, std::move(content));
    }

    // Answers the request; the connection stays for the next one when the
    // request allows it and the answer is no refusal.
    void answer(http::status status, const char* type, std::string body, std::string why = {}) {
        const auto& request = parser->get();
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "tcpnode");
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-cache");
        response->set("X-Content-Type-Options", "nosniff");
        // The page and its scripts come from here, its line too; it is
        // never framed by another site.
        response->set(
            "Content-Security-Policy",
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'");
        const bool again = request.keep_alive() && status == http::status::ok && requests < kRequestsPerConnection;
        response->keep_alive(again);
        response->body() = std::move(body);
        response->prepare_payload();
        if (request.method() == http::verb::head) response->body().clear();
        http::async_write(*http, *response, [this, response, again, why](beast::error_code e, std::size_t) {
            if (e || !again) {
                beast::error_code ignored;
                http->socket().shutdown(Tcp::socket::shutdown_send, ignored);
                return decide(Outcome::NoCall, why);
            }
            readRequest();
        });
    }

    // A refusal of a request not read whole: said, then nothing more is
    // sent; the node reads and drops the rest as it closes the connection,
    // so that the caller gets the answer rather than a reset.
    void refuse(http::status status, std::string why) {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::content_type, "text/plain");
        response->body() = std::string(http::obsolete_reason(status)) + "\n";
        response->keep_alive(false);
        response->prepare_payload();
        arm(seconds(2));
        http::async_write(*http, *response, [this, response, why](beast::error_code, std::size_t) {
            beast::error_code ignored;
            http->socket().shutdown(Tcp::socket::shutdown_send, ignored);
            decide(Outcome::NoCall, why);
        });
    }

    // A page of another site may not open the line unless allowed: a
    // browser always names the page's origin; other clients need not.
    bool originAllowed(const http::request<http::empty_body>& request) const {
        const auto origin = request[http::field::origin];
        if (origin.empty()) return true;
        const std::string host(request[http::field::host]);
        if (!host.empty() && (origin == "http://" + host || origin == "https://" + host)) return true;
        for (const std::string& allowed : settings.origins)
            if (origin == allowed) return true;
        return false;
    }

    // --- The line.

    void upgrade() {
        const auto& request = parser->get();
        if (!originAllowed(request))
            return answer(http::status::forbidden, "text/plain", "This board's line is for its own page.\n",
                          "web: refused a page of " + std::string(request[http::field::origin]));
        ws.emplace(std::move(*http));
        http.reset();
        arm(kHandshakeLimit);
        // No pings of our own: their pongs would make a silent caller look
        // busy to the node's --idle watch, and the host's keep-alive finds
        // a vanished one.
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = websocket::stream_base::none();
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws->set_option(limits);
        // The line's messages are read a piece at a time and bounded here:
        // Beast's own bound ends its read only once the caller has closed
        // too, which a hostile one never does.
        ws->read_message_max(0);
        ws->binary(true);
        ws->async_accept(request, [this](beast::error_code e) {
            deadline.cancel();
            if (e) return decide(Outcome::NoCall, "web: WebSocket hand-shake failed (" + e.message() + ")");
            // The page's first message is its size; a page that says
            // nothing in time gets the usual terminal.
            lineTimer.expires_after(settings.requestTime);
            lineTimer.async_wait([this](beast::error_code e) {
                if (!e && !callBegun) beginCall();
            });
            readPage();
        });
    }

    // The call begins: the pair is made and the engine's bytes flow.
    bool beginCall() {
        lineTimer.cancel();
        callBegun = true;
        beast::error_code e;
        if (makePair(pair)) {
            line.assign(Local(pair.family, pair.protocol), static_cast<Local::socket::native_handle_type>(pair.relay),
                        e);
            if (!e) {
                terminal->known();
                lineToPage();
                decide(Outcome::Call);
                return true;
            }
        }
        decide(Outcome::NoCall, "web: cannot make the line's socket pair");
        hangUp();
        return false;
    }

    // The page's messages, a piece at a time: its size as text, its keys
    // as binary, which go to the line as they come.
    void readPage() {
        ws->async_read_some(asio::buffer(fromPage), [this](beast::error_code e, std::size_t n) {
            if (e) {
                if (callBegun) return pageEnded();
                return decide(Outcome::NoCall);
            }
            messageSoFar += n;
            const bool done = ws->is_message_done();
            if (ws->got_text()) {
                text.append(fromPage.data(), n);
                if (text.size() > kTextLimit) return tooBig();
                if (done) takeSize(text, *terminal);
                if (done) text.clear();
                if (done) messageSoFar = 0;
                if (done && !callBegun && !beginCall()) return;
                return readPage();
            }
            if (messageSoFar > kMessageLimit) return tooBig();
            if (done) messageSoFar = 0;
            if (!callBegun && !beginCall()) return;
            asio::async_write(line, asio::buffer(fromPage.data(), n), [this](beast::error_code e, std::size_t) {
                if (e) return pageEnded();
                readPage();
            });
        });
    }

    // A message past its bound: the page is told (1009), and the call
    // ends, whether the caller answers the close or not.
    void tooBig() {
        arm(kHandshakeLimit);
        ws->async_close(websocket::close_code::too_big, [this](beast::error_code) {
            if (callBegun) return pageEnded();
            decide(Outcome::NoCall, "web: a message past its bound");
            hangUp();
        });
    }

    // The engine's bytes to the page, as they come.
    void lineToPage() {
        line.async_read_some(asio::buffer(toPage), [this](beast::error_code e, std::size_t n) {
            if (e == asio::error::operation_aborted) return;
            if (e) {
                // The call is over: the page hears a normal close.
                arm(kHandshakeLimit);
                return ws->async_close(websocket::close_code::normal, [](beast::error_code) {});
            }
            ws->async_write(asio::buffer(toPage.data(), n), [this](beast::error_code e, std::size_t) {
                if (e) return pageEnded();
                lineToPage();
            });
        });
    }

    // The caller has gone (closed the page, or stopped answering), or the
    // line takes no more: the line's end hangs up, and its reader sees the
    // connection lost.
    void pageEnded() {
        beast::error_code ignored;
        line.shutdown(Local::socket::shutdown_both, ignored);
        line.close(ignored);
        hangUp();
    }

    // Shut both ways first: that ends a waiting receive under Wine too,
    // where closing the socket alone may not.
    void hangUp() {
        beast::error_code ignored;
        callerSocket().shutdown(Tcp::socket::shutdown_both, ignored);
        callerSocket().close(ignored);
    }
};

std::string pageFolder() { return door::programFolder() + WEB_FOLDER_FROM_PROGRAM; }

Front::Front(Settings settings) : session_(std::make_unique<Session>(std::move(settings))) {}

Front::~Front() {
    if (session_->thread.joinable()) session_->thread.join();
}

bool Front::begin(intptr_t socket, door::Terminal& terminal, uint16_t& engineEnd, std::string& note) {
    Session& s = *session_;
    s.terminal = &terminal;
    terminal.setType(kTerminalType);
    beast::error_code e;
    Tcp::socket caller(s.ioc);
    caller.assign(Tcp::v4(), static_cast<Tcp::socket::native_handle_type>(socket), e);
    if (e) {
        note = "web: cannot use the caller's socket (" + e.message() + ")";
        return false;
    }
    s.http.emplace(std::move(caller));
    s.readRequest();
    s.thread = std::thread([&s] { s.ioc.run(); });
    std::unique_lock<std::mutex> hold(s.m);
    s.decided.wait(hold, [&] { return s.outcome != Session::Outcome::Open; });
    note = s.note;
    if (s.outcome != Session::Outcome::Call) return false;
    engineEnd = static_cast<uint16_t>(s.pair.engine);
    return true;
}

void Front::finish() {
    Session& s = *session_;
    if (s.pair.engine >= 0) endSending(s.pair.engine);
    if (s.thread.joinable()) s.thread.join();
}

}  // namespace web
