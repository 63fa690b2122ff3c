// Counted string: text transforms that rewrite the whole text: replace-all,
// tag stripping and HTML cleaning, Base64, quoted-printable, URL and hex
// coding, and the keyed scrambling of short values.
#include "cmystr.h"
#include "cmystr_block.h"
#include "textbase.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

const char kUnit[] = "cmystr_transform.cpp";

const char kHexDigits[] = "0123456789ABCDEF";

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Fixed key of the scrambled values.
const char kScrambleKey[] = "qatrinelbosumverodaxilepunowiha";
const char kScrambleMark[] = ":-)";

// First index of needle (needleLength > 0) in text at or after from.
int FindFrom(const char* text, int length, const char* needle, int needleLength, int from)
{
    const char* end = text + length - needleLength + 1;
    for (const char* p = text + from; p < end; ++p) {
        p = static_cast<const char*>(memchr(p, needle[0], (size_t)(end - p)));
        if (p == nullptr) return -1;
        if (memcmp(p, needle, (size_t)needleLength) == 0) return (int)(p - text);
    }
    return -1;
}

// Hex value of an ASCII hex digit of either case, or -1.
int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsAsciiAlnum(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool QuotedPrintableKeeps(unsigned char c)
{
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') return true;
    if (c < '%' || c > '~') return false;
    return strchr("=@[\\]^`{|}~", c) == nullptr;
}

bool UrlKeeps(unsigned char c)
{
    return IsAsciiAlnum(c) || (c != '\0' && strchr("!$&'()*+,-./:;=?@_", c) != nullptr);
}

uint16_t Rotr16Bits(uint16_t value, unsigned count)
{
    count &= 15;
    if (count == 0) return value;
    return (uint16_t)((value >> count) | (value << (16 - count)));
}

uint16_t Rotl16Bits(uint16_t value, unsigned count)
{
    count &= 15;
    if (count == 0) return value;
    return (uint16_t)((value << count) | (value >> (16 - count)));
}

}  // namespace

using namespace cmystr_block;

// ----- replace-all -----

CMyStr CMyStr::StrTran(const char* search, const char* replace, int count) const
{
    const int length = GetLength();
    const int searchLength = search != nullptr ? (int)strlen(search) : 0;
    if (searchLength == 0 || searchLength > length || count < 0) return *this;
    const int replaceLength = replace != nullptr ? (int)strlen(replace) : 0;

    const int occurrences = Occurs(search, 1);
    if (occurrences == 0) return *this;
    int replacements = count == 0 ? INT_MAX : count;
    if (replacements > occurrences) replacements = occurrences;

    const int64_t newLength =
        (int64_t)length + (int64_t)replacements * (replaceLength - searchLength);
    if (newLength > kMaxLength) RaiseMemoryLow(kUnit, __LINE__);
    char* work = static_cast<char*>(calloc((size_t)newLength + 1, 1));
    if (work == nullptr) RaiseMemoryLow(kUnit, __LINE__);

    // Every copy is bounded by the work buffer; a length computation gone
    // wrong shows as a non-zero byte at newLength (the check below), never
    // as a write past the buffer.
    const int64_t room = newLength + 1;
    int64_t out = 0;
    auto put = [&](const char* data, int64_t n) {
        if (n > room - out) n = room - out;
        if (n > 0) memcpy(work + out, data, (size_t)n);
        out += n;
    };
    int in = 0;
    for (int done = 0; done < replacements; ++done) {
        int hit = FindFrom(m_pchData, length, search, searchLength, in);
        if (hit < 0) break;
        put(m_pchData + in, hit - in);
        put(replace, replaceLength);
        in = hit + searchLength;
    }
    int64_t rest = length - in;
    if (rest > newLength - out) rest = newLength - out;
    put(m_pchData + in, rest);

    if (work[newLength] != '\0') {
        free(work);
        RaiseError(34, "Memory block end overwrite in StrTran()", kUnit, __LINE__);
    }
    CMyStr result;
    try {
        result = work;
    } catch (...) {
        free(work);
        throw;
    }
    free(work);
    return result;
}

// ----- HTML -----

namespace {
// Whether the last text stripped ended inside a tag: the next text then
// starts inside it, so that a page stripped in pieces loses its tags only.
// Process-wide, like the passes that use it (one thread at a time).
bool g_InTag = false;
}  // namespace

// Drops everything from a '<' to the next '>' (both included), continuing
// the tag state of the previous call.
void CMyStr::StripTags()
{
    int length = GetLength();
    if (!g_InTag && Find('<') < 0) return;
    CopyBeforeWrite();
    bool inTag = g_InTag;
    int kept = 0;
    for (int i = 0; i < length; ++i) {
        char c = m_pchData[i];
        if (!inTag) {
            if (c == '<')
                inTag = true;
            else
                m_pchData[kept++] = c;
        } else if (c == '>') {
            inTag = false;
        }
    }
    g_InTag = inTag;
    DataOf(m_pchData)->length = kept;
    m_pchData[kept] = '\0';
}

void CMyStr::ResetTagState()
{
    g_InTag = false;
}

void CMyStr::CleanHtmlText()
{
    CMyStr text(*this);
    static const char* const kRemoved[] = {"&nbsp;", "&gt;", "\r", "\n", "\t", "&quot;"};
    for (const char* removed : kRemoved) text = text.StrTran(removed, "");
    while (text.Find("  ") >= 0) text = text.StrTran("  ", " ");

    // Numeric character references "&#...;" go, the first one first, as
    // long as a ';' follows; joining the parts may form a new "&#" with a
    // '&' just before the cut, which is the next one then. One pass: the
    // output never holds a "&#".
    if (text.Find("&#") >= 0) {
        const char* in = text;
        const int length = text.GetLength();
        CMyStr cleaned;
        char* out = cleaned.GetBuffer(length);
        int kept = 0;
        int i = 0;
        while (i < length) {
            int start = -1;  // index in the input after "&#", when one begins here
            if (in[i] == '#' && kept > 0 && out[kept - 1] == '&')
                start = i + 1;
            else if (in[i] == '&' && i + 1 < length && in[i + 1] == '#')
                start = i + 2;
            if (start < 0) {
                out[kept++] = in[i++];
                continue;
            }
            const void* semicolon = memchr(in + start, ';', (size_t)(length - start));
            if (semicolon == nullptr) {
                // No ';' left: the rest stays as it is.
                memcpy(out + kept, in + i, (size_t)(length - i));
                kept += length - i;
                break;
            }
            if (start == i + 1) --kept;  // the '&' already copied
            i = (int)(static_cast<const char*>(semicolon) - in) + 1;
        }
        cleaned.ReleaseBuffer(kept);
        text = cleaned;
    }
    *this = text;
}

// ----- Base64, quoted-printable, URL, hex -----

void CMyStr::Base64Encode()
{
    const int length = GetLength();
    if (length == 0) return;
    const int64_t characters = ((int64_t)length + 2) / 3 * 4;
    const int64_t lines = (characters + 71) / 72;
    char* fresh = NewBlock(characters + 2 * lines, kUnit, __LINE__);

    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_pchData);
    char* out = fresh;
    int onLine = 0;
    for (int i = 0; i < length; i += 3) {
        const int left = length - i;
        const unsigned a = in[i];
        const unsigned b = left > 1 ? in[i + 1] : 0;
        const unsigned c = left > 2 ? in[i + 2] : 0;
        *out++ = kBase64Alphabet[a >> 2];
        *out++ = kBase64Alphabet[((a & 3) << 4) | (b >> 4)];
        *out++ = left > 1 ? kBase64Alphabet[((b & 15) << 2) | (c >> 6)] : '=';
        *out++ = left > 2 ? kBase64Alphabet[c & 63] : '=';
        onLine += 4;
        if (onLine == 72) {
            *out++ = '\r';
            *out++ = '\n';
            onLine = 0;
        }
    }
    if (onLine > 0) {
        *out++ = '\r';
        *out++ = '\n';
    }
    Release();
    m_pchData = fresh;
}

void CMyStr::QuotedPrintableEncode()
{
    const int length = GetLength();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_pchData);
    int64_t needed = 0;
    for (int i = 0; i < length; ++i) needed += QuotedPrintableKeeps(in[i]) ? 1 : 3;
    if (needed == length) return;
    char* fresh = NewBlock(needed, kUnit, __LINE__);
    char* out = fresh;
    for (int i = 0; i < length; ++i) {
        if (QuotedPrintableKeeps(in[i])) {
            *out++ = (char)in[i];
        } else {
            *out++ = '=';
            *out++ = kHexDigits[in[i] >> 4];
            *out++ = kHexDigits[in[i] & 15];
        }
    }
    Release();
    m_pchData = fresh;
}

void CMyStr::UrlEncode()
{
    const int length = GetLength();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_pchData);
    int64_t needed = 0;
    bool changes = false;
    for (int i = 0; i < length; ++i) {
        if (UrlKeeps(in[i])) {
            ++needed;
        } else {
            needed += in[i] == ' ' ? 1 : 3;
            changes = true;
        }
    }
    if (!changes) return;
    char* fresh = NewBlock(needed, kUnit, __LINE__);
    char* out = fresh;
    for (int i = 0; i < length; ++i) {
        if (UrlKeeps(in[i])) {
            *out++ = (char)in[i];
        } else if (in[i] == ' ') {
            *out++ = '+';
        } else {
            *out++ = '%';
            *out++ = kHexDigits[in[i] >> 4];
            *out++ = kHexDigits[in[i] & 15];
        }
    }
    Release();
    m_pchData = fresh;
}

void CMyStr::UrlDecode()
{
    const int length = GetLength();
    if (Find('%') < 0 && Find('+') < 0) return;
    CopyBeforeWrite();
    unsigned char* text = reinterpret_cast<unsigned char*>(m_pchData);
    int out = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = text[i];
        if (c == '%' && i + 2 < length && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            c = (unsigned char)(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        text[out++] = c;
    }
    DataOf(m_pchData)->length = out;
    m_pchData[out] = '\0';
}

void CMyStr::HexEncode()
{
    const int length = GetLength();
    if (length == 0) return;
    char* fresh = NewBlock((int64_t)length * 2, kUnit, __LINE__);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(m_pchData);
    for (int i = 0; i < length; ++i) {
        fresh[2 * i] = kHexDigits[in[i] >> 4];
        fresh[2 * i + 1] = kHexDigits[in[i] & 15];
    }
    Release();
    m_pchData = fresh;
}

void CMyStr::HexDecode()
{
    const int pairs = GetLength() / 2;
    if (pairs == 0) {
        AssignCopy(0, "");
        return;
    }
    CopyBeforeWrite();
    unsigned char* text = reinterpret_cast<unsigned char*>(m_pchData);
    // Only upper-case digits count; any other character counts 0.
    auto digit = [](unsigned char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (int i = 0; i < pairs; ++i)
        text[i] = (unsigned char)(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
    DataOf(m_pchData)->length = pairs;
    m_pchData[pairs] = '\0';
}

// ----- keyed scrambling -----

// The key stream depends only on the key and the position, so a second
// pass with the same key restores the text. State is 16-bit and wraps.
// Texts of 65,536 characters and more are scrambled over their whole
// length as well.
void CMyStr::XorWithKey(const char* key)
{
    const int length = GetLength();
    const size_t keyLength = key != nullptr ? strlen(key) : 0;
    if (length < 2 || keyLength < 2) return;
    CopyBeforeWrite();

    const unsigned char* keyBytes = reinterpret_cast<const unsigned char*>(key);
    uint16_t s = (uint16_t)((keyBytes[0] + 256u * keyBytes[1]) ^ (uint16_t)keyLength);
    uint16_t t = 0xAAAA;
    size_t keyPos = 0;
    unsigned char* text = reinterpret_cast<unsigned char*>(m_pchData);
    for (int i = 0; i < length; ++i) {
        if (keyPos == keyLength) keyPos = 0;
        const unsigned char x = (unsigned char)(text[i] ^ keyBytes[keyPos]);

        s = (uint16_t)(s ^ (s >> 8));
        s = Rotr16Bits(s, s & 15);
        s = (uint16_t)(s ^ t);
        s = (uint16_t)(s + 16);

        const unsigned m = (s & 30u) + 2;
        unsigned char b = 0;
        for (int j = (int)m - 1; j >= 1; j -= 2) {
            t = Rotr16Bits(t, (unsigned)j & 15);
            t = (uint16_t)((t << 8) | ((t >> 8) ^ 0xFF));
            t = Rotl16Bits(t, 1);
            t = (uint16_t)(t ^ 0xAAAA);
            const unsigned char low = (unsigned char)(t & 0xFF);
            b = (unsigned char)((low << 1) | (low >> 7));
            t = (uint16_t)((t & 0xFF00) | b);
        }
        text[i] = (unsigned char)(x ^ b);
        ++keyPos;
    }
}

void CMyStr::Scramble()
{
    if (GetLength() < 3 || strncmp(m_pchData, kScrambleMark, 3) == 0) return;
    XorWithKey(kScrambleKey);
    HexEncode();
    *this = kScrambleMark + *this;
}

void CMyStr::Unscramble()
{
    if (GetLength() < 3 || strncmp(m_pchData, kScrambleMark, 3) != 0) return;
    *this = SubStr(4);
    HexDecode();
    XorWithKey(kScrambleKey);
}
