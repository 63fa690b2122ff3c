// CIp6Addr: the strict parse, the canonical text, comparison by value and
// the refusal of addresses nobody can reach the host at.
#include "cip6addr.h"

#include "bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

CMyStr Text(const std::string& s)
{
    CMyStr text;
    text.SetBinary(s.data(), (int)s.size());
    return text;
}

TEST(CIp6Addr, CanonicalText)
{
    struct Case {
        const char* text;
        const char* canonical;
    } cases[] = {
        // Every spelling of one address comes out the same.
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8::0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0db8::1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:0:1::1", "2001:db8::1:0:0:1"},
        {"2001:db8:0000:0:1::1", "2001:db8::1:0:0:1"},
        {"2001:DB8:0:0:1::1", "2001:db8::1:0:0:1"},
        // Leading zeros go; "::" shortens as much as possible but never a
        // single zero group; the longest run wins, the first of equal ones.
        {"2001:0db8::0001", "2001:db8::1"},
        {"2001:db8::0:1", "2001:db8::1"},
        {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
        {"2001:db8::1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:aaaa:bbbb:cccc:dddd:eeee:AAAA", "2001:db8:aaaa:bbbb:cccc:dddd:eeee:aaaa"},
        {"2001:db8:1:2:3:4:5::", "2001:db8:1:2:3:4:5:0"},
        {"2001:db8::", "2001:db8::"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        // A dotted IPv4 tail; written back in dotted form only for an
        // IPv4-mapped address.
        {"2001:db8::192.0.2.1", "2001:db8::c000:201"},
        {"::ffff:192.0.2.128", "::ffff:192.0.2.128"},
        {"0:0:0:0:0:FFFF:c000:0280", "::ffff:192.0.2.128"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
    };
    for (const Case& c : cases) {
        CIp6Addr address;
        ASSERT_EQ(1, address.Parse(Text(c.text))) << c.text;
        EXPECT_EQ(c.canonical, Str(address.ToText())) << c.text;
        EXPECT_EQ(c.canonical, Str(CanonicalIp6Text(Text(c.text)))) << c.text;
    }
}

TEST(CIp6Addr, RefusedTexts)
{
    const std::string cases[] = {
        "",
        ":",
        ":::",
        "1",
        "2001:db8::1%eth0",  // zone index
        "fe80::1%1",
        "[2001:db8::1]",  // brackets
        "[2001:db8::1]:80",
        "1:2:3:4:5:6:7:8:9",  // a ninth group
        "1:2:3:4:5:6:7",      // too few, no "::"
        "1:2:3:4:5:6:7:8::",
        "::1:2:3:4:5:6:7:8",
        "2001:db8::1::1",  // two "::"
        "2001:db8:::1",
        ":2001:db8::1",  // lone colon at either end
        "2001:db8::1:",
        "2001:db8::12345",  // five digits
        "2001:db8::g",
        "2001:db8::1&myip=1",  // smuggled into the update request
        "2001:db8::1\r\nX-Evil: 1",
        " 2001:db8::1",
        "2001:db8::1 ",
        std::string("2001:db8::1\0", 12),  // a zero byte
        "2001:db8::1.2.3",                 // broken IPv4 tails
        "2001:db8::1.2.3.4.5",
        "2001:db8::256.1.1.1",
        "2001:db8::01.2.3.4",
        "2001:db8::1.2.3.4:1",
        "1:2:3:4:5:6:7:1.2.3.4",
        "1.2.3.4",
        "::ffff:1.2.3.4x",
        "0000:0000:0000:0000:0000:0000:0000:0000:0",
    };
    for (const std::string& text : cases) {
        CIp6Addr address;
        EXPECT_EQ(0, address.Parse(Text(text))) << text;
        EXPECT_EQ("", Str(CanonicalIp6Text(Text(text)))) << text;
        EXPECT_EQ(CIp6Addr(), address) << "a refused text leaves the address as it was: " << text;
    }
}

TEST(CIp6Addr, PublicAddresses)
{
    struct Case {
        const char* text;
        int isPublic;
    } cases[] = {
        {"2001:db8::1", 1},
        {"2a02:8070:a181:1200::42", 1},
        {"fd00::1", 1},  // unique local: reachable within its site
        {"febf::1", 0},  // link-local is fe80::/10
        {"fec0::1", 1},
        {"::", 0},
        {"::1", 0},
        {"fe80::1", 0},
        {"fe80::21b:21ff:fe3a:1", 0},
        {"ff02::1", 0},
        {"ff0e::101", 0},
        {"::ffff:192.0.2.1", 0},
        {"::2", 1},
    };
    for (const Case& c : cases) {
        CIp6Addr address;
        ASSERT_EQ(1, address.Parse(Text(c.text))) << c.text;
        EXPECT_EQ(c.isPublic, address.IsPublic()) << c.text;
    }
}

TEST(CIp6Addr, ComparedByValue)
{
    EXPECT_EQ(1, SameIp6Address("2001:DB8:0:0:1::1", "2001:db8::1:0:0:1"));
    EXPECT_EQ(1, SameIp6Address("::ffff:192.0.2.128", "::FFFF:C000:280"));
    EXPECT_EQ(0, SameIp6Address("2001:db8::1", "2001:db8::2"));
    // A text that does not parse equals nothing, not even itself.
    EXPECT_EQ(0, SameIp6Address("", ""));
    EXPECT_EQ(0, SameIp6Address("2001:db8::1%1", "2001:db8::1%1"));
    EXPECT_EQ(0, SameIp6Address("203.0.113.45", "203.0.113.45"));
}

}  // namespace
