// Base services of the text layer: the pointer check and case mapping.
#include "textbase.h"

#include <cstring>

int IsValidPtr(const void* p)
{
    return p != nullptr ? 1 : 0;
}

char* StrLowerDe(char* text)
{
    if (text == nullptr) return text;
    // The cast to unsigned char lets bytes above 127, such as 0xC4, reach LowerDe unchanged
    // instead of as negative values.
    for (unsigned char* p = (unsigned char*)text; *p; ++p) *p = LowerDe(*p);
    return text;
}

char* StrUpperDe(char* text)
{
    if (text == nullptr) return text;
    for (unsigned char* p = (unsigned char*)text; *p; ++p) *p = UpperDe(*p);
    return text;
}

char* StrReverse(char* text)
{
    if (text == nullptr) return text;
    size_t length = strlen(text);
    // Texts of length 0 and 1 have nothing to swap, and this return also keeps text + length - 1
    // from being formed for "".
    if (length < 2) return text;
    for (char *left = text, *right = text + length - 1; left < right; ++left, --right) {
        char c = *left;
        *left = *right;
        *right = c;
    }
    return text;
}

char* ToOem(char* text)
{
    if (text == nullptr) return text;
    // Source and destination are the same buffer, so the conversion overwrites the text.
    CharToOemA(text, text);
    return text;
}
