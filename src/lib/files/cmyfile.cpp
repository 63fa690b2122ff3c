/*
 * Wraps one file path with a stdio stream, its permission bits and the fields of a listing entry.
 * SetPath splits the folder off the path. Open builds a binary mode text and fills the mode field
 * through GetMode before the stream exists. ReadLine and WriteLine share the lineEnd pointer,
 * which a read can learn while it is null. MakeUniqueName and MakeTempName build a first candidate
 * and hand it to ReserveName, which moves the path through SetPath and CreateNew until an
 * exclusive creation succeeds. Failures are reported by return value, with the errno value kept in
 * lastError.
 */
#include "cmyfile.h"

#include "general.h"
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {
const char kUnit[] = "cmyfile.cpp";

// Upper bound of the candidate search of MakeUniqueName.
const int kMaxUniqueCandidates = 1000000;

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

// Index of the last '\' or '/' in text, -1 when there is none.
int LastSeparator(const char* text)
{
    int last = -1;
    for (int i = 0; text[i] != 0; ++i)
        if (IsSeparator(text[i])) last = i;
    return last;
}

bool EndsWithSeparator(const CMyStr& text)
{
    int n = text.GetLength();
    return n > 0 && IsSeparator(text[n - 1]);
}

// A leading '\' or '/', or a letter followed by ':', counts as absolute: "/tmp" and "D:logs" do,
// "logs\x" does not.
bool IsAbsoluteFolder(const char* dir)
{
    if (dir == nullptr || dir[0] == 0) return false;
    if (IsSeparator(dir[0])) return true;
    // A drive letter: "C:\...".
    return isalpha((unsigned char)dir[0]) && dir[1] == ':';
}

// Value of one "rwx" triplet of a listing: r 4, w 2, x 1, each once.
int TripletValue(const char* text)
{
    int value = 0;
    bool r = false, w = false, x = false;
    // Reads exactly three characters. "r-x" gives 5, and "rrw" gives 6 because the second r adds
    // nothing.
    for (int i = 0; i < 3; ++i) {
        char c = text[i];
        if (c == 'r' && !r) {
            value += 4;
            r = true;
        } else if (c == 'w' && !w) {
            value += 2;
            w = true;
        } else if (c == 'x' && !x) {
            value += 1;
            x = true;
        }
    }
    return value;
}
}  // namespace

CMyFile::CMyFile()
    : mode(0), lastError(0), size(0), stream(nullptr), lineEnd("\r\n")
{
}

CMyFile::CMyFile(const char* path)
    : mode(0), lastError(0), size(0), stream(nullptr), lineEnd("\r\n")
{
    SetPath(path);
}

CMyFile::~CMyFile()
{
}

void CMyFile::SetPath(const char* newPath)
{
    path = newPath;
    // The folder part ends at the last '\', else at the last '/'.
    const char* text = path;
    const char* cut = strrchr(text, '\\');
    if (cut == nullptr) cut = strrchr(text, '/');
    // A separator at index 0 leaves no folder part; otherwise the folder keeps its separator:
    // "C:\a\b.txt" gives "C:\a\", "/x" gives "". Because '\' is searched first, "a\b/c" gives
    // "a\".
    if (cut == nullptr || cut == text)
        directory = "";
    else
        directory = path.Left((int)(cut - text) + 1);
}

int CMyFile::Open(const char* modeText)
{
    if (!IsValidPtr(modeText)) AssertFail(kUnit, __LINE__);
    // Closing first means a second Open does not lose the earlier stream.
    if (stream != nullptr) Close();
    openMode = modeText;
    // GetMode runs while stream is null, so it stats the path or returns a cached nonzero mode;
    // for a file that does not exist yet it stores 0.
    GetMode();
    // Always binary: the bytes written are the bytes on disk, everywhere.
    char actual[32];
    int n = 0;
    bool binary = false;
    // The limit of sizeof - 2 leaves room for an appended 'b' and the terminator: "rt" becomes
    // "rb", and "r+" becomes "r+b".
    for (const char* p = modeText; *p != 0 && n < (int)sizeof(actual) - 2; ++p) {
        if (*p == 't') continue;
        if (*p == 'b') binary = true;
        actual[n++] = *p;
    }
    if (!binary) actual[n++] = 'b';
    actual[n] = 0;
    errno = 0;
    stream = fopen(path, actual);
    if (stream == nullptr) {
        // fopen may leave errno at 0; ENOENT is recorded in that case.
        lastError = errno != 0 ? errno : ENOENT;
        return 0;
    }
    return 1;
}

int CMyFile::Close()
{
    if (stream == nullptr) return 1;
    errno = 0;
    int rc = fclose(stream);
    // The stream is cleared before rc is checked, so a failed close cannot be tried again on the
    // same handle.
    stream = nullptr;
    if (rc != 0) {
        lastError = errno != 0 ? errno : EIO;
        return 0;
    }
    return 1;
}

char* CMyFile::ReadLine(char* buffer, int bufferSize)
{
    if (!IsValidPtr(buffer) || bufferSize < 2) AssertFail(kUnit, __LINE__);
    if (stream == nullptr) {
        lastError = EBADF;
        return nullptr;
    }
    errno = 0;
    // At end of file ferror is false and lastError keeps its earlier value; only a read error
    // records one.
    if (fgets(buffer, bufferSize, stream) == nullptr) {
        if (ferror(stream)) lastError = errno != 0 ? errno : EIO;
        return nullptr;
    }
    size_t n = strlen(buffer);
    // Detection runs only while lineEnd is null; once set, it stays for later reads and for
    // WriteLine.
    if (lineEnd == nullptr) {
        if (strstr(buffer, "\r\n") != nullptr) {
            lineEnd = "\r\n";
        } else if (strchr(buffer, '\n') != nullptr) {
            lineEnd = "\n";
        } else if (n > 0 && buffer[n - 1] == '\r') {
            // The buffer ended between CR and LF.
            int c = getc(stream);
            if (c != EOF) ungetc(c, stream);
            if (c == '\n') lineEnd = "\r\n";
        }
    }
    // Only a CR directly before the LF is removed, so a piece cut off by the buffer size keeps a
    // lone trailing CR.
    if (n > 0 && buffer[n - 1] == '\n') {
        buffer[--n] = 0;
        if (n > 0 && buffer[n - 1] == '\r') buffer[--n] = 0;
    }
    return buffer;
}

int CMyFile::WriteLine(const char* text)
{
    if (stream == nullptr) {
        lastError = EBADF;
        return -1;
    }
    // A null text writes only the line end and returns 0.
    if (text == nullptr) text = "";
    const char* end = lineEnd != nullptr ? lineEnd : "\r\n";
    size_t length = strlen(text);
    errno = 0;
    if (fwrite(text, 1, length, stream) != length || fputs(end, stream) < 0) {
        lastError = errno != 0 ? errno : EIO;
        return -1;
    }
    // The count leaves out the line end and is capped at INT_MAX so a very long text cannot give a
    // negative result.
    return length > (size_t)INT_MAX ? INT_MAX : (int)length;
}

int CMyFile::Exists()
{
    // Mode 0 of _access tests only for existence, not for permissions.
    return _access(path, 0) == 0 ? 1 : 0;
}

int CMyFile::Delete()
{
    if (_unlink(path) == 0) return 1;
    lastError = errno;
    return 0;
}

int CMyFile::Create(int)
{
    errno = 0;
    FILE* f = fopen(path, "wb");
    if (f == nullptr) {
        lastError = errno != 0 ? errno : ENOENT;
        return 0;
    }
    // The single blank gives the file a nonzero size; the write result is kept so that a failed
    // fputc and a failed fclose both give 0.
    bool written = fputc(' ', f) != EOF;
    // errno is saved because fclose may overwrite it. The close's own error is reported first,
    // then the write's, then EIO.
    int saved = errno;
    if (fclose(f) != 0 || !written) {
        lastError = errno != 0 ? errno : (saved != 0 ? saved : EIO);
        return 0;
    }
    return 1;
}

CMyStr CMyFile::BesideModule(const char* name)
{
    // With the module "C:\app\run.exe", "logs\" becomes "C:\app\logs\". When the module path has
    // no separator, the base is a lone separator.
    if (IsAbsoluteFolder(name)) return CMyStr(name);
    CMyStr base;
    const char* module = GetModulePath();
    int cut = module != nullptr ? LastSeparator(module) : -1;
    if (cut >= 0)
        base = CMyStr(module).Left(cut + 1);
    else
        base = CMyStr(PathSeparator());
    if (name != nullptr) base += name;
    return base;
}

int CMyFile::CreateNew()
{
    errno = 0;
    // A negative descriptor without errno is recorded as EEXIST, so ReserveName treats it as a
    // taken name and moves on.
    int fd = CreateNewFile(path, 0);
    if (fd < 0) {
        lastError = errno != 0 ? errno : EEXIST;
        return 0;
    }
    bool written = _write(fd, " ", 1) == 1;
    int saved = errno;
    if (_close(fd) != 0 || !written) {
        lastError = errno != 0 ? errno : (saved != 0 ? saved : EIO);
        return 0;
    }
    return 1;
}

int CMyFile::ReserveName(const CMyStr& first, const CMyStr& base, const char* ext, int id)
{
    CMyStr candidate = first;
    // n starts at 1 with first as given. From 2 on the name is rebuilt: base "C:\tmp\log", id 42
    // and ext ".txt" give "C:\tmp\log42-2.txt".
    for (int n = 1;; ++n) {
        if (n > 1) candidate.Format("%s%d-%d%s", (const char*)base, id, n, ext);
        SetPath(candidate);
        if (CreateNew()) return 1;
        // Taken (a file, a folder, a link planted there): the next name.
        // Any other failure ends the search with this name.
        if (lastError != EEXIST) return 0;
        // After kMaxUniqueCandidates tries the path is emptied, so callers that return path hand
        // back "".
        if (n >= kMaxUniqueCandidates) {
            SetPath("");
            return 0;
        }
    }
}

const char* CMyFile::MakeUniqueName(const char* dir, const char* prefix, const char* ext)
{
    CMyStr base = BesideModule(dir);
    // A separator is added only when missing, so dir "out" and "out\" give the same base.
    if (!EndsWithSeparator(base)) base += PathSeparator();
    if (prefix != nullptr) base += prefix;
    if (ext == nullptr) ext = "";

    // <folder><prefix><thread>-<n><ext>, each candidate created exclusively.
    const int thread = (int)GetThreadId();
    CMyStr first;
    // The first candidate already carries -1, unlike MakeTempName's plain <id><ext>.
    first.Format("%s%d-%d%s", (const char*)base, thread, 1, ext);
    ReserveName(first, base, ext, thread);
    // ReserveName's result is not used; the path shows the outcome: a created name, the candidate
    // whose creation failed, or "".
    return path;
}

const char* CMyFile::MakeTempName(const char* ext, int id)
{
    char folder[MAX_PATH];
    // GetTempPathA returns 0 on failure, or a length above the buffer when the buffer is too
    // small; both cases fall back to "." plus a separator.
    DWORD n = GetTempPathA(MAX_PATH - 1, folder);
    if (n == 0 || n > MAX_PATH - 1) {
        folder[0] = '.';
        folder[1] = PathSeparator();
        folder[2] = 0;
    }
    // id 0 selects the thread id, so threads start from different names.
    if (id == 0) id = (int)GetThreadId();
    if (ext == nullptr) ext = "";
    CMyStr base;
    size_t length = strlen(folder);
    if (length == 0)
        base = "";
    else if (IsSeparator(folder[length - 1]))
        base = folder;
    else
        base = CMyStr(folder) + PathSeparator();
    // <folder><id><ext>; when that is taken, <folder><id>-<n><ext>.
    CMyStr first;
    first.Format("%s%d%s", (const char*)base, id, ext);
    ReserveName(first, base, ext, id);
    return path;
}

unsigned CMyFile::GetMode()
{
    // A nonzero mode is cached, so a value from SetMode, SetModeString or an earlier stat wins
    // over the file. A failed stat stores 0, and the next call tries again.
    if (mode != 0) return mode;
    struct _stat status;
    int rc;
    // An open stream is queried by its descriptor; an empty path counts as a failed stat.
    if (stream != nullptr)
        rc = _fstat(_fileno(stream), &status);
    else
        rc = path.IsEmpty() ? -1 : _stat(path, &status);
    mode = rc == 0 ? (unsigned)status.st_mode : 0u;
    return mode;
}

int CMyFile::GetModeOctal()
{
    unsigned m = GetMode();
    // Each three-bit group becomes one decimal digit: 0x81A4 (octal 100644) gives 0*1000 + 6*100 +
    // 4*10 + 4 = 644, and the file-type bits above bit 11 are dropped.
    return (int)(((m >> 9) & 7) * 1000 + ((m >> 6) & 7) * 100 + ((m >> 3) & 7) * 10 + (m & 7));
}

void CMyFile::SetMode(unsigned value)
{
    mode = value;
}

void CMyFile::SetModeString(const char* text)
{
    unsigned value = 0;
    if (text != nullptr) {
        size_t length = strlen(text);
        const char* triplets = nullptr;
        // A 10-character text skips its first character, and a 9-character text is the triplets
        // alone: "drwxr-x---" gives 40000 + 7*100 + 5*10 + 0 = 40750.
        if (length == 10) {
            triplets = text + 1;
        } else if (length == 9) {
            triplets = text;
        }
        if (length >= 1 && length != 9 && text[0] == 'd') value += 40000;
        if (triplets != nullptr)
            value += (unsigned)(TripletValue(triplets) * 100 + TripletValue(triplets + 3) * 10 +
                                TripletValue(triplets + 6));
    }
    mode = value;
}

unsigned CMyFile::ChangeMode(int value)
{
    // Decimal-written octal: up to four digits 0-7 (special bits, owner,
    // group, others); a directory marker of 40000 is dropped.
    int digits = value >= 0 ? value % 40000 : -1;
    bool valid = digits >= 0 && digits < 10000;
    unsigned bits = 0;
    // Each decimal digit, from the right, fills three bits. 40755 keeps 755, giving 5 | 5<<3 |
    // 7<<6 = 0755. 648 fails on its 8, and 10000 or a negative value fails the range check.
    for (int shift = 0, rest = digits; valid && shift < 12; shift += 3, rest /= 10) {
        int digit = rest % 10;
        if (digit > 7) valid = false;
        bits |= (unsigned)digit << shift;
    }
    // An invalid value leaves the file untouched and returns the current mode.
    if (!valid) {
        lastError = EINVAL;
        return mode;
    }
    // On success, mode holds only the permission bits, without the file-type bits a stat reports.
    if (_chmod(path, (int)bits) == 0)
        mode = bits;
    else
        lastError = errno;
    return mode;
}

int CMyFile::IsDirectory() const
{
    // Tests bit 16 of the mode, the place where List stores the search result's attribute bits
    // through SetMode.
    return (mode & 16u) != 0 ? 1 : 0;
}

void CMyFile::SetOwner(const char* text)
{
    owner = text;
}

void CMyFile::SetGroup(const char* text)
{
    group = text;
}

void CMyFile::SetSize(int value)
{
    size = value;
}

void CMyFile::SetTime(const CMyTime& value)
{
    time = value;
}

void CMyFile::SetTime(int year, int month, int day)
{
    // Listing lines come from outside: a date that cannot be a date gives
    // the time 0 instead of a failed precondition.
    int fullYear = year < 100 ? year + 2000 : year;
    if (month < 1 || month > 12 || day < 1 || day > 31 || fullYear < 1970 || fullYear > 2999) {
        time = CMyTime((time_t)0);
        return;
    }
    // Midnight of 1970-01-01 lies before the epoch east of UTC: a local
    // time that cannot be represented gives 0 as well.
    time_t t = CMyTime::LocalFieldsToTime(fullYear, month, day, 0, 0, 0, -1);
    time = CMyTime(t == (time_t)-1 ? (time_t)0 : t);
}

void CMyFile::SetLineEnd(const char* value)
{
    // Only the pointer is stored, so the text must outlive its use by ReadLine and WriteLine.
    lineEnd = value;
}

unsigned CMyFile::ChangeFileMode(const char* name, int value)
{
    CMyFile file(name);
    // Open needs an existing file that can be opened for update. It also fills the mode field
    // through GetMode, and ChangeMode returns that field when the value is invalid.
    if (!file.Open("r+")) return 0;
    unsigned result = file.ChangeMode(value);
    file.Close();
    return result;
}
