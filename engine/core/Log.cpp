/*
 * Takes log lines from any part of the program and hands them to sinks and observers. Log::Write
 * copies both lists under one mutex and calls them after releasing it. The file sink writes one
 * escaped line per message, the console sink turns rich-text tags into ANSI codes or strips them,
 * and the capture sink keeps lines in memory for searching. Both the file and the console pass
 * their text through Utf8Shown before it is written.
 */
#include "engine/core/Log.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "engine/core/Utf8.h"

namespace engine {

namespace {
// The mutex guards every other field here; hold it only to read or change them, not while calling
// a sink or observer.
struct LogState {
    std::mutex mutex;
    std::vector<std::shared_ptr<ILogSink>> sinks;
    std::map<int, Log::Observer> observers;
    int nextObserver = 1;
    bool inObserver = false;
};
// Built on first use, so code that logs while other static objects are being constructed finds it
// ready.
LogState& State() {
    static LogState state;
    return state;
}

// Log lines quote outside bytes (a broken language file, a backend answer);
// one byte that is not UTF-8 makes grep and strict readers take the whole
// log for binary, so such bytes are written as \xHH.
std::string Utf8Shown(std::string_view text, bool escapeLineEnds) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // A length of 0 marks a byte that starts no valid sequence; it is escaped alone and the
        // scan resumes at the next byte.
        const size_t len = Utf8SequenceLength(text, i);
        if (escapeLineEnds && c == '\n') {
            out += "\\n";
        } else if (escapeLineEnds && c == '\r') {
            out += "\\r";
        } else if (len == 0) {
            // Unsigned, because a negative char would shift to a negative index into kHex. Byte
            // 0xC3 gives digits 12 and 3, shown as \xC3.
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0f]);
        } else {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        ++i;
    }
    return out;
}
}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    // Reached only by a value outside the enum.
    return "info";
}

void CaptureSink::Write(const LogLine& line) {
    m_Lines.push_back(line);
}

bool CaptureSink::Contains(std::string_view text) const {
    return IndexOf(text) >= 0;
}

bool CaptureSink::Contains(LogLevel level, std::string_view text) const {
    return std::any_of(m_Lines.begin(), m_Lines.end(), [&](const LogLine& l) {
        return l.level == level && l.text.find(text) != std::string::npos;
    });
}

size_t CaptureSink::Count(std::string_view text) const {
    return std::count_if(m_Lines.begin(), m_Lines.end(),
                         [&](const LogLine& l) { return l.text.find(text) != std::string::npos; });
}

// Returns the index of the first matching line at or after `from`, not a position in its text, or
// -1. Passing the last result plus one finds the next match, which lets a caller check the order
// of lines.
long CaptureSink::IndexOf(std::string_view text, size_t from) const {
    for (size_t i = from; i < m_Lines.size(); ++i)
        if (m_Lines[i].text.find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

struct FileSink::Impl {
    std::ofstream out;
    std::string path;
};

// An existing file is emptied. A failed open does not throw: IsOpen tells, and Write then returns
// at once because the stream is in a failed state.
FileSink::FileSink(const std::string& path) : m_Impl(std::make_unique<Impl>()) {
    m_Impl->path = path;
    m_Impl->out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
}
// Defined here because the unique_ptr needs the complete Impl to delete it.
FileSink::~FileSink() = default;
bool FileSink::IsOpen() const {
    return m_Impl->out.is_open();
}

void FileSink::Write(const LogLine& line) {
    if (!m_Impl->out) return;
    // Line ends are escaped so that each message stays one line: an error "a", line feed, "b" is
    // written as error, a tab, then a\nb.
    const std::string text = Utf8Shown(line.text, true);
    // Cleared so that a nonzero value after the flush comes from this write and not from an
    // earlier call.
    errno = 0;
    m_Impl->out << LogLevelName(line.level) << '\t' << text << '\n';
    // Flushed per line, so a failure shows up here with its errno and not at some later line.
    m_Impl->out.flush();
    if (!m_Impl->out) {
        // The log cannot report its own failure; said once where a person
        // still sees it, and the file takes no more lines.
        const int error = errno;
        std::fprintf(stderr, "log file %s: writing failed (%s); later lines are not in it\n",
                     m_Impl->path.c_str(), error ? std::strerror(error) : "the stream failed");
    }
}

ConsoleSink::ConsoleSink(bool colours) : m_Colours(colours) {}

namespace {
// A rich-text tag ("<color=red>", "</b>", "<size=40>", names in any case):
// '<', an optional '/', one of the names, then '>' or '=' and anything up to
// the first '>'. Scanned by hand: std::regex matches recursively and runs out
// of stack on a long line (a backend answer that is logged whole).
struct Tag {
    size_t length = 0;  // 0: no tag starts here
    bool closing = false;
    const char* name = "";
    // A view into the scanned text, valid only as long as that text lives.
    std::string_view value;  // after the '='
};

// `close` is the first '>' at or after `at` (npos when there is none).
Tag TagAt(std::string_view text, size_t at, size_t close) {
    Tag tag;
    if (text[at] != '<' || close == std::string_view::npos) return tag;
    size_t p = at + 1;
    tag.closing = p < text.size() && text[p] == '/';
    if (tag.closing) ++p;
    for (const char* name : {"color", "b", "i", "size"}) {
        const std::string_view n(name);
        // Keeps the comparison below from reading past the end of the text.
        if (text.size() - p < n.size()) continue;
        bool same = true;
        for (size_t k = 0; k < n.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(text[p + k])) == n[k];
        if (!same) continue;
        const size_t q = p + n.size();
        // The name must end here: "<br>" matches "b" but goes on with "r", so it is no tag. For
        // "<color=red>" at 0, q is 6 and close is 10, giving the value "red" and length 11.
        if (q == close || (q < text.size() && text[q] == '=')) {
            tag.name = name;
            if (q < close) tag.value = text.substr(q + 1, close - q - 1);
            tag.length = close + 1 - at;
        }
        // No later name can match, as the four names start with different letters.
        return tag;
    }
    return tag;
}

// Calls `plain` with each stretch of text between tags and `onTag` with each tag.
template <class Plain, class OnTag>
void ScanTags(std::string_view text, Plain&& plain, OnTag&& onTag) {
    size_t close = text.find('>');
    size_t last = 0;
    for (size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
        // `close` moves only once the scan has passed it, so a line with many '<' does not search
        // for the same '>' again each time.
        if (close != std::string_view::npos && close < i) close = text.find('>', i);
        Tag tag = TagAt(text, i, close);
        // `last` stays put, so a '<' that starts no tag goes out with the plain text around it.
        if (tag.length == 0) continue;
        plain(text.substr(last, i - last));
        onTag(tag);
        last = i + tag.length;
        // The loop searches from i + 1, which is the first character after the tag.
        i = last - 1;
    }
    plain(text.substr(last));
}

// Quotes are dropped and case is ignored, so "Red" in quotes gives 31. A name not in the table
// gives 39, the terminal's default text colour.
std::string AnsiFor(std::string_view colour) {
    static const std::map<std::string, std::string> table = {
        {"red", "31"},  {"green", "32"},   {"yellow", "33"}, {"orange", "38;5;208"},
        {"blue", "34"}, {"magenta", "35"}, {"cyan", "36"},   {"white", "37"},
        {"grey", "90"}, {"gray", "90"},    {"black", "30"}};
    std::string c;
    for (char ch : colour)
        if (ch != '"') c += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto it = table.find(c);
    return it == table.end() ? "39" : it->second;
}
}  // namespace

std::string ConsoleSink::StripTags(const std::string& text) {
    std::string out;
    ScanTags(
        text, [&](std::string_view plain) { out += plain; }, [](const Tag&) {});
    return out;
}

// The closing test comes first because "</color>" carries the same name as its opening tag. A size
// tag adds nothing to the output, as no branch handles it.
std::string ConsoleSink::ToAnsi(const std::string& text) {
    std::string out;
    ScanTags(
        text, [&](std::string_view plain) { out += plain; },
        [&](const Tag& tag) {
            const std::string_view name = tag.name;
            if (tag.closing)
                out += "\x1b[0m";
            else if (name == "color")
                out += "\x1b[" + AnsiFor(tag.value) + "m";
            else if (name == "b")
                out += "\x1b[1m";
            else if (name == "i")
                out += "\x1b[3m";
        });
    return out;
}

// The writes before it started from errno 0; the console is not buffered, so
// a write that found no reader has already set the stream's error.
void ConsoleSink::Flush() {
    std::fflush(stderr);
    if (std::ferror(stderr)) {
        // Once the reader is gone, Write and SetStatus do nothing. After any other error the
        // cleared stream lets the next line try again.
        if (errno == EPIPE) m_ReaderGone = true;
        std::clearerr(stderr);
    }
}

// The status is the last, unfinished line of the console: "\r\x1b[K" goes back to its start and
// erases it, and no line feed follows, so it can be redrawn. Empty text just erases it. Without
// colours there is no status, since it needs these codes.
void ConsoleSink::SetStatus(const std::string& text) {
    if (!m_Colours || text == m_Status || m_ReaderGone) return;
    m_Status = text;
    errno = 0;
    std::fprintf(stderr, "\r\x1b[K%s", m_Status.c_str());
    Flush();
}

void ConsoleSink::Write(const LogLine& line) {
    if (m_ReaderGone) return;
    // Escaping comes after the tag conversion; the ANSI codes are plain ASCII and pass through
    // unchanged. Line ends are kept for the console.
    const std::string text = Utf8Shown(m_Colours ? ToAnsi(line.text) : StripTags(line.text), false);
    const char* prefix = "";
    if (line.level == LogLevel::Warning)
        prefix = m_Colours ? "\x1b[33mwarning:\x1b[0m " : "warning: ";
    if (line.level == LogLevel::Error) prefix = m_Colours ? "\x1b[31merror:\x1b[0m " : "error: ";
    errno = 0;
    // The status is erased, the message takes its place, and the status is drawn again below it.
    if (!m_Status.empty()) std::fprintf(stderr, "\r\x1b[K");
    std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
    if (!m_Status.empty()) std::fprintf(stderr, "%s", m_Status.c_str());
    Flush();
}

void Log::Info(std::string_view text) {
    Write(LogLevel::Info, text);
}
void Log::Warning(std::string_view text) {
    Write(LogLevel::Warning, text);
}
void Log::Error(std::string_view text) {
    Write(LogLevel::Error, text);
}

// Sinks and observers run without the lock, so they may log or change the lists themselves;
// std::mutex would deadlock on a second lock by the same thread. The copied pointers keep a sink
// alive if it is removed meanwhile.
void Log::Write(LogLevel level, std::string_view text) {
    LogLine line{level, std::string(text)};
    std::vector<std::shared_ptr<ILogSink>> sinks;
    std::vector<Observer> observers;
    bool notify = false;
    {
        std::lock_guard lock(State().mutex);
        sinks = State().sinks;
        // A line logged by an observer still reaches the sinks but not the observers, which would
        // otherwise call themselves without end.
        if (!State().inObserver) {
            notify = true;
            State().inObserver = true;
            for (auto& [id, o] : State().observers) observers.push_back(o);
        }
    }
    for (auto& s : sinks) s->Write(line);
    if (notify) {
        for (auto& o : observers) o(line);
        std::lock_guard lock(State().mutex);
        State().inObserver = false;
    }
}

// Duplicates are not filtered: a sink added twice gets each line twice, and RemoveSink takes out
// both.
void Log::AddSink(std::shared_ptr<ILogSink> sink) {
    std::lock_guard lock(State().mutex);
    State().sinks.push_back(std::move(sink));
}

void Log::RemoveSink(const std::shared_ptr<ILogSink>& sink) {
    std::lock_guard lock(State().mutex);
    auto& s = State().sinks;
    s.erase(std::remove(s.begin(), s.end(), sink), s.end());
}

void Log::ClearSinks() {
    std::lock_guard lock(State().mutex);
    State().sinks.clear();
}

// Ids count up from 1 and are not handed out again after a removal. Observers are called in id
// order, the order they were added.
int Log::AddObserver(Observer observer) {
    std::lock_guard lock(State().mutex);
    int id = State().nextObserver++;
    State().observers[id] = std::move(observer);
    return id;
}

// An unknown id is ignored. A write already under way may still call the removed observer from its
// copy of the list.
void Log::RemoveObserver(int id) {
    std::lock_guard lock(State().mutex);
    State().observers.erase(id);
}

// Captures lines for the lifetime of this object; the other sinks go on receiving them too.
ScopedLogCapture::ScopedLogCapture() : m_Sink(std::make_shared<CaptureSink>()) {
    Log::AddSink(m_Sink);
}
ScopedLogCapture::~ScopedLogCapture() {
    Log::RemoveSink(m_Sink);
}

}  // namespace engine
