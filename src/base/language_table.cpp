#include "base/language_table.h"

namespace vistrel {

// One row per entry: Polish, English, Norwegian. Blanks at either end are
// part of the texts: the composed messages are glued from them as they are.
// Empty rows are numbers the station does not use.
const char* const kLanguageTable[271 * 3] = {
    "Vistrel", "Vistrel", "Vistrel", // 0
    "Konf", "Conf", "Konf", // 1
    "Konfiguracja, informacje, pomoc", "Configuration, information, help", "Konfigurasjon, informasjon, hjelp", // 2
    "Tryb: 1 kamera", "Mode: 1 camera", "Modus: 1 kamera", // 3
    "Tryb: 4 kamery", "Mode: 4 cameras", "Modus: 4 kameraer", // 4
    "Tryb: 9 kamer", "Mode: 9 cameras", "Modus: 9 kameraer", // 5
    "Tryb: 16 kamer", "Mode: 16 cameras", "Modus: 16 kameraer", // 6
    "Minimalizuj", "Minimize", "Minimer", // 7
    "Zamknij", "Close", "Lukk", // 8
    "", "", "", // 9
    "", "", "", // 10
    "Vistrel - Informacja", "Vistrel - Information", "Vistrel - Informasjon", // 11
    "Vistrel jest już uruchomiona w tym folderze.", "Vistrel is already running in this home.", "Vistrel kjører allerede i denne hjemmemappen.", // 12
    "Zamknij", "Close", "Lukk", // 13
    "Anuluj", "Cancel", "Avbryt", // 14
    "Błąd krytyczny: nie można otworzyć magazynu ustawień.", "Critical error: the settings store cannot be opened.", "Kritisk feil: innstillingslageret kan ikke åpnes.", // 15
    "", "", "", // 16
    "Zła nazwa lub hasło!", "Bad user name or password", "Feil brukernavn eller passord", // 17
    "Nazwa użytkownika", "User name", "Brukernavn", // 18
    "Hasło", "Password", "Passord", // 19
    "Zmiana hasła", "Password", "Endre passord", // 20
    "Wejdź", "Log in", "Logg inn", // 21
    "Niepoprawne stare hasło.", "Invalid old password", "Ugyldig gammelt passord", // 22
    "Max ", "Max ", "Maks ", // 23
    " znaków w haśle", " characters in password", " tegn i passordet", // 24
    "Nowe hasła są różne.", "New passwords are different", "De nye passordene er ikke like", // 25
    "Błąd zapamiętania hasła!!!", "The password could not be saved", "Feil ved lagring av passord", // 26
    "Proszę czekać.", "Please wait", "Vent", // 27
    "Błąd ponownej inicjalizacji", "Reinitialization error", "Feil ved reinitialisering", // 28
    "Niepoprawny znak w haśle", "Invalid character in password", "Ugyldig tegn i passordet", // 29
    "Stare hasło", "Old password", "Gammelt passord", // 30
    "Nowe hasło", "New password", "Nytt passord", // 31
    "Akceptuj", "OK", "OK", // 32
    "Wersja", "Version", "Versjon", // 33
    "Błąd konfiguracji kamery.", "Camera configuration error", "Feil ved konfigurasjon av kamera", // 34
    "Błąd tworzenia filtrów.", "The capture filter could not be created", "Feil ved oppretting av filter", // 35
    "Nie może być ta sama kamera w dwóch miejscach.", "The same camera cannot be used twice", "Samme kamera kan ikke brukes to ganger", // 36
    " Brak", " None", " Ikke i bruk", // 37
    " Trwa inicjalizowanie", " Initialising", "Initialisering", // 38
    " Aktywna", " Active", " Aktivert", // 39
    "Konfiguracja ogólna", "Configuration", "Konfigurasjon", // 40
    "Konfiguracja kamery", "Configuration of camera", "Konfigurasjon av kamera", // 41
    "Proszę czekać. Trwa aktualizowanie ustawień.", "Please wait. Updating", "Vent. Oppdaterer", // 42
    "Proszę czekać. Trwa aktualizowanie ustawień kamery.", "Please wait. Updating the camera", "Vent. Oppdaterer kamera", // 43
    "Opublikowano", "Published", "Publisert", // 44
    "Błąd publikow.", "Publishing error", "Publiseringsfeil", // 45
    "Konfiguracja ogólna", "Configuration", "Konfigurasjon", // 46
    "Informacje", "Information", "Informasjon", // 47
    "", "", "", // 48
    "Kamera", "Camera", "Kamera", // 49
    "Wykrywanie ruchu", "Detection of motion", "Bevegelsesdeteksjon", // 50
    "Powiadamianie", "Notification", "Varsling", // 51
    "Dostęp zdalny", "Remote access", "Fjerntilgang", // 52
    "", "", "", // 53
    "Serwer FTP", "FTP Server", "FTP-server", // 54
    "Serwer SMTP", "SMTP Server", "SMTP-server", // 55
    "Rodzaj połączenia z Internetem", "Internet connection mode", "Tilkoblingsmåte til Internett", // 56
    "Brak", "None", "Ingen", // 57
    "Stałe (LAN)", "Permanently (LAN)", "Fast (LAN)", // 58
    "Modemowe", "Modem", "Modem", // 59
    "Modemowe awaryjne", "Modem alarm", "Modem ved alarm", // 60
    "Nazwa połączenia modemowego", "Name of dial-up connection", "Navn på oppringt tilkobling", // 61
    "VISTREL", "VISTREL", "VISTREL", // 62
    "", "", "", // 63
    "", "", "", // 64
    "", "", "", // 65
    "Instrukcja obsługi (pdf)", "User's Guide (pdf)", "Brukerveiledning (pdf)", // 66
    "Instrukcja obsługi.pdf", "User's guide.pdf", "Brukerveiledning.pdf", // 67
    "Aktywna", "Active", "Aktivert", // 68
    "Parametry kamery", "Camera parameters", "Kameraparametere", // 69
    "Format", "Format", "Format", // 70
    "Film", "Film", "Film", // 71
    "Zapis", "Recording", "Opptak", // 72
    "Ciągły", "Continuous", "Kontinuerlig", // 73
    "Wyzwalany", "Triggered by", "Utløst", // 74
    "Fps", "Fps", "Fps", // 75
    "Kompresja", "Compression", "Komprimering", // 76
    "Bez kompresji", "None", "Ingen", // 77
    "Z kompresją", "Compression", "Komprimering", // 78
    "Kodek", "Codec", "Kodek", // 79
    "Konfiguracja urządzenia TV", "TV Device configuration", "Konfigurasjon av TV-enhet", // 80
    "Wejście video", "Video input", "Video-inngang", // 81
    "Kanał TV", "TV channel", "TV-kanal", // 82
    "Poziom czułości", "Sensitivity", "Følsomhetsnivå", // 83
    "0 - Wyłączone", "0 - Switched off", "0 - Av", // 84
    "1 - Mały", "Low", "Lav", // 85
    "4 - Średni", "Medium", "Middels", // 86
    "7 - Duży", "High", "Høy", // 87
    "Powiadamianie e-mail", "Notification by e-mail", "Varsling via e-post", // 88
    "Zezwolenie", "Enabled", "Aktivert", // 89
    "Adres e-mail:", "E-mail address", "E-postadresse", // 90
    "Powiadamianie SMS", "Text message notification", "Varsling med SMS", // 91
    "Numer telefonu", "Mobile number", "Mobilnummer", // 92
    "Powiadamianie MMS", "Notification by MMS", "Varsling via MMS", // 93
    "Powiadamianie FTP", "Notification by FTP", "Varsling via FTP", // 94
    "Katalog", "Directory", "Katalog", // 95
    "Powiadamianie dźwiękiem", "Beep notification", "Lydvarsling", // 96
    "Powiadamianie głosowe", "Voice notification", "Talevarsling", // 97
    "Sterownik kamery", "Camera driver", "Kameradriver", // 98
    "Klatek na sekundę", "Frames per second", "Bilder per sekund", // 99
    "Sekund między klatkami", "Seconds between frames", "Sekunder mellom bilder", // 100
    "Rozmiar obrazu w pikselach", "Size of image in pixels", "Bildestørrelse i piksler", // 101
    "Standard", "Standard", "Standard", // 102
    "WAP 1.0 (obraz czarno-biały)", "WAP 1.0 (black-and-white image)", "WAP 1.0 (svart-hvitt bilde)", // 103
    "obraz czarno-biały", "black-and-white image", "svart-hvitt bilde", // 104
    "obraz kolorowy (gif)", "colour image (gif)", "fargebilde (gif)", // 105
    "obraz kolorowy (jpg)", "colour image (jpg)", "fargebilde (jpg)", // 106
    "Serwer FTP", "FTP server", "FTP-server", // 107
    "Nazwa serwera", "Host name", "Vertsnavn", // 108
    "Nazwa użytkownika", "User name", "Brukernavn", // 109
    "Port", "Port", "Port", // 110
    "Katalog WWW", "Directory", "Katalog", // 111
    "Serwer SMTP", "SMTP server", "SMTP-server", // 112
    "Serwer wymaga uwierzytelniania", "Server needs authentication", "Pålogging", // 113
    "Łączenie", "Connecting", "Kobler til", // 114
    "Połączono", "Connected", "Tilkoblet", // 115
    "Rozłączanie", "Disconnecting", "Kobler fra", // 116
    "Rozłączono", "Disconnected", "Frakoblet", // 117
    "Wysyłanie", "Sending", "Sender", // 118
    "Vistrel", "Vistrel", "Vistrel", // 119
    "", "", "", // 120
    "Filmy kamer|*.avi", "Camera films|*.avi", "Kameraopptak|*.avi", // 121
    " Kamera ", " Camera ", " Kamera", // 122
    "Kamera na żywo", "Camera online", "Sanntidskamera", // 123
    "Kamera z archiwum...", "Camera from archive", "Arkivopptak", // 124
    "Start", "Start", "Start", // 125
    "Pauza", "Pause", "Pause", // 126
    "Stop", "Stop", "Stopp", // 127
    "Konfiguracja kamery...", "Configuration of camera...", "Konfigurasjon av kamera...", // 128
    "Nie można przeglądać filmu aktualnie tworzonego.", "This film is still being recorded and cannot be played yet.", "Dette opptaket pågår fortsatt og kan ikke spilles av ennå.", // 129
    "Błąd Fifo - brak pamięci", "FIFO error: not enough memory", "Fifo feil - ikke nok ressursminne", // 130
    "Błąd Fifo", "Fifo error", "Fifo feil", // 131
    " Brak miejsca na dysku !", " No enougth of free disk", "Diskplass mangel!", // 132
    " Błąd kompresji/zapisu", " Compression/save error", "Feil i kompresjon eller opptak", // 133
    "   Wykryto ruch - kamera ", "   Motion detected - camera ", "   Detektert bevegelse - kamera", // 134
    "Proszę czekać. Trwa inicjalizowanie kamer.", "Please wait. Starting the cameras.", "Vent. Kameraene startes.", // 135
    "Zastosuj", "Apply", "Bruk", // 136
    "Nazwa kamery -", "Camera name -", "Kameranavn -", // 137
    "Stan Internetu: Połączono", "Internet: connected", "Internett-status: Tilkoblet", // 138
    "Bramka SMS", "SMS Gateway", "SMS-gateway", // 139
    "Operator", "Operator", "Operatør", // 140
    "Twój tekst (max. ", "Your text (max. ", "Din tekst (maks. ", // 141
    " znaków)", " characters)", " tegn)", // 142
    "Nazwa strony WWW", "Name of WWW site", "Navn på nettsted", // 143
    "Tryb", "Mode", "Modus", // 144
    "Serwer WWW", "WWW server", "WWW-server", // 145
    "Peer to peer (zalecany)", "Peer to peer (recommended)", "Peer to peer (anbefalt)", // 146
    "Konfiguracja P2P", "P2P configuration", "P2P-konfigurasjon", // 147
    "Lokalny port TCP", "Local TCP port", "Lokal TCP-port", // 148
    "Zdalny adres IP", "Remote IP address", "Ekstern IP-adresse", // 149
    "Zdalny port TCP", "Remote TCP port", "Ekstern TCP-port", // 150
    "Przekierowanie", "Forwarding", "Videresending", // 151
    "", "", "", // 152
    "Nowe hasło", "New password", "Gjenta passord", // 153
    "SMTP/FTP (AVI)", "SMTP/FTP (AVI)", "SMTP/FTP (AVI)", // 154
    "Katalog filmów AVI", "AVI films folder", "Mappe for AVI-filmer", // 155
    "", "", "", // 156
    "", "", "", // 157
    "Max fps", "Max fps", "Maks fps", // 158
    "Twój adres IP", "Your IP address", "Din IP-adresse", // 159
    "Proszę czekać. Trwa ponowna inicjalizacja po rozłączeniu.", "Please wait. Reconnecting.", "Vent. Reinitialisering etter frakobling.", // 160
    "Parametry (modemowe awaryjne)", "Parameters (modem alarm)", "Parametere (modem ved alarm)", // 161
    "Opóżnienie", "Delay", "Forsinkelse", // 162
    " Brak", " None", " Ingen", // 163
    "", "", "", // 164
    "", "", "", // 165
    "brak", "none", "ingen", // 166
    "Vistrel - automatyczne pobieranie nowej wersji", "Vistrel - auto upgrade", "Vistrel - automatisk oppgradering", // 167
    "Masz zainstalowaną wersję: ", "You have installed version: ", "Du har installert versjon: ", // 168
    "\n\rAktualna, najnowsza wersja, którą możesz pobrać: ", "\n\rUp to date, latest version, which you can download: ", "\n\rNyeste versjon som kan lastes ned: ", // 169
    "Czy chcesz ją teraz pobrać i zainstalować?", "Download and install it now?", "Vil du laste ned og installere nå?", // 170
    "Tak", "Yes", "Ja", // 171
    "Nie", "No", "Nei", // 172
    "Czy chcesz przerwać pobieranie?", "Stop the download?", "Vil du avbryte nedlastingen?", // 173
    "Proszę czekać. Trwa pobieranie nowej wersji programu.", "Please wait. Downloading.", "Vent. Laster ned.", // 174
    "Pobieranie zakończone.", "Download finished", "Nedlastingen er fullført", // 175
    "Przerwij", "Terminate", "Avbryt", // 176
    "Po zakończeniu instalacji, zamknij i ponownie uruchom program.", "After the installation, close the program and start it again.", "Etter installasjonen, lukk og start programmet på nytt.", // 177
    "Pobieranie przerwane !", "The download was stopped.", "Nedlastingen er avbrutt !", // 178
    "Błąd pobierania !", "Download error.", "Feil ved nedlasting !", // 179
    "Wersja do pobrania: ", "Version to download: ", "Versjon for nedlasting: ", // 180
    "Aktualizacja programu", "Upgrade", "Oppgradering", // 181
    "Automatyczna - przy uruchomieniu", "Automatically, when the program starts", "Automatisk - ved oppstart av programmet", // 182
    "Aktualizuj teraz", "Upgrade now", "Oppgrader nå", // 183
    "Sprawdź czy jest nowa wersja", "Check for a new version", "Se etter ny versjon", // 184
    "Trwa sprawdzanie...", "Checking...", "Sjekker...", // 185
    "Nie ma nowej wersji do pobrania.", "No new version for download.", "Ingen ny versjon å laste ned.", // 186
    "", "", "", // 187
    "Uruchamiaj razem z sesją pulpitu", "Start with the desktop session", "Start sammen med skrivebordsøkten", // 188
    "Błąd kompresji. Zły format lub brak kodek-a MPEG-4.", "Compression error: the format is not supported or the MPEG-4 codec is missing.", "Komprimeringsfeil. Ugyldig format eller installasjon av MPEG-4-kodek.", // 189
    "bity", "bits", "bit", // 190
    "Windows nie ma zainstalowanego DirectX!", "Windows doesn't have DirectX instaled!", "DirectX er ikke installert!", // 191
    "Windows ma zainstalowanego DirectX w wersji: ", "Windows have DirectX instaled: ", "Installert DirectX versjon: ", // 192
    ". Aby używać Vistrel musisz mieć wersje co najmniej 9.0.", ". For using of Vistrel you need version 9.0 or later.", ". For å kunne bruke Vistrel DirectX v9.0 må vare installert.", // 193
    "Niepoprawne dane! Tylko cyfry są akceptowane!", "Invalid entry!  Only numbers are accepted!", "Invalid entry!  Only numbers are accepted!", // 194
    "Rozmiar", "Dimension", "Oppløsning", // 195
    "piksli", "pixels", "piksler", // 196
    "Jakość", "Quality", "Bildekvalitet", // 197
    "", "", " Oppdateringsrate :", // 198
    "sek.", "sec. between frame", "sek.", // 199
    "kamera", "camera", "kamera", // 200
    "Wstecz", "Back", "Tilbake", // 201
    "Wybór kamery", "Change of camera", "Kameravalget", // 202
    "Konfiguracja", "Configuration", "Konfigurasjon", // 203
    "Format", "Format", "Format", // 204
    "Odswieżanie", "Refresh", "Oppdateringsrate", // 205
    "Zatwierdz", "Accept", "OK", // 206
    "Tryb", "Mode", "Mode", // 207
    "Pokaż program", "Show the program", "Vis programmet", // 208
    "Proszę czekać. Trwa kończenie aktywnych zadań kamer.", "Please wait. The cameras are finishing their work.", "Vent. Kameraaktiviteter avsluttes.", // 209
    "Proszę czekać. Trwa logowanie", "Please wait. Logging in.", "Vent. Logger inn.", // 210
    "Proszę czekać. Trwa inicjalizowanie połączeń sieciowych.", "Please wait. Starting the network connections.", "Vent. Nettverkstilkoblinger sjekkes.", // 211
    "", "", "", // 212
    "_WykrytoRuch-kamera", "_MotionDetected-camera", "_DetektertBevegelse-kamera", // 213
    "Nie można zainicjalizować połączenia sieciowego (Provider-TCP/IP)!", "Can't initialize network connection (Provider-TCP/IP)!", "Kan ikke initialisere nettverkstilkoblingen (Provider-TCP/IP)!", // 214
    "Nie można zainicjalizować połączenia sieciowego!", "Can't initialize network connection!", "Kan ikke initialisere nettverkstilkoblingen!", // 215
    "Sesja jest już zainicjalizowana!", "Session already initialized!", "Økten er allerede initialisert!", // 216
    "Serwer kamer nie może otworzyć nowej sesji!", "The camera server cannot open a new session!", "Kameraserveren kan ikke åpne en ny økt!", // 217
    "Nie można połączyć się z serwerem kamer!", "Cannot connect to the camera server!", "Kan ikke koble til kameraserveren!", // 218
    "Błąd konfigurowania urządzenia TV.", "TV device configuration error.", "Konfigurasjonsfeil av TV-enhet.", // 219
    "Wybór \"Wejścia video\" dla tego urządzenia TV nie jest możliwy.", "This TV device does not offer the chosen \"Video input\".", "Valgt \"Video-inngang\" for denne TV-enhet er ikke mulig.", // 220
    "Wybór \"Formatu\" dla tego urządzenia TV nie jest możliwy.", "This TV device does not offer the chosen \"Format\".", "Valgt \"Format\" for denne TV-enhet er ikke mulig.", // 221
    "Wybór \"Kanału TV\" dla tego urządzenia TV nie jest możliwy.", "This TV device does not offer the chosen \"TV channel\".", "Valgt \"TV-kanal\" for denne TV-enhet er ikke mulig.", // 222
    "Uwaga: \"Konfiguracji urządzenia TV\" używaj tylko wtedy, gdy w \"Sterowniku kamery\" wybrano urządzenie TV.", "Note: use \"TV Device Configuration\" only when a TV device is chosen under \"Camera driver\".", "Merk: Bruk \"Konfigurasjon av TV-enhet\" bare når en TV-enhet er valgt under \"Kameradriver\".", // 223
    "Sygnał", "Signal", "Signal", // 224
    "Tuner TV", "Tuner TV", "TV-tuner", // 225
    "Composite", "Composite", "Kompositt", // 226
    "SVideo", "SVideo", "S-video", // 227
    "Antena", "Antenna", "TV-antenne", // 228
    "Kabel", "Cable", "Kabel-TV", // 229
    "", "", "", // 230
    "", "", "", // 231
    "", "", "", // 232
    "Strona WWW bramki SMS", "WWW site of SMS gateway", "Nettsted for SMS-gateway", // 233
    "", "", "", // 234
    "", "", "", // 235
    "", "", "", // 236
    "", "", "", // 237
    "", "", "", // 238
    "", "", "", // 239
    "", "", "", // 240
    "", "", "", // 241
    "", "", "", // 242
    "", "", "", // 243
    "", "", "", // 244
    "", "", "", // 245
    "", "", "", // 246
    "", "", "", // 247
    "", "", "", // 248
    "", "", "", // 249
    "", "", "", // 250
    "", "", "", // 251
    "", "", "", // 252
    "", "", "", // 253
    "", "", "", // 254
    "", "", "", // 255
    "", "", "", // 256
    "", "", "", // 257
    "", "", "", // 258
    "", "", "", // 259
    "", "", "", // 260
    "Typ", "Type", "Type", // 261
    "SMS", "SMS", "SMS", // 262
    "SMS flash", "SMS flash", "SMS flash", // 263
    "VMC", "VMC", "VMC", // 264
    "", "", "", // 265
    "Strumień MPEG-4", "Stream MPEG-4", "MPEG-4-strøm", // 266
    "WWW/WAP", "WWW/WAP", "WWW/WAP", // 267
    "Porty komunikacyjne", "Communication ports", "Kommunikasjonsporter", // 268
    "Port MPEG4", "MPEG4 port", "MPEG4-port", // 269
    "Port WWW", "WWW port", "WWW-port", // 270
};

}
