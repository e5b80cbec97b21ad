#include "app/Loading.h"

#include "engine/core/Engine.h"
#include "engine/core/TypeBuilder.h"

void Loading::ShowLoading() {
    if (canvas) canvas->SetActive(true);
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
