#include "engine/core/Log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

namespace engine {

namespace {
struct LogState {
    std::mutex mutex;
    std::vector<std::shared_ptr<ILogSink>> sinks;
    std::map<int, Log::Observer> observers;
    int nextObserver = 1;
    bool inObserver = false;
};
LogState& State() {
    static LogState state;
    return state;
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

long CaptureSink::IndexOf(std::string_view text, size_t from) const {
    for (size_t i = from; i < m_Lines.size(); ++i)
        if (m_Lines[i].text.find(text) != std::string::npos) return static_cast<long>(i);
    return -1;
}

struct FileSink::Impl {
    std::ofstream out;
};

FileSink::FileSink(const std::string& path) : m_Impl(std::make_unique<Impl>()) {
    m_Impl->out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
}
FileSink::~FileSink() = default;
bool FileSink::IsOpen() const {
    return m_Impl->out.is_open();
}

void FileSink::Write(const LogLine& line) {
    if (!m_Impl->out) return;
    std::string text;
    text.reserve(line.text.size());
    for (char c : line.text) {
        if (c == '\n')
            text += "\\n";
        else if (c == '\r')
            text += "\\r";
        else
            text += c;
    }
    m_Impl->out << LogLevelName(line.level) << '\t' << text << '\n';
    m_Impl->out.flush();
}

ConsoleSink::ConsoleSink(bool colours) : m_Colours(colours) {}

namespace {
const std::regex& TagPattern() {
    static const std::regex re("</?(color|b|i|size)(=[^>]*)?>", std::regex::icase);
    return re;
}
std::string AnsiFor(const std::string& colour) {
    static const std::map<std::string, std::string> table = {
        {"red", "31"},  {"green", "32"},   {"yellow", "33"}, {"orange", "38;5;208"},
        {"blue", "34"}, {"magenta", "35"}, {"cyan", "36"},   {"white", "37"},
        {"grey", "90"}, {"gray", "90"},    {"black", "30"}};
    std::string c = colour;
    c.erase(std::remove(c.begin(), c.end(), '"'), c.end());
    std::transform(c.begin(), c.end(), c.begin(), ::tolower);
    auto it = table.find(c);
    return it == table.end() ? "39" : it->second;
}
}  // namespace

std::string ConsoleSink::StripTags(const std::string& text) {
    return std::regex_replace(text, TagPattern(), "");
}

std::string ConsoleSink::ToAnsi(const std::string& text) {
    std::string out;
    auto begin = std::sregex_iterator(text.begin(), text.end(), TagPattern());
    size_t last = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        out.append(text, last, m.position() - last);
        std::string tag = m.str();
        bool closing = tag.size() > 1 && tag[1] == '/';
        std::string name = m[1].str();
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        if (closing) {
            out += "\x1b[0m";
        } else if (name == "color") {
            out += "\x1b[" + AnsiFor(m[2].str().substr(1)) + "m";
        } else if (name == "b") {
            out += "\x1b[1m";
        } else if (name == "i") {
            out += "\x1b[3m";
        }
        last = m.position() + m.length();
    }
    out.append(text, last, std::string::npos);
    return out;
}

void ConsoleSink::SetStatus(const std::string& text) {
    if (!m_Colours || text == m_Status) return;
    m_Status = text;
    std::fprintf(stderr, "\r\x1b[K%s", m_Status.c_str());
    std::fflush(stderr);
}

void ConsoleSink::Write(const LogLine& line) {
    if (!m_Status.empty()) std::fprintf(stderr, "\r\x1b[K");
    std::string text = m_Colours ? ToAnsi(line.text) : StripTags(line.text);
    const char* prefix = "";
    if (line.level == LogLevel::Warning)
        prefix = m_Colours ? "\x1b[33mwarning:\x1b[0m " : "warning: ";
    if (line.level == LogLevel::Error) prefix = m_Colours ? "\x1b[31merror:\x1b[0m " : "error: ";
    std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
    if (!m_Status.empty()) std::fprintf(stderr, "%s", m_Status.c_str());
    std::fflush(stderr);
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

void Log::Write(LogLevel level, std::string_view text) {
    LogLine line{level, std::string(text)};
    std::vector<std::shared_ptr<ILogSink>> sinks;
    std::vector<Observer> observers;
    bool notify = false;
    {
        std::lock_guard lock(State().mutex);
        sinks = State().sinks;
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

int Log::AddObserver(Observer observer) {
    std::lock_guard lock(State().mutex);
    int id = State().nextObserver++;
    State().observers[id] = std::move(observer);
    return id;
}

void Log::RemoveObserver(int id) {
    std::lock_guard lock(State().mutex);
    State().observers.erase(id);
}

ScopedLogCapture::ScopedLogCapture() : m_Sink(std::make_shared<CaptureSink>()) {
    Log::AddSink(m_Sink);
}
ScopedLogCapture::~ScopedLogCapture() {
    Log::RemoveSink(m_Sink);
}

}  // namespace engine
