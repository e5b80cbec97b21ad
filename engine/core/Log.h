#pragma once
// The engine's log: three levels, texts kept exactly as given (rich-text
// colour tags included). Sinks decide how a line is shown; tests attach a
// capture sink and look at what the app said.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

const char* LogLevelName(LogLevel level);

struct LogLine {
    LogLevel level;
    std::string text;
};

class ILogSink {
public:
    virtual ~ILogSink() = default;
    virtual void Write(const LogLine& line) = 0;
};

// Keeps every line for a test to inspect.
class CaptureSink : public ILogSink {
public:
    void Write(const LogLine& line) override;
    const std::vector<LogLine>& Lines() const { return m_Lines; }
    bool Contains(std::string_view text) const;
    bool Contains(LogLevel level, std::string_view text) const;
    size_t Count(std::string_view text) const;
    // Index of the first line containing text at or after `from`, or -1.
    long IndexOf(std::string_view text, size_t from = 0) const;
    void Clear() { m_Lines.clear(); }

private:
    std::vector<LogLine> m_Lines;
};

// `level<TAB>text` per line, a line break inside the text written as \n.
class FileSink : public ILogSink {
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    bool IsOpen() const;
    void Write(const LogLine& line) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

// Console: colour tags become terminal colours on a terminal, plain text
// elsewhere.
class ConsoleSink : public ILogSink {
public:
    explicit ConsoleSink(bool colours);
    void Write(const LogLine& line) override;
    static std::string ToAnsi(const std::string& text);
    static std::string StripTags(const std::string& text);
    // A status line kept under the log on a terminal (a progress bar); an
    // empty text removes it. Ignored when not writing to a terminal.
    void SetStatus(const std::string& text);
    // True once a write found no reader at the other end of the console (a
    // closed pipe); nothing more is written to it.
    bool ReaderGone() const { return m_ReaderGone; }

private:
    void Flush();

    bool m_Colours;
    std::string m_Status;
    std::atomic<bool> m_ReaderGone{false};
};

class Log {
public:
    static void Info(std::string_view text);
    static void Warning(std::string_view text);
    static void Error(std::string_view text);
    static void Write(LogLevel level, std::string_view text);

    static void AddSink(std::shared_ptr<ILogSink> sink);
    static void RemoveSink(const std::shared_ptr<ILogSink>& sink);
    static void ClearSinks();

    // Observers see every line (the visitor script's on_log trigger).
    using Observer = std::function<void(const LogLine&)>;
    static int AddObserver(Observer observer);
    static void RemoveObserver(int id);
};

// Attaches a capture sink for the lifetime of the scope.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    CaptureSink& operator*() { return *m_Sink; }
    CaptureSink* operator->() { return m_Sink.get(); }

private:
    std::shared_ptr<CaptureSink> m_Sink;
};

}  // namespace engine
