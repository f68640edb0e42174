#include "yqCommunication/node/StickyFrame.h"

namespace comm {

QByteArray const& stickyHead() {
    static QByteArray const head = QByteArray::fromHex("FFFEFDFC");
    return head;
}

QByteArray const& stickyTail() {
    static QByteArray const tail = QByteArray::fromHex("EFEEEDEC");
    return tail;
}

QByteArray stickyWrap(QByteArray const& data) { return stickyHead() + data + stickyTail(); }

void StickyParser::reset() {
    m_buffer.clear();
    m_state = 0;
    m_searched = 0;
}

std::vector<QByteArray> StickyParser::feed(QByteArray const& bytes, std::vector<std::string>* drops) {
    std::vector<QByteArray> out;
    m_buffer.append(bytes);
    int const keep = stickyHead().size() - 1;  // a marker split over two reads
    // Everything before start is consumed; it leaves the buffer in one move at the end of this read, so
    // a read of many small frames costs its own length and not its length times the frame count.
    int start = 0;
    for (;;) {
        int const from = start + (m_searched > keep ? m_searched - keep : 0);
        if (m_state == 0) {
            int const at = m_buffer.indexOf(stickyHead(), from);
            if (at < 0) {
                m_searched = m_buffer.size() - start;
                break;
            }
            start = at + stickyHead().size();
            m_state = 1;
            m_searched = 0;
        } else {
            int const at = m_buffer.indexOf(stickyTail(), from);
            if (at < 0) {
                m_searched = m_buffer.size() - start;
                break;
            }
            std::size_t const length = static_cast<std::size_t>(at - start);
            if (length > m_cap) {
                if (drops != nullptr) {
                    drops->push_back("sticky frame: frame of " + std::to_string(length) + " bytes dropped");
                }
            } else {
                out.push_back(m_buffer.mid(start, at - start));
            }
            start = at + stickyTail().size();
            m_state = 0;
            m_searched = 0;
        }
    }
    if (start > 0) {
        m_moved += static_cast<std::size_t>(m_buffer.size() - start);
        m_buffer.remove(0, start);
    }
    if (static_cast<std::size_t>(m_buffer.size()) > m_cap) {
        if (drops != nullptr) {
            drops->push_back(m_state == 0 ? "sticky frame: " + std::to_string(m_buffer.size() - keep) +
                                                " bytes without a start marker dropped"
                                          : "sticky frame: unterminated frame of " +
                                                std::to_string(m_buffer.size()) + " bytes dropped");
        }
        if (m_state == 0) {
            m_moved += static_cast<std::size_t>(keep);
            m_buffer = m_buffer.right(keep);
            m_searched = m_buffer.size();
        } else {
            reset();
        }
    }
    return out;
}

}  // namespace comm
