#include "download/ContentSink.h"

namespace {

constexpr std::string_view kNotFound = "not found";

// Bytes are handed to the committer in pieces of this size: a large file is
// written (and its disk write started) while it downloads, from memory that
// is still in the cache, so its commit does not wait for all of it at the
// end; a small one goes in one piece.
constexpr size_t kHandOverBytes = 1u << 20;

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

// ------------------------------------------------------------- text watch

TextWatch::TextWatch(std::string_view text) {
    for (char c : text) m_Needle += Fold(c);
    // Horspool's shifts, by the folded byte under the window's last place: a
    // body of random bytes is passed over several bytes at a step.
    const size_t n = m_Needle.size();
    m_Skip.fill(static_cast<uint8_t>(n));
    for (size_t i = 0; i + 1 < n; ++i) {
        const auto shift = static_cast<uint8_t>(n - 1 - i);
        const char c = m_Needle[i];
        m_Skip[static_cast<unsigned char>(c)] = shift;
        if (c >= 'a' && c <= 'z') m_Skip[static_cast<unsigned char>(c - ('a' - 'A'))] = shift;
    }
}

bool TextWatch::Search(std::string_view hay) const {
    const size_t n = m_Needle.size();
    if (n == 0) return true;
    for (size_t i = 0; i + n <= hay.size();) {
        const char last = hay[i + n - 1];
        if (Fold(last) == m_Needle[n - 1]) {
            size_t k = 0;
            while (k + 1 < n && Fold(hay[i + k]) == m_Needle[k]) ++k;
            if (k + 1 == n) return true;
        }
        i += m_Skip[static_cast<unsigned char>(last)];
    }
    return false;
}

void TextWatch::Feed(std::string_view piece) {
    if (m_Found || piece.empty()) return;
    const size_t keep = m_Needle.empty() ? 0 : m_Needle.size() - 1;
    if (!m_Tail.empty()) {
        std::string joint = m_Tail;
        joint.append(piece.substr(0, keep));
        if (Search(joint)) {
            m_Found = true;
            return;
        }
    }
    if (Search(piece)) {
        m_Found = true;
        return;
    }
    if (piece.size() >= keep) {
        m_Tail.assign(piece.substr(piece.size() - keep));
    } else {
        m_Tail.append(piece);
        if (m_Tail.size() > keep) m_Tail.erase(0, m_Tail.size() - keep);
    }
}

// ------------------------------------------------------------ content sink

ContentSink::ContentSink(const std::string& target)
    : m_Committer(engine::FileCommitter::Current()),
      m_File(m_Committer.Stage(target)),
      m_NotFound(kNotFound) {}

bool ContentSink::Write(std::string_view bytes) {
    // A piece that could not be written dooms the commit; stop receiving.
    if (m_File->Failed()) return false;
    m_Bytes += bytes.size();
    m_NotFound.Feed(bytes);
    if (m_BufferedBytes == 0) {
        m_Buffer = m_Committer.TakeBuffer();
        m_Buffer.reserve(kHandOverBytes + bytes.size());
    }
    m_Buffer.append(bytes);
    m_BufferedBytes += bytes.size();
    if (m_BufferedBytes >= kHandOverBytes) {
        m_Committer.Append(m_File, std::move(m_Buffer));
        m_Buffer.clear();
        m_BufferedBytes = 0;
    }
    return true;
}

std::string ContentSink::Error() const {
    return "\"" + m_File->Target().string() + "\": " + m_File->Error();
}

std::shared_ptr<engine::FileCommit> ContentSink::Commit() {
    return m_Committer.Commit(m_File, std::move(m_Buffer));
}

bool ContentSink::Usable(uint64_t bytes, bool saysNotFound, long responseCode) {
    return bytes > 0 && responseCode < 204 && !saysNotFound;
}

bool ContentSink::Usable(long responseCode) const {
    return Usable(m_Bytes, m_NotFound.Found(), responseCode);
}

std::string ContentSink::UnusableReason(long responseCode) const {
    std::string reason;
    auto add = [&reason](const std::string& what) {
        reason += (reason.empty() ? "" : ", ") + what;
    };
    if (responseCode >= 204) add("status " + std::to_string(responseCode));
    if (m_Bytes == 0) add("an empty body");
    if (m_NotFound.Found()) add("a body that says \"" + std::string(kNotFound) + "\"");
    return reason;
}

bool ContentSink::Usable(std::string_view body, long responseCode) {
    TextWatch watch(kNotFound);
    watch.Feed(body);
    return Usable(body.size(), watch.Found(), responseCode);
}
