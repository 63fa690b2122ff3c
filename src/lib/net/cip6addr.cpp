// CIp6Addr: strict IPv6 address text and its canonical form.
#include "cip6addr.h"

#include <cstdio>
#include <cstring>

namespace {
// The longest text the grammar allows: six groups of four digits, their
// colons and a 15-character IPv4 tail.
const int kLongestText = 45;

// Returns 0 to 15 for a hex digit of either case and -1 for any other byte; a -1 ends the current
// group in Parse.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four decimal parts of 1 to 3 digits, each at most 255, no leading zero,
// filling exactly length bytes.
bool ParseDotted(const char* text, int length, unsigned char out[4])
{
    int at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= length || text[at] != '.') return false;
            ++at;
        }
        int start = at;
        int value = 0;
        // At most three digits are taken per part, so "1234.1.1.1" stops after "123" and then
        // fails because the next byte is not a dot.
        while (at < length && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + (text[at] - '0');
            ++at;
        }
        int digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
        out[part] = (unsigned char)value;
    }
    return at == length;
}
}  // namespace

CIp6Addr::CIp6Addr()
{
    memset(m_bytes, 0, sizeof(m_bytes));
}

void CIp6Addr::SetBytes(const unsigned char* bytes)
{
    memcpy(m_bytes, bytes, sizeof(m_bytes));
}

bool CIp6Addr::operator==(const CIp6Addr& other) const
{
    return memcmp(m_bytes, other.m_bytes, sizeof(m_bytes)) == 0;
}

int CIp6Addr::Parse(const char* text, int length)
{
    // Texts shorter than two bytes or longer than kLongestText are rejected before any byte is
    // read, so a single ':' or an empty text fails here.
    if (text == nullptr || length < 2 || length > kLongestText) return 0;
    unsigned short groups[8];
    int count = 0;
    int gap = -1;  // groups written before the "::", -1 without one
    int at = 0;
    // A leading ':' is only accepted as the start of "::"; gap 0 then sends every following group
    // to the end of the address.
    if (text[0] == ':') {
        if (text[1] != ':') return 0;
        gap = 0;
        at = 2;
    }
    while (at < length) {
        int start = at;
        int value = 0;
        // Up to five digits are read; a group of five or more is then rejected by the digit check
        // below.
        while (at < length && at - start < 5 && HexValue(text[at]) >= 0) {
            value = value * 16 + HexValue(text[at]);
            ++at;
        }
        // The digits just read as hex are read again from start as decimal; count > 6 rejects a
        // tail that would push the address past eight groups.
        if (at < length && text[at] == '.') {
            // The dotted IPv4 tail ends the text and stands for two groups.
            unsigned char v4[4];
            if (count > 6 || !ParseDotted(text + start, length - start, v4)) return 0;
            groups[count++] = (unsigned short)(v4[0] << 8 | v4[1]);
            groups[count++] = (unsigned short)(v4[2] << 8 | v4[3]);
            at = length;
            break;
        }
        int digits = at - start;
        // An empty group comes from text such as "1:::2"; count == 8 rejects a ninth group.
        if (digits == 0 || digits > 4 || count == 8) return 0;
        groups[count++] = (unsigned short)value;
        if (at == length) break;
        if (text[at] != ':') return 0;
        ++at;
        if (at < length && text[at] == ':') {
            // A second "::", as in "1::2::3", makes the text fail.
            if (gap >= 0) return 0;
            gap = count;
            ++at;
        } else if (at == length) {
            return 0;  // a lone ':' at the end
        }
    }
    // Without "::" exactly eight groups are needed; with it at most seven, since "::" stands for
    // at least one zero group, so "1:2:3:4::5:6:7:8" fails.
    if (gap < 0 ? count != 8 : count > 7) return 0;

    // The bytes are cleared only after every check has passed, so a failed parse leaves the
    // address unchanged; the zeros also fill the "::" run.
    memset(m_bytes, 0, sizeof(m_bytes));
    int head = gap < 0 ? count : gap;
    for (int i = 0; i < count; ++i) {
        // Groups after the "::" go to the end of the address.
        int slot = i < head ? i : 8 - (count - i);
        // Each group is stored high byte first.
        m_bytes[2 * slot] = (unsigned char)(groups[i] >> 8);
        m_bytes[2 * slot + 1] = (unsigned char)(groups[i] & 0xFF);
    }
    return 1;
}

int CIp6Addr::IsPublic() const
{
    static const unsigned char kZero[16] = {0};
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (memcmp(m_bytes, kZero, 15) == 0 && (m_bytes[15] == 0 || m_bytes[15] == 1))
        return 0;  // unspecified or loopback
    if (m_bytes[0] == 0xFE && (m_bytes[1] & 0xC0) == 0x80) return 0;  // link-local
    if (m_bytes[0] == 0xFF) return 0;                                 // multicast
    if (memcmp(m_bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0) return 0;
    return 1;
}

CMyStr CIp6Addr::ToText() const
{
    static const unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char text[kLongestText + 1];
    // An IPv4-mapped address (ten zero bytes, then 0xFF 0xFF) is written as "::ffff:" followed by
    // its last four bytes in decimal.
    if (memcmp(m_bytes, kMappedPrefix, sizeof(kMappedPrefix)) == 0) {
        snprintf(text, sizeof(text), "::ffff:%u.%u.%u.%u", m_bytes[12], m_bytes[13], m_bytes[14],
                 m_bytes[15]);
        return CMyStr(text);
    }
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned)(m_bytes[2 * i] << 8 | m_bytes[2 * i + 1]);
    // The longest run of two or more zero groups; the first of equal runs.
    int bestStart = -1;
    // Because bestLength starts at 1, a single zero group never becomes "::" and is written as
    // "0".
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The strict > keeps the first of equal runs: for 2001:db8:0:0:1:0:0:1 both runs have
        // length 2, the one at group 2 wins, and the text is "2001:db8::1:0:0:1".
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    int used = 0;
    for (int i = 0; i < 8; ++i) {
        // "::" supplies the colons on both sides of the run, so the group after it (afterGap) gets
        // no colon; all-zero bytes give "::" and loopback gives "::1".
        if (i == bestStart) {
            used += snprintf(text + used, sizeof(text) - (size_t)used, "::");
            i += bestLength - 1;
            continue;
        }
        bool afterGap = bestStart >= 0 && i == bestStart + bestLength;
        used += snprintf(text + used, sizeof(text) - (size_t)used, "%s%x",
                         i == 0 || afterGap ? "" : ":", groups[i]);
    }
    return CMyStr(text);
}

CMyStr CanonicalIp6Text(const CMyStr& text)
{
    CIp6Addr address;
    // Text that does not parse gives an empty string rather than partial output.
    if (!address.Parse(text)) return CMyStr();
    return address.ToText();
}

int SameIp6Address(const CMyStr& a, const CMyStr& b)
{
    CIp6Addr first;
    CIp6Addr second;
    if (!first.Parse(a) || !second.Parse(b)) return 0;
    // The 16 bytes are compared, so "::1" and "0:0:0:0:0:0:0:1" count as the same address.
    return first == second ? 1 : 0;
}
