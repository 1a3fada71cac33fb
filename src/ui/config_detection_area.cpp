// The detection page's alarm filters: which cells of the picture the
// detector ignores, which ones every picture hides, what share of them a change of light moves, and how far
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
    auto* group = new QGroupBox(page);
    auto* layout = new QVBoxLayout(group);
    // Both masks are drawn alike on the same picture; one tab each keeps the
    // page's height.
    auto* masks = new QTabWidget(group);
    MaskEditorDR = new MaskEditor(masks);
    MaskEditorDR->setFixedSize(200, 150);
    masks->addTab(MaskEditorDR, caption(AddedText::DetectionMaskTab));
    masks->setTabToolTip(0, caption(AddedText::DetectionMask));
    MaskEditorPrivacy = new MaskEditor(masks);
    MaskEditorPrivacy->setFixedSize(200, 150);
    MaskEditorPrivacy->setToolTip(caption(AddedText::PrivacyMask));
    masks->addTab(MaskEditorPrivacy, caption(AddedText::PrivacyMaskTab));
    masks->setTabToolTip(1, caption(AddedText::PrivacyMask));
    masks->setFixedSize(masks->minimumSizeHint());
    layout->addWidget(masks, 0, Qt::AlignHCenter);
    // What the privacy mask does to the films, said where it is drawn.
    auto* privacyNote = new QLabel(caption(AddedText::PrivacyMask), group);
    privacyNote->setWordWrap(true);
    privacyNote->setVisible(false);
    layout->addWidget(privacyNote);
    connect(
        masks, &QTabWidget::currentChanged, privacyNote, [privacyNote](int tab) { privacyNote->setVisible(tab == 1); });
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
    MaskEditorPrivacy->setMask(settings.privacyMask);
    SpinEditLightswitch->setValue(settings.lightswitch);
    SpinEditEmailInterval->setValue(settings.emailInterval);
    refreshDetectionPicture();
    m_detectionPictureTimer->start();
}

void TForm2::controlsToDetectionArea(CameraSettings& settings)
{
    settings.drMaska = MaskEditorDR->mask();
    settings.privacyMask = MaskEditorPrivacy->mask();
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
    MaskEditorPrivacy->setPicture(picture);
}

}
