// The CError of a structured exception: the code table, the exception
// fields, the call stack resolved through a map file, and the report block
// that prints it.
#include "exception.h"
#include "paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {
std::string FixtureMap()
{
    // The checked-in map whose addresses and symbols the lookup tests expect.
    return testpaths::SourceDir() + "/tests/files/fixtures/exception.map";
}

// Closes the map when the test ends; f stays null when fopen fails, which the tests assert.
struct MapFile {
    FILE* f;
    explicit MapFile(const std::string& path) : f(fopen(path.c_str(), "r")) {}
    ~MapFile()
    {
        if (f != nullptr) fclose(f);
    }
};

void CollectLine(void* context, const char* line)
{
    // Report callback: context is the vector passed to GetReportLines, and each line is appended
    // in order.
    static_cast<std::vector<std::string>*>(context)->push_back(line);
}

std::vector<std::string> ReportLines(const CError& error)
{
    std::vector<std::string> lines;
    error.GetReportLines(CollectLine, &lines);
    return lines;
}

// The lines of the report block from the Call Stack line on.
std::vector<std::string> CallStackLines(const CError& error)
{
    // The Call Stack line is the eleventh, so index 10 onward is the stack; a shorter report fails
    // the check and gives an empty list.
    std::vector<std::string> lines = ReportLines(error);
    EXPECT_GE(lines.size(), 11u);
    if (lines.size() < 11) return {};
    return std::vector<std::string>(lines.begin() + 10, lines.end());
}

CError FromRecord(EXCEPTION_RECORD* record)
{
    // No context record is passed, so fields taken from it stay zero, as framePointer does below.
    EXCEPTION_POINTERS info{record, nullptr};
    CError error(&info);
    error.exceptionPointers = nullptr;  // the record lives on this frame only
    return error;
}

EXCEPTION_RECORD Record(DWORD code, void* address)
{
    EXCEPTION_RECORD record;
    // Zeroing the record leaves flags, parameter count and parameters at 0 unless a test sets
    // them.
    memset(&record, 0, sizeof(record));
    record.ExceptionCode = code;
    record.ExceptionAddress = address;
    return record;
}

// Resolves the fixture addresses one by one into a fresh error object.
CError Resolve(const std::vector<uintptr_t>& addresses)
{
    static_assert(sizeof(void*) == 8, "the fixture map is of a 64-bit image");
    CError error("");
    MapFile map(FixtureMap());
    EXPECT_NE(nullptr, map.f);
    // Each address goes through the same open map and adds one entry to location, entries joined
    // by CR LF.
    for (uintptr_t a : addresses) AppendStackAddress(error, map.f, a);
    return error;
}

// noinline gives the function a body at its own address for the call stack test; 2 * 3 + 1 = 7 is
// checked there.
__attribute__((noinline)) int FunctionOfOurs(int x)
{
    return x * 3 + 1;
}
}  // namespace

TEST(ExceptionCodes, TableNamesAndMapsEveryCode)
{
    struct Case {
        DWORD code;
        const char* description;
        int genCode;  // 0: the exception code itself
        const char* genText;
    };
    // Where genCode is nonzero the code also maps to a general code and text, e.g. 0xC0000094 to 5
    // "Zero divisor"; the last two codes are outside the table and get an empty description.
    const Case cases[] = {
        {0x80000001u, "Guard page exception", 0, nullptr},
        {0x80000002u, "Datatype Misalignment", 0, nullptr},
        {0x80000003u, "Breakpoint Exception", 0, nullptr},
        {0x80000004u, "Single Step", 0, nullptr},
        {0xC0000005u, "Access Violation", 50, "Access Violation"},
        {0xC0000006u, "Page Error (virtual memory) problem", 0, nullptr},
        {0xC000001Du, "Illegal instruction", 0, nullptr},
        {0xC0000025u, "Non continuable exception", 0, nullptr},
        {0xC0000026u, "Invalid disposition", 0, nullptr},
        {0xC000008Cu, "Array Bounds exceeded", 2, "Bound error"},
        {0xC000008Du, "Float Operand Type mismatch", 1, "Argument error"},
        {0xC000008Eu, "Floating point Divide by Zero", 5, "Zero divisor"},
        {0xC000008Fu, "Floating point inexact result", 0, nullptr},
        {0xC0000090u, "Floating point invalid operation", 0, nullptr},
        {0xC0000091u, "Floating point overflow", 9, "Memory block overflow"},
        {0xC0000092u, "Floating point stack check", 0, nullptr},
        {0xC0000093u, "Floating point underflow", 0, nullptr},
        {0xC0000094u, "Integer Division by Zero", 5, "Zero divisor"},
        {0xC0000095u, "Integer numeric overflow", 4, "Numeric overflow"},
        {0xC0000096u, "Privilege instruction", 0, nullptr},
        {0xC00000FDu, "Stack overflow", 47, "Processor stack fault"},
        {0xE06D7363u, "", 0, nullptr},
        {0x00000000u, "", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXCEPTION_RECORD record = Record(c.code, nullptr);
        CError error = FromRecord(&record);
        EXPECT_STREQ(c.description, error.GetDescription());
        if (c.genCode != 0) {
            EXPECT_EQ(c.genCode, error.genCode);
            EXPECT_STREQ(c.genText, error.GetGenCodeText());
        } else {
            // Codes without a general code keep the exception code itself as genCode and carry the
            // runtime kind.
            EXPECT_EQ((int)c.code, error.genCode);
            EXPECT_EQ(CERROR_RUNTIME_KIND, error.runtimeCodeKind);
        }
    }
}

TEST(ExceptionCodes, FieldsComeFromTheRecord)
{
    EXCEPTION_RECORD record = Record(0xC0000005u, nullptr);
    record.ExceptionFlags = 1;
    record.NumberParameters = 2;
    record.ExceptionInformation[0] = 1;
    record.ExceptionInformation[1] = 0x10;
    // The last error is set before the CError is built, since osCode takes it at that moment.
    SetLastError(1234);
    CError error = FromRecord(&record);
    // This code is expected to give subsystem "User Code" and severity 2, with firstParameter
    // taken from ExceptionInformation[0].
    EXPECT_STREQ("User Code", error.subsystem);
    EXPECT_EQ(2, error.severity);
    EXPECT_EQ(1234, error.osCode);
    EXPECT_EQ(1u, error.exceptionFlags);
    EXPECT_EQ(nullptr, error.exceptionAddress);
    EXPECT_EQ(2u, error.parameterCount);
    EXPECT_EQ(1u, error.firstParameter);
    EXPECT_EQ(50, error.genCode);
    EXPECT_EQ(0u, error.framePointer);

    // Without parameters the first one reads 0.
    EXCEPTION_RECORD bare = Record(0xC0000094u, reinterpret_cast<void*>(0x10));
    CError division = FromRecord(&bare);
    // With NumberParameters 0 the first parameter reads 0, and the address is copied as given.
    EXPECT_EQ(0u, division.parameterCount);
    EXPECT_EQ(0u, division.firstParameter);
    EXPECT_EQ(reinterpret_cast<void*>(0x10), division.exceptionAddress);
}

TEST(ExceptionCodes, NullPointersLeaveTheClearedObject)
{
    // A null pointer leaves every field cleared: no pointers, empty subsystem and location, kind
    // 0.
    CError error(static_cast<EXCEPTION_POINTERS*>(nullptr));
    EXPECT_EQ(nullptr, error.exceptionPointers);
    EXPECT_STREQ("", error.subsystem);
    EXPECT_STREQ("", error.location);
    EXPECT_EQ(0, error.runtimeCodeKind);
}

TEST(ExceptionTranslator, ThrowsTheErrorObject)
{
    EXCEPTION_RECORD record = Record(0xC00000FDu, nullptr);
    EXCEPTION_POINTERS info{&record, nullptr};
    try {
        // TranslateException throws the CError as a CMyException; its pointers stay set, as info
        // outlives the catch here, unlike in FromRecord.
        TranslateException(record.ExceptionCode, &info);
        FAIL() << "no throw";
    } catch (const CMyException& e) {
        EXPECT_STREQ("Stack overflow", e.GetDescription());
        const CError* error = dynamic_cast<const CError*>(&e);
        ASSERT_NE(nullptr, error);
        EXPECT_EQ(47, error->genCode);
        EXPECT_EQ(&info, error->exceptionPointers);
        EXPECT_STREQ("User Code", error->subsystem);
    }
}

TEST(ExceptionReport, NullAddressGivesAnEmptyCallStack)
{
    EXCEPTION_RECORD record = Record(0xC0000005u, nullptr);
    CError error = FromRecord(&record);
    // A null address resolves nothing, so location is empty and the Call Stack line has no
    // entries.
    EXPECT_STREQ("", error.location);
    std::vector<std::string> lines = ReportLines(error);
    // Eleven lines in all: index 5 is the subsystem, 6 the general code with its text, 9 the
    // description and 10 the call stack.
    ASSERT_EQ(11u, lines.size());
    EXPECT_EQ("SubSystem       :User Code", lines[5]);
    EXPECT_EQ("GenCode         : 50 [Access Violation]", lines[6]);
    EXPECT_EQ("Description     : Access Violation", lines[9]);
    EXPECT_EQ("Call Stack      : ", lines[10]);
}

TEST(ExceptionReport, TwoResolvedFramesPrintOneLineEach)
{
    CError error = Resolve({0x140001005u, 0x140001234u});
    // Each entry is a 16-digit address, the symbol and the object in parentheses, entries joined
    // by CR LF.
    EXPECT_STREQ("0000000140001005: main (main.cpp.obj)\r\n"
                 "0000000140001234: RunHostList() (libvelmoagent.a:runcycle.cpp.obj)",
                 error.location);
    std::vector<std::string> stack = CallStackLines(error);
    ASSERT_EQ(2u, stack.size());
    // The first entry follows "Call Stack      : " and each further one is indented by 18 blanks
    // to line up under it.
    EXPECT_EQ("Call Stack      : 0000000140001005: main (main.cpp.obj)", stack[0]);
    EXPECT_EQ("                  0000000140001234: RunHostList() (libvelmoagent.a:runcycle.cpp.obj)",
              stack[1]);
}

TEST(ExceptionMap, LookupEdges)
{
    struct Case {
        const char* what;
        std::vector<uintptr_t> addresses;
        const char* location;
    };
    // An address from a symbol's own address up to the next symbol takes that symbol; a map line
    // without a symbol column appends its object to the entry before; below the first symbol
    // nothing is added and past the last the address stays bare; hex letter case does not matter.
    const Case cases[] = {
        {"first byte of a symbol", {0x140001100u},
         "0000000140001100: CError::CError(_EXCEPTION_POINTERS*) (libvelmolib.a:exception.cpp.obj)"},
        {"line without a symbol column adds to the entry before it", {0x140001005u, 0x140001350u},
         "0000000140001005: main (main.cpp.obj) (nosymbol.obj)"},
        {"below the first symbol: no entry", {0x140000500u, 0x140001005u},
         "0000000140001005: main (main.cpp.obj)"},
        {"above the last symbol: bare", {0x140001600u}, "0000000140001600"},
        {"far above: bare", {0x7ff012345678u}, "00007ff012345678"},
        {"the address column compares without regard to case", {0x1400015a0u},
         "00000001400015a0: LastFunction (libvelmolib.a:last.cpp.obj)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CError error = Resolve(c.addresses);
        EXPECT_STREQ(c.location, error.location);
    }
}

TEST(ExceptionMap, FindReportsWhetherTheTableHoldsTheAddress)
{
    MapFile map(FixtureMap());
    ASSERT_NE(nullptr, map.f);
    CError error("");
    // FindInMap returns 1 for an address within the table, even below the first symbol where it
    // adds nothing, and 0 past the last symbol.
    EXPECT_EQ(1, FindInMap(error, map.f, "0000000140000500"));
    EXPECT_STREQ("", error.location);
    EXPECT_EQ(0, FindInMap(error, map.f, "0000000140001600"));
    EXPECT_STREQ("", error.location);
    EXPECT_EQ(1, FindInMap(error, map.f, "0000000140001200"));
    EXPECT_STREQ("0000000140001200: RunHostList() (libvelmoagent.a:runcycle.cpp.obj)", error.location);
    // The load address comes from the heading line of the map as a number.
    EXPECT_EQ(0x140000000u, ReadPreferredLoadAddress(map.f));
}

TEST(ExceptionMap, WithoutMapOrTableTheAddressesStayBare)
{
    CError error("");
    // Without a map each address is written bare as 16 zero-padded lowercase hex digits: 0xabc
    // becomes 0000000000000abc.
    AppendStackAddress(error, nullptr, 0x140001005u);
    AppendStackAddress(error, nullptr, 0xabcu);
    EXPECT_STREQ("0000000140001005\r\n0000000000000abc", error.location);

    // A file without the symbol table heading finds nothing.
    std::string path = testpaths::ScratchDir("exception_no_table") + "/x.map";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    // A load address line and a symbol line but no Publics by Value heading: lookup fails, while
    // the load address is still read.
    fputs(" Preferred load address is 0000000000400000\n 0001:0 main 0000000140001000 f main.obj\n", f);
    fclose(f);
    MapFile map(path);
    CError other("");
    EXPECT_EQ(0, FindInMap(other, map.f, "0000000140001005"));
    EXPECT_EQ(0x400000u, ReadPreferredLoadAddress(map.f));
}

TEST(ExceptionMap, OverlongLineKeepsItsColumns)
{
    std::string path = testpaths::ScratchDir("exception_long_line") + "/long.map";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fputs("  Address         Publics by Value              Rva+Base               Lib:Object\n\n", f);
    // A 3000-character symbol name: location keeps the address, the start of the name and the
    // object at its end, staying under 1100 characters.
    fprintf(f, " 0001:00000000       %s 0000000140001000 f   long.obj\n", std::string(3000, 'x').c_str());
    fputs(" 0001:00000100       Next                       0000000140001100 f   next.obj\n", f);
    fputs(" entry point at        0001:00000000\n", f);
    fclose(f);
    MapFile map(path);
    CError error("");
    ASSERT_EQ(1, FindInMap(error, map.f, "0000000140001005"));
    std::string location = (const char*)error.location;
    EXPECT_EQ("0000000140001005: xxx", location.substr(0, 21));
    EXPECT_EQ("x (long.obj)", location.substr(location.size() - 12));
    EXPECT_LT(location.size(), 1100u);
}

TEST(ExceptionMap, WordsCountFromTheEnd)
{
    struct Case {
        const char* line;
        int n;
        const char* word;  // null: no such word
    };
    // Word 1 is the last word; a tab is no separator, so " a\tb cd" holds two words; where nothing
    // is found out is cleared to empty.
    const Case cases[] = {
        {" 0001:00000000 main 0000000140001000 f   main.obj\n", 1, "main.obj"},
        {" 0001:00000000 main 0000000140001000 f   main.obj\n", 2, "0000000140001000"},
        {" 0001:00000000 main 0000000140001000 f   main.obj\n", 3, "main"},
        {" 0001:00000000 main 0000000140001000 f   main.obj\n", 4, "0001:00000000"},
        {" 0001:00000000 main 0000000140001000 f   main.obj\n", 5, nullptr},
        {"first second third", 2, "second"},
        {"first second third", 3, nullptr},  // the first word needs a blank before it
        {" a\tb cd", 2, "a\tb"},
        {"\n", 1, nullptr},
        {"", 1, nullptr},
        {" x y z", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "[" << c.line << "] " << c.n);
        char out[64] = "junk";
        int found = WordFromEnd(c.line, c.n, out, sizeof(out));
        EXPECT_EQ(c.word != nullptr ? 1 : 0, found);
        EXPECT_STREQ(c.word != nullptr ? c.word : "", out);
    }
    char small[4];
    // A word longer than the buffer is cut to size - 1 characters and still counts as found:
    // "abcdefgh" into 4 bytes gives "abc".
    EXPECT_EQ(1, WordFromEnd(" abcdefgh", 1, small, sizeof(small)));
    EXPECT_STREQ("abc", small);
}

TEST(ExceptionMap, MapFileNameReplacesTheExtension)
{
    std::string dir = testpaths::ScratchDir("exception_map_name");
    std::string dotted = dir + "/with.dot";
    ASSERT_TRUE(std::filesystem::create_directories(dotted));
    for (const char* name : {"/prog.map", "/plain.map", "/with.dot/tool.map"}) {
        FILE* f = fopen((dir + name).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fputs(name, f);
        fclose(f);
    }
    struct Case {
        std::string module;
        const char* content;  // null: no map
    };
    // The map is the module path with its extension replaced by .map, or .map appended when the
    // file name has none; the dot of with.dot is no extension. A missing map or an empty path
    // gives null.
    const Case cases[] = {
        {dir + "/prog.exe", "/prog.map"},
        {dir + "/plain", "/plain.map"},
        {dir + "/with.dot/tool", "/with.dot/tool.map"},
        {dir + "/with.dot/tool.exe", "/with.dot/tool.map"},
        {dir + "/missing.exe", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        FILE* f = OpenMapFileOf(c.module.c_str());
        if (c.content == nullptr) {
            EXPECT_EQ(nullptr, f);
            continue;
        }
        ASSERT_NE(nullptr, f);
        char text[64] = {};
        EXPECT_NE(nullptr, fgets(text, sizeof(text), f));
        fclose(f);
        EXPECT_STREQ(c.content, text);
    }
    EXPECT_EQ(nullptr, OpenMapFileOf(nullptr));
}

namespace {
// The call stack entry of an address one byte into a function.
std::string LocationOf(uintptr_t function)
{
    // One byte past the start, so the address lies inside the function's range in the map.
    void* inside = reinterpret_cast<void*>(function + 1);
    EXCEPTION_RECORD record = Record(0xC0000005u, inside);
    return (const char*)FromRecord(&record).location;
}
}  // namespace

// The native build links this program's code at low addresses, where the
// offsets of its debug sections overlap it: each function still keeps the
// object file it came from, in this program and in the library.
TEST(ExceptionCallStack, AddressOfOurCodeIsNamedThroughOurMap)
{
    EXPECT_EQ(7, FunctionOfOurs(2));
    // One entry each; objects end in .o, or in .obj inside an archive on Windows.
    std::string location = LocationOf(reinterpret_cast<uintptr_t>(&FunctionOfOurs));
    EXPECT_TRUE(std::regex_match(
        location, std::regex(R"([0-9a-f]{16}: \(anonymous_namespace\)::FunctionOfOurs\(int\) )"
                             R"(\((objects\.a:)?test_exception\.cpp\.o(bj)?\))")))
        << location;
    // A library function resolves through the same map, naming the archive libvelmolib.a and the
    // object of exception.cpp.
    location = LocationOf(reinterpret_cast<uintptr_t>(&AppendStackAddress));
    EXPECT_TRUE(std::regex_match(
        location, std::regex(R"([0-9a-f]{16}: AppendStackAddress\(CError&,\S+\) )"
                             R"(\(libvelmolib\.a:exception\.cpp\.o(bj)?\))")))
        << location;

    // An address outside the executable is given as it is.
    EXCEPTION_RECORD outside = Record(0xC0000005u, reinterpret_cast<void*>(0x10));
    EXPECT_STREQ("0000000000000010", FromRecord(&outside).location);
}
