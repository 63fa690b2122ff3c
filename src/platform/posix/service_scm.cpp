// Service control manager on systemd: a service is the unit file
// "<name>.service" in the unit folder; where systemd runs, states, stops and
// reloads go through systemctl.
//
// The unit CreateServiceA writes for the executable /opt/velmo/velmo with the
// display name "Dynamic DNS Service" reads, byte for byte:
//
//   [Unit]
//   Description=Dynamic DNS Service
//   Wants=network-online.target
//   After=network-online.target
//
//   [Service]
//   Type=notify
//   ExecStart=/opt/velmo/velmo
//   WorkingDirectory=/opt/velmo
//
//   [Install]
//   WantedBy=multi-user.target
//
// Each dependency adds "Requires=<name>.service" and "After=<name>.service"
// below the network lines. Like a demand-start service the unit is not
// enabled: it is started by hand ("systemctl start <name>") until the user
// enables it ("systemctl enable <name>"), which the [Install] section
// allows; it then starts at boot once the network is up. Lines end in LF.
//
// Quoting: a '%' is written "%%" everywhere (systemd expands specifiers). The
// executable path is written as it is when it holds only letters, digits,
// "/._-+,:@=%" and bytes from 0x80 up; otherwise (blanks, ';', '$', ...) it
// is put in double quotes, so "/opt/my app/velmo" becomes
// ExecStart="/opt/my app/velmo". systemd takes no executable path with a
// quote, a backslash or a control character: such a path is refused
// (ERROR_INVALID_PARAMETER). Arguments (from a quoted binary path followed by
// arguments) are written the same way, in double quotes with '\' and '"'
// escaped by a backslash where needed, and their '$' as "$$" (systemd expands
// variables in arguments, never in the executable path). WorkingDirectory
// and Description are taken as they stand: systemd does not split or unquote
// them. Control characters are refused anywhere.
#include "platform.h"

#include <dirent.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

#ifndef GENERIC_READ
#  define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#  define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#  define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#  define GENERIC_ALL 0x10000000u
#endif

struct VelmoScObject {
    bool isService;
    DWORD access;
    std::string unitDir;
    std::string systemctl;  // empty: no service manager to ask
    std::string name;       // service: the unit's name without ".service"
    bool deleted;
};

namespace {
const char kSystemUnitDir[] = "/etc/systemd/system";
const char kSystemdRunning[] = "/run/systemd/system";

std::mutex g_mutex;
std::string g_unitDirOverride;
std::string g_systemctlOverride;
std::set<VelmoScObject*> g_handles;

std::string EnvOr(const char* name, const std::string& fallback)
{
    const char* v = getenv(name);
    return v != nullptr && *v != 0 ? std::string(v) : fallback;
}

std::string CurrentUnitDir()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_unitDirOverride.empty()) return g_unitDirOverride;
    return EnvOr("VELMO_UNIT_DIR", kSystemUnitDir);
}

std::string CurrentSystemctl(const std::string& unitDir)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_systemctlOverride.empty()) return g_systemctlOverride;
    }
    std::string env = EnvOr("VELMO_SYSTEMCTL", "");
    if (!env.empty()) return env;
    struct stat st;
    if (unitDir == kSystemUnitDir && stat(kSystemdRunning, &st) == 0 && S_ISDIR(st.st_mode))
        return "systemctl";
    return std::string();
}

DWORD Win32FromErrno(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_GEN_FAILURE;
    }
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

SC_HANDLE FailHandle(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

DWORD MapManagerAccess(DWORD access)
{
    if (access & GENERIC_ALL) access |= SC_MANAGER_ALL_ACCESS;
    if (access & GENERIC_READ) access |= SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | SC_MANAGER_QUERY_LOCK_STATUS;
    if (access & GENERIC_WRITE) access |= SC_MANAGER_CREATE_SERVICE | SC_MANAGER_MODIFY_BOOT_CONFIG;
    if (access & GENERIC_EXECUTE) access |= SC_MANAGER_CONNECT | SC_MANAGER_LOCK;
    return access;
}

DWORD MapServiceAccess(DWORD access)
{
    if (access & GENERIC_ALL) access |= SERVICE_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_ENUMERATE_DEPENDENTS | READ_CONTROL;
    if (access & GENERIC_WRITE) access |= SERVICE_CHANGE_CONFIG | READ_CONTROL;
    if (access & GENERIC_EXECUTE)
        access |= SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL | READ_CONTROL;
    return access;
}

// A live handle of the wanted kind, else null.
VelmoScObject* Lookup(SC_HANDLE handle, bool wantService)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_handles.find(handle);
    if (it == g_handles.end() || (*it)->isService != wantService) return nullptr;
    return *it;
}

SC_HANDLE NewHandle(VelmoScObject&& object)
{
    VelmoScObject* h = new (std::nothrow) VelmoScObject(std::move(object));
    if (h == nullptr) return FailHandle(ERROR_NOT_ENOUGH_MEMORY);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handles.insert(h);
    return h;
}

// Service names become unit names: letters, digits and "_.:-", at most 247
// characters so that "<name>.service" stays within systemd's 255.
bool ValidServiceName(const char* name)
{
    if (name == nullptr || *name == 0 || strlen(name) > 247) return false;
    for (const char* p = name; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (!(isalnum(c) || c == '_' || c == '.' || c == ':' || c == '-') || c >= 0x80) return false;
    }
    return true;
}

bool HasControlChars(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool WritableFolder(const std::string& dir, DWORD* error)
{
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        *error = ERROR_ACCESS_DENIED;
        return false;
    }
    return true;
}

// The unit's actual name (without ".service") in the folder, matched without
// regard to case as Windows matches service names; empty when none.
std::string FindUnit(const std::string& dir, const std::string& name, int* error)
{
    std::string file = name + ".service";
    struct stat st;
    *error = 0;
    if (lstat((dir + "/" + file).c_str(), &st) == 0) return name;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        *error = errno;
        return std::string();
    }
    std::string found;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, file.c_str()) == 0) {
            found.assign(e->d_name, strlen(e->d_name) - strlen(".service"));
            break;
        }
    }
    closedir(d);
    return found;
}

// Runs the control program with the arguments; its output (at most 4 KB)
// goes to *output when given, else to our standard output. Returns its exit
// status, or -1 with errno set when it could not be run.
int RunControl(const std::string& program, const std::vector<std::string>& args, std::string* output)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2] = {-1, -1};
    if (output != nullptr && pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output != nullptr) posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) close(fds[1]);
    if (rc != 0) {
        if (output != nullptr) close(fds[0]);
        errno = rc;
        return -1;
    }
    if (output != nullptr) {
        char buf[512];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (output->size() < 4096) output->append(buf, (size_t)n);
        }
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

void Reload(const std::string& systemctl)
{
    // The unit file is in place either way; a failed reload leaves systemd to
    // find the new unit when it is next asked for it.
    if (!systemctl.empty()) RunControl(systemctl, {"--no-ask-password", "daemon-reload"}, nullptr);
}

// The service's state as systemd sees it; a service nobody runs is stopped.
bool QueryState(const VelmoScObject* service, SERVICE_STATUS* status)
{
    memset(status, 0, sizeof(*status));
    status->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status->dwCurrentState = SERVICE_STOPPED;
    if (service->systemctl.empty()) return true;
    std::string out;
    if (RunControl(service->systemctl, {"--no-ask-password", "is-active", service->name + ".service"}, &out) < 0) {
        SetLastError(Win32FromErrno(errno));
        return false;
    }
    std::string state = out.substr(0, out.find_first_of("\r\n"));
    if (state == "active" || state == "reloading" || state == "refreshing") {
        status->dwCurrentState = SERVICE_RUNNING;
        status->dwControlsAccepted = SERVICE_ACCEPT_STOP;
    } else if (state == "activating") {
        status->dwCurrentState = SERVICE_START_PENDING;
    } else if (state == "deactivating") {
        status->dwCurrentState = SERVICE_STOP_PENDING;
    } else if (state == "failed") {
        status->dwWin32ExitCode = ERROR_PROCESS_ABORTED;
    }
    return true;
}

std::string EscapePercent(const std::string& s)
{
    std::string out;
    for (char c : s) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// One word of an ExecStart line (see the top of this file).
std::string ExecWord(const std::string& word, bool expandsVariables)
{
    std::string body;
    bool quote = word.empty();
    for (char ch : word) {
        unsigned char c = (unsigned char)ch;
        if (c == '%') {
            body += "%%";
        } else if (c == '$' && expandsVariables) {
            body += "$$";
            quote = true;
        } else if (c == '\\' || c == '"') {
            body += '\\';
            body += ch;
            quote = true;
        } else {
            if (!(isalnum(c) || c >= 0x80 || strchr("/._-+,:@=", c) != nullptr)) quote = true;
            body += ch;
        }
    }
    return quote ? "\"" + body + "\"" : body;
}

// Splits the binary path: a quoted path followed by arguments (quoted ones
// may hold blanks), or else the whole text as the executable's path.
bool SplitBinaryPath(const char* text, std::string* exe, std::vector<std::string>* args)
{
    if (text == nullptr || *text == 0) return false;
    if (*text != '"') {
        *exe = text;
    } else {
        const char* end = strchr(text + 1, '"');
        if (end == nullptr) return false;
        exe->assign(text + 1, end);
        const char* p = end + 1;
        if (*p != 0 && *p != ' ' && *p != '\t') return false;
        for (;;) {
            while (*p == ' ' || *p == '\t') ++p;
            if (*p == 0) break;
            if (*p == '"') {
                const char* close = strchr(p + 1, '"');
                if (close == nullptr) return false;
                args->emplace_back(p + 1, close);
                p = close + 1;
                if (*p != 0 && *p != ' ' && *p != '\t') return false;
            } else {
                const char* start = p;
                while (*p != 0 && *p != ' ' && *p != '\t') ++p;
                args->emplace_back(start, p);
            }
        }
    }
    if ((*exe)[0] != '/' || exe->back() == '/' || exe->find_first_of("\\\"'") != std::string::npos ||
        HasControlChars(*exe))
        return false;
    for (const std::string& a : *args)
        if (HasControlChars(a)) return false;
    return true;
}

std::string UnitText(const std::string& description, const std::vector<std::string>& dependencies,
                     const std::string& exe, const std::vector<std::string>& args)
{
    std::string folder = exe.substr(0, exe.rfind('/'));
    if (folder.empty()) folder = "/";
    std::string text = "[Unit]\nDescription=" + EscapePercent(description) +
                       "\nWants=network-online.target\nAfter=network-online.target\n";
    for (const std::string& d : dependencies) text += "Requires=" + d + ".service\nAfter=" + d + ".service\n";
    text += "\n[Service]\nType=notify\nExecStart=" + ExecWord(exe, false);
    for (const std::string& a : args) text += " " + ExecWord(a, true);
    text += "\nWorkingDirectory=" + EscapePercent(folder) + "\n";
    text += "\n[Install]\nWantedBy=multi-user.target\n";
    return text;
}

// Writes a new file; fails with EEXIST when it is there already.
bool WriteNewFile(const std::string& path, const std::string& text, int* error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    bool ok = done == text.size() && fsync(fd) == 0;
    *error = ok ? 0 : (errno != 0 ? errno : EIO);
    if (close(fd) != 0 && ok) {
        ok = false;
        *error = errno;
    }
    if (!ok) unlink(path.c_str());
    return ok;
}
}  // namespace

BOOL PlatformHasSystemdEmulation()
{
    return TRUE;
}

void PlatformSetServiceUnitDir(const char* dir)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_unitDirOverride = dir != nullptr ? dir : "";
}

void PlatformSetServiceControlCommand(const char* path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_systemctlOverride = path != nullptr ? path : "";
}

SC_HANDLE OpenSCManagerA(const char* machineName, const char* databaseName, DWORD desiredAccess)
{
    if (machineName != nullptr && *machineName != 0) return FailHandle(ERROR_CALL_NOT_IMPLEMENTED);
    if (databaseName != nullptr && strcasecmp(databaseName, SERVICES_ACTIVE_DATABASEA) != 0)
        return FailHandle(ERROR_DATABASE_DOES_NOT_EXIST);
    VelmoScObject m{false, MapManagerAccess(desiredAccess), CurrentUnitDir(), std::string(), std::string(), false};
    m.systemctl = CurrentSystemctl(m.unitDir);
    DWORD error = 0;
    if ((m.access & SC_MANAGER_CREATE_SERVICE) && !WritableFolder(m.unitDir, &error)) return FailHandle(error);
    return NewHandle(std::move(m));
}

SC_HANDLE CreateServiceA(SC_HANDLE scManager, const char* serviceName, const char* displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, DWORD* tagId, const char* dependencies,
                         const char* serviceStartName, const char*)
{
    VelmoScObject* m = Lookup(scManager, false);
    if (m == nullptr) return FailHandle(ERROR_INVALID_HANDLE);
    if (!(m->access & SC_MANAGER_CREATE_SERVICE)) return FailHandle(ERROR_ACCESS_DENIED);
    if (!ValidServiceName(serviceName)) return FailHandle(ERROR_INVALID_NAME);
    std::string description = displayName != nullptr && *displayName != 0 ? displayName : serviceName;
    if (description.size() > 256 || HasControlChars(description) || description.back() == '\\')
        return FailHandle(ERROR_INVALID_NAME);
    // Own-process, demand-start services only: the unit is not enabled here.
    if ((serviceType & ~SERVICE_INTERACTIVE_PROCESS) != SERVICE_WIN32_OWN_PROCESS ||
        startType != SERVICE_DEMAND_START || errorControl > SERVICE_ERROR_CRITICAL ||
        (loadOrderGroup != nullptr && *loadOrderGroup != 0) || tagId != nullptr)
        return FailHandle(ERROR_INVALID_PARAMETER);
    std::vector<std::string> deps;
    for (const char* d = dependencies; d != nullptr && *d != 0; d += strlen(d) + 1) {
        if (!ValidServiceName(d)) return FailHandle(ERROR_INVALID_PARAMETER);
        deps.emplace_back(d);
    }
    if (serviceStartName != nullptr && strcasecmp(serviceStartName, "LocalSystem") != 0 &&
        strcasecmp(serviceStartName, ".\\LocalSystem") != 0)
        return FailHandle(ERROR_INVALID_SERVICE_ACCOUNT);
    std::string exe;
    std::vector<std::string> args;
    if (!SplitBinaryPath(binaryPathName, &exe, &args)) return FailHandle(ERROR_INVALID_PARAMETER);

    int error = 0;
    if (!FindUnit(m->unitDir, serviceName, &error).empty()) return FailHandle(ERROR_SERVICE_EXISTS);
    std::string path = m->unitDir + "/" + serviceName + ".service";
    if (!WriteNewFile(path, UnitText(description, deps, exe, args), &error))
        return FailHandle(error == EEXIST ? ERROR_SERVICE_EXISTS
                          : error == ENOENT ? ERROR_PATH_NOT_FOUND
                                            : Win32FromErrno(error));
    Reload(m->systemctl);
    return NewHandle(VelmoScObject{true, MapServiceAccess(desiredAccess), m->unitDir, m->systemctl,
                                   serviceName, false});
}

SC_HANDLE OpenServiceA(SC_HANDLE scManager, const char* serviceName, DWORD desiredAccess)
{
    VelmoScObject* m = Lookup(scManager, false);
    if (m == nullptr) return FailHandle(ERROR_INVALID_HANDLE);
    if (serviceName == nullptr || *serviceName == 0) return FailHandle(ERROR_INVALID_NAME);
    if (!ValidServiceName(serviceName)) return FailHandle(ERROR_SERVICE_DOES_NOT_EXIST);
    int error = 0;
    std::string name = FindUnit(m->unitDir, serviceName, &error);
    if (name.empty())
        return FailHandle(error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_SERVICE_DOES_NOT_EXIST);
    DWORD access = MapServiceAccess(desiredAccess);
    DWORD folderError = 0;
    if ((access & DELETE) && !WritableFolder(m->unitDir, &folderError)) return FailHandle(folderError);
    return NewHandle(VelmoScObject{true, access, m->unitDir, m->systemctl, name, false});
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    VelmoScObject* s = Lookup(service, true);
    if (s == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (!(s->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED);
    return QueryState(s, status) ? TRUE : FALSE;
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status)
{
    VelmoScObject* s = Lookup(service, true);
    if (s == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (status == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    DWORD needed = 0;
    if (control == SERVICE_CONTROL_STOP)
        needed = SERVICE_STOP;
    else if (control == SERVICE_CONTROL_INTERROGATE)
        needed = SERVICE_INTERROGATE;
    else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE || (control >= 6 && control <= 10))
        needed = SERVICE_PAUSE_CONTINUE;
    else if (control >= 128 && control <= 255)
        needed = SERVICE_USER_DEFINED_CONTROL;
    else
        return Fail(ERROR_INVALID_PARAMETER);
    if (!(s->access & needed)) return Fail(ERROR_ACCESS_DENIED);

    if (!QueryState(s, status)) return FALSE;
    if (status->dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE);
    if (control == SERVICE_CONTROL_INTERROGATE) return TRUE;
    if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL);
    if (status->dwCurrentState == SERVICE_STOP_PENDING) return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

    int rc = RunControl(s->systemctl, {"--no-ask-password", "--no-block", "stop", s->name + ".service"}, nullptr);
    if (rc < 0) return Fail(Win32FromErrno(errno));
    if (rc != 0) return Fail(geteuid() != 0 ? ERROR_ACCESS_DENIED : ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
    return QueryState(s, status) ? TRUE : FALSE;
}

BOOL DeleteService(SC_HANDLE service)
{
    VelmoScObject* s = Lookup(service, true);
    if (s == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (!(s->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
    if (s->deleted) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE);
    if (unlink((s->unitDir + "/" + s->name + ".service").c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_SERVICE_MARKED_FOR_DELETE : Win32FromErrno(errno));
    s->deleted = true;
    Reload(s->systemctl);
    return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_handles.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
    }
    delete handle;
    return TRUE;
}
