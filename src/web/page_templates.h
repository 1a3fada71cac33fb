#pragma once

#include <string>
#include <vector>

namespace vistrel {

// The fixed templates of the web and WAP documents (the TForm_HTML_WML
// holder), each a list of lines.
// The server documents and the HTML pages are ISO-8859-2 bytes; the two
// published WAP templates declare utf-8 and hold ASCII only. Every key and
// placeholder lies whole within one line.
enum class PageTemplate {
    LoginPage,    // "login_ok.html"
    CameraPage,   // "kam1.html" … "kam4.html"
    MenuDeck,     // "login_ok.wml" and the WML settings names
    CameraCard,   // "kam1.wml" … "kam16.wml"
    QuadPage,     // "obraz_x4.html"
    SinglePage,   // "obraz1.html" … "obraz4.html"
    WapIndex,     // "menu.wml", "menu_bw.wml"
    WapImageCard, // "obraz1.wml" … or "obraz1_bw.wml" …
};

const std::vector<std::string>& TemplateLines(PageTemplate which);

}
