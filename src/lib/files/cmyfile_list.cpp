// CMyFile: directory listing into a keyed list.
#include "cmyfile.h"

#include "carray.h"
#include "platform.h"

#include <climits>
#include <cstring>

int CMyFile::List(CArray& target, const char* pattern)
{
    // Entries are named folder + separator + bare name; an empty path
    // searches the current folder and names the entries by their bare names.
    CMyStr folder = path;
    int length = folder.GetLength();
    if (length > 0 && folder[length - 1] != '\\' && folder[length - 1] != '/') folder += PathSeparator();
    CMyStr spec = folder;
    spec += pattern != nullptr ? pattern : "*.*";

    struct _finddata_t data;
    intptr_t search = _findfirst(spec, &data);
    if (search == -1) return 0;
    do {
        // "." and ".." (and other names of one or two characters that start
        // with '.') are no entries.
        if (strlen(data.name) < 3 && data.name[0] == '.') continue;
        CMyFile* entry = new CMyFile();
        entry->SetMode((unsigned)data.attrib);
        entry->SetTime(CMyTime((time_t)data.time_write));
        entry->SetSize(data.size > (_fsize_t)INT_MAX ? INT_MAX : (int)data.size);
        entry->SetPath(data.name);
        int position = target.AddObject(entry, 1);
        CMyStr name = folder;
        name += data.name;
        target.SetNameAt(position, name);
    } while (_findnext(search, &data) == 0);
    _findclose(search);
    return 0;
}
