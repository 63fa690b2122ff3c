/*
 * Runs a scripted TCP server on the loopback address for tests, plus helpers that read log files,
 * find a closed port and connect a client. A Script is built by chained calls that append steps. A
 * Server binds a system-chosen port and queues scripts through Serve. One worker thread, started
 * by the first Serve, accepts one connection per queued script in order, runs that script against
 * it and records the received bytes in a buffer per connection. One mutex guards the pending
 * scripts, the buffers, the queued and finished counts and the stop flag, and the condition
 * variable wakes both the worker and WaitDone. Every wait is cut into 20 ms slices, so a stop set
 * by the destructor is noticed soon.
 */
#include "loopback.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace loopback {

namespace {
// Slice of every wait, so that a stopping server is noticed soon.
const int kSliceMs = 20;

// The result is not checked, so a failed start shows up at the next socket call. Each call raises
// the start count, which ~Server and ClosedPort release again.
void StartSockets()
{
    WSADATA data;
    WSAStartup(MAKEWORD(1, 1), &data);
}

sockaddr_in LoopbackAddress(unsigned short port)
{
    sockaddr_in address;
    memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

unsigned short LocalPort(SOCKET s)
{
    // The address only serves as a buffer for getsockname. A return of 0 means the port could not
    // be read.
    sockaddr_in address = LoopbackAddress(0);
    socklen_t length = sizeof(address);
    if (getsockname(s, (sockaddr*)&address, &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// Unsigned subtraction gives the right span even if the tick count wrapped in between.
DWORD Since(DWORD start)
{
    return GetTickCount() - start;
}
}  // namespace

Script& Script::Send(const std::string& bytes)
{
    m_steps.push_back({Step::kSend, bytes, 0, 0});
    return *this;
}

// For example, "abcde" with piece size 2 gives Send "ab", Delay, Send "cd", Delay, Send "e", with
// no delay before the first piece. A piece size of 0 is raised to 1, because otherwise at would
// never advance. An empty string adds no steps.
Script& Script::SendInPieces(const std::string& bytes, size_t pieceSize, int pauseMs)
{
    if (pieceSize == 0) pieceSize = 1;
    for (size_t at = 0; at < bytes.size(); at += pieceSize) {
        if (at > 0) Delay(pauseMs);
        Send(bytes.substr(at, pieceSize));
    }
    return *this;
}

// For example, pattern "ab" with count 5 gives "ababa", the last copy cut to fit. An empty pattern
// skips the loop and queues an empty send.
Script& Script::SendRepeated(const std::string& pattern, size_t count)
{
    std::string bytes;
    bytes.reserve(count);
    while (!pattern.empty() && bytes.size() < count)
        bytes.append(pattern, 0, std::min(pattern.size(), count - bytes.size()));
    return Send(bytes);
}

Script& Script::Delay(int milliseconds)
{
    m_steps.push_back({Step::kDelay, std::string(), 0, milliseconds});
    return *this;
}

// The milliseconds field is a time-out for read steps and the linger time for Close, and it goes
// unused by Send and Reset.
Script& Script::ReadUntil(const std::string& terminator, int timeoutMs)
{
    m_steps.push_back({Step::kReadUntil, terminator, 0, timeoutMs});
    return *this;
}

Script& Script::ReadCount(size_t count, int timeoutMs)
{
    m_steps.push_back({Step::kReadCount, std::string(), count, timeoutMs});
    return *this;
}

Script& Script::ReadUntilClosed(int timeoutMs)
{
    m_steps.push_back({Step::kReadUntilClosed, std::string(), 0, timeoutMs});
    return *this;
}

Script& Script::Close(int lingerMs)
{
    m_steps.push_back({Step::kClose, std::string(), 0, lingerMs});
    return *this;
}

Script& Script::Reset()
{
    m_steps.push_back({Step::kReset, std::string(), 0, 0});
    return *this;
}

Server::Server() : Server(AF_INET)
{
}

// On any failure m_listener is left as INVALID_SOCKET and m_port keeps its default; Run then
// returns without accepting. Any family other than AF_INET6 gets the IPv4 loopback address.
Server::Server(int family)
{
    StartSockets();
    m_listener = socket(family, SOCK_STREAM, 0);
    if (m_listener == INVALID_SOCKET) return;
    sockaddr_storage address;
    memset(&address, 0, sizeof(address));
    int length = (int)sizeof(sockaddr_in);
    if (family == AF_INET6) {
        sockaddr_in6* a6 = (sockaddr_in6*)&address;
        a6->sin6_family = AF_INET6;
        a6->sin6_addr = in6addr_loopback;
        length = (int)sizeof(sockaddr_in6);
    } else {
        *(sockaddr_in*)&address = LoopbackAddress(0);
    }
    // A backlog of 8 lets several clients finish connecting before the worker accepts them one
    // script at a time.
    if (bind(m_listener, (sockaddr*)&address, length) != 0 || listen(m_listener, 8) != 0) {
        closesocket(m_listener);
        m_listener = INVALID_SOCKET;
        return;
    }
    // The port sits at the same place in both address forms.
    socklen_t size = sizeof(address);
    // The system chose the port at bind, so it is read back here for the tests to connect to.
    if (getsockname(m_listener, (sockaddr*)&address, &size) == 0)
        m_port = ntohs(family == AF_INET6 ? ((sockaddr_in6*)&address)->sin6_port
                                          : ((sockaddr_in*)&address)->sin_port);
}

Server::Server(int family, const Script& script) : Server(family)
{
    Serve(script);
}

Server::Server(const Script& script) : Server()
{
    Serve(script);
}

// The flag is set under the mutex before the notify, so the worker cannot miss it between checking
// its condition and waiting. The thread is joined before the listener closes, so the worker never
// uses a closed listener.
Server::~Server()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) m_thread.join();
    if (m_listener != INVALID_SOCKET) closesocket(m_listener);
    WSACleanup();
}

// The count rises under the same lock as the push, so WaitDone covers the script at once. Only the
// first call starts the thread; later calls feed the same worker.
void Server::Serve(const Script& script)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(script);
        ++m_queued;
    }
    m_changed.notify_all();
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
}

// An index with no connection yet gives an empty string. ReceivedSize and ReceivedContains instead
// index directly and need an index that exists.
std::string Server::Received(size_t connection) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return connection < m_received.size() ? m_received[connection] : std::string();
}

size_t Server::ReceivedSize(size_t index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received[index].size();
}

bool Server::ReceivedContains(size_t index, const std::string& bytes, size_t from) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received[index].find(bytes, from) != std::string::npos;
}

// One buffer is appended per accepted connection, so the buffer count is the number of connections
// taken.
size_t Server::Accepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.size();
}

// Returns false on time-out. For example, after two Serve calls it becomes true only once Run has
// finished both scripts.
bool Server::WaitDone(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_finished == m_queued; });
}

bool Server::Stopping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
}

// Sleeps in slices of up to 20 ms, so 50 ms becomes 20, 20 and 10, and it returns early once a
// stop is set.
void Server::Pause(int milliseconds) const
{
    DWORD start = GetTickCount();
    while (!Stopping()) {
        DWORD spent = Since(start);
        if ((int)spent >= milliseconds) return;
        int left = milliseconds - (int)spent;
        Sleep(left < kSliceMs ? left : kSliceMs);
    }
}

// Returns true as soon as the socket is readable. Returns false on a stop, on a wait error, or
// after one last check with a zero slice once the time is used up. A time of 0 checks once without
// waiting.
bool Server::WaitReadable(SOCKET s, int milliseconds) const
{
    DWORD start = GetTickCount();
    for (;;) {
        if (Stopping()) return false;
        int left = milliseconds - (int)Since(start);
        if (left < 0) left = 0;
        int slice = left < kSliceMs ? left : kSliceMs;
        // Any socket number: tests run with sockets numbered above 1023.
        int rc = SockWait(s, 0, slice);
        if (rc > 0) return true;
        if (rc < 0 || left == 0) return false;
    }
}

// Returns 0 when nothing arrived in time or a stop was set, -1 when the peer closed or the receive
// failed, and otherwise the count appended. The buffer is static and per thread to keep 64 KiB off
// the stack. The lock is held only for the append, not during the receive.
int Server::ReadSome(SOCKET s, size_t index, int milliseconds)
{
    if (!WaitReadable(s, milliseconds)) return 0;
    static thread_local char buffer[65536];
    int n = SockRecv(s, buffer, sizeof(buffer), 0);
    if (n <= 0) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received[index].append(buffer, (size_t)n);
    return n;
}

// Takes only what is already queued: each read waits 0 ms, and the loop ends at the first 0 or -1.
void Server::Drain(SOCKET s, size_t index)
{
    while (ReadSome(s, index, 0) > 0) {
    }
}

// A script stays at the front of the queue until its client is accepted. It is then popped in the
// same locked block that adds its buffer, so the index names that script's connection.
void Server::Run()
{
    for (;;) {
        Script script;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_pending.empty(); });
            if (m_stop) return;
            script = m_pending.front();
        }
        SOCKET client = INVALID_SOCKET;
        while (client == INVALID_SOCKET) {
            if (m_listener == INVALID_SOCKET || Stopping()) return;
            // Accepting waits in 1-second rounds, each cut into slices, so a stop is noticed while
            // no client has connected.
            if (WaitReadable(m_listener, 1000)) client = accept(m_listener, nullptr, nullptr);
        }
        // Send steps rely on these one-second time-outs to come back and check for a stop.
        SockSetTimeouts(client, 1);
        size_t index;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pending.pop_front();
            m_received.emplace_back();
            index = m_received.size() - 1;
        }
        RunScript(client, index, script);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_finished;
        }
        m_changed.notify_all();
    }
}

// peerClosed carries across steps: once the client has closed, later read steps end at once and
// the final drain is skipped.
void Server::RunScript(SOCKET s, size_t index, const Script& script)
{
    bool peerClosed = false;
    for (const Script::Step& step : script.Steps()) {
        if (Stopping()) break;
        switch (step.kind) {
        case Script::Step::kSend: {
            // A client that does not read leaves the send waiting: the
            // socket's one-second time-out lets a stop be noticed.
            size_t sent = 0;
            while (sent < step.bytes.size() && !Stopping()) {
                int n = SockSend(s, step.bytes.data() + sent, (int)(step.bytes.size() - sent), 0);
                if (n > 0) {
                    sent += (size_t)n;
                } else if (n == SOCKET_ERROR && WSAGetLastError() != WSAETIMEDOUT) {
                    break;
                }
            }
            break;
        }
        case Script::Step::kDelay:
            Pause(step.milliseconds);
            break;
        case Script::Step::kReadUntil: {
            // The search starts at the size before this step, so a terminator received during
            // earlier steps does not satisfy it.
            size_t from = ReceivedSize(index);
            DWORD start = GetTickCount();
            while (!peerClosed && !ReceivedContains(index, step.bytes, from)) {
                int left = step.milliseconds - (int)Since(start);
                if (left <= 0 || Stopping()) break;
                peerClosed = ReadSome(s, index, left) < 0;
            }
            break;
        }
        case Script::Step::kReadCount: {
            // The count is relative to what has already been received; for example, 10 bytes held
            // plus count 5 waits until 15.
            size_t until = ReceivedSize(index) + step.count;
            DWORD start = GetTickCount();
            while (!peerClosed && ReceivedSize(index) < until) {
                int left = step.milliseconds - (int)Since(start);
                if (left <= 0 || Stopping()) break;
                peerClosed = ReadSome(s, index, left) < 0;
            }
            break;
        }
        case Script::Step::kReadUntilClosed: {
            DWORD start = GetTickCount();
            while (!peerClosed) {
                int left = step.milliseconds - (int)Since(start);
                if (left <= 0 || Stopping()) break;
                peerClosed = ReadSome(s, index, left) < 0;
            }
            break;
        }
        case Script::Step::kClose: {
            // Queued data is read first, because closing a TCP socket with unread received data
            // makes the stack send a reset instead of an orderly close. After the send side is
            // shut down, the client has up to the linger time to close, and whatever it sends
            // meanwhile is still recorded.
            if (!peerClosed) Drain(s, index);
            shutdown(s, SD_SEND);
            DWORD start = GetTickCount();
            while (!peerClosed) {
                int left = step.milliseconds - (int)Since(start);
                if (left <= 0 || Stopping()) break;
                peerClosed = ReadSome(s, index, left) < 0;
            }
            closesocket(s);
            return;
        }
        case Script::Step::kReset: {
            // A zero linger time makes the close abortive, so the client sees a reset rather than
            // an end of data.
            linger value;
            value.l_onoff = 1;
            value.l_linger = 0;
            setsockopt(s, SOL_SOCKET, SO_LINGER, (const char*)&value, sizeof(value));
            closesocket(s);
            return;
        }
        }
    }
    // A script that runs out of steps ends the same orderly way as Close, but without waiting for
    // the client to close.
    if (!peerClosed) Drain(s, index);
    shutdown(s, SD_SEND);
    closesocket(s);
}

// A file that cannot be opened gives no lines. A trailing CRLF adds no empty last line, because
// start then equals the size, and a last line without a CRLF is still kept.
std::vector<std::string> LogTexts(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::string all = content.str();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        size_t length = end == std::string::npos ? std::string::npos : end - start;
        std::string line = all.substr(start, length);
        // "[%4d:%5d][%5d] text"
        if (line.size() > 2 && line[0] == '[') {
            size_t second = line.find("][");
            // For example, "[  12:  345][  678] started" becomes "started". A line that starts
            // with '[' but lacks the "][" or the "] " after it is kept whole.
            size_t close = second == std::string::npos ? second : line.find("] ", second + 2);
            if (close != std::string::npos) line = line.substr(close + 2);
        }
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return lines;
}

// The bound socket is closed before anything listens on it, so connecting to this port is expected
// to be refused. Returns 0 if the bind fails.
unsigned short ClosedPort()
{
    StartSockets();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = LoopbackAddress(0);
    unsigned short port = 0;
    if (bind(s, (sockaddr*)&address, sizeof(address)) == 0) port = LocalPort(s);
    closesocket(s);
    WSACleanup();
    return port;
}

SOCKET ConnectTo(unsigned short port)
{
    StartSockets();
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return s;
    sockaddr_in address = LoopbackAddress(port);
    // The connect is bounded to five seconds; on failure the socket is closed here. A returned
    // socket belongs to the caller.
    if (SockConnect(s, (sockaddr*)&address, sizeof(address), 5) != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace loopback
