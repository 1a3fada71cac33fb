#include "ui/config_dialog.h"

#include "base/added_texts.h"

#include "base/station_paths.h"
#include "base/station_ui.h"
#include "camera/camera_set.h"
#include "camera/camera_unit.h"
#include "config/scramble.h"
#include "support/camera_servers.h"
#include "ui/config_stream_fields.h"
#include "ui_test_support.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>

#include <chrono>

namespace vistrel {
namespace {

// Keeps the message boxes the dialog shows.
class MessageBoxes : public NullStationUi {
public:
    MessageBoxes() { SetUi(this); }
    ~MessageBoxes() override { SetUi(nullptr); }
    void messageBox(std::string_view, std::string_view text, MessageIcon) override { texts.emplace_back(text); }
    std::vector<std::string> texts;
};

class StreamFieldsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        StationPaths paths = StationPaths::forHome(m_folder.string() + "/", LanguageId::Polish);
        std::filesystem::create_directories(paths.filmsFolder);
        SetPaths(paths);
        m_set = std::make_unique<TObrazyKam>(SetGeometry { 0, 0, 640, 480 });
        SetCameraSet(m_set.get());
        m_set->SetMaxObrazyKam(1);
    }
    void TearDown() override
    {
        SetCameraSet(nullptr);
        m_set.reset();
        StoreFixture::TearDown();
    }

    // The owner's steps: Active, then the URL typed and left.
    void typeUrl(TForm2& dialog, const std::string& url)
    {
        dialog.show();
        if (!dialog.CheckBoxActive->isChecked())
            dialog.CheckBoxActive->click();
        dialog.streamFields().EditStreamUrl->setText(QString::fromStdString(url));
        emit dialog.streamFields().EditStreamUrl->editingFinished();
    }

    std::string stored(const char* name)
    {
        std::string value;
        m_store->readString(CameraKey(0), name, value);
        return value;
    }

    MessageBoxes m_boxes;
    std::unique_ptr<TObrazyKam> m_set;
};

}

TEST_F(StreamFieldsTest, ANetworkCameraIsSetUpOnTheCameraPageWithTheStreamsOwnSize)
{
    test::CameraServer server("mjpeg_server.py", { "320", "240", "10", "kamera", "Tajne:1" });
    ASSERT_GT(server.port(), 0);
    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
    StreamFields& fields = dialog.streamFields();
    fields.EditStreamUser->setText("kamera");
    fields.EditStreamPassword->setText("Tajne:1");
    typeUrl(dialog, test::HttpUrl(server, "/video.mjpg"));

    EXPECT_TRUE(fields.GroupBoxStream->isVisible());
    EXPECT_FALSE(dialog.ComboBoxDev->isEnabled()) << "a network camera has no device to choose";
    // The stream is asked off the main thread; the list fills when it answers.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (dialog.ComboBoxFormat->count() == 0 && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(dialog.ComboBoxFormat->count(), 1);
    EXPECT_EQ(dialog.ComboBoxFormat->itemText(0).toStdString(), FormatEntryText(0, 320, 240, 24));
    EXPECT_EQ(fields.EditStreamPassword->echoMode(), QLineEdit::Password);

    dialog.ButtonOKClick();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << (m_boxes.texts.empty() ? "" : m_boxes.texts.back());
    EXPECT_TRUE(m_set->camera(0)->isCapturing());
    EXPECT_EQ(stored("Stream URL"), test::HttpUrl(server, "/video.mjpg"));
    EXPECT_EQ(stored("Stream user"), "kamera");
    std::string password = stored("Stream password");
    EXPECT_NE(password, "Tajne:1") << "stored scrambled";
    ASSERT_EQ(Scramble(password, kScrambleRead, kDefaultScrambleKey), 0);
    EXPECT_EQ(password, "Tajne:1");

    // Opened again, the page shows what was stored.
    TForm2 again;
    ASSERT_EQ(again.prepare(ConfigMode::Camera, 0), 0);
    EXPECT_EQ(again.streamFields().url().toStdString(), test::HttpUrl(server, "/video.mjpg"));
    EXPECT_EQ(again.ComboBoxFormat->currentIndex(), 0);
}

TEST_F(StreamFieldsTest, AUrlWithCredentialsIsRefusedWithAMessageAndNothingIsSaved)
{
    struct Case {
        const char* url;
        const char* detectUrl;
    };
    const Case cases[] {
        { "rtsp://jan:tajne@192.0.2.7/h264", "" },
        { "rtsp://192.0.2.7/h264", "rtsp://jan:tajne@192.0.2.7/small" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detectUrl);
        m_boxes.texts.clear();
        TForm2 dialog;
        ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
        dialog.streamFields().EditDetectStreamUrl->setText(c.detectUrl);
        typeUrl(dialog, c.url);
        dialog.ButtonOKClick();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        ASSERT_EQ(m_boxes.texts.size(), 1u);
        EXPECT_NE(m_boxes.texts[0].find("must not contain a user name or password"), std::string::npos)
            << m_boxes.texts[0];
        EXPECT_EQ(stored("Stream URL"), "");
        EXPECT_EQ(stored("Detect stream URL"), "");
        EXPECT_FALSE(m_set->camera(0)->isCapturing());
    }
}

TEST_F(StreamFieldsTest, TheSecondStreamIsKeptAndItsNoteShownOnlyWhenThereIsOne)
{
    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
    StreamFields& fields = dialog.streamFields();
    typeUrl(dialog, "rtsp://192.0.2.7/h264");
    EXPECT_TRUE(fields.EditDetectStreamUrl->isVisible()) << "beside the URL";
    EXPECT_FALSE(fields.LabelDetectStreamNote->isVisible());
    fields.EditDetectStreamUrl->setText("rtsp://192.0.2.7/small");
    EXPECT_TRUE(fields.LabelDetectStreamNote->isVisible()) << "the mask and pictures follow the second stream";

    CameraSettings settings;
    fields.store(settings);
    EXPECT_EQ(settings.detectStreamUrl, "rtsp://192.0.2.7/small");
    settings.detectStreamUrl = "rtsp://192.0.2.7/other";
    fields.load(settings);
    EXPECT_EQ(fields.detectUrl().toStdString(), "rtsp://192.0.2.7/other");
}

}

namespace vistrel {

TEST_F(StreamFieldsTest, TheGroupSpeaksTheStationsLanguageAndOffersPassthroughWithoutAUrl)
{
    for (LanguageId language : { LanguageId::Polish, LanguageId::English, LanguageId::Norwegian }) {
        SCOPED_TRACE(static_cast<int>(language));
        SetLanguage(language);
        TForm2 dialog;
        ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
        dialog.show();
        if (!dialog.CheckBoxActive->isChecked())
            dialog.CheckBoxActive->click();
        StreamFields& fields = dialog.streamFields();
        auto text = [&](AddedText added) { return QString::fromStdString(TextIn(added, language)); };
        EXPECT_EQ(fields.GroupBoxStream->title(), text(AddedText::NetworkCamera));
        EXPECT_EQ(fields.EditStreamUrl->placeholderText(), text(AddedText::StreamUrlHint));
        EXPECT_EQ(fields.ComboBoxStreamTransport->itemText(1), text(AddedText::RtspOverUdp));
        EXPECT_EQ(fields.CheckBoxPassthrough->text(), text(AddedText::Passthrough));
        QStringList labels;
        for (const QLabel* label : fields.GroupBoxStream->findChildren<QLabel*>())
            labels << label->text();
        EXPECT_TRUE(labels.contains(text(AddedText::StreamUrl)));
        EXPECT_TRUE(labels.contains(QString::fromStdString(TextIn(TextId::UserName, language))));
        EXPECT_TRUE(labels.contains(QString::fromStdString(TextIn(TextId::Password, language))));
        // No URL: a USB camera's own MJPEG or H.264 can still be kept.
        EXPECT_TRUE(fields.CheckBoxPassthrough->isVisible());
        EXPECT_FALSE(fields.EditStreamUser->isVisible());
    }
    SetLanguage(LanguageId::Polish);
}

}

namespace vistrel {

namespace {

// What of the page's captions does not fit where the layout put it.
QStringList CutShort(QWidget* page)
{
    QStringList cut;
    const auto outside = [&](QWidget* widget) {
        const QPoint right = widget->mapTo(page, QPoint(widget->width(), widget->height()));
        return right.x() > page->width() || right.y() > page->height();
    };
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(page))
            continue;
        QString text;
        bool fits = true;
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            text = label->text();
            fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                     : label->width() >= label->sizeHint().width();
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            text = button->text();
            fits = button->width() >= button->sizeHint().width();
        } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
            text = group->title();
            fits = group->width() >= group->fontMetrics().horizontalAdvance(text) + 8;
        }
        if (!text.isEmpty() && (!fits || outside(widget)))
            cut << text;
    }
    return cut;
}

}

TEST_F(StreamFieldsTest, NoCaptionIsCutShortAndTheListsKeepTheirHeightInEveryLanguage)
{
    // A port nobody listens on: the stream's fields show, its probe ends at once.
    const std::string urls[] { "", "rtsp://127.0.0.1:1/h264" };
    for (LanguageId language : { LanguageId::Polish, LanguageId::English, LanguageId::Norwegian }) {
        for (const std::string& url : urls) {
            SCOPED_TRACE(std::string(LanguageCode(language)) + " URL \"" + url + "\"");
            SetLanguage(language);
            TForm2 dialog;
            ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
            typeUrl(dialog, url);
            QTabWidget* pages = dialog.pages();
            for (int index = 0; index < pages->count(); ++index) {
                pages->setCurrentIndex(index);
                QCoreApplication::processEvents();
                const QStringList cut = CutShort(pages->widget(index));
                EXPECT_TRUE(cut.isEmpty()) << pages->tabText(index).toStdString() << ": "
                                           << cut.join(" | ").toStdString();
            }
            pages->setCurrentIndex(0);
            QCoreApplication::processEvents();
            for (QComboBox* list : { dialog.ComboBoxDev, dialog.ComboBoxFormat })
                EXPECT_GE(list->height(), list->sizeHint().height()) << list->objectName().toStdString();
        }
        SCOPED_TRACE(std::string(LanguageCode(language)) + " general settings");
        TForm2 general;
        ASSERT_EQ(general.prepare(ConfigMode::General, -1), 0);
        general.show();
        for (int index = 0; index < general.pages()->count(); ++index) {
            general.pages()->setCurrentIndex(index);
            QCoreApplication::processEvents();
            const QStringList cut = CutShort(general.pages()->widget(index));
            EXPECT_TRUE(cut.isEmpty()) << general.pages()->tabText(index).toStdString() << ": "
                                       << cut.join(" | ").toStdString();
        }
    }
    SetLanguage(LanguageId::Polish);
}

TEST_F(StreamFieldsTest, TheFormatListFillsWhenTheCredentialsAreTypedAfterTheUrl)
{
    test::CameraServer server("mjpeg_server.py", { "320", "240", "10", "kamera", "Tajne:1" });
    ASSERT_GT(server.port(), 0);
    TForm2 dialog;
    ASSERT_EQ(dialog.prepare(ConfigMode::Camera, 0), 0);
    StreamFields& fields = dialog.streamFields();
    typeUrl(dialog, test::HttpUrl(server, "/video.mjpg"));
    // Asked without credentials, the camera refuses: nothing to list yet.
    const auto settle = [&](int wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (dialog.ComboBoxFormat->count() != wanted && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return dialog.ComboBoxFormat->count();
    };
    fields.EditStreamUser->setText("kamera");
    emit fields.EditStreamUser->editingFinished();
    fields.EditStreamPassword->setText("Tajne:1");
    emit fields.EditStreamPassword->editingFinished();
    ASSERT_EQ(settle(1), 1);
    EXPECT_EQ(dialog.ComboBoxFormat->itemText(0).toStdString(), FormatEntryText(0, 320, 240, 24));
}

}
