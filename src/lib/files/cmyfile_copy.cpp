// CMyFile: whole-file copies and joins (through the counted string's
// load and save).
#include "cmyfile.h"

// Whatever LoadFromFile leaves in text is saved. The permission step runs only when SaveToFile
// reports more than zero bytes written and value is nonzero.
int CMyFile::CopyFileContents(const char* source, const char* target, int value)
{
    CMyStr text;
    text.LoadFromFile(source);
    int written = text.SaveToFile(target);
    if (written > 0 && value != 0) ChangeFileMode(target, value);
    return written;
}

int CMyFile::JoinFiles(const char* first, const char* second, const char* target,
                       const char* separator, int value)
{
    CMyStr a;
    CMyStr b;
    if (first != nullptr && first[0] != 0) a.LoadFromFile(first);
    if (second != nullptr && second[0] != 0) b.LoadFromFile(second);
    // A null separator adds nothing, so the target then holds the first file's text directly
    // followed by the second's.
    CMyStr text = a;
    if (separator != nullptr) text += separator;
    text += b;
    int written = text.SaveToFile(target);
    if (written > 0 && value != 0) ChangeFileMode(target, value);
    return written;
}
