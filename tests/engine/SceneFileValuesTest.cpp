/*
 * Tests how the values in a scene's "fields" reach a component: vectors, colours, lists, records
 * and event hooks with an object argument. LoadValues wraps a piece of JSON in a scene with one
 * object, loads it and returns the component, whose public fields the tests then read. A bad value
 * does not fail the load; it is logged with its path and the field stays as constructed.
 */
#include <gtest/gtest.h>

#include "engine/core/Engine.h"
#include "engine/core/Log.h"
#include "engine/core/TypeBuilder.h"

namespace scenevalues {

struct Span {
    int from = 0;
    int to = 0;
    // Names the keys a JSON record may set, so that a list such as [2, 3] is no substitute for the
    // record.
    static void Describe(engine::RecordFields<Span>& r) {
        r.Field("from", &Span::from);
        r.Field("to", &Span::to);
    }
};

// One field of each kind of value a scene sets that the other tests do not.
class Values : public engine::Component {
public:
    engine::Vector3 offset;
    engine::Color tint;
    std::vector<int> steps;
    Span span;
    engine::EventHook onShow;
    engine::Object* shown = nullptr;
    void Show(engine::Object* o) { shown = o; }
    void RaiseShow() { onShow.Invoke(); }
};

}  // namespace scenevalues

MORAVEL_COMPONENT(scenevalues::Values, "Test.Values", engine::Component) {
    t.Field("offset", &scenevalues::Values::offset);
    t.Field("tint", &scenevalues::Values::tint);
    t.Field("steps", &scenevalues::Values::steps);
    t.Field("span", &scenevalues::Values::span);
    t.Field("onShow", &scenevalues::Values::onShow);
    t.Op("Show", &scenevalues::Values::Show);
}

namespace {

using scenevalues::Values;

// The text in fields must be a complete JSON object, since it is pasted in unchanged. Null means
// that the scene itself was refused.
Values* LoadValues(engine::Engine& e, const std::string& fields) {
    if (!e.LoadSceneFromText("V", R"({"objects": [ {"name": "x", "components": [
            {"type": "Test.Values", "fields": )" +
                                      fields + "} ] } ]}"))
        return nullptr;
    return e.ActiveScene()->FindObject("x")->GetComponent<Values>();
}

TEST(SceneFileValuesTest, AColourGivenAsThreeNumbersIsOpaque) {
    engine::Engine e;
    Values* v = LoadValues(e, R"({"tint": [0.25, 0.5, 1]})");
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->tint.r, 0.25f);
    EXPECT_FLOAT_EQ(v->tint.b, 1.0f);
    EXPECT_FLOAT_EQ(v->tint.a, 1.0f);
}

// Each value is refused with the place of the fault inside it, and the field
// keeps its default rather than part of the value.
TEST(SceneFileValuesTest, MalformedValuesAreRefusedWithTheirPlaceAndLeaveTheDefault) {
    struct Case {
        const char* fields;
        const char* error;
    } cases[] = {
        {R"({"offset": [1, 2, 3, 4]})", "/fields/offset: expected a list of 3 numbers"},
        {R"({"tint": [1, 1]})", "/fields/tint: expected a list of 4 numbers"},
        {R"({"steps": [1, 2, "three"]})", "/fields/steps: [2]: expected a whole number"},
        {R"({"span": {"from": 2, "to": "end"}})", "/fields/span: to: expected a whole number"},
        {R"({"span": [2, 3]})", "/fields/span: expected a record"},
    };
    // A value that goes wrong late must leave no trace of its good start: [1, 2, "three"] may not
    // leave 1 and 2 in steps, and the record with "from": 2 may not leave span.from at 2.
    for (const auto& c : cases) {
        engine::Engine e;
        engine::ScopedLogCapture log;
        Values* v = LoadValues(e, c.fields);
        ASSERT_NE(v, nullptr) << c.fields;
        EXPECT_TRUE(log->Contains(engine::LogLevel::Error, c.error)) << c.fields;
        EXPECT_FLOAT_EQ(v->offset.x, 0.0f) << c.fields;
        EXPECT_TRUE(v->steps.empty()) << c.fields;
        EXPECT_EQ(v->span.from, 0) << c.fields;
    }
}

TEST(SceneFileValuesTest, AnObjectArgumentInsideATemplateNamesTheCopysOwnObject) {
    engine::Engine e;
    ASSERT_TRUE(e.LoadSceneFromText("S", R"({
      "objects": [ { "name": "List" } ],
      "templates": [
        { "name": "Row", "components": [ { "type": "Test.Values", "fields": {
              "onShow": [ { "target": "Row", "component": "Test.Values", "operation": "Show",
                            "arg": { "object": "Row/Badge" } } ] } } ],
          "children": [ { "name": "Badge" } ] } ]})"));
    engine::Object* tmpl = e.ActiveScene()->FindObject("Row");
    ASSERT_NE(tmpl, nullptr);
    // The argument names Row/Badge inside the template. Copying has to redirect both the hook's
    // target and its argument to the copy, or raising the copy's hook would set shown on the
    // template.
    engine::Object* copy = e.Instantiate(tmpl, e.FindObject("List"));
    ASSERT_NE(copy, nullptr);
    auto* v = copy->GetComponent<Values>();
    v->RaiseShow();
    EXPECT_EQ(v->shown, copy->FindChild("Badge"));
    EXPECT_EQ(tmpl->GetComponent<Values>()->shown, nullptr);
}

}  // namespace
