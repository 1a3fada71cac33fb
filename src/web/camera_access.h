#pragma once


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
    // The camera answers image requests of the client class (its WWW or WAP
    // permission in direct mode); it makes the pictures the server's
    // ImageRequests (web/image_wait.h) wait for.
    virtual bool makesImages(int index, ClientClass client) = 0;
};

}
