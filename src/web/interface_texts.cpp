#include "web/interface_texts.h"

#include "base/language.h"
#include "web/json_writer.h"

namespace vistrel {

namespace {

struct InterfaceText {
    const char* key;
    // The position is the language. A row with a text left out would still compile and hold a null
    // pointer, which the writer cannot take.
    const char* texts[3]; // Polish, English, Norwegian
};

constexpr InterfaceText kTexts[] = {
    { "live", { "Podgląd", "Live", "Direkte" } },
    { "events", { "Zdarzenia i filmy", "Events and films", "Hendelser og filmer" } },
    { "status", { "Stan", "Status", "Status" } },
    { "camera", { "Kamera", "Camera", "Kamera" } },
    { "noCameras", { "Żadna kamera nie pracuje.", "No camera is running.", "Ingen kamera er i drift." } },
    { "motion", { "Ruch", "Motion", "Bevegelse" } },
    { "back", { "Wszystkie kamery", "All cameras", "Alle kameraer" } },
    { "day", { "Dzień", "Day", "Dag" } },
    { "time", { "Godzina", "Time", "Tid" } },
    { "length", { "Długość", "Length", "Lengde" } },
    { "kind", { "Rodzaj", "Kind", "Type" } },
    { "size", { "Rozmiar", "Size", "Størrelse" } },
    { "kindEvent", { "zdarzenie", "event", "hendelse" } },
    { "kindContinuous", { "ciągły", "continuous", "kontinuerlig" } },
    { "kindPre", { "przed zdarzeniem", "pre-recording", "før hendelsen" } },
    { "eventMotion", { "ruch", "motion", "bevegelse" } },
    { "eventPerson", { "osoba", "person", "person" } },
    { "timeline", { "Oś czasu", "Timeline", "Tidslinje" } },
    { "dayBefore", { "Dzień wcześniej", "The day before", "Dagen før" } },
    { "dayAfter", { "Dzień później", "The day after", "Dagen etter" } },
    { "zoomIn", { "Powiększ", "Zoom in", "Zoom inn" } },
    { "zoomOut", { "Pomniejsz", "Zoom out", "Zoom ut" } },
    { "recordingNow", { "nagrywany", "being recorded", "tas opp" } },
    { "play", { "Odtwórz", "Play", "Spill av" } },
    { "download", { "Pobierz", "Download", "Last ned" } },
    { "delete", { "Usuń", "Delete", "Slett" } },
    { "keep", { "Zachowaj", "Keep", "Behold" } },
    { "unkeep", { "Nie zachowuj", "Unkeep", "Ikke behold" } },
    { "close", { "Zamknij", "Close", "Lukk" } },
    { "confirmDelete", { "Usunąć film", "Delete the film", "Slette filmen" } },
    { "noFilms", { "Brak filmów.", "No films.", "Ingen filmer." } },
    { "exportSpan", { "Eksportuj fragment…", "Export a span…", "Eksporter et tidsrom…" } },
    { "from", { "Od", "From", "Fra" } },
    { "to", { "Do", "To", "Til" } },
    { "exportStart", { "Eksportuj", "Export", "Eksporter" } },
    { "exportQueued", { "w kolejce", "queued", "i kø" } },
    { "exportRunning", { "w trakcie", "being written", "skrives" } },
    { "exportDone", { "gotowy", "ready", "klar" } },
    { "exportFailed", { "nieudany", "failed", "mislyktes" } },
    { "noExports", { "Brak eksportów.", "No exports.", "Ingen eksporter." } },
    { "chooseCamera", { "Wybierz kamerę.", "Choose a camera.", "Velg et kamera." } },
    { "confirmDeleteExport", { "Usunąć eksport", "Delete the export", "Slette eksporten" } },
    { "exportHint", { "Gotowe pliki MP4 są usuwane po 7 dniach, chyba że je zachowasz.",
        "Finished MP4 clips are deleted after 7 days unless you keep them.",
        "Ferdige MP4-klipp slettes etter 7 dager med mindre du beholder dem." } },
    { "faultTime", { "Wpisz datę i godzinę początku i końca.", "Enter the date and time of the start and the end.",
        "Skriv inn dato og klokkeslett for start og slutt." } },
    { "faultEndBeforeStart", { "Koniec nie jest po początku.", "The end is not after the start.",
        "Slutten er ikke etter starten." } },
    { "faultTooLong", { "Fragment jest dłuższy niż doba; eksportuj po jednym dniu.",
        "The span is longer than a day; export it a day at a time.",
        "Tidsrommet er lengre enn et døgn; eksporter ett døgn om gangen." } },
    { "faultNoFilm", { "Kamera %1 nie ma filmu w tym przedziale.", "Camera %1 has no film in that span.",
        "Kamera %1 har ingen film i dette tidsrommet." } },
    { "faultNotYours", { "To konto nie widzi kamery %1.", "This account may not see camera %1.",
        "Denne kontoen kan ikke se kamera %1." } },
    { "faultQueueFull", { "Kolejka eksportu jest pełna; spróbuj, gdy któryś eksport się zakończy.",
        "The export queue is full; try again when an export has finished.",
        "Eksportkøen er full; prøv igjen når en eksport er ferdig." } },
    { "faultTooManyClips", { "Stacja przechowuje zbyt wiele eksportów; najpierw usuń niektóre.",
        "The station holds too many exported clips; delete some first.",
        "Stasjonen har for mange eksporterte klipp; slett noen først." } },
    { "faultNoRoom", { "Za mało miejsca na dysku na ten eksport.", "There is not enough room on the disk for the export.",
        "Det er ikke nok plass på disken for eksporten." } },
    { "version", { "Wersja", "Version", "Versjon" } },
    { "uptime", { "Czas pracy", "Uptime", "Oppetid" } },
    { "internet", { "Internet", "Internet", "Internett" } },
    { "online", { "połączony", "on line", "tilkoblet" } },
    { "offline", { "brak połączenia", "off line", "frakoblet" } },
    { "address", { "Adres", "Address", "Adresse" } },
    { "diskFree", { "Wolne miejsce", "Disk free", "Ledig plass" } },
    { "diskShortage", { "Brak miejsca na dysku", "Disk full", "Disken er full" } },
    { "cleanupFloor", { "Próg kasowania", "Clean-up floor", "Grense for sletting" } },
    { "keptFilms", { "Filmy zachowane", "Kept films", "Beholdte filmer" } },
    { "state", { "Stan", "State", "Tilstand" } },
    { "running", { "pracuje", "running", "i drift" } },
    { "lost", { "utracona", "lost", "mistet" } },
    { "mainStreamLost", { "bez głównego strumienia", "main stream lost", "hovedstrøm borte" } },
    { "detectStreamLost", { "bez drugiego strumienia", "detect stream lost", "andre strøm borte" } },
    { "since", { "od", "since", "siden" } },
    { "httpsCertificate", { "Certyfikat HTTPS", "HTTPS certificate", "HTTPS-sertifikat" } },
    { "off", { "wyłączona", "off", "av" } },
    { "fps", { "Klatki/s", "Frames/s", "Bilder/s" } },
    { "dropped", { "Pominięte klatki", "Frames dropped", "Tapte bilder" } },
    { "recording", { "Nagrywanie", "Recording", "Opptak" } },
    { "openFilm", { "Otwarty film", "Open film", "Åpen film" } },
    { "lastEvent", { "Ostatnie zdarzenie", "Last event", "Siste hendelse" } },
    { "yes", { "tak", "yes", "ja" } },
    { "no", { "nie", "no", "nei" } },
    { "loginTitle", { "Logowanie", "Log in", "Logg inn" } },
    { "userName", { "Nazwa użytkownika", "User name", "Brukernavn" } },
    { "password", { "Hasło", "Password", "Passord" } },
    { "logIn", { "Zaloguj", "Log in", "Logg inn" } },
    { "logOut", { "Wyloguj", "Log out", "Logg ut" } },
    { "loginFailed", { "Zła nazwa użytkownika lub hasło", "Bad user name or password", "Feil brukernavn eller passord" } },
    { "loginWait", { "Zbyt wiele prób. Spróbuj za chwilę.", "Too many attempts. Try again shortly.",
        "For mange forsøk. Prøv igjen om litt." } },
    { "settings", { "Ustawienia", "Settings", "Innstillinger" } },
    { "station", { "Stacja", "Station", "Stasjon" } },
    { "cameras", { "Kamery", "Cameras", "Kameraer" } },
    { "source", { "Źródło", "Source", "Kilde" } },
    { "addCamera", { "Dodaj kamerę", "Add a camera", "Legg til et kamera" } },
    { "recordNone", { "brak", "none", "ingen" } },
    { "recordContinuous", { "ciągłe", "continuous", "kontinuerlig" } },
    { "recordTriggered", { "przy ruchu", "on motion", "ved bevegelse" } },
    { "save", { "Zapisz", "Save", "Lagre" } },
    { "saved", { "Zapisano i zastosowano.", "Saved and applied.", "Lagret og tatt i bruk." } },
    { "notSaved", { "Nic nie zapisano.", "Nothing was saved.", "Ingenting ble lagret." } },
    { "secretSet", { "ustawione (wpisz, aby zmienić)", "set (type to replace)", "satt (skriv for å endre)" } },
    { "secretNotSet", { "nieustawione", "not set", "ikke satt" } },
    { "testSource", { "Testuj", "Test", "Test" } },
    { "testing", { "Łączę ze źródłem (do 10 s)…", "Connecting to the source (up to 10 s)…",
        "Kobler til kilden (opptil 10 s)…" } },
    { "testBusy", { "Trwają inne testy, spróbuj za chwilę.", "Other tests are running; try again shortly.",
        "Andre tester pågår; prøv igjen om litt." } },
    { "maskHelp", { "Przeciągnij po obrazie, aby pominąć obszar; ponownie, aby go obserwować.",
        "Drag over the picture to leave an area out of detection; drag again to watch it.",
        "Dra over bildet for å utelate et område; dra igjen for å overvåke det." } },
    { "maskClear", { "Wyczyść maskę", "Clear the mask", "Tøm masken" } },
    { "error", { "Błąd połączenia, ponawiam…", "Connection error, retrying…", "Tilkoblingsfeil, prøver igjen…" } },
    { "playback", { "Odtwarzanie", "Playback", "Avspilling" } },
    { "pause", { "Pauza", "Pause", "Pause" } },
    { "previousEvent", { "Poprzednie zdarzenie", "Previous event", "Forrige hendelse" } },
    { "nextEvent", { "Następne zdarzenie", "Next event", "Neste hendelse" } },
    { "jumpTo", { "Przejdź do", "Go to", "Gå til" } },
    { "speed", { "Prędkość", "Speed", "Hastighet" } },
    { "zoom", { "Skala paska", "Bar scale", "Skala på linjen" } },
    { "position", { "Położenie w nagraniach dnia", "Position in the day's recordings", "Posisjon i dagens opptak" } },
    { "endOfRecordings", { "Koniec nagrań.", "End of the recordings.", "Slutt på opptakene." } },
    { "noRecordings", { "Brak nagrań w tym miejscu.", "Nothing recorded there.", "Ingen opptak der." } },
    { "noMoreEvents", { "Brak dalszych zdarzeń.", "No further events.", "Ingen flere hendelser." } },
    { "playersBusy", { "Zbyt wiele odtwarzań, ponawiam…", "Too many players, retrying…", "For mange avspillinger, prøver igjen…" } },
};

}

std::string InterfaceTextsScript()
{
    // Used as an array index without a check, so it must be 0, 1 or 2: with 1, the key "day" gives
    // "Day".
    const int language = LanguageIndex();
    JsonWriter json;
    json.beginObject();
    json.field("language", LanguageCode(Language()));
    for (const InterfaceText& text : kTexts)
        json.field(text.key, text.texts[language]);
    json.endObject();
    // This JSON text is also a JavaScript expression, so it can be assigned as it stands.
    return "var T = " + json.text() + ";\n";
}

}
