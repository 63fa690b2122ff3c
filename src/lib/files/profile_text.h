// The profile's text rules, shared by the reader and the in-place writer so
// that both see the same sections, keys and line boundaries.
//
// Physical lines are read as a line read with a 4096-byte buffer does: at
// most 4095 characters each, a longer line comes in pieces; a trailing LF
// and a CR before it are removed. The first character of a logical line
// decides its kind: ' ', '#', ';' comment; '[' section header; empty line;
// anything else a key line candidate. A key line candidate whose piece ends
// with '\' continues on the next piece (the backslash goes unless raw); the
// joined line is bounded to 4095 characters, and a continuation pending at
// the end of the file drops the line.
#pragma once

#include "platform.h"
#include "cmystr.h"

#include <vector>

namespace profiletext {

const int kMaxLine = 4095;

enum LineKind {
    LINE_EMPTY,
    LINE_COMMENT,
    LINE_HEADER,
    LINE_KEY,      // a key line with '=' inside a section
    LINE_IGNORED   // a key line candidate without '=' or before any header
};

struct Line {
    int start;         // offset of the first byte
    int end;           // end of the content of the last piece (line end excluded)
    int next;          // offset after the last piece's line end
    bool terminated;   // the last piece ended with a line feed
    int kind;
    DWORD sectionHash; // header: hash of its name; key line: hash of its section
    CMyStr name;       // header: section name; key line: key
    CMyStr value;      // key line: the value as read
    int valueStart;    // key line: file offset where the value's text begins
                       // (after '=' and the blanks after it) when '=' lies in
                       // the first piece; else -1
};

struct Pair {
    CMyStr key;
    CMyStr value;
};

struct Section {
    CMyStr name;
    DWORD hash;
    std::vector<Pair> pairs;
};

struct Parsed {
    std::vector<Line> lines;        // complete logical lines in file order
    std::vector<Section> sections;  // sections in file order, blocks merged
    bool pendingAtEnd;              // a continuation was pending at the end
    const char* lineEnd;            // the first line end seen, null when none
};

// Largest profile file that is read (and so ever rewritten).
const int kMaxFileSize = 4 * 1024 * 1024;

// Results of ReadWholeFile: read (also an empty file), not there, there
// but not readable (or a folder), larger than kMaxFileSize. Below 0: the
// file is there, but its text is not known.
enum ReadResult { READ_DONE = 1, READ_MISSING = 0, READ_UNREADABLE = -1, READ_TOO_LARGE = -2 };

// Reads the whole file into out (empty unless READ_DONE). The memory it
// takes is the file's size.
int ReadWholeFile(const char* path, CMyStr& out);

// Receives the lines of a walk over the text, in file order.
class Visitor {
public:
    virtual ~Visitor() {}
    // A section header; section is its section's number (in order of
    // first appearance), added tells the first appearance.
    virtual void OnHeader(const Line& line, int section, bool added) = 0;
    // A key line of the section numbered section.
    virtual void OnKey(const Line& line, int section) = 0;
};

// Walks the text line by line, keeping nothing but the section numbers.
void Walk(const char* data, int length, int raw, Visitor& visitor, bool& pendingAtEnd,
          const char*& lineEnd);

// The whole parse (for small texts: it keeps every line).
void Parse(const char* data, int length, int raw, Parsed& out);

}  // namespace profiletext
