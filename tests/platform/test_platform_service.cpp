// Service control manager, event log, security descriptors and system
// message texts. Where the platform emulates them (systemd units, syslog)
// the tests work in a unit folder below the build tree and never touch the
// system's; where they are the operating system's, only harmless calls run.
#include "platform.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
// Returns the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses the error_code overload, so a failed check returns false instead of throwing.
bool Exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Truncates the file, so each write replaces the whole content; the state and log files rely on
// this.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Builds the unit text the manager is expected to write. The three values go in unchanged, so
// callers pass them already escaped.
std::string UnitText(const std::string& description, const std::string& execStart, const std::string& workDir)
{
    return "[Unit]\nDescription=" + description + "\nWants=network-online.target\nAfter=network-online.target\n" +
           "\n[Service]\nType=notify\nExecStart=" + execStart + "\nWorkingDirectory=" + workDir + "\n" +
           "\n[Install]\nWantedBy=multi-user.target\n";
}

// The service manager working on a unit folder of the test's own, with no
// systemd to ask (unless a test names a control program).
class ServiceManager : public ::testing::Test {
protected:
    // Points the manager at a fresh folder named after the current test and clears the control
    // program. No systemctl is called and no system unit is touched.
    void SetUp() override
    {
        if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "the operating system's own service control manager";
        dir_ = testpaths::ScratchDir(std::string("svc_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        PlatformSetServiceUnitDir(dir_.c_str());
        // With a null control command there is no systemd to ask, and status and control answer
        // from the unit files alone.
        PlatformSetServiceControlCommand(nullptr);
        scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(nullptr, scm_) << GetLastError();
    }

    // Both settings are reset, so later tests, including those outside this fixture, do not
    // inherit this test's folder or control program.
    void TearDown() override
    {
        if (scm_ != nullptr) CloseServiceHandle(scm_);
        PlatformSetServiceUnitDir(nullptr);
        PlatformSetServiceControlCommand(nullptr);
    }

    // Creates a demand-start, own-process service. The dependency argument is an empty list ending
    // in two zero bytes.
    SC_HANDLE Create(const char* name, const char* display, const char* binaryPath)
    {
        return CreateServiceA(scm_, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                              SERVICE_ERROR_NORMAL, binaryPath, nullptr, nullptr, "\0", nullptr, nullptr);
    }

    std::string UnitPath(const std::string& name) const { return dir_ + "/" + name + ".service"; }

    std::string dir_;
    SC_HANDLE scm_ = nullptr;
};

TEST_F(ServiceManager, CreateWritesTheUnitFile)
{
    // WorkingDirectory is the folder of the binary path, here /opt/velmo.
    SC_HANDLE s = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, s) << GetLastError();
    EXPECT_EQ("[Unit]\n"
              "Description=Dynamic DNS Service\n"
              "Wants=network-online.target\n"
              "After=network-online.target\n"
              "\n"
              "[Service]\n"
              "Type=notify\n"
              "ExecStart=/opt/velmo/velmo\n"
              "WorkingDirectory=/opt/velmo\n"
              "\n"
              "[Install]\n"
              "WantedBy=multi-user.target\n",
              ReadFile(UnitPath("VelmoService")));
    EXPECT_TRUE(CloseServiceHandle(s));
}

TEST_F(ServiceManager, ExecStartQuotesWhatSystemdWouldSplitOrExpand)
{
    // Each case gives a binary path, the expected ExecStart and the expected WorkingDirectory.
    struct Case {
        const char* binaryPath;
        const char* execStart;
        const char* workDir;
    } cases[] = {
        {"/opt/my app/velmo", "\"/opt/my app/velmo\"", "/opt/my app"},
        {"/opt/100%/velmo", "/opt/100%%/velmo", "/opt/100%%"},
        {"/srv/$HOME/velmo", "\"/srv/$HOME/velmo\"", "/srv/$HOME"},
        {"/srv/a;b/velmo", "\"/srv/a;b/velmo\"", "/srv/a;b"},
        {"/velmo", "/velmo", "/"},
        {"/opt/\xc3\xbc x/velmo", "\"/opt/\xc3\xbc x/velmo\"", "/opt/\xc3\xbc x"},
        {"\"/opt/my app/velmo\" -debug \"a b\" 5$ %i it's a\\b x\"", "\"/opt/my app/velmo\" -debug \"a b\" \"5$$\" %%i \"it's\" \"a\\\\b\" \"x\\\"\"",
         "/opt/my app"},
        {"\"/opt/velmo/velmo\"", "/opt/velmo/velmo", "/opt/velmo"},
    };
    // Paths with a space, $, ; or non-ASCII bytes are quoted, and each % is doubled, e.g.
    // /opt/100%/velmo becomes /opt/100%%/velmo. In a quoted command line, $ becomes $$ inside
    // quotes, a backslash or inner quote is escaped, and a single quote forces its word into
    // quotes. A binary path quoted without need is written bare.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binaryPath);
        SC_HANDLE s = Create("QuoteTest", "Quote test 100%", c.binaryPath);
        ASSERT_NE(nullptr, s) << GetLastError();
        // The display name goes through the same % doubling: 'Quote test 100%' is written as
        // 'Quote test 100%%'.
        EXPECT_EQ(UnitText("Quote test 100%%", c.execStart, c.workDir), ReadFile(UnitPath("QuoteTest")));
        // Deleting removes the unit file, so the next case can create the same name again.
        EXPECT_TRUE(DeleteService(s));
        CloseServiceHandle(s);
    }
}

TEST_F(ServiceManager, DependenciesAndDefaultDisplayName)
{
    // A null display name makes the description the service name. Each entry of the dependency
    // list adds a Requires and an After line for name.service, after the fixed
    // network-online.target lines.
    SC_HANDLE s = CreateServiceA(scm_, "VelmoService", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/opt/velmo/velmo", nullptr, nullptr,
                                 "network-online\0nss-lookup\0", nullptr, nullptr);
    ASSERT_NE(nullptr, s) << GetLastError();
    EXPECT_EQ("[Unit]\nDescription=VelmoService\n"
              "Wants=network-online.target\nAfter=network-online.target\n"
              "Requires=network-online.service\nAfter=network-online.service\n"
              "Requires=nss-lookup.service\nAfter=nss-lookup.service\n"
              "\n[Service]\nType=notify\nExecStart=/opt/velmo/velmo\nWorkingDirectory=/opt/velmo\n"
              "\n[Install]\nWantedBy=multi-user.target\n",
              ReadFile(UnitPath("VelmoService")));
    CloseServiceHandle(s);
}

TEST_F(ServiceManager, CreateRefusesWhatNoUnitCanHold)
{
    struct Case {
        const char* name;
        const char* display;
        const char* binaryPath;
        DWORD error;
    } cases[] = {
        {"VelmoService", "Dynamic DNS Service", "velmo", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", nullptr, ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "/opt/velmo\n/velmo", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "C:\\velmo\\velmo.exe", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "/opt/it's/velmo", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "/opt/\"x\"/velmo", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "/opt/velmo/", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "\"/opt/velmo/velmo", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic DNS Service", "\"/opt/velmo/velmo\"x", ERROR_INVALID_PARAMETER},
        {"VelmoService", "Dynamic\nDNS", "/opt/velmo/velmo", ERROR_INVALID_NAME},
        {"", "Dynamic DNS Service", "/opt/velmo/velmo", ERROR_INVALID_NAME},
        {"Velmo/Service", "Dynamic DNS Service", "/opt/velmo/velmo", ERROR_INVALID_NAME},
        {"Velmo Service", "Dynamic DNS Service", "/opt/velmo/velmo", ERROR_INVALID_NAME},
        {"Velmo\\Service", "Dynamic DNS Service", "/opt/velmo/velmo", ERROR_INVALID_NAME},
    };
    // These paths give ERROR_INVALID_PARAMETER: relative, empty, null or drive-letter paths, and
    // paths with a newline, a single quote, an inner double quote, a trailing slash or unbalanced
    // quoting. These names give ERROR_INVALID_NAME: empty names, names holding a slash, blank or
    // backslash, and a display name with a newline.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binaryPath != nullptr ? c.binaryPath : "(null)");
        // Cleared before each call, so the check sees only this call's error.
        SetLastError(0);
        EXPECT_EQ(nullptr, Create(c.name, c.display, c.binaryPath));
        EXPECT_EQ(c.error, GetLastError());
    }
    // No refused case may leave a unit file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));

    // Only own-process services started by hand.
    EXPECT_EQ(nullptr, CreateServiceA(scm_, "VelmoService", "D", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, "/opt/velmo/velmo", nullptr,
                                      nullptr, nullptr, nullptr, nullptr));
    // Auto-start is refused with ERROR_INVALID_PARAMETER, and naming an account and password is
    // refused with ERROR_INVALID_SERVICE_ACCOUNT.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(nullptr, CreateServiceA(scm_, "VelmoService", "D", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/opt/velmo/velmo", nullptr,
                                      nullptr, nullptr, "someone", "secret"));
    EXPECT_EQ(ERROR_INVALID_SERVICE_ACCOUNT, GetLastError());
    // Neither refused creation wrote a file.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(ServiceManager, SecondCreateFindsTheServiceExists)
{
    SC_HANDLE s = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, s);
    CloseServiceHandle(s);
    std::string before = ReadFile(UnitPath("VelmoService"));
    // Names compare without case, so the lower-case duplicate also counts as existing, and no
    // second unit file appears.
    for (const char* name : {"VelmoService", "velmoservice"}) {
        SetLastError(0);
        EXPECT_EQ(nullptr, Create(name, "Other", "/usr/bin/other"));
        EXPECT_EQ(ERROR_SERVICE_EXISTS, GetLastError());
    }
    EXPECT_EQ(before, ReadFile(UnitPath("VelmoService")));
    EXPECT_FALSE(Exists(UnitPath("velmoservice")));
}

TEST_F(ServiceManager, OpenQueryStopAndDeleteWithoutSystemd)
{
    SetLastError(0);
    // The folder is still empty, so opening fails with ERROR_SERVICE_DOES_NOT_EXIST.
    EXPECT_EQ(nullptr, OpenServiceA(scm_, "VelmoService", SERVICE_ALL_ACCESS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());

    SC_HANDLE created = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, created);
    CloseServiceHandle(created);

    // A differently cased name opens the same service.
    SC_HANDLE s = OpenServiceA(scm_, "velmoSERVICE", SERVICE_ALL_ACCESS);
    ASSERT_NE(nullptr, s) << GetLastError();
    SERVICE_STATUS st;
    // Filled with 0xAB, so any field the call leaves unwritten would show as a mismatch.
    memset(&st, 0xAB, sizeof(st));
    ASSERT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_EQ(SERVICE_STOPPED, st.dwCurrentState);
    EXPECT_EQ(SERVICE_WIN32_OWN_PROCESS, st.dwServiceType);
    // With no control program the status reads stopped, with no controls accepted and no exit
    // code.
    EXPECT_EQ(0u, st.dwControlsAccepted);
    EXPECT_EQ(0u, st.dwWin32ExitCode);

    // Nothing runs services here: a stop finds the service not started.
    memset(&st, 0xAB, sizeof(st));
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, GetLastError());
    EXPECT_EQ(SERVICE_STOPPED, st.dwCurrentState);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_PAUSE, &st));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, GetLastError());
    // A control code outside the known set is a parameter error rather than a not-active error.
    EXPECT_FALSE(ControlService(s, 99, &st));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());

    // Delete removes the unit file at once. A second delete on the same handle reports the service
    // as marked for deletion, and the handle still closes.
    EXPECT_TRUE(DeleteService(s));
    EXPECT_FALSE(Exists(UnitPath("VelmoService")));
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(ERROR_SERVICE_MARKED_FOR_DELETE, GetLastError());
    EXPECT_TRUE(CloseServiceHandle(s));

    EXPECT_EQ(nullptr, OpenServiceA(scm_, "VelmoService", SERVICE_ALL_ACCESS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
}

TEST_F(ServiceManager, HandlesAndAccessRights)
{
    SC_HANDLE created = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, created);
    CloseServiceHandle(created);

    // A service handle opened for status only may not stop or delete.
    SC_HANDLE s = OpenServiceA(scm_, "VelmoService", SERVICE_QUERY_STATUS);
    ASSERT_NE(nullptr, s);
    SERVICE_STATUS st;
    // Status only is granted. Stop and delete fail with ERROR_ACCESS_DENIED and leave the unit
    // file in place.
    EXPECT_TRUE(QueryServiceStatus(s, &st));
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_FALSE(DeleteService(s));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_TRUE(Exists(UnitPath("VelmoService")));

    // A manager handle is no service handle, and closed handles are gone.
    EXPECT_FALSE(QueryServiceStatus(scm_, &st));
    // The manager handle is rejected as an invalid handle for a service query.
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_TRUE(CloseServiceHandle(s));
    // The second close fails, because the closed handle is no longer known.
    EXPECT_FALSE(CloseServiceHandle(s));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(QueryServiceStatus(s, &st));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

    // Connecting only does not allow creating.
    SC_HANDLE connect = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_CONNECT);
    ASSERT_NE(nullptr, connect);
    // A manager opened with SC_MANAGER_CONNECT alone cannot create services.
    EXPECT_EQ(nullptr, CreateServiceA(connect, "Other", "Other", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                      SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/usr/bin/other", nullptr,
                                      nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    CloseServiceHandle(connect);

    // A remote machine gives ERROR_CALL_NOT_IMPLEMENTED, and a database name other than the active
    // one gives ERROR_DATABASE_DOES_NOT_EXIST.
    EXPECT_EQ(nullptr, OpenSCManagerA("otherhost", nullptr, SC_MANAGER_CONNECT));
    EXPECT_EQ(ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
    EXPECT_EQ(nullptr, OpenSCManagerA(nullptr, "ServicesFailed", SC_MANAGER_CONNECT));
    EXPECT_EQ(ERROR_DATABASE_DOES_NOT_EXIST, GetLastError());
}

TEST_F(ServiceManager, MissingUnitFolder)
{
    std::string missing = dir_ + "/no/such/folder";
    PlatformSetServiceUnitDir(missing.c_str());
    // Full access to a missing unit folder fails with ERROR_PATH_NOT_FOUND. A connect-only manager
    // still opens, but finds no service.
    EXPECT_EQ(nullptr, OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    SC_HANDLE connect = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(nullptr, connect);
    // Nothing can be found in a missing folder, so the open reports no such service.
    EXPECT_EQ(nullptr, OpenServiceA(connect, "VelmoService", SERVICE_QUERY_STATUS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
    CloseServiceHandle(connect);
}

// Where systemd runs, states come from "systemctl is-active" and stops and
// reloads go through systemctl: here a stand-in script that logs its
// arguments and answers from a state file.
class ServiceManagerWithSystemd : public ServiceManager {
protected:
    // Writes a shell script that appends its arguments to calls.log and prints the state file for
    // is-active. For stop, it exits 1 if state.stopfails exists and otherwise writes deactivating
    // into the state file. The manager is then opened again with the script as its control
    // command.
    void SetUp() override
    {
        ServiceManager::SetUp();
        // The base setup may have skipped or failed, and going on would use an unset scm_.
        if (IsSkipped() || HasFatalFailure()) return;
        std::string bin = testpaths::ScratchDir(std::string("svcbin_") +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        log_ = bin + "/calls.log";
        state_ = bin + "/state";
        script_ = bin + "/systemctl";
        WriteFile(script_, "#!/bin/sh\n"
                           "echo \"$*\" >> '" + log_ + "'\n"
                           "case \"$*\" in\n"
                           "*is-active*) cat '" + state_ + "'; exit 0 ;;\n"
                           "*' stop '*) [ -f '" + state_ + ".stopfails' ] && exit 1\n"
                           "            echo deactivating > '" + state_ + "' ;;\n"
                           "esac\n"
                           "exit 0\n");
        // owner_all lets the test's own user run the script.
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
        // Each test starts with the service inactive.
        SetState("inactive");
        PlatformSetServiceControlCommand(script_.c_str());
        CloseServiceHandle(scm_);
        // Opened again after the control command is set, so the handle is made with the script in
        // place.
        scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(nullptr, scm_);
    }

    // The state file holds a single line, which the script prints for is-active.
    void SetState(const std::string& state) { WriteFile(state_, state + "\n"); }
    // Returns the calls logged so far and empties the log, so each check sees only the calls since
    // the previous one.
    std::string TakeLog()
    {
        std::string text = ReadFile(log_);
        WriteFile(log_, "");
        return text;
    }

    std::string log_, state_, script_;
};

TEST_F(ServiceManagerWithSystemd, CreateAndDeleteReloadSystemd)
{
    SC_HANDLE s = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, s);
    // Creating and deleting each make systemd reload its units, with --no-ask-password so no
    // prompt can block.
    EXPECT_EQ("--no-ask-password daemon-reload\n", TakeLog());
    EXPECT_TRUE(DeleteService(s));
    EXPECT_EQ("--no-ask-password daemon-reload\n", TakeLog());
    CloseServiceHandle(s);
}

TEST_F(ServiceManagerWithSystemd, StatesMapToServiceStates)
{
    SC_HANDLE s = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, s);
    TakeLog();
    struct Case {
        const char* active;
        DWORD state;
        DWORD accepted;
        DWORD exitCode;
    } cases[] = {
        {"active", SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0},
        {"reloading", SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0},
        {"activating", SERVICE_START_PENDING, 0, 0},
        {"deactivating", SERVICE_STOP_PENDING, 0, 0},
        {"inactive", SERVICE_STOPPED, 0, 0},
        {"failed", SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED},
        {"", SERVICE_STOPPED, 0, 0},
    };
    // active and reloading map to running and accept stop; activating maps to start pending;
    // deactivating maps to stop pending. inactive and an empty answer map to stopped, failed maps
    // to stopped with ERROR_PROCESS_ABORTED, and each query is exactly one is-active call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active);
        SetState(c.active);
        SERVICE_STATUS st;
        ASSERT_TRUE(QueryServiceStatus(s, &st));
        EXPECT_EQ(c.state, st.dwCurrentState);
        EXPECT_EQ(c.accepted, st.dwControlsAccepted);
        EXPECT_EQ(c.exitCode, st.dwWin32ExitCode);
        EXPECT_EQ("--no-ask-password is-active VelmoService.service\n", TakeLog());
    }
    CloseServiceHandle(s);
}

TEST_F(ServiceManagerWithSystemd, StopAsksSystemdOnlyForARunningService)
{
    SC_HANDLE s = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, s);
    TakeLog();
    SERVICE_STATUS st;

    SetState("inactive");
    // When inactive, only the state is asked and no stop is sent.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    EXPECT_EQ(ERROR_SERVICE_NOT_ACTIVE, GetLastError());
    EXPECT_EQ("--no-ask-password is-active VelmoService.service\n", TakeLog());

    SetState("active");
    // When active, the stop is sent with --no-block and the state is read again. The script wrote
    // deactivating, so the result is stop pending.
    ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &st)) << GetLastError();
    EXPECT_EQ(SERVICE_STOP_PENDING, st.dwCurrentState);
    EXPECT_EQ("--no-ask-password is-active VelmoService.service\n"
              "--no-ask-password --no-block stop VelmoService.service\n"
              "--no-ask-password is-active VelmoService.service\n",
              TakeLog());

    // Already stopping: the control is refused, as Windows refuses it.
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    // The state is still deactivating, which does not accept a stop.
    EXPECT_EQ(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, GetLastError());

    SetState("active");
    // Interrogate only reports the state. Pause is not a control this service accepts.
    EXPECT_TRUE(ControlService(s, SERVICE_CONTROL_INTERROGATE, &st));
    EXPECT_EQ(SERVICE_RUNNING, st.dwCurrentState);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_PAUSE, &st));
    EXPECT_EQ(ERROR_INVALID_SERVICE_CONTROL, GetLastError());

    // systemctl refusing the stop fails the control.
    WriteFile(state_ + ".stopfails", "");
    SetLastError(0);
    EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &st));
    DWORD error = GetLastError();
    // Either error is accepted for a stop that systemctl refuses.
    EXPECT_TRUE(error == ERROR_ACCESS_DENIED || error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) << error;
    CloseServiceHandle(s);
}

TEST_F(ServiceManagerWithSystemd, MissingControlProgramFailsTheQuery)
{
    SC_HANDLE s = Create("VelmoService", "Dynamic DNS Service", "/opt/velmo/velmo");
    ASSERT_NE(nullptr, s);
    CloseServiceHandle(s);
    // A path next to the script that does not exist.
    std::string missing = script_ + ".missing";
    PlatformSetServiceControlCommand(missing.c_str());
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(nullptr, scm);
    s = OpenServiceA(scm, "VelmoService", SERVICE_ALL_ACCESS);
    ASSERT_NE(nullptr, s);
    SERVICE_STATUS st;
    // The control program cannot be run, so the query fails with ERROR_FILE_NOT_FOUND.
    EXPECT_FALSE(QueryServiceStatus(s, &st));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // Removal still goes on.
    EXPECT_TRUE(DeleteService(s));
    CloseServiceHandle(s);
    CloseServiceHandle(scm);
}

// On every platform: a service that does not exist, and handle checks.
TEST(ServiceManagerAnyPlatform, OpenUnknownService)
{
    std::string dir = testpaths::ScratchDir("svc_any");
    // The scratch folder is empty, so where units are emulated no service can be found.
    PlatformSetServiceUnitDir(dir.c_str());
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(nullptr, scm) << GetLastError();
    SetLastError(0);
    EXPECT_EQ(nullptr, OpenServiceA(scm, "VelmoNoSuchTestService", SERVICE_QUERY_STATUS));
    EXPECT_EQ(ERROR_SERVICE_DOES_NOT_EXIST, GetLastError());
    EXPECT_TRUE(CloseServiceHandle(scm));
    // Cleared so later tests start with the default unit folder.
    PlatformSetServiceUnitDir(nullptr);
}

// Event log.
struct LoggedEvent {
    std::string source;
    WORD type;
    std::string line;
};
// Collects what the sink receives. The test that installs the sink clears it first.
std::vector<LoggedEvent> g_events;

void CaptureEvent(const char* source, WORD type, const char* line)
{
    g_events.push_back(LoggedEvent{source, type, line});
}

TEST(EventLog, SourceAndReportCalls)
{
    HANDLE source = RegisterEventSourceA(nullptr, "VelmoService");
    ASSERT_NE(nullptr, source);
    EXPECT_TRUE(DeregisterEventSource(source));
}

TEST(EventLog, ErrorEntryCarriesBothInsertionStrings)
{
    g_events.clear();
    // Setting the sink returns false where entries go to the system's event log, and the test is
    // skipped there.
    if (!PlatformSetEventLogSink(CaptureEvent)) GTEST_SKIP() << "entries go to the operating system's event log";
    HANDLE source = RegisterEventSourceA(nullptr, "VelmoService");
    ASSERT_NE(nullptr, source);
    const char* strings[] = {"VelmoService error: 1063", "StartServiceCtrlDispatcher failed."};
    // The two insertion strings are joined with ' - '.
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
    const char* broken[] = {"first\r\nline", nullptr};
    // Each of CR and LF becomes a blank, so 'first\r\nline' becomes 'first  line'. A null second
    // string joins as empty, which leaves a trailing ' - '.
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 2, 0, broken, nullptr));
    std::string longText(5000, 'x');
    const char* longStrings[] = {longText.c_str()};
    // A 5000-character string is cut to 2000 characters.
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, longStrings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
    // The sink is removed before the checks, so the last report below goes to syslog and adds
    // nothing to g_events.
    PlatformSetEventLogSink(nullptr);

    ASSERT_EQ(3u, g_events.size());
    EXPECT_EQ("VelmoService", g_events[0].source);
    EXPECT_EQ(EVENTLOG_ERROR_TYPE, g_events[0].type);
    EXPECT_EQ("VelmoService error: 1063 - StartServiceCtrlDispatcher failed.", g_events[0].line);
    EXPECT_EQ(EVENTLOG_WARNING_TYPE, g_events[1].type);
    EXPECT_EQ("first  line - ", g_events[1].line);
    EXPECT_EQ(2000u, g_events[2].line.size());

    // Without a sink the entry goes to syslog, which may not listen here.
    source = RegisterEventSourceA(nullptr, "VelmoServiceTest");
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 2, 0, strings, nullptr));
    EXPECT_TRUE(DeregisterEventSource(source));
    // Still three, because no sink was set for the last report.
    EXPECT_EQ(3u, g_events.size());
}

TEST(EventLog, BadHandlesAndArguments)
{
    if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "the operating system's own event log";
    EXPECT_EQ(nullptr, RegisterEventSourceA(nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    EXPECT_EQ(nullptr, RegisterEventSourceA("otherhost", "VelmoService"));
    EXPECT_EQ(ERROR_CALL_NOT_IMPLEMENTED, GetLastError());
    int notASource = 0;
    // A pointer that RegisterEventSourceA did not return is rejected as an invalid handle.
    EXPECT_FALSE(ReportEventA(&notASource, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(DeregisterEventSource(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(SecurityDescriptor, NullDaclForEveryone)
{
    void* sd = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
    ASSERT_NE(nullptr, sd);
    // LPTR zeroes the memory, and a zeroed descriptor is refused until initialised. Revision 2 is
    // not accepted either.
    EXPECT_FALSE(SetSecurityDescriptorDacl(sd, TRUE, nullptr, FALSE));
    EXPECT_FALSE(InitializeSecurityDescriptor(sd, 2));
    ASSERT_TRUE(InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION));
    EXPECT_TRUE(SetSecurityDescriptorDacl(sd, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof(sa);
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = TRUE;
    // The present flag with a null DACL grants everyone access. The event is created with it, and
    // its handle is marked inheritable.
    HANDLE event = CreateEventA(&sa, TRUE, FALSE, nullptr);
    EXPECT_NE(nullptr, event);
    if (event != nullptr) CloseHandle(event);
    // LocalFree returns null on success.
    EXPECT_EQ(nullptr, LocalFree(sd));
}

TEST(SecurityDescriptor, ErrorCodes)
{
    if (!PlatformHasSystemdEmulation()) GTEST_SKIP() << "the operating system's own security calls";
    SECURITY_DESCRIPTOR sd;
    // Revision 2 gives ERROR_UNKNOWN_REVISION, and a zeroed descriptor gives
    // ERROR_INVALID_SECURITY_DESCR.
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(ERROR_UNKNOWN_REVISION, GetLastError());
    memset(&sd, 0, sizeof(sd));
    EXPECT_FALSE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    EXPECT_EQ(ERROR_INVALID_SECURITY_DESCR, GetLastError());
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, TRUE));
    // Present TRUE with defaulted TRUE sets both control flags, and the null DACL pointer is
    // stored as given.
    EXPECT_EQ(SE_DACL_PRESENT | SE_DACL_DEFAULTED, sd.Control);
    EXPECT_EQ(nullptr, sd.Dacl);
}

// System message texts as the error-text routine asks for them.
std::string SystemText(DWORD code, DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                                   FORMAT_MESSAGE_ARGUMENT_ARRAY)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a newly allocated buffer into text,
    // which is freed with LocalFree. n is the text length without the terminating zero, and 0
    // means failure.
    char* text = nullptr;
    DWORD n = FormatMessageA(flags, nullptr, code, 0, (LPSTR)&text, 0, nullptr);
    // A failed lookup gives an empty string.
    std::string result = n != 0 && text != nullptr ? std::string(text, n) : std::string();
    if (text != nullptr) LocalFree(text);
    return result;
}

TEST(MessageTexts, ServiceErrorsHaveTheirTexts)
{
    struct Case {
        DWORD code;
        const char* text;
    } cases[] = {
        {ERROR_SERVICE_EXISTS, "The specified service already exists.\r\n"},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service.\r\n"},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller.\r\n"},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started.\r\n"},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time.\r\n"},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion.\r\n"},
        {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified.\r\n"},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
        {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string text = SystemText(c.code);
        // Where emulated, the texts are the English Windows texts ending in CR LF.
        if (PlatformHasSystemdEmulation()) {
            EXPECT_EQ(c.text, text);
        } else {
            // The system's own wording (it differs between Windows and Wine).
            ASSERT_GE(text.size(), 3u);
            EXPECT_EQ("\r\n", text.substr(text.size() - 2));
        }
    }
}

TEST(MessageTexts, BuffersWidthsAndUnknownCodes)
{
    char small[5];
    SetLastError(0);
    // Five bytes cannot hold the text, so the call returns 0 with ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof(small), nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());

    char buffer[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer, sizeof(buffer), nullptr);
    ASSERT_GT(n, 2u);
    // The returned count is the text length without the terminating zero.
    EXPECT_EQ(n, (DWORD)strlen(buffer));
    std::string full(buffer);

    // A maximum width turns the line end into a blank.
    n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK, nullptr, ERROR_ACCESS_DENIED, 0,
                       buffer, sizeof(buffer), nullptr);
    // The trailing CR LF of the full text is replaced by a single blank.
    EXPECT_EQ(full.substr(0, full.size() - 2) + " ", std::string(buffer, n));

    SetLastError(0);
    // A code with no message gives an empty text and ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ("", SystemText(0x2000ABCDu));
    EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());
}
}  // namespace
