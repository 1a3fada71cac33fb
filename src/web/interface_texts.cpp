#include "web/interface_texts.h"

#include "base/language.h"
#include "web/json_writer.h"

namespace vistrel {

namespace {

struct InterfaceText {
    const char* key;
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
    { "recordingNow", { "nagrywany", "being recorded", "tas opp" } },
    { "play", { "Odtwórz", "Play", "Spill av" } },
    { "download", { "Pobierz", "Download", "Last ned" } },
    { "delete", { "Usuń", "Delete", "Slett" } },
    { "keep", { "Zachowaj", "Keep", "Behold" } },
    { "unkeep", { "Nie zachowuj", "Unkeep", "Ikke behold" } },
    { "close", { "Zamknij", "Close", "Lukk" } },
    { "confirmDelete", { "Usunąć film", "Delete the film", "Slette filmen" } },
    { "noFilms", { "Brak filmów.", "No films.", "Ingen filmer." } },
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
};

}

std::string InterfaceTextsScript()
{
    const int language = LanguageIndex();
    JsonWriter json;
    json.beginObject();
    json.field("language", LanguageCode(Language()));
    for (const InterfaceText& text : kTexts)
        json.field(text.key, text.texts[language]);
    json.endObject();
    return "var T = " + json.text() + ";\n";
}

}
