// System message texts: FormatMessageA for the error codes the platform
// layer sets, with the Windows English texts, and the local heap calls that
// hand its buffer out.
#include "platform.h"

#include <new>
#include <string>

namespace {
struct MessageText {
    DWORD code;
    const char* text;
};

// Sorted by code.
const MessageText kMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {13, "The data is invalid.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {29, "The system cannot write to the specified device.\r\n"},
    {30, "The system cannot read from the specified device.\r\n"},
    {31, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {109, "The pipe has been ended.\r\n"},
    {112, "There is not enough space on the disk.\r\n"},
    {120, "This function is not supported on this system.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    {183, "Cannot create a file when that file already exists.\r\n"},
    {206, "The filename or extension is too long.\r\n"},
    {267, "The directory name is invalid.\r\n"},
    {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    {1051, "A stop control has been sent to a service that other running services are dependent on.\r\n"},
    {1052, "The requested control is not valid for this service.\r\n"},
    {1053, "The service did not respond to the start or control request in a timely fashion.\r\n"},
    {1056, "An instance of the service is already running.\r\n"},
    {1057, "The account name is invalid or does not exist, or the password is invalid for the account name specified.\r\n"},
    {1060, "The specified service does not exist as an installed service.\r\n"},
    {1061, "The service cannot accept control messages at this time.\r\n"},
    {1062, "The service has not been started.\r\n"},
    {1063, "The service process could not connect to the service controller.\r\n"},
    {1065, "The database specified does not exist.\r\n"},
    {1066, "The service has returned a service-specific error code.\r\n"},
    {1067, "The process terminated unexpectedly.\r\n"},
    {1072, "The specified service has been marked for deletion.\r\n"},
    {1073, "The specified service already exists.\r\n"},
    {1083, "The executable program that this service is configured to run in does not implement the service.\r\n"},
    {1305, "The revision level is unknown.\r\n"},
    {1338, "The security descriptor structure is invalid.\r\n"},
};

// Binary search over the half-open range [lo, hi); it needs kMessages sorted ascending with no
// duplicate codes. For code 87 among the 42 entries, mid 21 holds 183 so hi becomes 21, mid 10
// holds 29 so lo becomes 11, mid 16 holds 109 so hi becomes 16, mid 13 holds 32 so lo becomes 14,
// and mid 15 holds 87.
const char* FindMessage(DWORD code)
{
    size_t lo = 0, hi = sizeof(kMessages) / sizeof(kMessages[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kMessages[mid].code == code) return kMessages[mid].text;
        if (kMessages[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A code that is not listed gives null, which FormatMessageA reports as
    // ERROR_MR_MID_NOT_FOUND.
    return nullptr;
}
}  // namespace

// Only LMEM_ZEROINIT is acted on, through calloc; any other flag bits are ignored. The block comes
// from malloc or calloc, so LocalFree releases it with free.
HLOCAL LocalAlloc(UINT flags, size_t bytes)
{
    // Never a null block for a request of 0 bytes: Windows hands one out too.
    void* p = (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

// Always returns null, the success value; a null argument does nothing, as free allows.
HLOCAL LocalFree(HLOCAL memory)
{
    free(memory);
    return nullptr;
}

// Only system message texts are served: the source, language id and argument list are ignored, and
// the stored text is copied as it stands, so the %1 and %2 in message 317 stay in the output.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*)
{
    // The call is refused when FROM_SYSTEM is missing, when a string or module source is asked
    // for, or when there is no buffer.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 ||
        (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) != 0 || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = FindMessage(messageId);
    if (text == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::string out = text;
    // A maximum width turns the line end of the (one-line) text into a blank,
    // as Windows does; the texts are never wrapped.
    if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != 0 && out.size() >= 2) out.replace(out.size() - 2, 2, " ");
    // len does not count the terminating zero.
    size_t len = out.size();

    // With ALLOCATE_BUFFER, buffer really points to a char* that receives the block, and size is a
    // minimum allocation. Message 5, "Access is denied.\r\n", is 19 characters: with size 0 the
    // block is 20 bytes and the call returns 19; with a maximum width it returns 18.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        size_t bytes = len + 1 > size ? len + 1 : size;
        char* block = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
        *reinterpret_cast<char**>(buffer) = block;
        // The caller's pointer is already null here, and LocalAlloc has set the error.
        if (block == nullptr) return 0;
        memcpy(block, out.data(), len);
        block[len] = 0;
        return (DWORD)len;
    }
    // size must include the terminator: message 5 needs at least 20. A buffer that is too small is
    // left empty whenever it has room for one byte.
    if (size < len + 1) {
        if (size > 0) buffer[0] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    memcpy(buffer, out.data(), len);
    buffer[len] = 0;
    return (DWORD)len;
}
