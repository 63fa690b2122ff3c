// Decoders and encoders of the counted string on arbitrary bytes: the
// decoders against small reference implementations, the encoders by their
// round trips. Nothing may read or write outside the text, and no result
// may differ from what the rules of each coding give.
#include "fuzz_common.h"

#include <cstring>

namespace {
int RefHexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// '%' and two hex digits (either case) give the byte; a stray '%' stays;
// '+' gives a blank.
std::string RefUrlDecode(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        unsigned char c = (unsigned char)in[i];
        if (c == '%' && i + 2 < in.size() && RefHexValue((unsigned char)in[i + 1]) >= 0 &&
            RefHexValue((unsigned char)in[i + 2]) >= 0) {
            out += (char)(RefHexValue((unsigned char)in[i + 1]) * 16 + RefHexValue((unsigned char)in[i + 2]));
            i += 2;
        } else {
            out += c == '+' ? ' ' : (char)c;
        }
    }
    return out;
}

// Pairs of characters; only '0'-'9' and 'A'-'F' count, anything else 0; an
// odd last character is ignored.
std::string RefHexDecode(const std::string& in)
{
    auto digit = [](unsigned char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    std::string out;
    for (size_t i = 0; i + 1 < in.size(); i += 2)
        out += (char)(digit((unsigned char)in[i]) * 16 + digit((unsigned char)in[i + 1]));
    return out;
}

// Standard alphabet, '=' padding, CR LF after every 72 characters and at
// the end of a last, shorter line.
std::string RefBase64(const std::string& in)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int onLine = 0;
    for (size_t i = 0; i < in.size(); i += 3) {
        size_t left = in.size() - i;
        unsigned a = (unsigned char)in[i];
        unsigned b = left > 1 ? (unsigned char)in[i + 1] : 0;
        unsigned c = left > 2 ? (unsigned char)in[i + 2] : 0;
        out += kAlphabet[a >> 2];
        out += kAlphabet[((a & 3) << 4) | (b >> 4)];
        out += left > 1 ? kAlphabet[((b & 15) << 2) | (c >> 6)] : '=';
        out += left > 2 ? kAlphabet[c & 63] : '=';
        onLine += 4;
        if (onLine == 72) {
            out += "\r\n";
            onLine = 0;
        }
    }
    if (onLine > 0) out += "\r\n";
    return out;
}

void CheckTerminated(const CMyStr& s)
{
    FuzzCheck(s.GetLength() >= 0);
    FuzzCheck(((const char*)s)[s.GetLength()] == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRun([&] {
        const std::string input(reinterpret_cast<const char*>(data), size);
        const CMyStr original = FuzzText(data, size);

        // Decoders on arbitrary text, each on a copy that shares the block
        // first: the original must never change.
        CMyStr url = original;
        url.UrlDecode();
        CheckTerminated(url);
        FuzzCheck(Bytes(url) == RefUrlDecode(input));

        CMyStr hex = original;
        hex.HexDecode();
        CheckTerminated(hex);
        FuzzCheck(Bytes(hex) == RefHexDecode(input));

        CMyStr plain = original;
        plain.Unscramble();
        CheckTerminated(plain);
        if (size < 3 || memcmp(data, ":-)", 3) != 0) FuzzCheck(Bytes(plain) == input);
        else FuzzCheck(plain.GetLength() == (int)(size - 3) / 2);

        CMyStr b64 = original;
        b64.Base64Encode();
        CheckTerminated(b64);
        FuzzCheck(Bytes(b64) == RefBase64(input));

        FuzzCheck(Bytes(original) == input);

        // Encoders: their decoders bring the bytes back.
        CMyStr h = original;
        h.HexEncode();
        FuzzCheck(h.GetLength() == (int)size * 2);
        h.HexDecode();
        FuzzCheck(Bytes(h) == input);

        if (input.find('+') == std::string::npos) {
            CMyStr u = original;
            u.UrlEncode();
            CheckTerminated(u);
            u.UrlDecode();
            FuzzCheck(Bytes(u) == input);
        }

        CMyStr q = original;
        q.QuotedPrintableEncode();
        CheckTerminated(q);
        FuzzCheck(q.GetLength() >= (int)size && q.GetLength() <= 3 * (int)size);

        // A text that already reads as a scrambled value stays as it is.
        CMyStr s = original;
        s.Scramble();
        CheckTerminated(s);
        if (size < 3 || memcmp(data, ":-)", 3) == 0) {
            FuzzCheck(Bytes(s) == input);
        } else {
            FuzzCheck(s.GetLength() == 3 + 2 * (int)size);
            s.Unscramble();
            FuzzCheck(Bytes(s) == input);
        }

        CMyStr x = original;
        x.XorWithKey("k");
        FuzzCheck(Bytes(x) == input);  // a key of one character changes nothing
        x.XorWithKey(input.c_str());
        x.XorWithKey(input.c_str());
        FuzzCheck(Bytes(x) == input);
    });
    return 0;
}
