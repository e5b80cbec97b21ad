/*
 * Encodes the collected fields with the web client's own form encoder.
 */
#include "api/RequestForm.h"

#include "engine/web/WebClient.h"

namespace Kelmo::API {

std::string RequestForm::Encode() const {
    return engine::WebClient::EncodeForm(m_Fields);
}

}  // namespace Kelmo::API
