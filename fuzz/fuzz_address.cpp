// Address discovery on whatever a check page holds: the agent cleans the
// page (StripTags, CleanHtmlText), cuts the text between the profile's
// IP_START and IP_END markers and checks it with IsValidAddress. What
// passes that check goes unescaped into the update request, so it must be
// a dotted address and nothing else: four decimal parts of 1 to 3 digits,
// each at most 255.
//
// For an IPv6 entry (IPV6=1) what passes is an IPv6 address that can be
// reached from elsewhere, whose canonical text holds hex digits, ':' and
// '.' only.
//
// Input: two length bytes (start and end marker, each up to 15; bit 0x10
// of the first makes the entry an IPv6 entry), the markers, then the
// page's bytes.
#include "fuzz_common.h"
#include "cip6addr.h"
#include "general.h"
#include "profile.h"
#include "updateagent.h"

#include <fstream>

namespace {
bool IsDottedAddress(const std::string& s)
{
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        size_t digits = 0;
        int value = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9' && digits < 4) {
            value = value * 10 + (s[at] - '0');
            ++at;
            ++digits;
        }
        if (digits < 1 || digits > 3 || value > 255) return false;
        if (part < 3) {
            if (at >= s.size() || s[at] != '.') return false;
            ++at;
        }
    }
    return at == s.size();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    FuzzRun([&] {
        std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
        size_t startLength = std::min<size_t>(data[0] % 16u, input.size());
        std::string start = input.substr(0, startLength);
        size_t endLength = std::min<size_t>(data[1] % 16u, input.size() - startLength);
        std::string end = input.substr(startLength, endLength);
        std::string page = input.substr(startLength + endLength);
        for (std::string* marker : {&start, &end}) {
            for (char& c : *marker)
                if (c == 0 || c == '\r' || c == '\n') c = ' ';
        }
        const bool ipv6 = (data[0] & 0x10) != 0;
        const std::string& path = FuzzProfilePath("address");
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f << "[demo]\r\nDEBUG=0\r\nIP_START=" << start << "\r\nIP_END=" << end << "\r\n";
            if (ipv6) f << "IPV6=1\r\n";
        }

        CProfile profile(path.c_str());
        CUpdateAgent agent;
        agent.Init(&profile, "demo");
        CMyStr response;
        response.SetBinary(page.data(), (int)page.size());
        agent.SetResponse(response);
        CMyStr address = agent.ExtractAddress("demo");
        std::string a = Bytes(address);
        FuzzCheck(Bytes(agent.GetCurrentAddress()) == a);
        FuzzCheck(a.find_first_of("\r\n\t<", 0) == std::string::npos);
        FuzzCheck(a.find('\0') == std::string::npos);
        if (!a.empty()) FuzzCheck(a.front() != ' ' && a.back() != ' ');
        auto checkValid = [&](const CMyStr& text) {
            if (!agent.IsValidAddress(text)) return;
            if (!ipv6) {
                FuzzCheck(IsDottedAddress(Bytes(text)));
                return;
            }
            CIp6Addr parsed;
            FuzzCheck(parsed.Parse(text) == 1 && parsed.IsPublic() == 1);
            std::string canonical = Bytes(CanonicalIp6Text(text));
            FuzzCheck(!canonical.empty());
            FuzzCheck(canonical.find_first_not_of("0123456789abcdef:.") == std::string::npos);
        };
        checkValid(address);
        // The check on its own, on the raw bytes, zero bytes included.
        checkValid(FuzzText(data, size));
    });
    return 0;
}
