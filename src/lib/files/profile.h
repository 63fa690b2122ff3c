// CProfile: the INI-style profile file. Finds the file beside the
// executable, reads it whole into an ordered list of sections, each an
// ordered list of (key, value) pairs, answers lookups without regard to
// case, and writes single changed values straight back into the file.
//
// Lookups compare names through the keyed list's case-insensitive name
// hash; the first section and the first key of a name win. Values are
// returned exactly as read.
//
// A change is written to a new file in the same folder (unnamed until it is
// complete where the platform allows), put on the disk, and then moved over
// the profile in one step, so that the profile holds either its old or its
// new text whatever happens meanwhile; the profile keeps its owner, group
// and permissions (on Windows its security and attributes). A profile that
// cannot be replaced that way (no new file can be made in its folder, it
// has several names, another program holds it open, its owner cannot be
// kept) is written in place, and a write that fails part way puts the old
// text back. Reading and writing cost memory of a small multiple of the
// file's size; a file over 4 MiB is not read (GetLoadStatus).
#pragma once

#include "carray.h"
#include "cmyfile.h"
#include "cmystr.h"
#include "general.h"

class CProfile {
public:
    // The profile beside the executable: the executable's path with ".cnf"
    // in place of its extension when that file exists, else with ".ini".
    CProfile();
    // The given file. raw keeps the backslash escapes and the continuation
    // backslashes of values as they are written.
    explicit CProfile(const char* fileName, int raw = 0);
    // Frees the sections; never writes the file.
    virtual ~CProfile();

    CProfile(const CProfile&) = delete;
    CProfile& operator=(const CProfile&) = delete;

    // The value of key in section; the empty text when either is missing,
    // or def (when given) for a missing or empty value.
    CMyStr GetValue(const char* key, const char* section, const char* def = nullptr);
    CMyStr GetValue(const CMyStr& key, const CMyStr& section, const char* def = nullptr);
    CMyStr GetValue(const char* key, const CMyStr& section, const char* def = nullptr);
    CMyStr GetValue(const CMyStr& key, const char* section, const char* def = nullptr);
    // In the current section (SetSection).
    CMyStr GetValue(const char* key);

    // Stores the value in memory and writes it into the file at once.
    // 1 when memory and file hold the value; 0 when the file could not be
    // changed (memory keeps the new value all the same) or key or section
    // is null. A leading '[' and a trailing ']' of the section name are
    // dropped.
    int SetValue(const char* key, const char* section, const char* value);
    // In the current section.
    int SetValue(const char* key, const char* value);

    // The section that the single-argument lookups use; 0 for null.
    int SetSection(const char* name);
    // The section's list of pairs, or null.
    CArray* HasSection(const char* name);
    // Fills list with the section names sorted without regard to case;
    // returns the number of sections.
    int GetSectionNames(CArray& list);
    // Removes the section from memory and from the file. 0 when there is
    // no such section or the file could not be changed.
    int DeleteSection(const char* name);
    // SetValue for every element of list (name = key, text = value), in
    // order; 1 when every one was stored.
    int SetValues(const char* section, CArray& list);

    // Rewrites the whole file from memory (comments are not kept): per
    // section "[name]", its "key=value" lines and a line of one blank.
    // Nonzero when written; 0 also when the file was there but could not
    // be read, so that a profile never replaces a file it did not see.
    virtual int Save();
    // Edits the file text in place: mode 0 new section, 1 new key (with a
    // null key: removal of the section), 2 replace. The section and key
    // lines are found as the reader finds them; every other byte stays.
    // 1 when the file holds the change (or already held it); 0 when the
    // file was left unchanged because it could not be read or written or
    // the change could not be made soundly.
    virtual int WriteEntry(const char* section, const char* key, const char* value, int mode);

    const CMyStr& GetFileName() const { return m_file.GetPath(); }

    // How reading the file went when the profile was built. Every state
    // but LOAD_READ leaves the profile empty; below 0 the file is there,
    // so it is never rewritten from the empty profile.
    enum LoadStatus { LOAD_READ = 1, LOAD_MISSING = 0, LOAD_UNREADABLE = -1, LOAD_TOO_LARGE = -2 };
    int GetLoadStatus() const { return m_loadStatus; }
    // Why the file could not be read, in a few words for a report such as
    // "profile <name>: <text>": "not found", "cannot be read", "larger
    // than 4 MiB"; "" when it was read.
    const char* GetLoadMessage() const;

protected:
    // Last step of every write: moves the finished temporary file over the
    // profile (ReplaceFileAtomic). 1 = done. Tests replace it to act out a
    // failure between writing the new text and replacing the profile.
    virtual int CommitFile(const char* tempPath, const char* targetPath);

private:
    CMyFile m_file;
    CMyStr m_section;
    CArray m_sections;
    int m_raw;
    int m_loadStatus;  // LoadStatus of the last read
    void Read();
    void FreeSections();
    CArray* FindPairs(const char* section) const;
    int ReplaceFileText(const CMyStr& text);
};
