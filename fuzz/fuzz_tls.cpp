// The TLS channel's handshake over a transport that plays back the input
// as the server's bytes: whatever a server sends, TlsOpen ends (the input
// runs out as a close or as a wait that ran out), gives a reason with its
// words, and never opens a channel, since no input can carry a chain to a
// trusted root. What the channel sent is handshake and alert records only:
// not one application data record leaves before the validation.
//
// The first input byte picks the size of the pieces the transport hands
// out (1 to 64 bytes, 0: all at once) and, with its top bit, whether the
// end of the input is a close or a time-out.
#include "fuzz_common.h"
#include "platform.h"

#include <string>

namespace {

class PlaybackTransport : public CTlsTransport
{
public:
    PlaybackTransport(const uint8_t* data, size_t size, size_t piece, bool endsInTimeout)
        : m_data(data), m_size(size), m_at(0), m_piece(piece), m_timeout(endsInTimeout)
    {
    }

    int TlsSendRaw(const char* data, int length) override
    {
        FuzzCheck(length > 0);
        m_sent.append(data, (size_t)length);
        return length;
    }

    int TlsReceiveRaw(char* buffer, int length) override
    {
        FuzzCheck(length > 0);
        if (m_at >= m_size) return m_timeout ? TLS_RAW_TIMEOUT : 0;
        size_t n = m_size - m_at;
        if (m_piece > 0 && n > m_piece) n = m_piece;
        if (n > (size_t)length) n = (size_t)length;
        memcpy(buffer, m_data + m_at, n);
        m_at += n;
        return (int)n;
    }

    const std::string& Sent() const { return m_sent; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at;
    size_t m_piece;
    bool m_timeout;
    std::string m_sent;
};

// The record types of everything sent: change cipher spec (20), alert (21)
// or handshake (22) only, in whole records.
bool OnlyHandshakeRecords(const std::string& sent)
{
    size_t at = 0;
    while (at < sent.size()) {
        if (sent.size() - at < 5) return false;
        unsigned char type = (unsigned char)sent[at];
        if (type < 20 || type > 22) return false;
        size_t length = ((unsigned char)sent[at + 3] << 8) | (unsigned char)sent[at + 4];
        at += 5 + length;
    }
    return at == sent.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    FuzzRun([&] {
        size_t piece = data[0] & 0x3f;
        PlaybackTransport transport(data + 1, size - 1, piece, (data[0] & 0x80) != 0);
        TlsInfo info;
        TlsChannel* channel = TlsOpen(&transport, "localhost", nullptr, &info);
        FuzzCheck(channel == nullptr);
        FuzzCheck(info.reason > TLS_OK && info.reason < TLS_REASONS);
        FuzzCheck(TlsReasonText(info.reason)[0] != 0);
        FuzzCheck(!transport.Sent().empty());
        FuzzCheck(OnlyHandshakeRecords(transport.Sent()));
        TlsFree(channel);
    });
    return 0;
}
