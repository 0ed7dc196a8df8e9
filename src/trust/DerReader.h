#pragma once
// Walks a run of DER elements (tag, definite length, content) without ever leaving its bytes.
// Only the single-byte tags that the signature structures use are accepted.
#include <QByteArrayView>
#include <cstdint>

class DerReader {
public:
    struct Element {
        std::uint8_t tag = 0;
        QByteArrayView content;
        QByteArrayView whole;
    };

    static constexpr std::uint8_t Sequence = 0x30;
    static constexpr std::uint8_t ObjectId = 0x06;
    static constexpr std::uint8_t OctetString = 0x04;

    explicit DerReader(QByteArrayView data) : m_data(data) {}

    // The next element; false at the end or on a malformed encoding, after which it stays false.
    bool Next(Element& out);
    // The next element when it has `tag`.
    bool Expect(std::uint8_t tag, Element& out) { return Next(out) && out.tag == tag; }
    bool AtEnd() const { return !m_failed && m_pos == m_data.size(); }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_failed = false;
};
