#pragma once

#include "net/camera_events.h"

namespace vistrel {

class Bitmap;
class TAviWriter;

// The camera unit's side of the station's events: each call does nothing
// when no one listens, and none of them waits.
void ReportCameraState(int number, const std::string& name, CameraEventState state);
void ReportOfflineAlert(int number, bool offline);
// picture: the frame that started the alarm (copied only when someone listens).
void ReportMotion(int number, bool moving, const Bitmap* picture);
// Called right after the writer closed the film.
// eventKind: what an event film's alarm was for ("motion" or "person").
void ReportFilmClosed(int number, const TAviWriter& writer, const char* kind, const char* eventKind = nullptr);

}
