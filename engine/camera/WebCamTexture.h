#pragma once
// The device camera as a texture. This build has no camera of its own (the
// AR image-tracking framework owns the camera): the texture only keeps
// whether it was started, so that code that stops a running camera works.
#include <string>

namespace engine {

class WebCamTexture {
public:
    explicit WebCamTexture(std::string deviceName = "") : m_DeviceName(std::move(deviceName)) {}
    const std::string& DeviceName() const { return m_DeviceName; }
    bool IsPlaying() const { return m_Playing; }
    void Play();
    void Stop();

private:
    std::string m_DeviceName;
    bool m_Playing = false;
};

}  // namespace engine
