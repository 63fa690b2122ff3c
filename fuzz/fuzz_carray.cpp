// The keyed list's text entry points on arbitrary text: Split (against a
// reference of its rules, with and without sorting) and AddFromListing of
// a directory listing, whose lines come from outside.
//
// Input: one byte choosing the separator and the sort flag, then the text.
#include "carray.h"
#include "cmyfile.h"
#include "fuzz_common.h"
#include "general.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
std::string Trimmed(const std::string& piece)
{
    CMyStr s;
    s.SetBinary(piece.data(), (int)piece.size());
    s.Trim();
    return Bytes(s);
}

// Pieces between separators, trimmed; empty pieces count except an empty
// last one; the search goes on after the separator's first character.
std::vector<std::string> RefSplit(const std::string& text, const std::string& separator)
{
    std::vector<std::string> pieces;
    size_t at = 0;
    for (;;) {
        size_t hit = text.find(separator, at);
        if (hit == std::string::npos) break;
        pieces.push_back(Trimmed(text.substr(at, hit - at)));
        at = hit + 1;
    }
    std::string last = Trimmed(text.substr(at));
    if (!last.empty()) pieces.push_back(last);
    return pieces;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    FuzzRun([&] {
        static const char* const kSeparators[] = {nullptr, ",", ", ", ";", "ab", "\r\n", "aa", " "};
        const char* separator = kSeparators[data[0] % 8];
        int sort = (data[0] >> 3) & 1;
        std::string whole(reinterpret_cast<const char*>(data + 1), size - 1);
        std::string text = whole.substr(0, whole.find('\0'));

        CArray list;
        list.Split(text.c_str(), sort, separator);
        std::vector<std::string> want = RefSplit(text, separator != nullptr ? separator : ",");
        FuzzCheck(list.GetCount() == (int)want.size());
        std::vector<std::string> got;
        for (int i = 1; i <= list.GetCount(); ++i) {
            CMyStr piece;
            list.GetTextAt(i, piece);
            got.push_back(Bytes(piece));
        }
        if (!sort) {
            FuzzCheck(got == want);
        } else {
            for (size_t i = 1; i < got.size(); ++i)
                FuzzCheck(CompareNoCase(got[i - 1].c_str(), got[i].c_str(), 0) <= 0);
            std::vector<std::string> a = got, b = want;
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            FuzzCheck(a == b);
        }
        CMyStr joined = list.Join();
        (void)joined;

        // A listing: any bytes, zero bytes included.
        CArray files;
        CMyStr listing;
        listing.SetBinary(whole.data(), (int)whole.size());
        int count = files.AddFromListing(listing);
        FuzzCheck(count == files.GetCount());
        int lines = 0;
        for (size_t p = whole.find("\r\n"); p != std::string::npos; p = whole.find("\r\n", p + 2)) ++lines;
        FuzzCheck(count <= lines);
        for (int i = 1; i <= count; ++i) {
            CMyFile* f = static_cast<CMyFile*>(files.GetObjectAt(i));
            FuzzCheck(f != nullptr);
            FuzzCheck(f->GetTime().GetTime() >= 0);
            (void)f->GetPath().GetLength();
            (void)f->GetMode();
        }
        files.SetSize(0);  // the owned entries go with it (the leak checker sees the rest)
    });
    return 0;
}
