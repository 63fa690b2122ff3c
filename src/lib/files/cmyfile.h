// CMyFile: the handle on one file: path and folder part, a buffered stream,
// permission bits, line reading and writing with CR LF, unique temporary
// names, and the descriptive fields of a directory listing entry.
//
// Results are return values: 1 / 0 for steps, a count or -1 for transfers;
// the reason of the last failure stays in GetFileError() (an errno value).
//
// Streams are always opened in binary mode, whatever the mode text says, so
// that a file holds the same bytes on every platform: WriteLine writes the
// text and the line end (CR LF unless changed) exactly as they are.
#pragma once

#include "cmystr.h"
#include "cmytime.h"

#include <cstdio>

class CArray;

class CMyFile {
public:
    CMyFile();
    explicit CMyFile(const char* path);
    // Releases the strings only; an open stream is not closed (pair every
    // successful Open with Close).
    virtual ~CMyFile();

    CMyFile(const CMyFile&) = delete;
    CMyFile& operator=(const CMyFile&) = delete;

    // Opens the stream with a standard mode text ("r", "rb", "wb", "r+",
    // "a", ...); a 'b' is implied. Learns the permission bits first. An
    // already open stream is closed before. 1 = open; 0 = failed, the error
    // in GetFileError().
    int Open(const char* modeText);
    // Closes the stream; the stream is gone afterwards in any case.
    // 1 = closed; 0 = the close failed (buffered data could not be written,
    // e.g. disk full), the error in GetFileError(). Without a stream: 1.
    int Close();

    // Reads one line of at most size - 1 characters into buffer and removes
    // a trailing LF and a CR right before it. Null at end of file or on
    // error. A line longer than the buffer comes back in pieces; only the
    // last piece loses its line end. While the line end is unset (null),
    // the first line that shows one sets it ("\r\n" or "\n").
    char* ReadLine(char* buffer, int size);
    // Writes the text, then the line end ("\r\n" when none is set). Returns
    // the number of bytes of the text written, -1 when the write failed or
    // no stream is open.
    int WriteLine(const char* text);

    // 1 when the file exists.
    int Exists();
    // 1 when the file was removed; 0 and GetFileError() otherwise.
    int Delete();
    // Creates or truncates the file to hold exactly one blank. 1 = done;
    // 0 and GetFileError() otherwise. The argument is not used.
    int Create(int mode = 0);

    // Reserves a fresh file name <folder><prefix><thread id>-<n><ext> by
    // creating it (one blank) and makes it this object's path. The folder
    // is the executable's folder followed by dir, unless dir is an absolute
    // folder. Each candidate is created exclusively: a name that is taken
    // (by a file, a folder or a symbolic link) is never opened, the next n
    // is tried. Returns the path ("" when no free name was found; the
    // candidate when the creation failed for another reason).
    const char* MakeUniqueName(const char* dir, const char* prefix, const char* ext);
    // Reserves <temp folder><id><ext> (id 0: the calling thread's id) by
    // creating it exclusively, makes it this object's path and returns it;
    // when that name is taken, <temp folder><id>-<n><ext> for n = 2, 3, ...
    const char* MakeTempName(const char* ext, int id = 0);

    // The permission bits as the file status reports them (e.g. 0x81A4);
    // found out from the file when still 0 (0 when that fails).
    unsigned GetMode();
    // The low 12 permission bits written as an octal number in decimal
    // digits: 0644 gives 644, 04755 gives 4755.
    int GetModeOctal();
    void SetMode(unsigned value);
    // Mode from a listing's permission text: "rw-r--r--" gives 644,
    // "drwxr-x---" gives 40750; another length gives 0.
    void SetModeString(const char* text);
    // Applies a decimal-written octal permission (644, 4755; a directory
    // marker 40000 is ignored) to the file. Success: the mode field holds
    // the new bits. Failure (also for a digit above 7): GetFileError() is
    // set, the mode field stays. Returns the mode field.
    unsigned ChangeMode(int value);
    // Nonzero when the mode holds the directory attribute bit (16) of a
    // directory search result.
    int IsDirectory() const;

    void SetPath(const char* path);
    void SetOwner(const char* owner);
    void SetGroup(const char* group);
    void SetSize(int size);
    void SetTime(const CMyTime& time);
    // Local date at 00:00:00.
    void SetTime(int year, int month, int day);
    // The line end WriteLine uses; null = learn it from the next ReadLine.
    void SetLineEnd(const char* lineEnd);

    const CMyStr& GetPath() const { return path; }
    const CMyStr& GetDirectory() const { return directory; }
    const CMyStr& GetOwner() const { return owner; }
    const CMyStr& GetGroup() const { return group; }
    const CMyStr& GetOpenMode() const { return openMode; }
    const CMyTime& GetTime() const { return time; }
    int GetSize() const { return size; }
    int GetFileError() const { return lastError; }
    const char* GetLineEnd() const { return lineEnd; }
    FILE* GetStream() const { return stream; }

    // Appends one entry per file of the folder given by the path that
    // matches pattern ("*.*" when null) to target: an owned CMyFile named
    // by its bare name, with attribute bits, time and size, and the element
    // named folder + separator + name. Returns 0.
    int List(CArray& target, const char* pattern);

    // Opens name "r+", applies the decimal-written octal permission and
    // closes it; returns the resulting mode, 0 when it cannot be opened.
    static unsigned ChangeFileMode(const char* name, int value);
    // Copies the whole source file to target; when something was written
    // and value is nonzero, applies that permission. Returns the bytes
    // written.
    static int CopyFileContents(const char* source, const char* target, int value);
    // Writes first + separator + second to target (an empty or null name
    // stands for an empty text), then as CopyFileContents.
    static int JoinFiles(const char* first, const char* second, const char* target,
                         const char* separator, int value);
    // An absolute name unchanged; a relative one taken from the
    // executable's folder (as the profile is); null gives that folder.
    static CMyStr BesideModule(const char* name);

protected:
    // Creates the file at path exclusively, holding one blank. 1 = done;
    // 0 and GetFileError() (EEXIST: the name is taken).
    int CreateNew();
    // Makes first, then <base><id>-<n><ext> for n = 2, 3, ... this
    // object's path and creates it, until one is free. 1 = reserved.
    int ReserveName(const CMyStr& first, const CMyStr& base, const char* ext, int id);

    unsigned mode;
    CMyStr path;
    CMyStr owner;
    CMyStr group;
    CMyTime time;
    CMyStr directory;
    CMyStr openMode;
    int lastError;
    int size;
    FILE* stream;
    const char* lineEnd;
};
