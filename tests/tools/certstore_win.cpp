// Test helper for the Windows build (run under Wine): puts a test root
// into the current user's ROOT store, or takes it out again.
//   certstore add FILE.pem | certstore remove FILE.pem
// Adding goes through the system store collection; removing must go
// through the registry store itself, where a delete is written back.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool ReadDer(const char* path, std::vector<BYTE>& der)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr) return false;
    std::vector<char> text(1 << 20);
    size_t length = fread(text.data(), 1, text.size() - 1, file);
    fclose(file);
    DWORD size = 0;
    if (!CryptStringToBinaryA(text.data(), (DWORD)length, CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr))
        return false;
    der.resize(size);
    return CryptStringToBinaryA(text.data(), (DWORD)length, CRYPT_STRING_BASE64HEADER, der.data(),
                                &size, nullptr, nullptr) != 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<BYTE> der;
    if (argc != 3 || !ReadDer(argv[2], der)) {
        fprintf(stderr, "usage: certstore add|remove FILE.pem\n");
        return 2;
    }
    if (strcmp(argv[1], "add") == 0) {
        HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
        BOOL ok = store != nullptr &&
                  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                   (DWORD)der.size(),
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (store != nullptr) CertCloseStore(store, 0);
        return ok ? 0 : 1;
    }
    if (strcmp(argv[1], "remove") == 0) {
        HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                                         CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (store == nullptr) return 1;
        PCCERT_CONTEXT wanted =
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), (DWORD)der.size());
        PCCERT_CONTEXT found = wanted == nullptr ? nullptr
                                                 : CertFindCertificateInStore(
                                                       store, X509_ASN_ENCODING, 0,
                                                       CERT_FIND_EXISTING, wanted, nullptr);
        // Not there is fine: the store is as wanted.
        if (found != nullptr) CertDeleteCertificateFromStore(found);
        if (wanted != nullptr) CertFreeCertificateContext(wanted);
        CertCloseStore(store, 0);
        return 0;
    }
    fprintf(stderr, "usage: certstore add|remove FILE.pem\n");
    return 2;
}
