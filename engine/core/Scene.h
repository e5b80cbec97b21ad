#pragma once
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Object.h"

namespace engine {

// An open scene: owns its objects (in creation order) and its templates,
// which are never active and only serve as sources of copies.
class Scene {
public:
    const std::string& Name() const { return m_Name; }
    int BuildIndex() const { return m_BuildIndex; }
    bool IsPersistent() const { return m_Persistent; }
    const std::vector<std::unique_ptr<Object>>& Objects() const { return m_Objects; }
    std::vector<Object*> RootObjects() const;
    // First object of this name (templates included), or none.
    Object* FindObject(const std::string& nameOrPath) const;

private:
    friend class Engine;
    friend class Object;
    friend class SceneFile;
    std::string m_Name;
    int m_BuildIndex = -1;
    bool m_Persistent = false;
    std::vector<std::unique_ptr<Object>> m_Objects;
};

// The engine's progress report of an asynchronous scene load.
class AsyncOperation {
public:
    float progress = 0;
    bool isDone = false;
    bool allowSceneActivation = true;
    bool failed = false;
};

}  // namespace engine
