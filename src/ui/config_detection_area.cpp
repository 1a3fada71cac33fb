// The detection page's alarm filters: which cells of the picture the
// detector ignores, what share of them a change of light moves, and how far
// apart alarm e-mails go.

#include "ui/config_dialog.h"

#include "base/added_texts.h"

#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "ui/camera_feed.h"
#include "ui/config_widgets.h"
#include "ui/mask_editor.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace vistrel {

namespace {

constexpr int kPictureRefreshMs = 1000;

}

QWidget* TForm2::buildDetectionAreaGroup(QWidget* page)
{
    // The spin boxes read their bare text, so units go in the labels.
    const auto caption = [](AddedText text) { return QString::fromStdString(Text(text)); };
    auto* group = new QGroupBox(caption(AddedText::DetectionMask), page);
    auto* layout = new QVBoxLayout(group);
    MaskEditorDR = new MaskEditor(group);
    MaskEditorDR->setFixedSize(200, 150);
    layout->addWidget(MaskEditorDR, 0, Qt::AlignHCenter);
    auto* form = new QFormLayout;
    // A label too long for the column puts its field under it.
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    SpinEditLightswitch = new SpinEdit(0, 100, group);
    form->addRow(new QLabel(caption(AddedText::Lightswitch), group), SpinEditLightswitch);
    LabelEmailInterval = new QLabel(caption(AddedText::EmailInterval), group);
    SpinEditEmailInterval = new SpinEdit(0, 86400, group);
    form->addRow(LabelEmailInterval, SpinEditEmailInterval);
    layout->addLayout(form);
    layout->addStretch();

    m_detectionPictureTimer = new QTimer(this);
    m_detectionPictureTimer->setInterval(kPictureRefreshMs);
    connect(m_detectionPictureTimer, &QTimer::timeout, this, [this] {
        if (isVisible() && m_pages->currentWidget() == m_pageDetection)
            refreshDetectionPicture();
    });
    return group;
}

void TForm2::detectionAreaToControls(const CameraSettings& settings)
{
    MaskEditorDR->setMask(settings.drMaska);
    SpinEditLightswitch->setValue(settings.lightswitch);
    SpinEditEmailInterval->setValue(settings.emailInterval);
    refreshDetectionPicture();
    m_detectionPictureTimer->start();
}

void TForm2::controlsToDetectionArea(CameraSettings& settings)
{
    settings.drMaska = MaskEditorDR->mask();
    settings.lightswitch = SpinEditLightswitch->currentValue();
    settings.emailInterval = SpinEditEmailInterval->currentValue();
}

void TForm2::refreshDetectionPicture()
{
    TObrazyKam* set = CameraSet();
    TObrazKam* camera = set && m_cameraIndex >= 0 && m_cameraIndex < set->MaxObrazyKam() ? set->camera(m_cameraIndex)
                                                                                        : nullptr;
    if (!camera)
        return;
    const Bitmap& frame = camera->frameBitmap();
    // The capture thread holds the canvas while it writes; never wait for it,
    // the next refresh comes soon enough.
    std::unique_lock canvas(frame.canvasLock(), std::try_to_lock);
    if (!canvas.owns_lock() || frame.isEmpty())
        return;
    QImage picture;
    BitmapToImage(frame, picture);
    canvas.unlock();
    MaskEditorDR->setPicture(picture);
}

}
