// CArray: the keyed list. An ordered array of named values (CArrayItem),
// 1-based, growing in steps of 39 slots. Names are looked up by their
// case-insensitive hash only (HashStringNoCase): two names with the same
// hash count as the same name, the first element wins.
//
// The array holds one pointer to the slots of a heap block that starts with
// a header (reference count, count, capacity). An empty array points at one
// process-wide static block that is never written nor released.
//
// Positions outside 1..count given to the guarded operations, a negative
// or oversized allocation and a name not found by GetByName are
// assertion failures (AssertFail: CError 55).
#pragma once

#include "platform.h"
#include "cmystr.h"

class CMyFile;
struct CArrayBlockHeader;

// A small tagged value: nothing, integer, floating point number, text or
// object pointer. The text field doubles as the cache of the text form,
// intValue as the cache of the integer form.
class CValue {
public:
    enum {
        TYPE_NIL = 0,
        TYPE_INT = 1,
        TYPE_FLOAT = 3,
        TYPE_ARRAY = 5,
        TYPE_OBJECT = 6,
        TYPE_TEXT = 7
    };

    CValue();
    CValue(const CValue& other);
    CValue& operator=(const CValue& other);

    void SetInt(int value);
    void SetObject(void* object);
    void SetText(const char* text);
    // Binary-safe copy of the bytes.
    void SetText(const CMyStr& text);

    // The text form: the text of a text value; for other types "NIL", the
    // decimal integer, the number with 2 decimals, "ARRAY", "OBJECT".
    // Filled once and cached.
    const char* AsText();
    // The integer form: the integer, the truncated floating point number,
    // the text read as a decimal number; 0 for other types. Cached.
    int AsInt();
    int IsEmpty() const;
    // Back to NIL (the text stays).
    void Reset();

    int GetType() const { return type; }
    int GetSize() const { return size; }
    void* GetObject() const { return objectPointer; }
    // The text field as it stands (the text of a text value, or the cache).
    const CMyStr& GetText() const { return text; }

    // Plain data, in this order.
    int type;
    int size;
    int intValue;
    CMyStr text;
    double floatValue;
    void* arrayPointer;
    void* objectPointer;
};

// One element: a value with a name and the name's hash. When owned is 1 the
// element deletes the CMyFile held as its object when it is destroyed.
class CArrayItem {
public:
    CArrayItem();
    explicit CArrayItem(const CValue& value);
    ~CArrayItem();

    CArrayItem(const CArrayItem&) = delete;
    CArrayItem& operator=(const CArrayItem&) = delete;

    // Sets the name and its hash (null counts as "").
    void SetName(const char* name);
    const char* GetName() const { return name; }
    DWORD GetNameHash() const { return nameHash; }
    void SetOwned(int isOwned) { owned = isOwned; }
    int GetOwned() const { return owned; }
    void* GetObject() const { return value.objectPointer; }
    const char* AsText() { return value.AsText(); }
    CValue& GetValue() { return value; }

    // Plain data, in this order.
    CValue value;
    DWORD nameHash;
    CMyStr name;
    int owned;
};

class CArray {
public:
    CArray();
    // Below 1: empty; else room for capacity elements rounded up to the
    // next multiple of 39.
    explicit CArray(int capacity);
    ~CArray();

    // An array owns its elements: it is never copied.
    CArray(const CArray&) = delete;
    CArray& operator=(const CArray&) = delete;

    int GetCount() const;
    int GetCapacity() const;
    // n below count: destroys the elements above n and sets count = n
    // (SetSize(0) empties the array). n at or above count: only makes room
    // for n elements (the count stays).
    void SetSize(int n);

    // Appending; each returns the new element's position (= the new count).
    int Add(const char* text);
    int Add(const CMyStr& text);
    int Add(const CValue& value);
    int Add(int value);
    // Holds the pointer, not owned.
    int AddObject(void* object);
    // owned = 1 hands the file object to the array.
    int AddObject(CMyFile* object, int owned);

    // Guarded (position 1..count).
    void SetAt(int position, const char* text);
    void SetAt(int position, const CMyStr& text);
    void SetAt(int position, const CValue& value);
    void SetAt(int position, int value);
    void SetObjectAt(int position, void* object, int owned);
    CArrayItem* GetAt(int position) const;
    void GetTextAt(int position, CMyStr& out) const;
    void* GetObjectAt(int position) const;
    void SetNameAt(int position, const char* name);
    const char* GetNameAt(int position) const;
    // Destroys the element and moves the following ones down by one.
    void RemoveAt(int position);

    // Position of the first element from start on whose name has the hash
    // of name; 0 when none. start below 1 is an assertion failure.
    int FindName(const char* name, int start = 1) const;
    // The element named so; not found is an assertion failure.
    CArrayItem* GetByName(const char* name) const;
    // Position of the named element and its text form in out; 0 when not
    // found (out unchanged).
    int GetTextByName(const char* name, CMyStr& out) const;
    // First element from start on whose text form equals text without
    // regard to case; 0 when none.
    int FindText(const char* text, int start = 1) const;
    // First element whose name is the beginning of key (case-sensitive; an
    // empty name matches every key): its position, its text form in out.
    // 0 when none (out unchanged).
    int FindNamePrefix(const char* key, CMyStr& out) const;

    // Orders the elements by their text forms (strcmp, or without regard
    // to case), ascending or descending. Elements with equal texts keep
    // their order; the names travel with the elements.
    void Sort(int caseSensitive, int descending);
    // Replaces the contents by the pieces of text between separators (","
    // when null or empty), each trimmed; empty pieces count, except an empty
    // last one. The search goes on after the separator's first character.
    // sort nonzero sorts ascending without regard to case.
    void Split(const char* text, int sort, const char* separator = nullptr);
    // The text forms of all elements joined by ", ".
    CMyStr Join() const;
    // Appends one owned CMyFile per line of a Unix style directory listing
    // (lines ended by CR LF; an empty line ends it). Returns the new count.
    int AddFromListing(const CMyStr& listing);

private:
    CArrayItem** m_items;

    CArrayBlockHeader* GetHeader() const;
    bool IsSharedEmpty() const;
    void Allocate(int n);
    void Grow(int newCapacity);
    void Release();
    int AppendItem(CArrayItem* item);
    void CheckPosition(int position, int line) const;
};
