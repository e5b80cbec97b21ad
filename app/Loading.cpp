#include "app/Loading.h"

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

void Loading::ShowLoading() {
    // A scene that left a reference unset would show no overlay, or one that
    // never turns, without a word.
    if (engine::Object* c = canvas.Get())
        c->SetActive(true);
    else
        engine::Log::Warning("Loading on " + GetObject()->Name() +
                             ": no canvas set; the overlay is not shown");
    if (!rotate)
        engine::Log::Warning("Loading on " + GetObject()->Name() +
                             ": no rotate element set; nothing spins");
    startRotate = true;
}

void Loading::Update() {
    if (!startRotate || !rotate) return;
    // 10 radians per second about the element's own forward axis.
    float radians = 10.0f * engine::Engine::Get().DeltaTime();
    rotate->localRotation =
        (rotate->localRotation *
         engine::Quaternion::AngleAxis(radians * engine::kRad2Deg, engine::Vector3::Forward()))
            .Normalized();
}

MORAVEL_COMPONENT(Loading, "Loading", engine::Component) {
    t.Field("startRotate", &Loading::startRotate);
    t.Field("canvas", &Loading::canvas);
    t.Field("rotate", &Loading::rotate);
    t.Op("ShowLoading", &Loading::ShowLoading);
}
