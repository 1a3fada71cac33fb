#include "images/media_file_name.h"

#include "base/language.h"

namespace vistrel {

namespace {

const char* CameraPrefix(LanguageId language)
{
    switch (language) {
    case LanguageId::Polish:
    case LanguageId::Norwegian:
        return "Kam";
    case LanguageId::English:
        return "Cam";
    }
    return "Kam";
}

}

std::string MediaFileName(int cameraIndex, const std::string& folder, const std::string& cameraName,
    TDateTime dateTime, const std::string& suffix)
{
    std::string name = folder;
    name += CameraPrefix(Language());
    name += std::to_string(cameraIndex + 1);
    if (cameraName.empty())
        name += ' ';
    else
        name += " (" + cameraName + ") ";
    name += FormatDateTime("yyyy_mm_dd hh_nn_ss", dateTime);
    name += suffix;
    return name;
}

}
