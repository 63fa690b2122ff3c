// Loopback peers for network tests: a scripted TCP server on 127.0.0.1 (or
// ::1) at an ephemeral port, run on a thread of the test.
//
//     loopback::Server server;
//     server.Serve(loopback::Script()
//                      .ReadUntil("\r\n\r\n")
//                      .Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok")
//                      .Close());
//     ... connect to 127.0.0.1:server.Port() and talk ...
//     EXPECT_TRUE(server.WaitDone());
//     EXPECT_EQ("GET / HTTP/1.0\r\n...", server.Received());
//
// Each accepted connection runs the next queued script, in order. Every
// byte the peer receives is recorded per connection, raw. A script that
// ends without Close or Reset closes in order (after reading what is
// already queued, so the client sees a FIN, not a reset). Every wait of a
// step is bounded, and destroying the server interrupts whatever runs.
#pragma once
#include "platform.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// What the peer does on one connection, step by step.
class Script {
public:
    // Sends the bytes (any values), all of them.
    Script& Send(const std::string& bytes);
    // Sends the bytes in pieces of pieceSize with a pause after each piece
    // but the last.
    Script& SendInPieces(const std::string& bytes, size_t pieceSize, int pauseMs);
    // Sends count bytes of the pattern repeated (for large bodies).
    Script& SendRepeated(const std::string& pattern, size_t count);
    Script& Delay(int milliseconds);
    // Reads until the bytes received since the step began contain the
    // terminator, the client closes, or the time-out runs out.
    Script& ReadUntil(const std::string& terminator, int timeoutMs = 5000);
    // Reads until count more bytes came, the client closes or time-out.
    Script& ReadCount(size_t count, int timeoutMs = 5000);
    // Reads (and records) until the client closes or the time-out.
    Script& ReadUntilClosed(int timeoutMs = 5000);
    // Orderly close: reads what is already queued, sends FIN, then waits up
    // to lingerMs for the client to close (recording what still comes)
    // before the socket goes.
    Script& Close(int lingerMs = 0);
    // Abortive close: the client gets a reset. A reset right after the
    // accept may reach the client while it still connects and fail the
    // connect; read something first to be sure the connection stands.
    Script& Reset();

    struct Step {
        enum Kind { kSend, kDelay, kReadUntil, kReadCount, kReadUntilClosed, kClose, kReset };
        Kind kind;
        std::string bytes;
        size_t count;
        int milliseconds;
    };
    const std::vector<Step>& Steps() const { return m_steps; }

private:
    std::vector<Step> m_steps;
};

class Server {
public:
    Server();
    explicit Server(const Script& script);
    // On the loopback address of the family: AF_INET (127.0.0.1) or
    // AF_INET6 (::1).
    explicit Server(int family);
    Server(int family, const Script& script);
    ~Server();

    unsigned short Port() const { return m_port; }
    // Queues a script for the next connection; the serving thread starts
    // with the first one.
    void Serve(const Script& script);
    // Raw bytes received so far on one connection (0-based, in the order
    // of acceptance); empty when there is no such connection.
    std::string Received(size_t connection = 0) const;
    // Connections accepted so far.
    size_t Accepted() const;
    // True when every queued script has run to its end within the time.
    bool WaitDone(int timeoutMs = 10000) const;

private:
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    void Run();
    void RunScript(SOCKET s, size_t index, const Script& script);
    // Waits up to milliseconds for the socket to be readable; false on
    // time-out or stop.
    bool WaitReadable(SOCKET s, int milliseconds) const;
    // One receive into the record; -1 on close or error, 0 when nothing
    // came within the time, else the byte count.
    int ReadSome(SOCKET s, size_t index, int milliseconds);
    void Drain(SOCKET s, size_t index);
    size_t ReceivedSize(size_t index) const;
    bool ReceivedContains(size_t index, const std::string& bytes, size_t from) const;
    void Pause(int milliseconds) const;
    bool Stopping() const;

    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Script> m_pending;
    std::vector<std::string> m_received;
    size_t m_queued = 0;
    size_t m_finished = 0;
    bool m_stop = false;
};

// The lines of a log file as written, without their CR LF and without the
// "[pid:tid][ms] " prefix where a line has one.
std::vector<std::string> LogTexts(const std::string& path);

// A port on 127.0.0.1 where nobody listens: connects to it are refused.
unsigned short ClosedPort();
// A plain blocking client socket connected to 127.0.0.1:port, or
// INVALID_SOCKET.
SOCKET ConnectTo(unsigned short port);

}  // namespace loopback
