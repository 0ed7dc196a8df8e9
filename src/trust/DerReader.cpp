#include "trust/DerReader.h"

bool DerReader::Next(Element& out)
{
    if (m_failed || m_pos >= m_data.size())
        return false;
    const auto byte = [this](qsizetype i) { return std::uint8_t(m_data[i]); };
    const qsizetype start = m_pos;
    qsizetype pos = m_pos;
    const std::uint8_t tag = byte(pos++);
    // High tag numbers never occur in the structures read here.
    if ((tag & 0x1f) == 0x1f || pos >= m_data.size()) {
        m_failed = true;
        return false;
    }
    std::uint64_t length = byte(pos++);
    if (length & 0x80) {
        const int count = int(length & 0x7f);
        // Zero means indefinite length, which DER forbids; more than four bytes is absurd here.
        if (count == 0 || count > 4 || count > m_data.size() - pos) {
            m_failed = true;
            return false;
        }
        length = 0;
        for (int i = 0; i < count; ++i)
            length = (length << 8) | byte(pos++);
    }
    if (length > std::uint64_t(m_data.size() - pos)) {
        m_failed = true;
        return false;
    }
    out.tag = tag;
    out.content = m_data.sliced(pos, qsizetype(length));
    out.whole = m_data.sliced(start, pos - start + qsizetype(length));
    m_pos = pos + qsizetype(length);
    return true;
}
