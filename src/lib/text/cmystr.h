// CMyStr: the counted string that holds all of Velmo's text.
//
// A CMyStr is exactly one pointer: it points at the characters of a
// reference-counted, copy-on-write text block laid out as
//     [reference count][length][capacity][characters ... '\0']
// with the header directly in front of the characters. Copies share the
// block (one atomic increment); the first write takes a private copy.
// Blocks are sized exactly to their text; empty strings share one static
// block. A block handed out with LockBuffer() is never shared.
//
// Indexes are 0-based (Find, ReverseFind: -1 = not found); positions are
// 1-based (Pos, RPos, SubStr, Occurs, IsInList: 0 = not found).
//
// Never pass a CMyStr through "..." itself: write (const char*)s.
// Broken preconditions call AssertFail (CError code 55); a heap block
// that cannot be had raises CError code 11 "Memory low".
#pragma once
#include <cstdarg>
#include <cstdint>

#if defined(__clang__)
#  define VELMO_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#elif defined(__GNUC__)
#  define VELMO_PRINTF_FORMAT(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#else
#  define VELMO_PRINTF_FORMAT(fmt, args)
#endif

class CMyStr
{
public:
    // ----- construction, assignment, destruction -----
    CMyStr();
    CMyStr(const CMyStr& other);
    CMyStr(const char* text);
    CMyStr(char c);
    ~CMyStr();

    const CMyStr& operator=(const CMyStr& other);
    const CMyStr& operator=(const char* text);
    // Exactly length bytes, zero bytes included; a zero is put behind them.
    void SetBinary(const char* data, int length);

    // ----- reading -----
    int GetLength() const;
    bool IsEmpty() const;
    operator const char*() const { return m_pchData; }
    char operator[](int index) const { return m_pchData[index]; }
    int Compare(const char* text) const;          // strcmp: <0, 0, >0
    bool operator==(const char* text) const { return Compare(text) == 0; }
    bool operator==(const CMyStr& other) const { return Compare(other) == 0; }
    bool operator!=(const CMyStr& other) const { return Compare(other) != 0; }
    bool operator!=(const char* text) const { return Compare(text) != 0; }
    friend bool operator==(const char* text, const CMyStr& s) { return s.Compare(text) == 0; }
    friend bool operator!=(const char* text, const CMyStr& s) { return s.Compare(text) != 0; }

    // ----- concatenation -----
    const CMyStr& operator+=(const char* text);
    const CMyStr& operator+=(char c);
    const CMyStr& operator+=(const CMyStr& other);
    friend CMyStr operator+(const CMyStr& a, const CMyStr& b);
    friend CMyStr operator+(const CMyStr& a, const char* b);
    friend CMyStr operator+(const char* a, const CMyStr& b);
    friend CMyStr operator+(const CMyStr& a, char b);
    friend CMyStr operator+(char a, const CMyStr& b);

    // ----- direct buffer access -----
    char* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);
    char* GetBufferSetLength(int length);
    void FreeExtra();
    char* LockBuffer();
    void UnlockBuffer();

    // ----- formatting -----
    void Format(const char* format, ...) VELMO_PRINTF_FORMAT(2, 3);
    void FormatV(const char* format, va_list args);
    CMyStr FromInt(int value);
    CMyStr FromInt(int value, int width);          // zero-padded, width <= 31
    CMyStr FromInt64(int64_t value);
    CMyStr FromDouble(double value, int decimals);

    // ----- searching, 0-based (-1 = not found), case-sensitive -----
    int Find(char c) const;
    int Find(const char* text) const;
    int Find(const char* text, int startIndex) const;
    int ReverseFind(char c) const;
    int ReverseFind(const char* text) const;       // overlapping hits count
    int FindOneOf(const char* set) const;

    // ----- searching, 1-based (0 = not found) -----
    int Pos(const char* text) const;
    int Pos(const CMyStr& text) const;
    int Pos(const char* text, int from) const;
    int Pos(const CMyStr& text, int from) const;
    int RPos(const char* text) const;
    int PosNoCase(const char* text, int from = 1) const;
    int PosNoCase(const CMyStr& text, int from = 1) const;
    int Occurs(const char* text, int from = 1) const;  // non-overlapping
    int IsInList(const CMyStr& list) const;           // comma-separated list

    // ----- substrings (new strings; the source is unchanged) -----
    CMyStr Left(int count) const;
    CMyStr Right(int count) const;
    CMyStr SubStr(int start) const;                 // 1-based start
    CMyStr SubStr(int start, int count) const;      // 1-based start

    // ----- in-place edits (copy-on-write first) -----
    void SetAt(int index, char c);
    void MakeUpper();
    void MakeLower();
    void MakeReverse();
    void AnsiToOem();
    void OemToAnsi();
    void TrimLeft();                                // isspace characters
    void TrimRight();                               // blanks only
    void Trim();
    int ReplaceChar(char from, char to);            // returns the length
    int Replicate(int times);                       // returns the new length
    void PadRight(int width, const char* fill);
    // Keeps the text between the n-th open (n from 1) and the next close.
    // Returns false when a delimiter is missing; the string is then emptied,
    // or left as it was when keepOnFailure is set.
    bool ExtractBetween(char open, char close, int n = 1, bool keepOnFailure = false);
    void Empty();

    // ----- numbers -----
    int ToInt() const;
    int ToIntAt(int index) const;
    int64_t ToInt64At(int index) const;
    int HexToInt() const;
    double ToDouble() const;

    // ----- text transforms -----
    // Replace-all into a new string (count 0: all occurrences). Counted
    // strings pass as their character pointers.
    CMyStr StrTran(const char* search, const char* replace, int count = 0) const;
    // Drops the tags; a text that ends inside a tag leaves the next call
    // starting inside it (process-wide state).
    void StripTags();
    // The next StripTags starts outside a tag.
    static void ResetTagState();
    void CleanHtmlText();
    void Base64Encode();
    void QuotedPrintableEncode();
    void UrlEncode();
    void UrlDecode();
    void HexEncode();
    void HexDecode();
    void XorWithKey(const char* key);
    void Scramble();
    void Unscramble();
    // Whole file (lines false) or its non-comment lines into the string;
    // "stdin" reads standard input. Returns the bytes taken in.
    int LoadFromFile(const char* fileName, bool lines = false);
    // Whole string into a file ("stdout": standard output). Returns the
    // bytes written, 0 when the file cannot be opened or closed.
    int SaveToFile(const char* fileName) const;
    int LoadAsMimeAttachment(const char* fileName);

    // ----- diagnostics -----
    int GetCapacity() const;
    // Reference count of the block: 1 or more, -1 when locked or empty.
    int GetRefCount() const;
    // True when the string points at the process-wide shared empty block.
    bool IsSharedEmpty() const;

private:
    char* m_pchData;

    void Init();
    void AllocBuffer(int length);
    void Release();
    void CopyBeforeWrite();
    void AllocBeforeWrite(int length);
    void AssignCopy(int length, const char* data);
    void ConcatCopy(int length1, const char* data1, int length2, const char* data2);
    void ConcatInPlace(int length, const char* data);
};
