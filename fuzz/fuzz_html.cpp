// Page cleaning on arbitrary bytes: StripTags and CleanHtmlText, as the
// address discovery applies them to whatever a check page holds, and
// StrTran, which CleanHtmlText is built on.
#include "fuzz_common.h"

#include <cstring>

namespace {
// Every byte of a may be found in b in order (a is a subsequence of b).
bool IsSubsequence(const std::string& a, const std::string& b)
{
    size_t j = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        while (j < b.size() && b[j] != a[i]) ++j;
        if (j == b.size()) return false;
        ++j;
    }
    return true;
}

std::string RefReplaceAll(const std::string& text, const std::string& search, const std::string& replace)
{
    if (search.empty() || search.size() > text.size()) return text;
    std::string out;
    size_t at = 0;
    for (;;) {
        size_t hit = text.find(search, at);
        if (hit == std::string::npos) break;
        out.append(text, at, hit - at);
        out += replace;
        at = hit + search.size();
    }
    out.append(text, at, std::string::npos);
    return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRun([&] {
        const std::string input(reinterpret_cast<const char*>(data), size);
        // The agent turns stray zero bytes into blanks before cleaning.
        std::string page = input;
        for (char& c : page)
            if (c == 0) c = ' ';
        CMyStr text;
        text.SetBinary(page.data(), (int)page.size());

        CMyStr stripped = text;
        CMyStr::ResetTagState();  // each input on its own
        stripped.StripTags();
        std::string s = Bytes(stripped);
        FuzzCheck(((const char*)stripped)[stripped.GetLength()] == 0);
        FuzzCheck(s.find('<') == std::string::npos);
        FuzzCheck(IsSubsequence(s, page));
        FuzzCheck(Bytes(text) == page);  // the copy sharing the block is untouched

        CMyStr cleaned = stripped;
        cleaned.CleanHtmlText();
        std::string c = Bytes(cleaned);
        FuzzCheck(c.size() <= s.size());
        FuzzCheck(c.find_first_of("\r\n\t") == std::string::npos);
        FuzzCheck(IsSubsequence(c, s));

        // Replace-all with search and replacement texts cut from the input
        // (the first two bytes give their lengths).
        if (size >= 2) {
            size_t sl = data[0] % 8, rl = data[1] % 8;
            std::string rest = input.substr(2);
            std::string search = rest.substr(0, std::min(sl, rest.size()));
            std::string replace = rest.substr(search.size(), std::min(rl, rest.size() - search.size()));
            std::string subject = rest.substr(search.size() + replace.size());
            if (search.find('\0') == std::string::npos && replace.find('\0') == std::string::npos &&
                subject.find('\0') == std::string::npos) {
                CMyStr subj;
                subj.SetBinary(subject.data(), (int)subject.size());
                CMyStr replaced = subj.StrTran(search.c_str(), replace.c_str());
                FuzzCheck(Bytes(replaced) == RefReplaceAll(subject, search, replace));
                FuzzCheck(Bytes(subj) == subject);
            }
        }
    });
    return 0;
}
