/*
 * Builds the request bodies for the update check and for the chain of lookups that leads to the
 * content list. The app, OS and user forms each ask for one UUID, those three go into the
 * configuration form, and the UUID it yields goes into the contents form. KelmoAPIConnection calls
 * the static builders and posts their fields; the const members only forward to them.
 */
#include "api/KelmoAPI.h"
#include "engine/platform/Device.h"

namespace Kelmo::API {

namespace {
std::string LanguageName() {
    return engine::DeviceLanguageName(engine::Application::SystemLanguage());
}
}  // namespace

// Unlike the app form, this one sends no version, so the request alone does not tell the backend
// which release is running.
RequestForm KelmoAPI::GetApplicationUpdateForm() {
    RequestForm form;
    form.AddField("bundleIdentifier", engine::Application::Identifier());
    // The backend files every release under this one platform name.
    form.AddField("platform", "android");
    return form;
}

RequestForm KelmoAPI::GetOsForm() {
    RequestForm form;
    form.AddField("type", engine::DeviceTypeName(engine::SystemInfo::GetDeviceType()));
    form.AddField("platform", engine::Application::Platform());
    form.AddField("lang", LanguageName());
    return form;
}

RequestForm KelmoAPI::GetAppForm() {
    RequestForm form;
    form.AddField("bundleIdentifier", engine::Application::Identifier());
    form.AddField("version", engine::Application::Version());
    form.AddField("lang", LanguageName());
    return form;
}

// Nothing in the form identifies a person: two devices with the same language send identical user
// forms.
RequestForm KelmoAPI::GetUserForm() {
    RequestForm form;
    form.AddField("type", "Default");
    form.AddField("lang", LanguageName());
    return form;
}

// The three UUIDs share one type, so a swapped pair still compiles; keep the order app, OS, user.
RequestForm KelmoAPI::GetConfigurationForm(const std::string& UUID_app, const std::string& UUID_os,
                                           const std::string& UUID_user) {
    RequestForm form;
    form.AddField("UUID_app", UUID_app);
    form.AddField("UUID_os", UUID_os);
    form.AddField("UUID_user", UUID_user);
    return form;
}

RequestForm KelmoAPI::GetContentsForm(const std::string& UUID_config) {
    RequestForm form;
    form.AddField("UUID_config", UUID_config);
    return form;
}

RequestForm KelmoAPI::ApplicationUpdateForm() const {
    return GetApplicationUpdateForm();
}
RequestForm KelmoAPI::OsForm() const {
    return GetOsForm();
}
RequestForm KelmoAPI::AppForm() const {
    return GetAppForm();
}
RequestForm KelmoAPI::UserForm() const {
    return GetUserForm();
}
RequestForm KelmoAPI::ConfigurationForm(const std::string& UUID_app, const std::string& UUID_os,
                                        const std::string& UUID_user) const {
    return GetConfigurationForm(UUID_app, UUID_os, UUID_user);
}
RequestForm KelmoAPI::ContentForm(const std::string& UUID_config) const {
    return GetContentsForm(UUID_config);
}

}  // namespace Kelmo::API
