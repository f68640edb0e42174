#pragma once
// The sticky frame of TCP connections: start marker FF FE FD FC, the payload unchanged, end marker
// EF EE ED EC. No length field and no escaping: a payload ends at the first end marker after its start.
//
// StickyParser cuts payloads out of the bytes of one connection. Bytes before a start marker are
// discarded with it; a start marker inside an open frame is payload. Parsing is linear in the bytes
// received: frames are cut at an offset into the buffer, the consumed front is removed once per read,
// and the marker search resumes where it stopped (keeping the last three bytes, which may begin a split
// marker) instead of rescanning the buffer on every read. The cap holds for every frame and for the
// bytes kept between reads: a completed payload over the cap is dropped, past the cap bytes without a
// start marker are dropped (the last three kept) and an unterminated frame is dropped whole, each
// reported through the drop note.
// Not thread-safe: one parser per connection, used by the connection's thread.

#include <QByteArray>

#include <cstddef>
#include <string>
#include <vector>

namespace comm {

QByteArray const& stickyHead();
QByteArray const& stickyTail();
// Start marker, data, end marker.
QByteArray stickyWrap(QByteArray const& data);

class StickyParser {
public:
    explicit StickyParser(std::size_t cap = 4u << 20) : m_cap(cap) {}

    // Appends bytes and returns the payloads of the frames completed by them, in order. drops, when
    // given, receives one line per drop at the cap.
    std::vector<QByteArray> feed(QByteArray const& bytes, std::vector<std::string>* drops = nullptr);
    // Empties the buffer and returns to looking for a start marker (a new connection).
    void reset();

    int state() const { return m_state; }
    std::size_t buffered() const { return static_cast<std::size_t>(m_buffer.size()); }
    // Bytes moved towards the front of the buffer so far: at most the bytes fed, whatever their cut.
    std::size_t moved() const { return m_moved; }

private:
    std::size_t const m_cap;
    QByteArray m_buffer;
    int m_state = 0;     // 0: looking for a start marker; 1: inside a frame, looking for the end marker
    int m_searched = 0;  // bytes of m_buffer already searched for the current marker
    std::size_t m_moved = 0;
};

}  // namespace comm
