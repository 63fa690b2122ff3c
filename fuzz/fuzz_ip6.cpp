// The strict IPv6 address parse and its canonical text, on any bytes.
// The C library's inet_pton and inet_ntop serve as the reference: the
// same texts are accepted with the same value (the library knows no zero
// bytes inside a text), and the canonical text is the library's text but
// for ::a.b.c.d, which is written in hex here. The canonical text parses
// back to the same value and is its own canonical text.
#include "fuzz_common.h"
#include "cip6addr.h"

#include <arpa/inet.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzRun([&] {
        CMyStr text = FuzzText(data, size);
        CIp6Addr address;
        int ok = address.Parse(text);

        std::string input(reinterpret_cast<const char*>(data), size);
        unsigned char reference[16];
        bool hasZero = input.find('\0') != std::string::npos;
        int referenceOk = hasZero ? 0 : inet_pton(AF_INET6, input.c_str(), reference);
        FuzzCheck(ok == referenceOk);
        if (!ok) {
            FuzzCheck(address == CIp6Addr());
            FuzzCheck(CanonicalIp6Text(text).IsEmpty());
            return;
        }
        FuzzCheck(memcmp(address.GetBytes(), reference, 16) == 0);

        std::string canonical = Bytes(address.ToText());
        FuzzCheck(canonical.find_first_not_of("0123456789abcdef:.") == std::string::npos);
        static const unsigned char kZero[12] = {0};
        if (memcmp(reference, kZero, 12) != 0) {
            char expected[INET6_ADDRSTRLEN];
            FuzzCheck(inet_ntop(AF_INET6, reference, expected, sizeof(expected)) != nullptr);
            FuzzCheck(canonical == expected);
        }
        CIp6Addr again;
        FuzzCheck(again.Parse(canonical.c_str(), (int)canonical.size()) == 1);
        FuzzCheck(again == address);
        FuzzCheck(Bytes(again.ToText()) == canonical);
        FuzzCheck(SameIp6Address(text, CMyStr(canonical.c_str())) == 1);
    });
    return 0;
}
