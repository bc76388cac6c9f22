#include "programs/serialnode/node.h"

#include <cstdio>
#include <thread>

#include "host/host.h"
#include "programs/common/log.h"
#include "programs/door/relay.h"

namespace {

using Clock = TModemLine::Clock;
constexpr Clock::time_point kNever = Clock::time_point::max();
constexpr int kInitTries = 3;

enum class Reply { Ok, Failed, None };

// The next non-empty line from the modem before `deadline`; false at the
// deadline, when the port has closed or, if `stoppable`, on Stop.
bool readLine(TModemLine& line, std::string& text, Clock::time_point deadline, bool stoppable) {
    text.clear();
    for (;;) {
        const int b = line.RawByte(deadline, stoppable);
        if (b < 0) return false;
        if (b == '\r' || b == '\n') {
            if (text.empty()) continue;
            if (b == '\r') line.SkipLineFeed();
            return true;
        } else if (text.size() < 80) {
            text += static_cast<char>(b);
        }
    }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// OK, or a refusal, to a command; other lines (an echo, a late RING) are
// passed over.
Reply awaitOk(TModemLine& line, std::chrono::milliseconds wait) {
    const Clock::time_point deadline = Clock::now() + wait;
    std::string text;
    while (readLine(line, text, deadline, false)) {
        if (text == "OK") return Reply::Ok;
        if (text == "ERROR") return Reply::Failed;
    }
    return Reply::None;
}

std::vector<std::string> initLines(const NodeOptions& o) {
    const char* s0 = o.autoAnswer ? "S0=1" : "S0=0";
    if (o.init.empty()) return {"ATZ", std::string("ATE0 V1 ") + s0};
    std::vector<std::string> lines = o.init;
    lines.push_back(std::string("AT") + s0);
    return lines;
}

bool initModem(TModemLine& line, const NodeOptions& o, common::Log& log) {
    for (const std::string& command : initLines(o)) {
        Reply reply = Reply::None;
        for (int attempt = 1; attempt <= kInitTries && reply != Reply::Ok; ++attempt) {
            // A modem that is still busy with the command before (a reset)
            // may refuse the next at once: give it time between tries.
            if (attempt > 1) std::this_thread::sleep_for(o.retryPause);
            line.ClearInbound();
            line.Send((command + "\r").c_str());
            reply = awaitOk(line, o.okWait);
            if (reply != Reply::Ok)
                log.write("init: %s to \"%s\" (try %d of %d)", reply == Reply::Failed ? "ERROR" : "no answer",
                          command.c_str(), attempt, kInitTries);
        }
        if (reply == Reply::Failed) {
            // It answers, so it is on and at the port's speed: the command
            // itself is what it refuses.
            log.write("init failed: ERROR to \"%s\" in %d tries", command.c_str(), kInitTries);
            std::fprintf(stderr,
                         "serialnode: the modem on %s answers \"%s\" with ERROR (%d tries, %lld ms apart): it "
                         "does not take that command; see its manual, and --init\n",
                         o.port.c_str(), command.c_str(), kInitTries, static_cast<long long>(o.retryPause.count()));
            return false;
        }
        if (reply != Reply::Ok) {
            log.write("init failed: no OK to \"%s\" in %d tries of %lld ms", command.c_str(), kInitTries,
                      static_cast<long long>(o.okWait.count()));
            std::fprintf(stderr,
                         "serialnode: the modem on %s does not answer \"%s\" with OK (%d tries): is it on, "
                         "and set to %lu bit/s?\n",
                         o.port.c_str(), command.c_str(), kInitTries, static_cast<unsigned long>(o.speed));
            return false;
        }
    }
    log.write("init OK");
    return true;
}

// DTR low drops the call on a modem that follows DTR. One that still holds
// the call (it ignores DTR, or DTR cannot reach it: a pseudo-terminal) is
// called back to command mode with the escape, after the guard time that
// the low DTR has already given. ATH0 then hangs up, if the modem answers.
void hangUp(TModemLine& line, const NodeOptions& o, common::Log& log, bool online) {
    // Give the last output time to leave before the line drops.
    if (online) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    line.SetDTR(0);
    std::this_thread::sleep_for(o.dtrLow);
    line.SetDTR(1);
    if (online && (!line.ModemLines || line.TSerial::Carrier() == 1)) {
        line.ClearInbound();
        line.Send("+++");
        awaitOk(line, std::chrono::milliseconds(3000));
    }
    line.ClearInbound();
    line.Send("ATH0\r");
    if (awaitOk(line, o.okWait) == Reply::Ok)
        log.write("hang-up: DTR dropped, ATH0 OK");
    else
        log.write("hang-up: DTR dropped, no answer to ATH0");
}

const char* endText(TModemLine::End end) {
    switch (end) {
    case TModemLine::End::None:
        return "the caller left";
    case TModemLine::End::NoCarrier:
        return "NO CARRIER";
    case TModemLine::End::CarrierLost:
        return "carrier lost";
    case TModemLine::End::PortClosed:
        return "port closed";
    case TModemLine::End::Stopped:
        return "stopped";
    case TModemLine::End::Idle:
        return "idle";
    case TModemLine::End::Aborted:
        return "ended by the door's side";
    }
    return "";
}

void runEngine(TModemLine& line, const NodeOptions& o, uint32_t speed, bool modem) {
    line.BeginCall(modem);
    TConfig cfg;
    cfg.Line = o.line;
    const char* first = o.config.size() > 0 ? o.config[0].c_str() : nullptr;
    const char* second = o.config.size() > 1 ? o.config[1].c_str() : nullptr;
    if (cfg.Load(first, second) == 0) cfg.Default();
    TBbs bbs;
    bbs.Cfg = &cfg;
    bbs.Com = &line;
    bbs.Speed = speed;
    bbs.Run();
}

// The door's run over the call, through the relay tcphost's doors use: the
// line reads the caller's bytes as they come (the NO CARRIER filter still
// takes its result out), its writer sends the door's from the relay's
// other thread. A serial caller's terminal says nothing of itself: the
// door gets the relay's 80 by 24 and its fallback type.
void runDoor(TModemLine& line, const NodeOptions& o, bool modem, common::Log& log) {
    line.BeginCall(modem, TModemLine::Input::Bytes);
    TModemLine::Writer out(line);
    door::DoorSetup setup;
    setup.command = o.door;
    setup.pipes = o.pipes;
    setup.passedEnvironment = o.doorEnvironment;
    setup.call.line = o.line;
    setup.call.protocol = "serial";
    setup.log = [&log](const std::string& text) { log.write("door: %s", text.c_str()); };
    door::Exit exit;
    std::string reason;
    if (door::serveCaller(line, out, setup, exit, reason))
        log.write("%s", door::describe(exit).c_str());
    else
        log.write("cannot start the door %s: %s", o.door[0], reason.c_str());
}

// The call's run, the engine's or a door's; what ended it.
TModemLine::End runCall(TModemLine& line, const NodeOptions& o, uint32_t speed, bool modem, common::Log& log) {
    const Clock::time_point start = Clock::now();
    // Some modems raise carrier detect only just after their CONNECT.
    while (modem && line.ModemLines && line.TSerial::Carrier() != 1 && Clock::now() - start < std::chrono::seconds(2))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line.IdleLimit = o.idle;
    line.Utf8 = o.utf8;
    if (o.door != nullptr)
        runDoor(line, o, modem, log);
    else
        runEngine(line, o, speed, modem);
    const TModemLine::End end = line.Ended();
    line.EndCall();
    if (end == TModemLine::End::Idle) {
        char notice[80];
        std::snprintf(notice, sizeof notice, "\r\nNothing typed for %lld s: hanging up.\r\n",
                      static_cast<long long>(o.idle.count()));
        line.Send(notice);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    log.write("call ended after %lld s: %s", static_cast<long long>(seconds), endText(end));
    return end;
}

// The speed in a CONNECT text, or the port's own.
uint32_t connectSpeed(const std::string& text, uint32_t port) {
    const unsigned long speed = std::strtoul(text.c_str() + 7, nullptr, 10);
    return speed > 0 ? static_cast<uint32_t>(speed) : port;
}

int serveModem(TModemLine& line, const NodeOptions& o, common::Log& log) {
    for (;;) {
        if (!initModem(line, o, log)) return 1;
        std::string text;
        bool ringing = false;
        while (!ringing && readLine(line, text, kNever, true)) ringing = text == "RING";
        if (!ringing) {
            if (line.Stopping()) {
                hangUp(line, o, log, false);
                return 0;
            }
            log.write("the port's other side has closed");
            return 1;
        }
        log.write("RING");
        if (!o.autoAnswer) line.Send("ATA\r");

        const Clock::time_point deadline = Clock::now() + o.connectWait;
        bool connected = false, refused = false;
        while (!connected && !refused && readLine(line, text, deadline, true)) {
            connected = startsWith(text, "CONNECT");
            refused = text == "NO CARRIER" || text == "BUSY" || text == "NO ANSWER" || text == "ERROR" ||
                      text == "NO DIALTONE";
        }
        bool online = false;
        if (connected) {
            log.write("%s", text.c_str());
            const TModemLine::End end = runCall(line, o, connectSpeed(text, o.speed), true, log);
            if (end == TModemLine::End::PortClosed) return 1;
            // The modem still holds a call that ended on this side.
            online = end == TModemLine::End::None || end == TModemLine::End::Stopped || end == TModemLine::End::Idle ||
                     end == TModemLine::End::Aborted;
        } else {
            log.write("no CONNECT: %s", refused ? text.c_str() : line.Stopping() ? "stopped" : "time-out");
            online = !refused;
        }
        hangUp(line, o, log, online);
        if (o.once || line.Stopping()) return 0;
    }
}

int serveDirect(TModemLine& line, const NodeOptions& o, common::Log& log) {
    log.write("direct line: a call starts with its first byte");
    for (;;) {
        const int first = line.RawByte(kNever, true);
        if (first < 0) {
            if (line.Stopping()) return 0;
            log.write("the port's other side has closed");
            return 1;
        }
        log.write("call (first byte %d)", first);
        const TModemLine::End end = runCall(line, o, o.speed, false, log);
        if (o.once || end == TModemLine::End::Stopped) return 0;
        if (end == TModemLine::End::PortClosed) return 1;
        // Keys typed after the call do not start the next one.
        line.ClearInbound();
    }
}

}  // namespace

int serveCalls(TModemLine& line, const NodeOptions& options, common::Log& log) {
    return options.direct ? serveDirect(line, options, log) : serveModem(line, options, log);
}
