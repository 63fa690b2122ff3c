// CArray, CArrayItem and CValue: the keyed list and its values.
#include "carray.h"

#include "cmyfile.h"
#include "error.h"
#include "general.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

// Passed as the file name to AssertFail and CError, so a report's location names this unit.
static const char kUnit[] = "carray";

// Slots are added in steps of this many.
static const int kGrowStep = 39;
// Largest element count a block may be asked for.
static const int kMaxSlots = 0x7FFFFFFE;

// The block header in front of the slots. Aligned like a pointer so that
// the slots that follow it are.
struct alignas(void*) CArrayBlockHeader {
    // -1 only in the shared empty block, which Release never decrements. A block of its own starts
    // at 1 and is freed when InterlockedDecrement takes it below 1.
    LONG refcount;
    // Elements in use. Positions 1..count always hold an element; slots from count up to capacity
    // are null.
    LONG count;
    LONG capacity;
};

// The shared empty block: never released, never written.
static CArrayBlockHeader s_emptyBlock = {-1, 0, 0};

// The slots start directly behind the header. m_items points at them, and GetHeader steps back one
// header to find the counts.
static CArrayItem** SlotsOf(CArrayBlockHeader* header)
{
    return reinterpret_cast<CArrayItem**>(header + 1);
}

// Decimal number as atol reads it (white space, sign, digits), saturated
// at the int range instead of overflowing.
static int ReadDecimal(const char* text)
{
    // Worked values: "  -2147483648" stops growing at 2147483648, is negated, and gives INT_MIN.
    // "99999999999" also stops at 2147483648 and is then cut to INT_MAX. Text with no digits gives
    // 0.
    if (text == nullptr) return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + (*text++ - '0');
        if (value > (long long)INT_MAX + 1) value = (long long)INT_MAX + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return (int)value;
}

// ---------------------------------------------------------------- CValue

CValue::CValue()
    : type(TYPE_NIL), size(0), intValue(0), floatValue(0.0), arrayPointer(nullptr),
      objectPointer(nullptr)
{
}

// The array and object pointers are copied as they are, not the objects. Ownership lies in
// CArrayItem::owned, which a copy made through CArrayItem(const CValue&) starts at 0.
CValue::CValue(const CValue& other)
    : type(other.type), size(other.size), intValue(other.intValue), text(other.text),
      floatValue(other.floatValue), arrayPointer(other.arrayPointer),
      objectPointer(other.objectPointer)
{
}

CValue& CValue::operator=(const CValue& other)
{
    type = other.type;
    size = other.size;
    intValue = other.intValue;
    text = other.text;
    floatValue = other.floatValue;
    arrayPointer = other.arrayPointer;
    objectPointer = other.objectPointer;
    return *this;
}

// Setting a value of another kind drops the cached forms of the old one,
// so that AsText and AsInt always describe the value as it is now.
void CValue::SetInt(int value)
{
    type = TYPE_INT;
    intValue = value;
    size = 4;
    text.Empty();
}

void CValue::SetObject(void* object)
{
    type = TYPE_OBJECT;
    objectPointer = object;
    size = object != nullptr ? 4 : 0;
    intValue = 0;
    text.Empty();
}

void CValue::SetText(const char* value)
{
    type = TYPE_TEXT;
    // AsText returns a pointer into text. Passing that pointer back must not assign text from
    // itself, so the assignment is skipped.
    if (value != (const char*)text) text = value;  // its own text stays as it is
    size = text.GetLength();
    intValue = 0;
}

void CValue::SetText(const CMyStr& value)
{
    type = TYPE_TEXT;
    text = value;
    size = text.GetLength();
    intValue = 0;
}

const char* CValue::AsText()
{
    // An empty text means no cached form yet. For example, SetInt(42) clears text, and the next
    // AsText fills in "42". A TYPE_TEXT value with empty text stays "".
    if (text.IsEmpty()) {
        switch (type) {
        case TYPE_NIL: text = "NIL"; break;
        case TYPE_INT: text.FromInt(intValue); break;
        case TYPE_FLOAT: text.FromDouble(floatValue, 2); break;
        case TYPE_ARRAY: text = "ARRAY"; break;
        case TYPE_OBJECT: text = "OBJECT"; break;
        default: break;
        }
    }
    return text;
}

int CValue::AsInt()
{
    // 0 stands for "not yet computed", so a value whose integer form is 0, such as the text "abc",
    // is read again on every call. SetText and SetObject reset it to 0, so a stale integer is not
    // returned.
    if (intValue != 0) return intValue;
    switch (type) {
    case TYPE_FLOAT:
        // Truncated toward zero; out of range saturates, NaN gives 0.
        if (floatValue >= 2147483647.0) {
            intValue = INT_MAX;
        } else if (floatValue <= -2147483648.0) {
            intValue = INT_MIN;
        } else if (floatValue == floatValue) {
            intValue = (int)floatValue;
        }
        break;
    case TYPE_TEXT: intValue = ReadDecimal(text); break;
    default: break;
    }
    return intValue;
}

int CValue::IsEmpty() const
{
    switch (type) {
    case TYPE_NIL: return 1;
    case TYPE_INT: return intValue == 0 ? 1 : 0;
    case TYPE_FLOAT: return floatValue == 0.0 ? 1 : 0;
    case TYPE_ARRAY: return arrayPointer == nullptr ? 1 : 0;
    case TYPE_OBJECT: return objectPointer == nullptr ? 1 : 0;
    case TYPE_TEXT: return text.IsEmpty() ? 1 : 0;
    default: return 1;
    }
}

void CValue::Reset()
{
    type = TYPE_NIL;
    size = 0;
    intValue = 0;
    floatValue = 0.0;
    arrayPointer = nullptr;
    objectPointer = nullptr;
}

// ------------------------------------------------------------ CArrayItem

CArrayItem::CArrayItem() : nameHash(0), owned(0)
{
}

CArrayItem::CArrayItem(const CValue& source) : value(source), nameHash(0), owned(0)
{
}

CArrayItem::~CArrayItem()
{
    // Only owned == 1 deletes the file object. Any other owned value leaves it to whoever made it.
    if (owned == 1 && value.objectPointer != nullptr) {
        delete static_cast<CMyFile*>(value.objectPointer);
        value.objectPointer = nullptr;
    }
}

void CArrayItem::SetName(const char* text)
{
    name = text;
    // The hash is kept so that FindName compares one number per element, not the text.
    nameHash = HashStringNoCase(name);
}

// An element whose value is replaced lets go of the file object it owns.
static void DropOwnedObject(CArrayItem* item)
{
    // owned is cleared as well, so the next value set on the element is not deleted unless it is
    // given ownership again.
    if (item->owned == 1 && item->value.objectPointer != nullptr) {
        delete static_cast<CMyFile*>(item->value.objectPointer);
        item->value.objectPointer = nullptr;
    }
    item->owned = 0;
}

// ---------------------------------------------------------------- CArray

CArray::CArray() : m_items(SlotsOf(&s_emptyBlock))
{
}

CArray::CArray(int capacity) : m_items(SlotsOf(&s_emptyBlock))
{
    // A capacity below 1 keeps the shared empty block. The first Add then allocates.
    if (capacity >= 1) Allocate(capacity);
}

CArray::~CArray()
{
    Release();
}

CArrayBlockHeader* CArray::GetHeader() const
{
    return reinterpret_cast<CArrayBlockHeader*>(m_items) - 1;
}

bool CArray::IsSharedEmpty() const
{
    return GetHeader() == &s_emptyBlock;
}

int CArray::GetCount() const
{
    return GetHeader()->count;
}

int CArray::GetCapacity() const
{
    return GetHeader()->capacity;
}

// A new block of n slots rounded up to the next multiple of the step (the
// shared empty block for 0). The array must not hold a block of its own.
void CArray::Allocate(int n)
{
    // n is rounded up to the next multiple of kGrowStep. For example, 40 becomes 78. calloc leaves
    // every slot null, which keeps the rule that slots beyond the count are null. A failed
    // allocation throws code 11.
    if (n < 0 || n > kMaxSlots) AssertFail(kUnit, __LINE__);
    if (n == 0) {
        m_items = SlotsOf(&s_emptyBlock);
        return;
    }
    long long rounded = ((long long)n + kGrowStep - 1) / kGrowStep * kGrowStep;
    if (rounded > kMaxSlots) rounded = kMaxSlots;
    size_t bytes = sizeof(CArrayBlockHeader) + (size_t)rounded * sizeof(CArrayItem*);
    void* block = calloc(1, bytes);
    if (block == nullptr) throw CError(11, kUnit, __LINE__);
    CArrayBlockHeader* header = static_cast<CArrayBlockHeader*>(block);
    header->refcount = 1;
    header->count = 0;
    header->capacity = (LONG)rounded;
    m_items = SlotsOf(header);
}

// Makes the block exactly newCapacity slots large (the new slots empty);
// the count and the reference count stay. The block is resized where it
// lies when the heap allows, so that growing by steps stays cheap.
void CArray::Grow(int newCapacity)
{
    // From the shared empty block, Allocate rounds newCapacity up to the step. Only a block of its
    // own is resized to exactly newCapacity.
    if (IsSharedEmpty()) {
        Allocate(newCapacity);
        return;
    }
    CArrayBlockHeader* old = GetHeader();
    if (newCapacity <= old->capacity) return;
    if (newCapacity > kMaxSlots) AssertFail(kUnit, __LINE__);
    int oldCapacity = old->capacity;
    size_t bytes = sizeof(CArrayBlockHeader) + (size_t)newCapacity * sizeof(CArrayItem*);
    void* block = realloc(old, bytes);
    if (block == nullptr) throw CError(11, kUnit, __LINE__);
    CArrayBlockHeader* header = static_cast<CArrayBlockHeader*>(block);
    header->capacity = newCapacity;
    m_items = SlotsOf(header);
    // realloc leaves the added slots uninitialised. Zeroing them keeps every slot beyond the count
    // null for SetSize and AppendItem.
    memset(m_items + oldCapacity, 0, (size_t)(newCapacity - oldCapacity) * sizeof(CArrayItem*));
}

void CArray::Release()
{
    if (IsSharedEmpty()) return;
    CArrayBlockHeader* header = GetHeader();
    // Only the holder that takes the count below 1 deletes the elements and frees the block. Every
    // caller is pointed back at the shared empty block, so a second Release does nothing.
    if (InterlockedDecrement(&header->refcount) < 1) {
        CArrayItem** slots = SlotsOf(header);
        for (int i = 0; i < header->count; ++i) delete slots[i];
        free(header);
    }
    m_items = SlotsOf(&s_emptyBlock);
}

void CArray::SetSize(int n)
{
    if (n < 0 || n > kMaxSlots) AssertFail(kUnit, __LINE__);
    if (IsSharedEmpty()) {
        // From the shared empty block this reserves n slots (rounded) but leaves the count 0.
        Allocate(n);
        return;
    }
    CArrayBlockHeader* header = GetHeader();
    if (n > header->capacity) {
        Grow(n);
        return;
    }
    // Shrinking deletes every element from position n+1 on. For example, count 5 and SetSize(2)
    // deletes elements 3 to 5 and leaves count 2. The slots above the count are null, and deleting
    // null has no effect.
    for (int i = n; i < header->capacity; ++i) {
        delete m_items[i];
        m_items[i] = nullptr;
    }
    // Raising the count over empty slots is refused: every position up to
    // the count always holds an element.
    if (n < header->count) header->count = n;
}

// Takes ownership of item: it is deleted when the limit is reached or growing fails, so callers
// never leak it. Returns the new count, which is the item's 1-based position.
int CArray::AppendItem(CArrayItem* item)
{
    CArrayBlockHeader* header = GetHeader();
    if (header->count >= kMaxSlots) {
        delete item;
        AssertFail(kUnit, __LINE__);
    }
    if (header->count + 1 > header->capacity) {
        // Growth is by 39 slots, or by what is left below kMaxSlots. For example, a full block of
        // 39 grows to 78, and the shared empty block grows to 39.
        int step = header->capacity > kMaxSlots - kGrowStep ? kMaxSlots - header->capacity
                                                           : kGrowStep;
        try {
            Grow(header->capacity + step);
        } catch (...) {
            delete item;
            throw;
        }
        // Grow may move the block, so the header is read again before writing.
        header = GetHeader();
    }
    m_items[header->count] = item;
    header->count++;
    return header->count;
}

int CArray::Add(const char* text)
{
    CArrayItem* item = new CArrayItem();
    item->value.SetText(text);
    return AppendItem(item);
}

int CArray::Add(const CMyStr& text)
{
    CArrayItem* item = new CArrayItem();
    item->value.SetText(text);
    return AppendItem(item);
}

int CArray::Add(const CValue& value)
{
    return AppendItem(new CArrayItem(value));
}

int CArray::Add(int value)
{
    CArrayItem* item = new CArrayItem();
    item->value.SetInt(value);
    return AppendItem(item);
}

int CArray::AddObject(void* object)
{
    CArrayItem* item = new CArrayItem();
    item->value.SetObject(object);
    return AppendItem(item);
}

int CArray::AddObject(CMyFile* object, int owned)
{
    CArrayItem* item = new CArrayItem();
    item->value.SetObject(object);
    item->owned = owned;
    return AppendItem(item);
}

void CArray::CheckPosition(int position, int line) const
{
    // Positions are 1-based. Position 0, one past the count, or an empty slot is an assertion
    // failure.
    if (position < 1 || position > GetHeader()->count || m_items[position - 1] == nullptr)
        AssertFail(kUnit, line);
}

void CArray::SetAt(int position, const char* text)
{
    CheckPosition(position, __LINE__);
    CArrayItem* item = m_items[position - 1];
    DropOwnedObject(item);
    item->value.SetText(text);
}

void CArray::SetAt(int position, const CMyStr& text)
{
    CheckPosition(position, __LINE__);
    CArrayItem* item = m_items[position - 1];
    DropOwnedObject(item);
    item->value.SetText(text);
}

void CArray::SetAt(int position, const CValue& value)
{
    CheckPosition(position, __LINE__);
    CArrayItem* item = m_items[position - 1];
    // Assigning an element's value to itself would first delete the object it owns, so it is
    // skipped.
    if (&item->value == &value) return;
    DropOwnedObject(item);
    item->value = value;
}

void CArray::SetAt(int position, int value)
{
    CheckPosition(position, __LINE__);
    CArrayItem* item = m_items[position - 1];
    DropOwnedObject(item);
    item->value.SetInt(value);
}

void CArray::SetObjectAt(int position, void* object, int owned)
{
    CheckPosition(position, __LINE__);
    CArrayItem* item = m_items[position - 1];
    // Setting the same object again keeps it alive and only changes who owns it.
    if (item->value.objectPointer != object) DropOwnedObject(item);
    item->value.SetObject(object);
    item->owned = owned;
}

CArrayItem* CArray::GetAt(int position) const
{
    CheckPosition(position, __LINE__);
    return m_items[position - 1];
}

void CArray::GetTextAt(int position, CMyStr& out) const
{
    CheckPosition(position, __LINE__);
    CArrayItem* item = m_items[position - 1];
    // AsText fills the cached text, which is then copied out.
    item->value.AsText();
    out = item->value.text;
}

void* CArray::GetObjectAt(int position) const
{
    CheckPosition(position, __LINE__);
    return m_items[position - 1]->value.objectPointer;
}

void CArray::SetNameAt(int position, const char* name)
{
    CheckPosition(position, __LINE__);
    m_items[position - 1]->SetName(name);
}

const char* CArray::GetNameAt(int position) const
{
    CheckPosition(position, __LINE__);
    return m_items[position - 1]->name;
}

void CArray::RemoveAt(int position)
{
    CheckPosition(position, __LINE__);
    CArrayBlockHeader* header = GetHeader();
    delete m_items[position - 1];
    // The elements behind the removed one move down one place. For example, removing 2 of 4 moves
    // 3 and 4 to 2 and 3, and the last slot is nulled.
    memmove(&m_items[position - 1], &m_items[position],
            (size_t)(header->count - position) * sizeof(CArrayItem*));
    m_items[header->count - 1] = nullptr;
    header->count--;
}

int CArray::FindName(const char* name, int start) const
{
    // The match is case-insensitive through HashStringNoCase. An element never named has nameHash
    // 0, as "" does, so FindName("") finds the first unnamed element.
    if (!IsValidPtr(name) || start < 1) AssertFail(kUnit, __LINE__);
    DWORD hash = HashStringNoCase(name);
    int count = GetHeader()->count;
    for (int i = start - 1; i < count; ++i) {
        if (m_items[i] != nullptr && m_items[i]->nameHash == hash) return i + 1;
    }
    return 0;
}

CArrayItem* CArray::GetByName(const char* name) const
{
    int position = FindName(name, 1);
    // A missing name is an assertion failure here. GetTextByName returns 0 instead.
    if (position == 0) AssertFail(kUnit, __LINE__);
    return m_items[position - 1];
}

int CArray::GetTextByName(const char* name, CMyStr& out) const
{
    int position = FindName(name, 1);
    if (position != 0) GetTextAt(position, out);
    return position;
}

int CArray::FindText(const char* text, int start) const
{
    if (!IsValidPtr(text) || start < 1) AssertFail(kUnit, __LINE__);
    int count = GetHeader()->count;
    for (int i = start - 1; i < count; ++i) {
        if (m_items[i] != nullptr && CompareNoCase(m_items[i]->AsText(), text, 0) == 0)
            return i + 1;
    }
    return 0;
}

int CArray::FindNamePrefix(const char* key, CMyStr& out) const
{
    if (!IsValidPtr(key)) AssertFail(kUnit, __LINE__);
    size_t keyLength = strlen(key);
    int count = GetHeader()->count;
    for (int i = 0; i < count; ++i) {
        CArrayItem* item = m_items[i];
        if (item == nullptr) continue;
        size_t nameLength = strlen(item->name);
        // Finds the first element whose name is a case-sensitive prefix of key. For example, the
        // name "HOST" matches the key "HOSTNAME". An empty name matches any key.
        if (nameLength <= keyLength && memcmp(item->name, key, nameLength) == 0) {
            item->value.AsText();
            out = item->value.text;
            return i + 1;
        }
    }
    return 0;
}

void CArray::Sort(int caseSensitive, int descending)
{
    int count = GetHeader()->count;
    if (count < 2) return;
    // Fill every text form first; the comparison then only reads them.
    for (int i = 0; i < count; ++i) m_items[i]->AsText();
    // The sort is stable, so elements with equal texts keep their order.
    std::stable_sort(m_items, m_items + count,
                     [caseSensitive, descending](const CArrayItem* a, const CArrayItem* b) {
                         const char* ta = a->value.text;
                         const char* tb = b->value.text;
                         int order = caseSensitive ? strcmp(ta, tb) : CompareNoCase(ta, tb, 0);
                         return descending ? order > 0 : order < 0;
                     });
}

void CArray::Split(const char* text, int sort, const char* separator)
{
    // SetSize(0) deletes the old elements first.
    SetSize(0);
    if (text == nullptr) text = "";
    if (separator == nullptr || separator[0] == 0) separator = ",";
    const char* rest = text;
    for (;;) {
        const char* hit = strstr(rest, separator);
        if (hit == nullptr) break;
        CMyStr piece;
        piece.SetBinary(rest, (int)(hit - rest));
        piece.Trim();
        // Pieces before a separator are added even when empty. For example, "a,,b" gives "a", "",
        // "b", while a trailing ",", as in "a,", adds nothing.
        Add(piece);
        // Only the separator's first character is passed over.
        rest = hit + 1;
    }
    CMyStr last(rest);
    last.Trim();
    if (!last.IsEmpty()) Add(last);
    if (sort) Sort(0, 0);
}

CMyStr CArray::Join() const
{
    int count = GetHeader()->count;
    // The sum includes the two-character ", " before every element but the first. For example, "a"
    // and "bc" give 1 + 2 + 2 = 5 and "a, bc". An empty array gives "".
    long long total = 0;
    for (int i = 0; i < count; ++i) {
        m_items[i]->AsText();
        total += m_items[i]->value.text.GetLength() + (i > 0 ? 2 : 0);
    }
    CMyStr result;
    if (total == 0) return result;
    if (total > kMaxSlots) AssertFail(kUnit, __LINE__);
    char* target = result.GetBufferSetLength((int)total);
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            memcpy(target, ", ", 2);
            target += 2;
        }
        const CMyStr& text = m_items[i]->value.text;
        memcpy(target, (const char*)text, (size_t)text.GetLength());
        target += text.GetLength();
    }
    return result;
}

// Words of a listing line: runs of blanks separate them; once no blank is
// left, the whole rest is the word and stays the rest.
namespace {
// next only moves when a blank is found. Once the line has no blank left, every further call
// returns the same rest.
struct WordCursor {
    const char* next;
    const char* end;

    CMyStr NextWord()
    {
        while (next < end && *next == ' ') ++next;
        const char* blank = static_cast<const char*>(memchr(next, ' ', (size_t)(end - next)));
        CMyStr word;
        if (blank == nullptr) {
            word.SetBinary(next, (int)(end - next));
        } else {
            word.SetBinary(next, (int)(blank - next));
            next = blank;
        }
        return word;
    }
};
}  // namespace

int CArray::AddFromListing(const CMyStr& listing)
{
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* data = listing;
    const char* end = data + listing.GetLength();
    const char* line = data;
    // Fields are taken by position. Word 0 is the mode, 2 the owner, 3 the group, 4 the size, 5
    // the month name, 6 the day, 7 the year and 9 the path.
    while (line < end) {
        // Only lines followed by CR LF are read; an empty line ends it.
        const char* lineEnd = line;
        while (lineEnd + 1 < end && !(lineEnd[0] == '\r' && lineEnd[1] == '\n')) ++lineEnd;
        // A last line without CR LF is not read.
        if (lineEnd + 1 >= end || lineEnd == line) break;

        WordCursor cursor = {line, lineEnd};
        CMyStr words[10];
        // The tenth word takes the rest of the line, blanks included, so a path with blanks stays
        // whole.
        for (int i = 0; i < 10; ++i) words[i] = cursor.NextWord();

        int month = 1;
        if (!words[5].IsEmpty()) {
            const char* found = strstr(kMonths, words[5]);
            // The month comes from the offset in kMonths. For example, "Mar" is found at offset 6,
            // giving (6 + 1) / 3 + 1 = 3, and "Dec" at 33 gives 12. A name not found leaves month
            // 1.
            if (found != nullptr) month = (int)(found - kMonths + 1) / 3 + 1;
        }
        if (month > 12) month = 12;

        CMyFile* entry = new CMyFile();
        entry->SetModeString(words[0]);
        entry->SetOwner(words[2]);
        entry->SetGroup(words[3]);
        entry->SetSize(ReadDecimal(words[4]));
        entry->SetTime(ReadDecimal(words[7]), month, ReadDecimal(words[6]));
        entry->SetPath(words[9]);
        // Owned by the element, so the file object is deleted with it or when its value is
        // replaced.
        AddObject(entry, 1);

        line = lineEnd + 2;
    }
    // The total count, including elements that were already there.
    return GetCount();
}
