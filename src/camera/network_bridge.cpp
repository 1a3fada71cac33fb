#include "camera/network_bridge.h"

#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "recording/video_codec.h"

#include <mutex>

namespace vistrel {

int CameraSetBridge::cameraCount()
{
    std::shared_lock lock(m_set.cameraLock());
    return m_set.MaxObrazyKam();
}

bool CameraSetBridge::isRunning(int index)
{
    std::shared_lock lock(m_set.cameraLock());
    const TObrazKam* camera = m_set.camera(index);
    return camera && camera->isCapturing();
}

double CameraSetBridge::systemFps(int index)
{
    std::shared_lock lock(m_set.cameraLock());
    const TObrazKam* camera = m_set.camera(index);
    return camera ? static_cast<double>(camera->settings()->systemFps) : 0.0;
}

bool CameraSetBridge::inMotion(int index)
{
    std::shared_lock lock(m_set.cameraLock());
    const TObrazKam* camera = m_set.camera(index);
    return camera && camera->ruch();
}

bool CameraSetBridge::makesImages(int index, ClientClass client)
{
    std::shared_lock lock(m_set.cameraLock());
    const TObrazKam* camera = m_set.camera(index);
    if (!camera || camera->modeComm() != 0)
        return false;
    const auto settings = camera->settings();
    return client == ClientClass::Html ? settings->WwwActive : settings->WapActive;
}

int CameraSetBridge::slotCount() const
{
    std::shared_lock lock(m_set.cameraLock());
    return m_set.MaxObrazyKam();
}

StreamCameraState CameraSetBridge::outputFormat(int cameraNumber, BitmapInfoHeader& format) const
{
    std::shared_lock lock(m_set.cameraLock());
    // Camera numbers start at 1 here and indexes at 0, so camera 1 is index 0.
    TObrazKam* camera = m_set.camera(cameraNumber - 1);
    if (!camera)
        return StreamCameraState::Missing;
    if (!camera->isCapturing() || !camera->codec().Started())
        return StreamCameraState::Idle;
    camera->codec().GetOutputFormat(format);
    return StreamCameraState::Compressing;
}

}
