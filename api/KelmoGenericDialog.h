#pragma once
// The app's one modal message box. A message opened while another is on
// screen is dropped, so the first caller keeps its texts and its callback.
#include <functional>
#include <optional>
#include <string>

#include "api/DialogResponse.h"
#include "engine/core/Component.h"
#include "engine/core/ObjectDB.h"

namespace engine {
class Object;
class Text;
}  // namespace engine

namespace Kelmo::API {

class KelmoGenericDialog : public engine::Component {
public:
    using Callback = std::function<void(DialogResponse)>;
    // An absent label keeps whatever text it last had.
    using Label = std::optional<std::string>;

    engine::Ref<engine::Text> header;
    engine::Ref<engine::Text> bodyMessage;
    engine::Ref<engine::Text> okButtonText;
    engine::Ref<engine::Text> cancelButtonText;
    engine::Ref<engine::Object> dialog;

    static inline engine::Ref<KelmoGenericDialog> self;
    static inline Callback CallBack;
    static inline bool closeOnClick = false;

    static void Open(Callback callBack, bool okButton, bool cancelButton, bool closeOnClickButton,
                     const Label& header, const Label& newMessage, const Label& okButtonLabel,
                     const Label& cancelButtonLabel);
    static void Close();
    static void ShowMessage(const std::string& newMessage);
    static void ShowHeader(const std::string& newHeader);
    static bool IsOpen();

    void OnClickOK();
    void OnClickCannel();

protected:
    void Awake() override;

private:
    void Press(DialogResponse response);
};

}  // namespace Kelmo::API
