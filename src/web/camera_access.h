#pragma once

#include <atomic>
#include <string>

namespace vistrel {

// Who asked: a browser or a WAP telephone. The class chooses the folder,
// the image slot, the error bodies and the content type of documents.
enum class ClientClass { Html, Wap };

// What the HTTP server needs of the cameras, implemented by the camera set.
// index is the camera index 0…15 (camera number − 1). Called on connection
// threads, several at once.
class CameraAccess {
public:
    virtual ~CameraAccess() = default;

    // Cameras in the current grid.
    virtual int cameraCount() = 0;
    // The camera's capture graph delivers frames.
    virtual bool isRunning(int index) = 0;
    // "System Fps" of the camera.
    virtual double systemFps(int index) = 0;
    // The camera is in a motion alarm.
    virtual bool inMotion(int index) = 0;
    // Claims the camera's image slot of the client class: when it is not
    // pending, stores name and then sets the pending flag, both under the
    // slot's lock. Returns the flag, which the frame callback clears once
    // the image file is completely written, calling ImageSlotServed()
    // (web/image_wait.h) after it; nullptr when the slot was already pending.
    virtual const std::atomic<bool>* requestImage(int index, ClientClass client, const std::string& name) = 0;
};

}
