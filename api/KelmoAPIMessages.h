/*
 * Holds the headers, button labels and message bodies of the dialog as constants, so callers name
 * a constant instead of repeating the text. The inline statics let several source files include
 * the header and still share one object per string.
 */
#pragma once
// Fixed texts of the dialog's messages; shown as written, never translated.
#include <string>

namespace Kelmo::API {

class KelmoAPIMessages {
public:
    static inline const std::string MAJOR_APPLICATION_UPDATE = "application need major Update";
    static inline const std::string MINOR_APPLICATION_UPDATE = "application need minor Update";
    static inline const std::string BUNDLE_APPLICATION_UPDATE = "application need bundle Update";
    static inline const std::string UPADATE_FAIL = "UPDATE FAIL";
    static inline const std::string CONNECTION_FAIL = "CONNECTION FAIL";
    static inline const std::string DOWNLOAD_FAIL = "MANDATORY DOWNLOAD FAIL";
    static inline const std::string DOWNLOAD_PRESENT = "MANDATORY DOWNLOAD REQUIRED";
    static inline const std::string UPDATE_PRESENT = "UPDATE REQUIRED";
    static inline const std::string DIALOG_WARNING_HEADER = "Warning";
    static inline const std::string DIALOG_ERROR_HEADER = "ERROR";
    static inline const std::string DIALOG_INFO_HEADER = "INFO";
    static inline const std::string DIALOG_UPDATE_HEADER = "UPDATE";
    static inline const std::string DIALOG_GENERIC_OK_BUTTON = "OK";
    // These three labels are Italian (update, refuse, retry), while the message bodies, the
    // headers and the generic button are English; a change of language has to be made here.
    static inline const std::string DIALOG_UPDATE_OK_BUTTON = "AGGIORNA";
    static inline const std::string DIALOG_UPDATE_CANCEL_BUTTON = "RIFIUTA";
    static inline const std::string DIALOG_UPDATE_FAIL_OK_BUTTON = "RIPROVA";
};

}  // namespace Kelmo::API
