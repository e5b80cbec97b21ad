/*
 * Names a dialog's two answers, with fixed numbers 0 and 1.
 */
#pragma once

namespace Kelmo::API {

enum class DialogResponse { OK = 0, CANCEL = 1 };

}  // namespace Kelmo::API
