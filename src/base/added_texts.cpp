#include "base/added_texts.h"

#include <array>

namespace vistrel {

namespace {

// Each row repeats its own key, which lets TextIn notice a table that is out of step with the
// enum.
struct Row {
    AddedText text;
    // The column is the numeric value of LanguageId, so this order has to follow that enum.
    std::array<std::string, 3> languages; // Polish, English, Norwegian
};

// In the enum's order; a test holds every row to it.
const Row kRows[] {
    { AddedText::NetworkCamera, { "Kamera sieciowa", "Network camera", "Nettverkskamera" } },
    { AddedText::StreamUrl, { "Adres URL", "URL", "URL-adresse" } },
    { AddedText::StreamUrlHint,
        { "rtsp://… lub http://… (puste: urządzenie powyżej)", "rtsp://… or http://… (empty: the device above)",
            "rtsp://… eller http://… (tom: enheten over)" } },
    { AddedText::StreamUrlTip,
        { "Nazwę użytkownika i hasło wpisuje się w ich własne pola, nigdy w adres URL.",
            "The user name and password go in their own fields, never in the URL.",
            "Brukernavn og passord skrives i egne felt, aldri i URL-adressen." } },
    { AddedText::RtspOverTcp, { "RTSP przez TCP", "RTSP over TCP", "RTSP over TCP" } },
    { AddedText::RtspOverUdp, { "RTSP przez UDP", "RTSP over UDP", "RTSP over UDP" } },
    { AddedText::Passthrough,
        { "Filmy zachowują własny obraz kamery", "Films keep the camera's own video",
            "Filmene beholder kameraets egen video" } },
    { AddedText::PassthroughTip,
        { "H.264, H.265 i MJPEG z kamery sieciowej oraz MJPEG i H.264 z kamery USB, która je oferuje (wybierz "
          "taki format), są zapisywane tak, jak wysyła je kamera; inny obraz kompresuje stacja.",
            "H.264, H.265 and MJPEG from a network camera, and MJPEG and H.264 from a USB camera that offers them "
            "(choose that format), are recorded as the camera sends them; other video is compressed by the "
            "station.",
            "H.264, H.265 og MJPEG fra et nettverkskamera, og MJPEG og H.264 fra et USB-kamera som tilbyr dem "
            "(velg det formatet), lagres slik kameraet sender dem; annen video komprimeres av stasjonen." } },
    { AddedText::DetectStreamUrl, { "Drugi strumień (detekcja)", "Detect stream URL", "Andre strøm (deteksjon)" } },
    { AddedText::DetectStreamUrlTip,
        { "Mniejszy strumień tej samej kamery: z niego pochodzą detekcja, podgląd i zdjęcia, a główny strumień jest "
          "tylko zapisywany. Ten sam użytkownik, hasło i transport. Gdy jego proporcje są inne, maska i zdjęcia "
          "mają proporcje drugiego strumienia.",
            "A smaller stream of the same camera: detection, the live view and pictures come from it, and the main "
            "stream is only recorded. The same user, password and transport. When its aspect differs, the mask and "
            "the pictures follow the second stream.",
            "En mindre strøm fra samme kamera: deteksjon, direktevisning og bilder kommer fra den, og hovedstrømmen "
            "bare lagres. Samme bruker, passord og transport. Når formatet er et annet, følger masken og bildene "
            "den andre strømmen." } },
    { AddedText::DetectStreamLost, { "Drugi strumień utracony: ", "Detect stream lost: ", "Andre strøm borte: " } },
    { AddedText::MainStreamLost, { "Główny strumień utracony: ", "Main stream lost: ", "Hovedstrøm borte: " } },
    { AddedText::HomeMissing,
        { "Folder domowy stacji nie istnieje (literówka?). Utwórz go poleceniem vistrel-reg --home FOLDER "
          "set-credentials UŻYTKOWNIK albo mkdir.",
            "The station's home folder does not exist (a typing error?). Create it with vistrel-reg --home FOLDER "
            "set-credentials USER, or with mkdir.",
            "Stasjonens hjemmemappe finnes ikke (en skrivefeil?). Opprett den med vistrel-reg --home MAPPE "
            "set-credentials BRUKER, eller med mkdir." } },
    { AddedText::HomeNotFolder,
        { "Folder domowy stacji nie jest folderem.", "The station's home is not a folder.",
            "Stasjonens hjemmemappe er ikke en mappe." } },
    { AddedText::HomeNotWritable,
        { "Stacja nie może zapisywać w swoim folderze domowym (sprawdź właściciela i uprawnienia).",
            "The station cannot write in its home folder (check its owner and permissions).",
            "Stasjonen kan ikke skrive i hjemmemappen sin (sjekk eier og tillatelser)." } },
    { AddedText::BrowserInterfaceAt, { "Interfejs przeglądarki: ", "Browser interface: ", "Nettlesergrensesnitt: " } },
    { AddedText::WebPortBusy,
        { "Serwer WWW nie może otworzyć portu ", "The web server cannot open port ",
            "Webserveren kan ikke åpne port " } },
    { AddedText::StreamPortBusy,
        { "Serwer strumieni nie może otworzyć portu ", "The stream server cannot open port ",
            "Strømmeserveren kan ikke åpne port " } },
    { AddedText::PortHeldBy, { "zajmuje go ", "it is held by ", "den holdes av " } },
    { AddedText::StationKeepsTrying,
        { "stacja ponawia próby.", "the station keeps trying.", "stasjonen prøver igjen." } },
    { AddedText::CameraLost, { "UTRACONA", "LOST", "MISTET" } },
    { AddedText::LostSince, { "od ", "since ", "siden " } },
    { AddedText::NothingRecorded,
        { "Nagrywanie wyzwalane przy wyłączonym wykrywaniu ruchu: nic nie zostanie nagrane.",
            "Triggered recording with motion detection switched off: nothing will be recorded.",
            "Utløst opptak med bevegelsesdeteksjon slått av: ingenting blir tatt opp." } },
    { AddedText::DetectionMask, { "Maska detekcji", "Detection mask", "Deteksjonsmaske" } },
    { AddedText::DetectionMaskTab, { "Detekcja", "Detection", "Deteksjon" } },
    { AddedText::PrivacyMaskTab, { "Prywatność", "Privacy", "Personvern" } },
    { AddedText::PrivacyMask,
        { "Maska prywatności (czarna w filmach i obrazach; kamera z własnym obrazem jest wtedy kompresowana przez "
          "stację)",
            "Privacy mask (black in films and pictures; a camera whose films keep its own video is then compressed "
            "by the station)",
            "Personvernmaske (svart i filmer og bilder; et kamera med egen video komprimeres da av stasjonen)" } },
    { AddedText::Lightswitch, { "Zmiana światła (%)", "Light change (%)", "Lysendring (%)" } },
    { AddedText::EmailInterval, { "Odstęp e-maili (s)", "E-mail interval (s)", "Intervall for e-post (s)" } },
    { AddedText::MotionMinCells,
        { "Ruch od tylu komórek siatki", "Motion from this many grid cells", "Bevegelse fra så mange ruter" } },
    { AddedText::MotionMinMs,
        { "Ruch trwający co najmniej (ms)", "Motion lasting at least (ms)", "Bevegelse som varer minst (ms)" } },
    { AddedText::ConsoleCamera, { "Kam", "Cam", "Kam" } },
    { AddedText::SourceLost, { "źródło utracone: ", "source lost: ", "kilden er borte: " } },
    { AddedText::SourceUnavailable, { "źródło niedostępne: ", "source unavailable: ", "kilden er utilgjengelig: " } },
    { AddedText::SourceBack, { "źródło wróciło po ", "source back after ", "kilden er tilbake etter " } },
    { AddedText::StatusLost, { "Utracone: ", "Lost: ", "Borte: " } },
    { AddedText::StatusRetryIn, { "; ponowna próba za ", "; retry in ", "; nytt forsøk om " } },
    { AddedText::ConnectingToStream, { "Łączenie ze strumieniem", "Connecting to the stream", "Kobler til strømmen" } },
    { AddedText::ReasonConnectFailed,
        { "nie można połączyć się ze strumieniem", "cannot connect to the stream", "får ikke kontakt med strømmen" } },
    { AddedText::ReasonUnauthorized,
        { "kamera odrzuciła nazwę użytkownika lub hasło", "the camera refused the user name or password",
            "kameraet avviste brukernavnet eller passordet" } },
    { AddedText::ReasonReadFailed, { "strumień się urwał", "the stream broke off", "strømmen ble brutt" } },
    { AddedText::ReasonDecodeFailed,
        { "obrazu strumienia nie można zdekodować", "the stream's video cannot be decoded",
            "videoen i strømmen kan ikke dekodes" } },
    { AddedText::ReasonUnplugged,
        { "urządzenie zostało odłączone", "the device was unplugged", "enheten ble koblet fra" } },
    { AddedText::ReasonNotConnected,
        { "urządzenie nie jest podłączone", "the device is not connected", "enheten er ikke tilkoblet" } },
    { AddedText::ReasonNoFrame, { "brak obrazu od ", "no frame for ", "ingen bilder på " } },
    { AddedText::ReasonCaptureStopped, { "przechwytywanie zatrzymane: ", "capture stopped: ", "opptaket stoppet: " } },
    { AddedText::ReasonCaptureError, { "błąd przechwytywania: ", "capture error: ", "feil i opptaket: " } },
    { AddedText::ReasonCannotStart,
        { "kamery nie można uruchomić", "the camera cannot be started", "kameraet kan ikke startes" } },
    { AddedText::NotifyOffline,
        { "Powiadom o utracie kamery", "Notify when the camera is lost", "Varsle når kameraet er borte" } },
    { AddedText::OfflineAlert, { "   Utracono kamerę ", "   Camera lost: camera ", "   Kameraet er borte: kamera " } },
    { AddedText::BackAlert,
        { "   Kamera wróciła: kamera ", "   Camera back: camera ", "   Kameraet er tilbake: kamera " } },
    { AddedText::AwayFor, { ", nieobecna przez ", ", away for ", ", borte i " } },
};
}

const std::string& TextIn(AddedText text, LanguageId language)
{
    // Functions here return references, so the empty answer needs an object that outlives the
    // call.
    static const std::string kNone;
    const auto row = static_cast<size_t>(text);
    // RtspOverTcp has the value 4 and must find itself in row 4. A value past the table or a
    // misplaced row gives the empty text instead of another control's caption.
    if (row >= std::size(kRows) || kRows[row].text != text)
        return kNone;
    return kRows[row].languages[static_cast<size_t>(language)];
}

const std::string& Text(AddedText text) { return TextIn(text, Language()); }

}
