/*
 * Hands out the table slots behind liveness: construction takes one, and destruction or an earlier
 * MarkDead gives it back for reuse.
 */
#include "engine/core/ObjectDB.h"

namespace engine {

namespace {
std::vector<uint32_t>& FreeSlots() {
    static std::vector<uint32_t> free;
    return free;
}
size_t g_Live = 0;
}  // namespace

size_t ObjectDB::LiveCount() {
    return g_Live;
}

void ObjectDB::Acquire(EngineObject* object) {
    auto& slots = Slots();
    auto& free = FreeSlots();
    uint32_t index;
    if (!free.empty()) {
        index = free.back();
        free.pop_back();
    } else {
        index = static_cast<uint32_t>(slots.size());
        slots.emplace_back();
    }
    slots[index].object = object;
    object->m_Slot = index;
    object->m_Generation = slots[index].generation;
    ++g_Live;
}

void ObjectDB::Release(EngineObject* object) {
    auto& slots = Slots();
    // Slot 0 means already released, so the destructor has nothing left to do after MarkDead.
    if (object->m_Slot == 0) return;
    Slot& s = slots[object->m_Slot];
    if (s.object == object) {
        s.object = nullptr;
        // Old references keep the previous generation: one made at 1 no longer matches once the
        // slot is at 2.
        ++s.generation;
        FreeSlots().push_back(object->m_Slot);
        --g_Live;
    }
    object->m_Slot = 0;
}

EngineObject::EngineObject() {
    ObjectDB::Acquire(this);
}
EngineObject::~EngineObject() {
    ObjectDB::Release(this);
}

void EngineObject::MarkDead() {
    ObjectDB::Release(this);
}

}  // namespace engine
