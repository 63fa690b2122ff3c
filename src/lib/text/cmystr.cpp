// Counted string: text blocks, construction, assignment, concatenation,
// buffer access and formatting.
#include "cmystr.h"
#include "cmystr_block.h"
#include "textbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const char kUnit[] = "cmystr.cpp";

// The shared empty block: count -1, length 0, capacity 0, text "". It is
// never freed and never written.
struct EmptyBlock
{
    CMyStrData data;
    char text[4];
};
EmptyBlock g_emptyBlock = {{-1, 0, 0}, {0, 0, 0, 0}};

static_assert(sizeof(CMyStrData) == 12, "block header is three 32-bit fields");
static_assert(offsetof(EmptyBlock, text) == sizeof(CMyStrData),
              "the empty text follows its header directly");

// Tests only: requests above this many characters fail as if the heap
// were exhausted (negative: no limit).
int64_t g_allocationLimit = -1;

}  // namespace

namespace cmystr_block {

char* EmptyChars()
{
    return g_emptyBlock.text;
}

void RaiseMemoryLow(const char* file, int line)
{
    // Building the error object needs a little heap itself; should that
    // fail too, fall back to the language's own out-of-memory exception
    // instead of recursing.
    static thread_local bool raising = false;
    if (raising) throw std::bad_alloc();
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{raising};
    raising = true;
    RaiseError(11, nullptr, file, line);
}

char* NewBlock(int64_t n, const char* file, int line)
{
    if (n <= 0) return EmptyChars();
    if (n > kMaxLength) RaiseMemoryLow(file, line);
    if (g_allocationLimit >= 0 && n > g_allocationLimit) RaiseMemoryLow(file, line);
    void* piece = malloc(sizeof(CMyStrData) + (size_t)n + 1);
    if (piece == nullptr) RaiseMemoryLow(file, line);
    CMyStrData* data = static_cast<CMyStrData*>(piece);
    data->refs = 1;
    data->length = (LONG)n;
    data->capacity = (LONG)n;
    data->Chars()[n] = '\0';
    return data->Chars();
}

void ReleaseBlock(char* chars)
{
    if (IsEmptyBlock(chars)) return;
    CMyStrData* data = DataOf(chars);
    CMYSTR_CHECK(data->refs != 0);
    if (InterlockedDecrement(&data->refs) < 1) free(data);
}

void SetAllocationLimitForTests(int64_t maxCharacters)
{
    g_allocationLimit = maxCharacters;
}

// Upper estimate of the formatted length (see FormatV). Walks the format
// and the arguments in step; reports in *overlaps whether a string
// argument points into [avoidBegin, avoidEnd).
int64_t EstimateFormat(const char* format, va_list args, const char* avoidBegin,
                       const char* avoidEnd, bool* overlaps)
{
    CMYSTR_CHECK(format != nullptr);
    int64_t total = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            ++total;
            continue;
        }
        ++p;
        if (*p == '%') {
            ++total;
            continue;
        }

        // Flags, and a width from the argument list.
        int64_t width = 0;
        bool widthFromArgs = false;
        for (;; ++p) {
            if (*p == '#') {
                total += 2;
            } else if (*p == '*') {
                width = va_arg(args, int);
                widthFromArgs = true;
            } else if (*p != '-' && *p != '+' && *p != '0' && *p != ' ') {
                break;
            }
        }
        if (!widthFromArgs) {
            for (; *p >= '0' && *p <= '9'; ++p)
                if (width < kMaxLength) width = width * 10 + (*p - '0');
        }
        CMYSTR_CHECK(width >= 0);

        int64_t precision = 0;
        bool hasPrecision = false;
        if (*p == '.') {
            hasPrecision = true;
            ++p;
            if (*p == '*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                for (; *p >= '0' && *p <= '9'; ++p)
                    if (precision < kMaxLength) precision = precision * 10 + (*p - '0');
            }
            CMYSTR_CHECK(precision >= 0);
        }

        // One length modifier. 'l', 'll', 'z', 'j' and 't' select the
        // width of an integer argument; 'L' a long double.
        enum { kInt, kLong, kLongLong, kSize, kMax, kDiff, kLongDouble } size = kInt;
        switch (*p) {
        case 'h':
            ++p;
            if (*p == 'h') ++p;
            break;
        case 'l':
            ++p;
            if (*p == 'l') {
                size = kLongLong;
                ++p;
            } else {
                size = kLong;
            }
            break;
        case 'L':
            size = kLongDouble;
            ++p;
            break;
        case 'z': size = kSize; ++p; break;
        case 'j': size = kMax; ++p; break;
        case 't': size = kDiff; ++p; break;
        case 'F':
        case 'N':
            ++p;
            break;
        default:
            break;
        }

        int64_t item = 0;
        switch (*p) {
        case 'c':
        case 'C':
            // Wide characters are not supported.
            CMYSTR_CHECK(size == kInt);
            item = 2;
            (void)va_arg(args, int);
            break;
        case 's':
        case 'S': {
            CMYSTR_CHECK(size == kInt);
            const char* text = va_arg(args, const char*);
            if (text == nullptr) {
                item = 6;  // "(null)"
            } else {
                if (text >= avoidBegin && text < avoidEnd) *overlaps = true;
                // With a precision the text need not be terminated.
                item = hasPrecision ? (int64_t)strnlen(text, (size_t)precision)
                                    : (int64_t)lstrlenA(text);
                if (item < 1) item = 1;
            }
            if (item < width) item = width;
            if (hasPrecision && item > precision) item = precision;
            break;
        }
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            item = width + precision > 32 ? width + precision : 32;
            switch (size) {
            case kLong: (void)va_arg(args, long); break;
            case kLongLong: (void)va_arg(args, long long); break;
            case kSize: (void)va_arg(args, size_t); break;
            case kMax: (void)va_arg(args, intmax_t); break;
            case kDiff: (void)va_arg(args, ptrdiff_t); break;
            default: (void)va_arg(args, int); break;
            }
            break;
        case 'p':
            item = width + precision > 32 ? width + precision : 32;
            (void)va_arg(args, void*);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            item = width + precision > 128 ? width + precision : 128;
            if (size == kLongDouble)
                (void)va_arg(args, long double);
            else
                (void)va_arg(args, double);
            break;
        case 'n':
            item = 0;
            (void)va_arg(args, void*);
            break;
        default:
            AssertFail(kUnit, __LINE__);
        }
        total += item;
    }
    return total;
}

}  // namespace cmystr_block

using namespace cmystr_block;

namespace {

// Formats into a block of capacity characters, never writing past it;
// returns the full length the text needs (negative on a format error).
int FormatInto(char* chars, int capacity, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int needed = capacity > 0 ? vsnprintf(chars, (size_t)capacity + 1, format, copy)
                              : vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    return needed;
}

}  // namespace

// ----- block handling -----

void CMyStr::Init()
{
    m_pchData = EmptyChars();
}

void CMyStr::AllocBuffer(int length)
{
    CMYSTR_CHECK(length >= 0 && length <= kMaxLength);
    m_pchData = NewBlock(length, kUnit, __LINE__);
}

void CMyStr::Release()
{
    char* chars = m_pchData;
    m_pchData = EmptyChars();
    ReleaseBlock(chars);
}

void CMyStr::CopyBeforeWrite()
{
    CMyStrData* data = DataOf(m_pchData);
    if (data->refs > 1) {
        // Copy first, then drop the reference: the other sharers keep the
        // old block alive until then.
        char* copy = NewBlock(data->length, kUnit, __LINE__);
        memcpy(copy, m_pchData, (size_t)data->length + 1);
        char* old = m_pchData;
        m_pchData = copy;
        ReleaseBlock(old);
    }
    CMYSTR_CHECK(DataOf(m_pchData)->refs <= 1);
}

void CMyStr::AllocBeforeWrite(int length)
{
    CMyStrData* data = DataOf(m_pchData);
    if (data->refs > 1 || length > data->capacity) {
        char* fresh = NewBlock(length, kUnit, __LINE__);
        Release();
        m_pchData = fresh;
    }
}

void CMyStr::AssignCopy(int length, const char* data)
{
    CMYSTR_CHECK(length >= 0);
    if (length == 0) {
        CMyStrData* block = DataOf(m_pchData);
        if (IsEmptyBlock(m_pchData)) return;
        if (block->refs > 1) {
            Release();
        } else {
            block->length = 0;
            m_pchData[0] = '\0';
        }
        return;
    }
    CMyStrData* block = DataOf(m_pchData);
    if (block->refs < 2 && length <= block->capacity) {
        // In place; the source may lie inside this very block.
        memmove(m_pchData, data, (size_t)length);
    } else {
        char* fresh = NewBlock(length, kUnit, __LINE__);
        memcpy(fresh, data, (size_t)length);
        Release();
        m_pchData = fresh;
    }
    block = DataOf(m_pchData);
    block->length = length;
    m_pchData[length] = '\0';
}

void CMyStr::ConcatCopy(int length1, const char* data1, int length2, const char* data2)
{
    int64_t total = (int64_t)length1 + length2;
    char* fresh = NewBlock(total, kUnit, __LINE__);
    if (total > 0) {
        if (length1 > 0) memcpy(fresh, data1, (size_t)length1);
        if (length2 > 0) memcpy(fresh + length1, data2, (size_t)length2);
    }
    m_pchData = fresh;
}

void CMyStr::ConcatInPlace(int length, const char* data)
{
    if (length <= 0) return;
    CMyStrData* block = DataOf(m_pchData);
    if (block->refs < 2 && (int64_t)block->length + length <= block->capacity) {
        memmove(m_pchData + block->length, data, (size_t)length);
        block->length += length;
        m_pchData[block->length] = '\0';
        return;
    }
    // The new text may be part of the old block: keep it until copied.
    char* old = m_pchData;
    ConcatCopy(block->length, old, length, data);
    ReleaseBlock(old);
}

// ----- construction, assignment, destruction -----

CMyStr::CMyStr()
{
    Init();
}

CMyStr::CMyStr(const CMyStr& other)
{
    CMyStrData* data = DataOf(other.m_pchData);
    if (data->refs >= 0) {
        InterlockedIncrement(&data->refs);
        m_pchData = other.m_pchData;
    } else {
        Init();
        AssignCopy(data->length, other.m_pchData);
    }
}

CMyStr::CMyStr(const char* text)
{
    Init();
    int length = text != nullptr ? (int)strlen(text) : 0;
    if (length > 0) AssignCopy(length, text);
}

CMyStr::CMyStr(char c)
{
    Init();
    AssignCopy(1, &c);
}

CMyStr::~CMyStr()
{
    ReleaseBlock(m_pchData);
}

const CMyStr& CMyStr::operator=(const CMyStr& other)
{
    if (m_pchData == other.m_pchData) return *this;
    CMyStrData* mine = DataOf(m_pchData);
    CMyStrData* theirs = DataOf(other.m_pchData);
    bool locked = mine->refs < 0 && !IsEmptyBlock(m_pchData);
    if (locked || theirs->refs < 0) {
        AssignCopy(theirs->length, other.m_pchData);
    } else {
        InterlockedIncrement(&theirs->refs);
        Release();
        m_pchData = other.m_pchData;
    }
    return *this;
}

const CMyStr& CMyStr::operator=(const char* text)
{
    AssignCopy(text != nullptr ? (int)strlen(text) : 0, text);
    return *this;
}

void CMyStr::SetBinary(const char* data, int length)
{
    CMYSTR_CHECK(length >= 0);
    CMYSTR_CHECK(length == 0 || data != nullptr);
    AssignCopy(length, data);
}

// ----- reading -----

int CMyStr::GetLength() const
{
    return DataOf(m_pchData)->length;
}

bool CMyStr::IsEmpty() const
{
    return DataOf(m_pchData)->length == 0;
}

int CMyStr::Compare(const char* text) const
{
    return strcmp(m_pchData, text != nullptr ? text : "");
}

int CMyStr::GetCapacity() const
{
    return DataOf(m_pchData)->capacity;
}

int CMyStr::GetRefCount() const
{
    return DataOf(m_pchData)->refs;
}

bool CMyStr::IsSharedEmpty() const
{
    return IsEmptyBlock(m_pchData);
}

// ----- concatenation -----

const CMyStr& CMyStr::operator+=(const char* text)
{
    if (text != nullptr) ConcatInPlace((int)strlen(text), text);
    return *this;
}

const CMyStr& CMyStr::operator+=(char c)
{
    ConcatInPlace(1, &c);
    return *this;
}

const CMyStr& CMyStr::operator+=(const CMyStr& other)
{
    ConcatInPlace(other.GetLength(), other.m_pchData);
    return *this;
}

CMyStr operator+(const CMyStr& a, const CMyStr& b)
{
    CMyStr result;
    result.ConcatCopy(a.GetLength(), a.m_pchData, b.GetLength(), b.m_pchData);
    return result;
}

CMyStr operator+(const CMyStr& a, const char* b)
{
    CMyStr result;
    result.ConcatCopy(a.GetLength(), a.m_pchData, b != nullptr ? (int)strlen(b) : 0, b);
    return result;
}

CMyStr operator+(const char* a, const CMyStr& b)
{
    CMyStr result;
    result.ConcatCopy(a != nullptr ? (int)strlen(a) : 0, a, b.GetLength(), b.m_pchData);
    return result;
}

CMyStr operator+(const CMyStr& a, char b)
{
    CMyStr result;
    result.ConcatCopy(a.GetLength(), a.m_pchData, 1, &b);
    return result;
}

CMyStr operator+(char a, const CMyStr& b)
{
    CMyStr result;
    result.ConcatCopy(1, &a, b.GetLength(), b.m_pchData);
    return result;
}

// ----- direct buffer access -----

char* CMyStr::GetBuffer(int minLength)
{
    CMYSTR_CHECK(minLength >= 0 && minLength <= kMaxLength);
    CMyStrData* data = DataOf(m_pchData);
    if (data->refs > 1 || minLength > data->capacity) {
        int length = data->length;
        char* fresh = NewBlock(minLength > length ? minLength : length, kUnit, __LINE__);
        if (!IsEmptyBlock(fresh)) {
            memcpy(fresh, m_pchData, (size_t)length + 1);
            DataOf(fresh)->length = length;
        }
        Release();
        m_pchData = fresh;
    }
    return m_pchData;
}

void CMyStr::ReleaseBuffer(int newLength)
{
    CopyBeforeWrite();
    CMyStrData* data = DataOf(m_pchData);
    if (newLength == -1) {
        // The text ends at its first zero, which must lie inside the block.
        const void* zero = memchr(m_pchData, 0, (size_t)data->capacity + 1);
        CMYSTR_CHECK(zero != nullptr);
        newLength = (int)(static_cast<const char*>(zero) - m_pchData);
    }
    CMYSTR_CHECK(newLength >= 0 && newLength <= data->capacity);
    if (IsEmptyBlock(m_pchData)) return;
    data->length = newLength;
    m_pchData[newLength] = '\0';
}

char* CMyStr::GetBufferSetLength(int length)
{
    GetBuffer(length);
    if (!IsEmptyBlock(m_pchData)) {
        DataOf(m_pchData)->length = length;
        m_pchData[length] = '\0';
    }
    return m_pchData;
}

void CMyStr::FreeExtra()
{
    CMyStrData* data = DataOf(m_pchData);
    if (data->capacity == data->length) return;
    char* fresh = NewBlock(data->length, kUnit, __LINE__);
    if (!IsEmptyBlock(fresh)) memcpy(fresh, m_pchData, (size_t)data->length + 1);
    Release();
    m_pchData = fresh;
}

char* CMyStr::LockBuffer()
{
    char* chars = GetBuffer(0);
    if (!IsEmptyBlock(chars)) DataOf(chars)->refs = -1;
    return chars;
}

void CMyStr::UnlockBuffer()
{
    CMyStrData* data = DataOf(m_pchData);
    CMYSTR_CHECK(data->refs == -1);
    if (!IsEmptyBlock(m_pchData)) data->refs = 1;
}

// ----- formatting -----

void CMyStr::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

// The block is sized by an upper estimate of the text (EstimateFormat) and
// the text is formatted into it in one pass. The formatter is bounded by
// the block's capacity; should an argument outgrow the estimate after all
// (a "%5.2s" pads beyond its precision, a "%.2f" of 1e300 has 300 digits),
// the text is formatted again into a block of exactly the needed size, so
// nothing is ever cut or written past a block. An unshared block that is
// big enough is reused unless the format text or one of the string
// arguments lies inside it.
void CMyStr::FormatV(const char* format, va_list args)
{
    CMYSTR_CHECK(format != nullptr);
    CMyStrData* old = DataOf(m_pchData);

    bool overlaps = false;
    va_list walk;
    va_copy(walk, args);
    int64_t estimate;
    try {
        estimate = EstimateFormat(format, walk, m_pchData, m_pchData + old->capacity + 1,
                                  &overlaps);
    } catch (...) {
        va_end(walk);
        throw;
    }
    va_end(walk);
    // A format text inside the block is read while the block is written.
    if (format >= m_pchData && format <= m_pchData + old->capacity) overlaps = true;

    char* target = m_pchData;
    if (overlaps || old->refs > 1 || IsEmptyBlock(m_pchData) || estimate > old->capacity)
        target = NewBlock(estimate, kUnit, __LINE__);
    int capacity = DataOf(target)->capacity;
    int needed = FormatInto(target, capacity, format, args);
    if (needed > capacity) {
        char* bigger;
        try {
            bigger = NewBlock(needed, kUnit, __LINE__);
        } catch (...) {
            if (target != m_pchData) ReleaseBlock(target);
            throw;
        }
        needed = FormatInto(bigger, needed, format, args);
        if (target != m_pchData) ReleaseBlock(target);
        target = bigger;
    }
    if (target != m_pchData) {
        ReleaseBlock(m_pchData);
        m_pchData = target;
    }
    if (needed < 0) {
        // The runtime could not format the text at all.
        AssignCopy(0, "");
        return;
    }
    if (IsEmptyBlock(m_pchData)) return;
    CMyStrData* data = DataOf(m_pchData);
    data->length = (LONG)strnlen(m_pchData, (size_t)data->capacity);
    m_pchData[data->length] = '\0';
}

CMyStr CMyStr::FromInt(int value)
{
    Format("%d", value);
    return *this;
}

CMyStr CMyStr::FromInt(int value, int width)
{
    CMYSTR_CHECK(width >= 0 && width <= 31);
    char digits[16];
    int length = snprintf(digits, sizeof digits, "%d", value);
    char text[48];
    int pad = width > length ? width - length : 0;
    memset(text, '0', (size_t)pad);
    memcpy(text + pad, digits, (size_t)length + 1);
    *this = text;
    return *this;
}

CMyStr CMyStr::FromInt64(int64_t value)
{
    Format("%lld", (long long)value);
    return *this;
}

CMyStr CMyStr::FromDouble(double value, int decimals)
{
    CMYSTR_CHECK(decimals >= 0);
    Format("%.*f", decimals, value);
    return *this;
}
