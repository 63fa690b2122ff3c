/*
 * Checks the Windows-style base calls the platform layer provides: interlocked counters, tick
 * counts and sleeps, the module path, process and thread ids, string helpers, events, file access,
 * and socket startup and error numbers. Each test calls them directly and compares the results
 * with what Windows returns. The socket tests pair every WSAStartup with a WSACleanup.
 */
#include "platform.h"

#include <gtest/gtest.h>

#include <thread>

TEST(PlatformBase, InterlockedCountsReturnNewValue)
{
    volatile LONG n = 0;
    EXPECT_EQ(1, InterlockedIncrement(&n));
    EXPECT_EQ(2, InterlockedIncrement(&n));
    EXPECT_EQ(1, InterlockedDecrement(&n));
    EXPECT_EQ(0, InterlockedDecrement(&n));
    // Decrementing below zero gives -1. The counter is signed, and each call returns the value
    // after the change.
    EXPECT_EQ(-1, InterlockedDecrement(&n));
}

TEST(PlatformBase, InterlockedCountsAreAtomicAcrossThreads)
{
    volatile LONG n = 0;
    // Each pass adds one in net, so two threads of 100000 passes end at 200000. A lost update in
    // either thread would show as a smaller count.
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            InterlockedIncrement(&n);
            InterlockedDecrement(&n);
            InterlockedIncrement(&n);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(200000, n);
}

TEST(PlatformBase, TicksAdvanceWithSleep)
{
    DWORD t0 = GetTickCount();
    Sleep(50);
    // Unsigned subtraction still gives the right elapsed time if the tick count wraps between the
    // two reads.
    DWORD elapsed = GetTickCount() - t0;
    // The bounds leave slack: 20 ms below the 50 ms sleep for coarse tick resolution, and up to 2
    // s for a loaded machine.
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 2000u);
}

TEST(PlatformBase, ModulePathNamesThisTestProgram)
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof(path));
    ASSERT_GT(n, 0u);
    // The returned length excludes the terminating zero, so it matches strlen.
    EXPECT_EQ(n, (DWORD)strlen(path));
    EXPECT_NE(nullptr, strstr(path, "test_platform_base"));
}

TEST(PlatformBase, IdsAndLengths)
{
    EXPECT_NE(0u, GetCurrentProcessId());
    DWORD main = GetCurrentThreadId();
    DWORD other = 0;
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(main, other);
    // A null pointer counts as an empty string rather than failing.
    EXPECT_EQ(0, lstrlenA(nullptr));
    EXPECT_EQ(3, lstrlenA("abc"));
    EXPECT_EQ(0, _stricmp("Content-Length", "content-length"));
    // Only the first 7 characters are compared, so the longer first string still matches.
    EXPECT_EQ(0, _strnicmp("Content-Length", "CONTENT", 7));
    EXPECT_FALSE(IsDebuggerPresent());
}

TEST(PlatformBase, EventsWaitSignalAndTimeOut)
{
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, stop);
    DWORD t0 = GetTickCount();
    // Nothing has set the event, so the wait times out. The 90 ms bound allows for tick
    // granularity against the 100 ms timeout.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(1, &stop, FALSE, 100));
    EXPECT_GE(GetTickCount() - t0, 90u);

    std::thread setter([&] {
        Sleep(50);
        SetEvent(stop);
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(1, &stop, FALSE, 5000));
    setter.join();
    // Manual reset: stays signalled until reset.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(stop, 0));
    ResetEvent(stop);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(stop, 0));
    CloseHandle(stop);

    // The event is auto-reset and created signalled: the first wait consumes the signal, and the
    // second times out.
    HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(autoEvent, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoEvent, 0));
    CloseHandle(autoEvent);
}

TEST(PlatformBase, FileAccess)
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof(path));
    EXPECT_EQ(0, _access(path, 0));
    EXPECT_EQ(-1, _access("no-such-file-anywhere.xyz", 0));
}

TEST(PlatformSock, StartupGrantsVersionOneOne)
{
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));
    // MAKEWORD(1, 1) puts 1 in both the low (major) and high (minor) byte, which reads as 0x0101.
    EXPECT_EQ(0x0101, data.wVersion);
    WSACleanup();
}

TEST(PlatformSock, RefusedConnectReportsWinSockNumber)
{
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(1, 1), &data));
    // Bind a port, close it again: nobody listens there now.
    SOCKET probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, probe);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname reads back which one it chose.
    addr.sin_port = 0;
    ASSERT_EQ(0, bind(probe, (sockaddr*)&addr, sizeof(addr)));
    socklen_t len = sizeof(addr);
    ASSERT_EQ(0, getsockname(probe, (sockaddr*)&addr, &len));
    closesocket(probe);

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(INVALID_SOCKET, s);
    EXPECT_EQ(SOCKET_ERROR, connect(s, (sockaddr*)&addr, sizeof(addr)));
    // 10061 is the WinSock number for a refused connection. It is reported here in place of the
    // native errno value.
    EXPECT_EQ(10061, WSAGetLastError());
    closesocket(s);
    WSACleanup();
}
