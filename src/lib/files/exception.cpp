// Exceptions and crash trace: the CError of a structured exception, its
// call stack resolved through the map file, and the crash handler that
// writes the report block of a fault to the current log.
#include "exception.h"

#include "clogfile.h"
#include "general.h"

#include <atomic>
#include <cstring>
#include <exception>

namespace {
struct ExceptionName {
    DWORD code;
    const char* description;
    int genCode;  // -1: genCode stays the exception code
};

const ExceptionName kExceptionNames[] = {
    {0x80000001u, "Guard page exception", -1},
    {0x80000002u, "Datatype Misalignment", -1},
    {0x80000003u, "Breakpoint Exception", -1},
    {0x80000004u, "Single Step", -1},
    {0xC0000005u, "Access Violation", 50},
    {0xC0000006u, "Page Error (virtual memory) problem", -1},
    {0xC000001Du, "Illegal instruction", -1},
    {0xC0000025u, "Non continuable exception", -1},
    {0xC0000026u, "Invalid disposition", -1},
    {0xC000008Cu, "Array Bounds exceeded", 2},
    {0xC000008Du, "Float Operand Type mismatch", 1},
    {0xC000008Eu, "Floating point Divide by Zero", 5},
    {0xC000008Fu, "Floating point inexact result", -1},
    {0xC0000090u, "Floating point invalid operation", -1},
    {0xC0000091u, "Floating point overflow", 9},
    {0xC0000092u, "Floating point stack check", -1},
    {0xC0000093u, "Floating point underflow", -1},
    {0xC0000094u, "Integer Division by Zero", 5},
    {0xC0000095u, "Integer numeric overflow", 4},
    {0xC0000096u, "Privilege instruction", -1},
    {0xC00000FDu, "Stack overflow", 47},
};

// Frames of a call stack at most (the map is read once per frame).
const int kMaxFrames = 48;
// Characters of a map line kept; of a longer line its tail, where the
// columns the lookup reads stand.
const int kMapLineSize = 1024;
const char* const kSymbolTableHeading = "Lib:Object\n";
const char* const kSymbolTableEnd = "entry point at";
const char* const kPreferredLoadAddress = "Preferred load address is ";

std::atomic<CLogFile*> g_crashLog{nullptr};
std::terminate_handler g_previousTerminate = nullptr;
bool g_terminateInstalled = false;
std::atomic<bool> g_terminateReported{false};

// Reads one line of the map into line (size characters with the zero),
// ending with "\n" when the file has one there (a CR before it dropped).
// A line longer than the buffer keeps its tail, led by a blank. False at
// the end.
bool ReadMapLine(FILE* map, char* line, int size)
{
    if (size < 2 || fgets(line, size, map) == nullptr) return false;
    size_t n = strlen(line);
    const size_t room = (size_t)size - 1;
    bool cut = false;
    while (n > 0 && line[n - 1] != '\n') {
        char piece[kMapLineSize];
        if (fgets(piece, sizeof(piece), map) == nullptr) break;
        size_t m = strlen(piece);
        if (m >= room) {
            memcpy(line, piece + (m - room), room);
            n = room;
        } else {
            size_t keep = n < room - m ? n : room - m;
            memmove(line, line + (n - keep), keep);
            memcpy(line + keep, piece, m);
            n = keep + m;
        }
        line[n] = 0;
        cut = true;
    }
    // The cut word at the front still counts as a word.
    if (cut && n > 0) line[0] = ' ';
    if (n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n') {
        line[n - 2] = '\n';
        line[n - 1] = 0;
    } else if (n >= 1 && line[n - 1] == '\r') {
        line[n - 1] = 0;
    }
    return true;
}

bool SkipToSymbolTable(FILE* map)
{
    char line[kMapLineSize];
    while (ReadMapLine(map, line, sizeof(line))) {
        if (strstr(line, kSymbolTableHeading) != nullptr) return true;
    }
    return false;
}

void OnTerminate()
{
    // An error object that no code catches ends the process here; its
    // report goes to the crash log first.
    if (!g_terminateReported.exchange(true)) {
        CLogFile* log = g_crashLog.load();
        std::exception_ptr current = std::current_exception();
        if (log != nullptr && current) {
            try {
                std::rethrow_exception(current);
            } catch (const CError& error) {
                try {
                    log->WriteError(error);
                } catch (...) {
                }
            } catch (...) {
            }
        }
    }
    if (g_previousTerminate != nullptr) g_previousTerminate();
    abort();
}
}  // namespace

CError::CError(struct _EXCEPTION_POINTERS* info)
{
    Init(0);
    exceptionPointers = info;
    FillFromException(*this);
}

void TranslateException(unsigned int, EXCEPTION_POINTERS* info)
{
    throw CError(info);
}

int InstallCrashHandler()
{
    if (!g_terminateInstalled) {
        g_previousTerminate = std::set_terminate(OnTerminate);
        g_terminateInstalled = true;
    }
    return InstallFaultHandler(WriteCrashReport);
}

void SetCrashLog(CLogFile* log)
{
    g_crashLog.store(log);
}

CLogFile* GetCrashLog()
{
    return g_crashLog.load();
}

void WriteCrashReport(EXCEPTION_POINTERS* info)
{
    CLogFile* log = g_crashLog.load();
    if (log == nullptr || info == nullptr) return;
    // Nothing may leave the fault handler: the process ends as it would
    // have without the report.
    try {
        CError error(info);
        log->WriteError(error);
    } catch (...) {
    }
}

void FillFromException(CError& error)
{
    EXCEPTION_POINTERS* info = error.exceptionPointers;
    if (info == nullptr || info->ExceptionRecord == nullptr) return;
    // The operating system's error code of the moment, before the map
    // file's reading changes it.
    DWORD lastError = GetLastError();
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    error.genCode = (int)record->ExceptionCode;
    int mapped = SetExceptionText(error, record->ExceptionCode);
    BuildCallStack(error);
    error.subsystem = "User Code";
    error.severity = 2;
    // A code of the general table reads its text from the table; any other
    // exception code is a number of its own.
    error.runtimeCodeKind = mapped ? 0 : CERROR_RUNTIME_KIND;
    error.osCode = (int)lastError;
    error.exceptionFlags = record->ExceptionFlags;
    error.exceptionAddress = record->ExceptionAddress;
    error.parameterCount = record->NumberParameters;
    error.firstParameter = record->NumberParameters > 0 ? (DWORD)record->ExceptionInformation[0] : 0;
    SetLastError(lastError);
}

int SetExceptionText(CError& error, DWORD exceptionCode)
{
    for (const ExceptionName& name : kExceptionNames) {
        if (name.code != exceptionCode) continue;
        error.description = name.description;
        if (name.genCode < 0) return 0;
        error.genCode = name.genCode;
        return 1;
    }
    error.description = "";
    return 0;
}

void BuildCallStack(CError& error)
{
    EXCEPTION_POINTERS* info = error.exceptionPointers;
    if (info == nullptr || info->ExceptionRecord == nullptr) return;
    if (info->ExceptionRecord->ExceptionAddress == nullptr) return;

    uintptr_t frames[kMaxFrames];
    int count = WalkFaultFrames(info, frames, kMaxFrames);
    FILE* map = OpenMapFile();
    uintptr_t imageBase = 0, imageSize = 0;
    bool haveImage = GetExecutableImage(&imageBase, &imageSize) == 1;
    uintptr_t preferred = map != nullptr ? ReadPreferredLoadAddress(map) : 0;
    for (int i = 0; i < count; ++i) {
        uintptr_t address = frames[i];
        bool inImage = haveImage && address >= imageBase && address - imageBase < imageSize;
        if (map != nullptr && inImage) {
            AppendStackAddress(error, map, address - imageBase + preferred);
        } else {
            AppendStackAddress(error, nullptr, address);
        }
    }
    if (map != nullptr) fclose(map);
}

FILE* OpenMapFile()
{
    const char* module = GetModulePath();
    char path[MAX_PATH];
    if (module == nullptr) {
        if (GetModuleFileNameA(nullptr, path, sizeof(path)) == 0) return nullptr;
        module = path;
    }
    return OpenMapFileOf(module);
}

FILE* OpenMapFileOf(const char* modulePath)
{
    if (modulePath == nullptr || *modulePath == 0) return nullptr;
    CMyStr name = modulePath;
    // The extension is the file name's: a '.' in a folder name is none.
    int dot = name.ReverseFind('.');
    int slash = name.ReverseFind('/');
    int backslash = name.ReverseFind('\\');
    if (backslash > slash) slash = backslash;
    if (dot > slash + 1) name = name.Left(dot);
    name += ".map";
    return fopen(name, "r");
}

uintptr_t ReadPreferredLoadAddress(FILE* map)
{
    if (map == nullptr) return 0;
    rewind(map);
    char line[kMapLineSize];
    uintptr_t address = 0;
    while (ReadMapLine(map, line, sizeof(line))) {
        if (strstr(line, kSymbolTableHeading) != nullptr) break;
        const char* p = strstr(line, kPreferredLoadAddress);
        if (p != nullptr) {
            address = (uintptr_t)strtoull(p + strlen(kPreferredLoadAddress), nullptr, 16);
            break;
        }
    }
    rewind(map);
    return address;
}

void FormatStackAddress(uintptr_t address, char* out)
{
    snprintf(out, (size_t)STACK_ADDRESS_TEXT_SIZE, "%0*llx", STACK_ADDRESS_TEXT_SIZE - 1,
             (unsigned long long)address);
}

void AppendStackAddress(CError& error, FILE* map, uintptr_t address)
{
    char text[STACK_ADDRESS_TEXT_SIZE];
    FormatStackAddress(address, text);
    if (map == nullptr || !FindInMap(error, map, text)) AppendStackLine(error, nullptr, text);
}

int FindInMap(CError& error, FILE* map, const char* addressText)
{
    if (map == nullptr || addressText == nullptr) return 0;
    rewind(map);
    if (!SkipToSymbolTable(map)) return 0;
    char line[kMapLineSize];
    char previous[kMapLineSize];
    char word[kMapLineSize];
    previous[0] = 0;
    while (ReadMapLine(map, line, sizeof(line))) {
        if (strstr(line, kSymbolTableEnd) != nullptr) return 0;
        if (WordFromEnd(line, 2, word, sizeof(word)) && _stricmp(addressText, word) < 0) {
            AppendStackLine(error, previous, addressText);
            return 1;
        }
        memcpy(previous, line, strlen(line) + 1);
    }
    return 0;
}

void AppendStackLine(CError& error, const char* mapLine, const char* addressText)
{
    if (addressText == nullptr) addressText = "";
    if (mapLine == nullptr) {
        if (!error.location.IsEmpty()) error.location += "\r\n";
        error.location += addressText;
        return;
    }
    char word[kMapLineSize];
    if (WordFromEnd(mapLine, 3, word, sizeof(word))) {
        if (!error.location.IsEmpty()) error.location += "\r\n";
        error.location += addressText;
        error.location += ": ";
        error.location += word;
    }
    if (WordFromEnd(mapLine, 1, word, sizeof(word))) {
        error.location += " (";
        error.location += word;
        error.location += ")";
    }
}

int WordFromEnd(const char* line, int n, char* out, int outSize)
{
    if (out != nullptr && outSize > 0) out[0] = 0;
    if (line == nullptr || n < 1 || out == nullptr || outSize < 1) return 0;
    int length = (int)strlen(line);
    int end = length;  // one past the last character of the word being read
    int counted = 0;
    // A word is complete when a separator stands before it, so the word at
    // the very start of a line never counts.
    for (int i = length - 1; i >= 0; --i) {
        char c = line[i];
        if (c != ' ' && c != '\n') continue;
        int start = i + 1;
        int wordLength = end - start;
        end = i;
        if (wordLength <= 1) continue;
        if (++counted < n) continue;
        if (wordLength > outSize - 1) wordLength = outSize - 1;
        memcpy(out, line + start, (size_t)wordLength);
        out[wordLength] = 0;
        return 1;
    }
    return 0;
}
