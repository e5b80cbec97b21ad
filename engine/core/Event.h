#pragma once
// Code-level events: ordered handler lists. A raise calls the handlers
// present when it began, in the order they were added; additions and
// removals during a raise take effect from the next raise. A handler that
// throws is logged and the others still run.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

void LogHandlerException(const char* where, const std::exception* e);

template <class... Args>
class Event {
public:
    using Handler = std::function<void(Args...)>;
    using Token = int;

    Token Add(Handler handler) {
        Token t = ++m_Next;
        m_Handlers.push_back(std::make_shared<Entry>(Entry{t, std::move(handler)}));
        return t;
    }
    void Remove(Token token) {
        for (auto it = m_Handlers.begin(); it != m_Handlers.end(); ++it)
            if ((*it)->token == token) {
                m_Handlers.erase(it);
                return;
            }
    }
    bool HasHandlers() const { return !m_Handlers.empty(); }
    size_t Count() const { return m_Handlers.size(); }
    void Clear() { m_Handlers.clear(); }

    void Raise(Args... args) const {
        auto snapshot = m_Handlers;
        for (auto& e : snapshot) {
            try {
                e->handler(args...);
            } catch (const std::exception& ex) {
                LogHandlerException("event handler", &ex);
            } catch (...) {
                LogHandlerException("event handler", nullptr);
            }
        }
    }

private:
    struct Entry {
        Token token;
        Handler handler;
    };
    std::vector<std::shared_ptr<Entry>> m_Handlers;
    Token m_Next = 0;
};

}  // namespace engine
