/*
 * Tracks whether the camera texture is started: Play and Stop flip one flag and log only a real
 * change, so a repeated call does nothing.
 */
#include "engine/camera/WebCamTexture.h"

#include "engine/core/Log.h"

namespace engine {

void WebCamTexture::Play() {
    if (m_Playing) return;
    m_Playing = true;
    Log::Info("Camera texture started" +
              (m_DeviceName.empty() ? std::string() : ": " + m_DeviceName));
}

void WebCamTexture::Stop() {
    if (!m_Playing) return;
    m_Playing = false;
    Log::Info("Camera texture stopped" +
              (m_DeviceName.empty() ? std::string() : ": " + m_DeviceName));
}

}  // namespace engine
