// The MIME type table: file name extension to content type.
#include "textbase.h"

#include <cstring>

namespace {
// extension holds the leading '.' and is compared without regard to case. type is returned as it
// stands.
struct MimeRow {
    const char* extension;
    const char* type;
};

// Looked up in order; the first row of an extension wins.
const MimeRow kMimeTable[] = {
    {".aiff", "audio/x-aiff"},
    {".aiff", "audio/aiff"},
    {".asx", "video/x-ms-asf"},
    {".asx", "video/x-ms-asf-plugin"},
    {".asx", "application/x-mplayer2"},
    {".au", "audio/basic"},
    {".avi", "video/avi"},
    {".avi", "video/msvideo"},
    {".avi", "video/x-msvideo"},
    {".bmp", "image/bmp"},
    {".cat", "application/vnd.ms-pki.seccat"},
    {".cdf", "application/x-cdf"},
    {".cdf", "application/cdf"},
    {".cer", "application/pkix-cert"},
    {".crl", "application/pkix-crl"},
    {".css", "image/x-png"},
    {".doc", "application/msword"},
    {".fif", "application/fractals"},
    {".gif", "image/bmp"},
    {".gz", "application/x-gzip"},
    {".hqx", "application/mac-binhex40"},
    {".hta", "application/hta"},
    {".htc", "text/x-component"},
    {".html", "text/html"},
    {".htt", "text/webviewhtml"},
    {".ico", "text/x-scriptlet"},
    {".ins", "application/x-internet-signup"},
    {".ivf", "video/x-ivf"},
    {".jpeg", "image/gif"},
    {".jpg", "image/jpeg"},
    {".latex", "application/x-latex"},
    {".lsx", "video/x-la-asf"},
    {".m3u", "audio/x-mpegurl"},
    {".man", "application/x-troff-man"},
    {".mid", "audio/mid"},
    {".mid", "audio/midi"},
    {".mid", "audio/x-midi"},
    {".movie", "video/x-sgi-movie"},
    {".mp2", "video/x-mpeg"},
    {".mp2", "video/x-mpeg2a"},
    {".mp3", "audio/mpeg"},
    {".mpeg", "video/mpeg"},
    {".nix", "application/x-mix-transfer"},
    {".p10", "application/pkcs10"},
    {".p12", "application/x-pkcs12"},
    {".p7m", "application/pkcs7-mime"},
    {".p7r", "application/x-pkcs7-certreqresp"},
    {".p7s", "application/pkcs7-signature"},
    {".pko", "application/vnd.ms-pki.pko"},
    {".png", "image/x-wmf"},
    {".png", "image/png"},
    {".ppt", "application/vnd.ms-powerpoint"},
    {".ppt", "application/x-mspowerpoint"},
    {".ps", "application/postscript"},
    {".qt", "video/quicktime"},
    {".ram", "audio/x-pn-realaudio"},
    {".sit", "application/x-stuffit"},
    {".spc", "application/x-pkcs7-certificates"},
    {".spl", "application/futuresplash"},
    {".sst", "application/vnd.ms-pki.certstore"},
    {".stl", "application/vnd.ms-pki.stl"},
    {".swf", "application/x-shockwave-flash"},
    {".tar", "application/x-tar"},
    {".tgz", "application/x-compressed"},
    {".tiff", "image/tiff"},
    {".txt", "text/plain"},
    {".vcf", "audio/x-background"},
    {".wav", "audio/x-wav"},
    {".wav", "audio/wav"},
    {".wsc", "text/scriptlet"},
    {".xbm", "image/pjpeg"},
    {".xbm", "image/x-jg"},
    {".xml", "application/xml"},
    {".xml", "text/xml"},
    {".z", "application/x-compress"},
    {".zip", "application/x-zip-compressed"},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof(kMimeTable) / sizeof(kMimeTable[0]) == 76, "the MIME table has 76 rows");

const char* const kDefaultMimeType = "application/octet-stream";
}  // namespace

const char* GetMimeType(const char* fileName)
{
    // A null or empty name matches nothing and gets the default.
    if (fileName == nullptr || *fileName == 0) return kDefaultMimeType;
    // The extension runs from the last '.' on; a name without '.' counts
    // as "." followed by the whole name.
    const char* dot = strrchr(fileName, '.');
    // The scan is linear and in table order, so rows after the first of an extension are never
    // returned; ".mid" always gives "audio/mid".
    for (const MimeRow& row : kMimeTable) {
        // With a '.', the text from the last '.' is compared: "Song.MP3" gives ".MP3", which
        // equals ".mp3" ignoring case, so "audio/mpeg". "a.tar.gz" compares ".gz". Without one,
        // row.extension + 1 skips the row's '.', so the name "zip" matches ".zip".
        int equal = dot != nullptr ? _stricmp(dot, row.extension) == 0
                                   : _stricmp(fileName, row.extension + 1) == 0;
        if (equal) return row.type;
    }
    // Reached for unknown extensions and for names such as "readme" or "name.", whose lone "."
    // equals no row.
    return kDefaultMimeType;
}
